// The fake PC/SC service as tests script it: readers and cards, failures at the Nth call, and
// what the record of calls shows.
#include "fake_pcsc.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <utility>

#include "fake_pcsc_model.h"

namespace tapquill::fake_pcsc {

using namespace model;

// Lets tests set up the simulated readers and cards, schedule faults and look at what the calls
// left behind, all through one process-wide model state. Functions that touch this state directly
// hold its mutex for their whole body and hand out copies, so a result stays valid while other
// threads go on calling. The fault functions each fill one Injection and pass it to add_injection.
// The ATR and memory builders work on their arguments alone and need no lock.
std::string_view fn_name(Fn fn) {
    switch (fn) {
        case Fn::establish_context:
            return "SCardEstablishContext";
        case Fn::release_context:
            return "SCardReleaseContext";
        case Fn::list_readers:
            return "SCardListReaders";
        case Fn::get_status_change:
            return "SCardGetStatusChange";
        case Fn::connect:
            return "SCardConnect";
        case Fn::transmit:
            return "SCardTransmit";
        case Fn::status:
            return "SCardStatus";
        case Fn::disconnect:
            return "SCardDisconnect";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new enumerator has no case.
    return "?";
}

Bytes storage_card_atr(std::uint8_t b13, std::uint8_t b14) {
    Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                 0x03, 0x06, 0x03, b13,  b14,  0x00, 0x00, 0x00, 0x00};
    std::uint8_t check = 0;
    // The check byte is the XOR of all bytes after the first, which an ATR's checksum leaves out.
    // For name bytes 00 03 it comes to 0x68.
    for (std::size_t i = 1; i < atr.size(); ++i) {
        check ^= atr[i];
    }
    atr.push_back(check);
    return atr;
}

Bytes type2_memory(ByteView uid, std::uint8_t cc2, ByteView data, std::uint8_t cc3,
                   std::uint8_t cc0) {
    // Four header pages plus the data area: cc2 = 0x12 gives 16 + 144 = 160 bytes, or 40 pages.
    // With cc2 = 0 only the header remains and no data is copied.
    Bytes mem(16 + std::size_t{cc2} * 8, 0x00);
    // A uid shorter than 7 bytes is filled up with zeros, a longer one is cut.
    std::uint8_t u[7] = {};
    std::copy_n(uid.begin(), std::min<std::size_t>(uid.size(), 7), u);
    // ISO 14443-3 check bytes; the first also covers the cascade tag 0x88. For DEFAULT_UID they
    // are 0x88 ^ 0x04 ^ 0xA2 ^ 0x3B = 0x15 and 0x1C ^ 0x5D ^ 0x80 ^ 0x00 = 0xC1.
    const std::uint8_t bcc0 = static_cast<std::uint8_t>(0x88 ^ u[0] ^ u[1] ^ u[2]);
    const std::uint8_t bcc1 = static_cast<std::uint8_t>(u[3] ^ u[4] ^ u[5] ^ u[6]);
    const std::uint8_t header[16] = {u[0], u[1], u[2], bcc0, u[3], u[4], u[5], u[6],
                                     bcc1, 0x48, 0x00, 0x00, cc0,  0x10, cc2,  cc3};
    std::copy(std::begin(header), std::end(header), mem.begin());
    // Data beyond the area is dropped, so the memory size depends on cc2 alone.
    std::copy_n(data.begin(), std::min(data.size(), mem.size() - 16), mem.begin() + 16);
    return mem;
}

Card type2_tag(std::uint8_t cc2, ByteView data, Bytes uid, std::uint8_t cc3) {
    Card card;
    card.atr = storage_card_atr(0x00, 0x03);
    // The memory has to be built before uid is moved into the card, as its first pages are made
    // from it.
    card.memory = type2_memory(uid, cc2, data, cc3);
    card.uid = std::move(uid);
    return card;
}

Card ntag213(ByteView data, Bytes uid) {
    return type2_tag(0x12, data, std::move(uid));
}

Card mifare_classic_1k(Bytes uid) {
    Card card;
    // Other name bytes than a Type 2 tag, and memory stays empty, so the card has no page to read.
    card.atr = storage_card_atr(0x00, 0x01);
    card.uid = std::move(uid);
    return card;
}

void reset() {
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.readers.clear();
    s.reader_list.reset();
    s.injections.clear();
    // Clearing the counts makes call numbers start at 1 again, so injections scheduled after a
    // reset do not depend on earlier tests.
    s.counts.clear();
    s.record.clear();
    s.contexts.clear();
    s.cards.clear();
}

std::size_t add_reader(std::string name, std::optional<Card> card) {
    std::lock_guard lock(state().mutex);
    Reader reader;
    reader.name = std::move(name);
    reader.card = std::move(card);
    state().readers.push_back(std::move(reader));
    // The index is the position in the vector; no function here but reset() removes entries, so
    // earlier indexes stay right.
    return state().readers.size() - 1;
}

void insert_card(std::size_t reader, Card card) {
    std::lock_guard lock(state().mutex);
    Reader& r = state().readers.at(reader);
    r.card = std::move(card);
    // Counted also when one card replaces another, so a swap leaves a trace even though a card is
    // present before and after. An unknown index makes at() throw before anything changes.
    ++r.generation;
}

void remove_card(std::size_t reader) {
    std::lock_guard lock(state().mutex);
    Reader& r = state().readers.at(reader);
    r.card.reset();
    ++r.generation;
}

void unplug_reader(std::size_t reader) {
    std::lock_guard lock(state().mutex);
    // Only marks the entry; erasing it would shift the indexes of the readers behind it.
    state().readers.at(reader).plugged = false;
}

void set_event_state(std::size_t reader, DWORD event_state) {
    std::lock_guard lock(state().mutex);
    state().readers.at(reader).event_state = event_state;
}

void set_reader_list(std::string multi) {
    std::lock_guard lock(state().mutex);
    // Kept byte for byte. A list with inner NULs needs a string built with an explicit length,
    // since conversion from a literal stops at the first NUL.
    state().reader_list = std::move(multi);
}

Bytes memory(std::size_t reader) {
    std::lock_guard lock(state().mutex);
    const Reader& r = state().readers.at(reader);
    return r.card ? r.card->memory : Bytes{};
}

void set_memory(std::size_t reader, Bytes mem) {
    std::lock_guard lock(state().mutex);
    Reader& r = state().readers.at(reader);
    // Without a card the call does nothing. The generation stays as it is, so new memory does not
    // count as a card swap.
    if (r.card) {
        r.card->memory = std::move(mem);
    }
}

void fail(Fn fn, unsigned call, LONG code) {
    Injection i;
    i.fn = fn;
    i.call = call;
    i.code = code;
    add_injection(std::move(i));
}

void answer(unsigned transmit_call, Bytes raw) {
    Injection i;
    i.fn = Fn::transmit;
    i.call = transmit_call;
    i.answer = std::move(raw);
    add_injection(std::move(i));
}

void throw_at(Fn fn, unsigned call, std::string what) {
    Injection i;
    i.fn = fn;
    i.call = call;
    i.what = std::move(what);
    add_injection(std::move(i));
}

void before(Fn fn, unsigned call, std::function<void()> action) {
    Injection i;
    i.fn = fn;
    i.call = call;
    i.action = std::move(action);
    add_injection(std::move(i));
}

std::vector<CallRecord> calls() {
    std::lock_guard lock(state().mutex);
    return state().record;
}

std::vector<Fn> functions() {
    std::lock_guard lock(state().mutex);
    std::vector<Fn> out;
    for (const CallRecord& c : state().record) {
        out.push_back(c.fn);
    }
    return out;
}

std::vector<Bytes> commands() {
    std::lock_guard lock(state().mutex);
    std::vector<Bytes> out;
    for (const CallRecord& c : state().record) {
        if (c.fn == Fn::transmit) {
            out.push_back(c.command);
        }
    }
    return out;
}

unsigned count(Fn fn) {
    std::lock_guard lock(state().mutex);
    // Uses find, because operator[] would add an entry for a function that was never called.
    auto it = state().counts.find(fn);
    return it == state().counts.end() ? 0 : it->second;
}

int open_contexts() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(std::count_if(state().contexts.begin(), state().contexts.end(),
                                          [](const auto& c) { return c.second.releases == 0; }));
}

