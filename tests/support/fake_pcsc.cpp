// The fake PC/SC service: one process-wide model of readers and cards behind one mutex, and
// the pcsc-lite C functions that the tag library calls, defined on top of it.
#include "fake_pcsc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tapquill::fake_pcsc {
namespace {

struct Reader {
    std::string name;
    std::optional<Card> card;
    unsigned generation = 0;  // changes whenever a card comes or goes
    bool plugged = true;
    std::optional<DWORD> event_state;
};

struct ContextState {
    int releases = 0;
};

struct CardState {
    SCARDCONTEXT context = 0;
    std::size_t reader = 0;
    unsigned generation = 0;
    int disconnects = 0;
    std::vector<DWORD> dispositions;
    bool outlived_context = false;  // used or disconnected after its context was released
};

struct Injection {
    Fn fn{};
    unsigned call = 0;
    std::optional<LONG> code;
    std::optional<Bytes> answer;
    std::optional<std::string> what;
    std::function<void()> action;
};

struct State {
    std::mutex mutex;
    std::vector<Reader> readers;
    std::optional<std::string> reader_list;
    std::vector<Injection> injections;
    std::map<Fn, unsigned> counts;
    std::vector<CallRecord> record;
    std::map<SCARDCONTEXT, ContextState> contexts;
    std::map<SCARDHANDLE, CardState> cards;
    SCARDCONTEXT next_context = 0x1000;
    SCARDHANDLE next_card = 0x2000;
};

State& state() {
    static State s;
    return s;
}

// What applies to one call, taken under the lock and acted on outside it.
struct Plan {
    unsigned number = 0;
    std::vector<std::function<void()>> actions;
    std::optional<std::string> what;
    std::optional<LONG> code;
    std::optional<Bytes> answer;
};

Plan begin_call(Fn fn) {
    Plan plan;
    {
        std::lock_guard lock(state().mutex);
        plan.number = ++state().counts[fn];
        for (const Injection& i : state().injections) {
            if (i.fn != fn || (i.call != 0 && i.call != plan.number)) {
                continue;
            }
            if (i.action) {
                plan.actions.push_back(i.action);
            }
            if (i.what) {
                plan.what = i.what;
            }
            if (i.code) {
                plan.code = i.code;
            }
            if (i.answer) {
                plan.answer = i.answer;
            }
        }
    }
    for (const auto& action : plan.actions) {
        action();
    }
    return plan;
}

// Records the call; throws when the plan says so. Call with the lock held.
void record_call(CallRecord call, const Plan& plan) {
    call.number = plan.number;
    call.threw = plan.what.has_value();
    state().record.push_back(std::move(call));
}

LONG finish(CallRecord& call, const Plan& plan, LONG result) {
    call.result = result;
    record_call(call, plan);
    return result;
}

void throw_if_planned(CallRecord call, const Plan& plan) {
    if (!plan.what) {
        return;
    }
    {
        std::lock_guard lock(state().mutex);
        call.result = SCARD_F_UNKNOWN_ERROR;
        record_call(std::move(call), plan);
    }
    throw std::runtime_error(*plan.what);
}

Bytes answer_with(ByteView data, std::uint8_t sw1, std::uint8_t sw2) {
    Bytes out(data.begin(), data.end());
    out.push_back(sw1);
    out.push_back(sw2);
    return out;
}

Bytes status_word(std::uint8_t sw1, std::uint8_t sw2) {
    return {sw1, sw2};
}

// The Type 2 tag behind a PC/SC part 3 reader.
Bytes tag_answer(Card& card, ByteView c) {
    if (c.size() < 4) {
        return status_word(0x67, 0x00);
    }
    if (c[0] != 0xFF) {
        return status_word(0x6E, 0x00);
    }
    const std::uint8_t ins = c[1];
    if (ins == 0xCA) {
        if (c.size() != 5 || c[2] != 0x00) {
            return status_word(0x6A, 0x81);
        }
        return answer_with(card.uid, 0x90, 0x00);
    }
    if (ins == 0xB0) {
        if (c.size() != 5) {
            return status_word(0x67, 0x00);
        }
        const std::size_t start = std::size_t{c[3]} * 4;
        if (start >= card.memory.size()) {
            return status_word(0x6A, 0x82);
        }
        const std::size_t n = c[4] == 0 ? 16 : c[4];
        Bytes data;
        for (std::size_t i = 0; i < n; ++i) {
            data.push_back(card.memory[(start + i) % card.memory.size()]);
        }
        return answer_with(data, 0x90, 0x00);
    }
    if (ins == 0xD6) {
        if (c.size() != 9 || c[4] != 0x04) {
            return status_word(0x67, 0x00);
        }
        const std::size_t start = std::size_t{c[3]} * 4;
        if (start + 4 > card.memory.size()) {
            return status_word(0x6A, 0x82);
        }
        std::copy(c.begin() + 5, c.end(), card.memory.begin() + static_cast<long>(start));
        return status_word(0x90, 0x00);
    }
    return status_word(0x6D, 0x00);
}

bool context_open(SCARDCONTEXT context) {
    auto it = state().contexts.find(context);
    return it != state().contexts.end() && it->second.releases == 0;
}

// The card behind an open handle, or the code a real service would give.
LONG card_of(SCARDHANDLE handle, Card** card, CardState** cs) {
    auto it = state().cards.find(handle);
    if (it == state().cards.end() || it->second.disconnects > 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (!context_open(it->second.context)) {
        it->second.outlived_context = true;
        return SCARD_E_INVALID_HANDLE;
    }
    Reader& reader = state().readers[it->second.reader];
    if (!reader.plugged) {
        return SCARD_E_READER_UNAVAILABLE;
    }
    if (!reader.card || reader.generation != it->second.generation) {
        return SCARD_W_REMOVED_CARD;
    }
    *card = &*reader.card;
    *cs = &it->second;
    return SCARD_S_SUCCESS;
}

std::string multi_string() {
    if (state().reader_list) {
        return *state().reader_list;
    }
    std::string out;
    for (const Reader& r : state().readers) {
        if (r.plugged) {
            out += r.name;
            out += '\0';
        }
    }
    if (!out.empty()) {
        out += '\0';
    }
    return out;
}

std::optional<std::size_t> find_reader(const char* name) {
    for (std::size_t i = 0; i < state().readers.size(); ++i) {
        if (state().readers[i].plugged && state().readers[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

void add_injection(Injection injection) {
    std::lock_guard lock(state().mutex);
    state().injections.push_back(std::move(injection));
}

}  // namespace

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
    return "?";
}

Bytes storage_card_atr(std::uint8_t b13, std::uint8_t b14) {
    Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                 0x03, 0x06, 0x03, b13,  b14,  0x00, 0x00, 0x00, 0x00};
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) {
        check ^= atr[i];
    }
    atr.push_back(check);
    return atr;
}

Bytes type2_memory(ByteView uid, std::uint8_t cc2, ByteView data, std::uint8_t cc3,
                   std::uint8_t cc0) {
    Bytes mem(16 + std::size_t{cc2} * 8, 0x00);
    std::uint8_t u[7] = {};
    std::copy_n(uid.begin(), std::min<std::size_t>(uid.size(), 7), u);
    const std::uint8_t bcc0 = static_cast<std::uint8_t>(0x88 ^ u[0] ^ u[1] ^ u[2]);
    const std::uint8_t bcc1 = static_cast<std::uint8_t>(u[3] ^ u[4] ^ u[5] ^ u[6]);
    const std::uint8_t header[16] = {u[0], u[1], u[2], bcc0, u[3], u[4], u[5], u[6],
                                     bcc1, 0x48, 0x00, 0x00, cc0,  0x10, cc2,  cc3};
    std::copy(std::begin(header), std::end(header), mem.begin());
    std::copy_n(data.begin(), std::min(data.size(), mem.size() - 16), mem.begin() + 16);
    return mem;
}

Card type2_tag(std::uint8_t cc2, ByteView data, Bytes uid, std::uint8_t cc3) {
    Card card;
    card.atr = storage_card_atr(0x00, 0x03);
    card.memory = type2_memory(uid, cc2, data, cc3);
    card.uid = std::move(uid);
    return card;
}

Card ntag213(ByteView data, Bytes uid) {
    return type2_tag(0x12, data, std::move(uid));
}

Card mifare_classic_1k(Bytes uid) {
    Card card;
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
    return state().readers.size() - 1;
}

void insert_card(std::size_t reader, Card card) {
    std::lock_guard lock(state().mutex);
    Reader& r = state().readers.at(reader);
    r.card = std::move(card);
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
    state().readers.at(reader).plugged = false;
}

void set_event_state(std::size_t reader, DWORD event_state) {
    std::lock_guard lock(state().mutex);
    state().readers.at(reader).event_state = event_state;
}

void set_reader_list(std::string multi) {
    std::lock_guard lock(state().mutex);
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
        if (c.releases != 1) {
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

using namespace tapquill::fake_pcsc;
using tapquill::Bytes;

extern "C" {

#ifdef _WIN32
// MinGW's <winscard.h> declares the protocol control blocks as data imported from winscard.dll:
// code that uses them reads the address from the import pointer __imp_<name>, which the import
// library would provide. Without winscard.dll the fake provides those pointers.
namespace {
const SCARD_IO_REQUEST FAKE_T0_PCI = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST FAKE_T1_PCI = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST FAKE_RAW_PCI = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}  // namespace
extern const SCARD_IO_REQUEST* const FAKE_T0_IMPORT __asm__("__imp_g_rgSCardT0Pci");
extern const SCARD_IO_REQUEST* const FAKE_T1_IMPORT __asm__("__imp_g_rgSCardT1Pci");
extern const SCARD_IO_REQUEST* const FAKE_RAW_IMPORT __asm__("__imp_g_rgSCardRawPci");
const SCARD_IO_REQUEST* const FAKE_T0_IMPORT = &FAKE_T0_PCI;
const SCARD_IO_REQUEST* const FAKE_T1_IMPORT = &FAKE_T1_PCI;
const SCARD_IO_REQUEST* const FAKE_RAW_IMPORT = &FAKE_RAW_PCI;
#else
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
#endif

LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    CallRecord call;
    call.fn = Fn::establish_context;
    call.scope = dwScope;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    if (phContext == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    const SCARDCONTEXT context = ++state().next_context;
    state().contexts[context] = ContextState{};
    *phContext = context;
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    CallRecord call;
    call.fn = Fn::release_context;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    auto it = state().contexts.find(hContext);
    if (it == state().contexts.end()) {
        return finish(call, plan, plan.code.value_or(SCARD_E_INVALID_HANDLE));
    }
    ++it->second.releases;
    for (auto& [handle, card] : state().cards) {
        if (card.context == hContext && card.disconnects == 0) {
            card.outlived_context = true;
        }
    }
    const LONG result = it->second.releases == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    return finish(call, plan, plan.code.value_or(result));
}

LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders) {
    CallRecord call;
    call.fn = Fn::list_readers;
    call.buffer_given = mszReaders != nullptr;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    if (!context_open(hContext)) {
        return finish(call, plan, SCARD_E_INVALID_HANDLE);
    }
    if (pcchReaders == nullptr || *pcchReaders == SCARD_AUTOALLOCATE) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    const std::string list = multi_string();
    if (list.empty()) {
        return finish(call, plan, SCARD_E_NO_READERS_AVAILABLE);
    }
    const DWORD given = *pcchReaders;
    *pcchReaders = static_cast<DWORD>(list.size());
    if (mszReaders == nullptr) {
        return finish(call, plan, SCARD_S_SUCCESS);
    }
    if (given < list.size()) {
        return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
    }
    std::memcpy(mszReaders, list.data(), list.size());
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* rgReaderStates,
                          DWORD cReaders) {
    CallRecord call;
    call.fn = Fn::get_status_change;
    call.timeout = dwTimeout;
    for (DWORD i = 0; rgReaderStates != nullptr && i < cReaders; ++i) {
        call.readers.emplace_back(rgReaderStates[i].szReader ? rgReaderStates[i].szReader : "");
    }
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    if (!context_open(hContext)) {
        return finish(call, plan, SCARD_E_INVALID_HANDLE);
    }
    if (cReaders > 0 && rgReaderStates == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE& rs = rgReaderStates[i];
        const auto index = rs.szReader ? find_reader(rs.szReader) : std::nullopt;
        if (!index) {
            return finish(call, plan, SCARD_E_UNKNOWN_READER);
        }
        const Reader& reader = state().readers[*index];
        DWORD event = SCARD_STATE_CHANGED | (reader.card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
        rs.cbAtr = 0;
        if (reader.card) {
            const std::size_t n = std::min(reader.card->atr.size(), sizeof rs.rgbAtr);
            std::copy_n(reader.card->atr.begin(), n, rs.rgbAtr);
            rs.cbAtr = static_cast<DWORD>(n);
        }
        rs.dwEventState = reader.event_state.value_or(event);
    }
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                  DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    CallRecord call;
    call.fn = Fn::connect;
    call.reader = szReader ? szReader : "";
    call.share_mode = dwShareMode;
    call.preferred_protocols = dwPreferredProtocols;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    if (!context_open(hContext)) {
        return finish(call, plan, SCARD_E_INVALID_HANDLE);
    }
    if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    const auto index = find_reader(szReader);
    if (!index) {
        return finish(call, plan, SCARD_E_UNKNOWN_READER);
    }
    const Reader& reader = state().readers[*index];
    if (!reader.card) {
        return finish(call, plan, SCARD_E_NO_SMARTCARD);
    }
    const SCARDHANDLE handle = ++state().next_card;
    CardState card;
    card.context = hContext;
    card.reader = *index;
    card.generation = reader.generation;
    state().cards[handle] = std::move(card);
    *phCard = handle;
    *pdwActiveProtocol = reader.card->protocol;
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                   LPDWORD pcbRecvLength) {
    CallRecord call;
    call.fn = Fn::transmit;
    if (pbSendBuffer != nullptr) {
        call.command.assign(pbSendBuffer, pbSendBuffer + cbSendLength);
    }
    call.pci_protocol = pioSendPci ? pioSendPci->dwProtocol : 0;
    call.recv_pci_given = pioRecvPci != nullptr;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    Card* card = nullptr;
    CardState* cs = nullptr;
    if (const LONG rc = card_of(hCard, &card, &cs); rc != SCARD_S_SUCCESS) {
        return finish(call, plan, rc);
    }
    if (pioSendPci == nullptr || pbSendBuffer == nullptr || pbRecvBuffer == nullptr ||
        pcbRecvLength == nullptr) {
        return finish(call, plan, SCARD_E_INVALID_PARAMETER);
    }
    if (pioSendPci->dwProtocol != card->protocol) {
        return finish(call, plan, SCARD_E_PROTO_MISMATCH);
    }
    std::optional<Bytes> reply = plan.answer;
    if (!reply && card->responder) {
        reply = card->responder(call.command);
    }
    if (!reply) {
        reply = tag_answer(*card, call.command);
    }
    const DWORD room = *pcbRecvLength;
    *pcbRecvLength = static_cast<DWORD>(reply->size());
    if (room < reply->size()) {
        return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
    }
    std::copy(reply->begin(), reply->end(), pbRecvBuffer);
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardStatus(SCARDHANDLE hCard, LPSTR mszReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                 LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    CallRecord call;
    call.fn = Fn::status;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    if (plan.code) {
        return finish(call, plan, *plan.code);
    }
    Card* card = nullptr;
    CardState* cs = nullptr;
    if (const LONG rc = card_of(hCard, &card, &cs); rc != SCARD_S_SUCCESS) {
        return finish(call, plan, rc);
    }
    const std::string& name = state().readers[cs->reader].name;
    if (pcchReaderLen != nullptr) {
        const DWORD room = *pcchReaderLen;
        *pcchReaderLen = static_cast<DWORD>(name.size() + 1);
        if (mszReaderName != nullptr) {
            if (room < name.size() + 1) {
                return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
            }
            std::memcpy(mszReaderName, name.c_str(), name.size() + 1);
        }
    }
    if (pdwState != nullptr) {
        *pdwState = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    }
    if (pdwProtocol != nullptr) {
        *pdwProtocol = card->protocol;
    }
    if (pcbAtrLen != nullptr) {
        const DWORD room = *pcbAtrLen;
        *pcbAtrLen = static_cast<DWORD>(card->atr.size());
        if (pbAtr != nullptr) {
            if (room < card->atr.size()) {
                return finish(call, plan, SCARD_E_INSUFFICIENT_BUFFER);
            }
            std::copy(card->atr.begin(), card->atr.end(), pbAtr);
        }
    }
    return finish(call, plan, SCARD_S_SUCCESS);
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    CallRecord call;
    call.fn = Fn::disconnect;
    call.disposition = dwDisposition;
    const Plan plan = begin_call(call.fn);
    throw_if_planned(call, plan);
    std::lock_guard lock(state().mutex);
    auto it = state().cards.find(hCard);
    if (it == state().cards.end()) {
        return finish(call, plan, plan.code.value_or(SCARD_E_INVALID_HANDLE));
    }
    CardState& card = it->second;
    ++card.disconnects;
    card.dispositions.push_back(dwDisposition);
    if (!context_open(card.context)) {
        card.outlived_context = true;
    }
    const LONG result = card.disconnects == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    return finish(call, plan, plan.code.value_or(result));
}

}  // extern "C"