int open_cards() {
    std::lock_guard lock(state().mutex);
    return static_cast<int>(std::count_if(state().cards.begin(), state().cards.end(),
                                          [](const auto& c) { return c.second.disconnects == 0; }));
}

std::string resource_faults() {
    std::lock_guard lock(state().mutex);
    std::ostringstream out;
    out << std::hex;
    for (const auto& [handle, c] : state().contexts) {
        // Catches both a leak (0) and a double release (2 or more), so call this only after the
        // code under test has let go of its handles.
        if (c.releases != 1) {
            // The stream stays in hex for handles and dispositions; the counts switch to decimal
            // and back, or the next handle would print in decimal behind its 0x.
            out << "context 0x" << handle << " released " << std::dec << c.releases << std::hex
                << " times\n";
        }
    }
    for (const auto& [handle, c] : state().cards) {
        if (c.disconnects != 1) {
            out << "card 0x" << handle << " disconnected " << std::dec << c.disconnects << std::hex
                << " times\n";
        }
        for (DWORD d : c.dispositions) {
            if (d != SCARD_RESET_CARD) {
                out << "card 0x" << handle << " disconnected with disposition " << d << "\n";
            }
        }
        if (c.outlived_context) {
            out << "card 0x" << handle << " used after its context was released\n";
        }
    }
    return out.str();
}

}  // namespace tapquill::fake_pcsc
