// poll_status and program_tag against pcscd + vpcd + the virtual tag, each
// beside the bare PC/SC sequence it must make, so that the library's own cost
// shows as the ratio of the two. Needs an NTAG216 on the first virtual reader.
#include <benchmark/benchmark.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/program.h"
#include "reader/status.h"

namespace {

using tapquill::reader::Card;
using tapquill::reader::TagCache;

// 857 characters make a Text record whose TLV fills the NTAG216's 872 bytes.
const std::string FILLING_TEXT(857, 'x');

// The lengths must agree with FILLING_TEXT. The payload is 3 + 857 = 860 bytes (0x035C), the
// record adds 7 for 867 (0x0363), and the 4-byte TLV header and the terminator make 872, or 218
// pages of 4 bytes.
std::vector<std::uint8_t> filling_image() {
    // TLV 03 FF 0363, long Text record header, status byte, "en", the text, FE.
    const std::uint8_t head[] = {0x03, 0xFF, 0x03, 0x63, 0xC1, 0x01, 0x00,
                                 0x00, 0x03, 0x5C, 0x54, 0x02, 'e',  'n'};
    // The fill character is the one FILLING_TEXT repeats, so only the head and the last byte need
    // overwriting.
    std::vector<std::uint8_t> image(sizeof(head) + FILLING_TEXT.size() + 1, 'x');
    std::copy(std::begin(head), std::end(head), image.begin());
    image.back() = 0xFE;
    return image;  // 872 bytes: already whole pages
}

// One bare connection as the library opens it: context, reader list asked for
// twice, a snapshot with time-out 0, a shared connection to the reader with a card.
struct BareConnection {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // True only once SCardConnect has succeeded. Callers must test it before send, because card
    // and protocol mean nothing until then.
    bool ok = false;

    BareConnection() {
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) !=
            SCARD_S_SUCCESS) {
            return;
        }
        DWORD length = 0;
        // With a null buffer the call only reports the length needed, which sizes names for the
        // second call.
        SCardListReaders(context, nullptr, nullptr, &length);
        std::vector<char> names(length, '\0');
        SCardListReaders(context, nullptr, names.data(), &length);
        std::vector<SCARD_READERSTATE> states;
        // The list is a run of NUL-terminated names closed by an empty one, as in "A\0B\0\0". The
        // step of strlen + 1 lands on the next name, and the length bound also covers an empty
        // buffer.
        for (const char* name = names.data(); name < names.data() + length && *name != '\0';
             name += std::strlen(name) + 1) {
            SCARD_READERSTATE state{};
            // This points into names without copying, so names must stay alive and unchanged while
            // states is in use.
            state.szReader = name;
            states.push_back(state);
        }
        SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size()));
        for (const SCARD_READERSTATE& state : states) {
            // The event state is a set of flags, so presence is tested by mask. The first reader
            // holding a card is taken, and the search ends there even if connecting fails.
            if ((state.dwEventState & SCARD_STATE_PRESENT) != 0) {
                ok = SCardConnect(context, state.szReader, SCARD_SHARE_SHARED,
                                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                                  &protocol) == SCARD_S_SUCCESS;
                break;
            }
        }
    }
    // A copy would disconnect the same card and release the same context a second time.
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;
    ~BareConnection() {
        if (ok) {
            // Resetting the card means that the next connection does not inherit its state from
            // this one.
            SCardDisconnect(card, SCARD_RESET_CARD);
        }
        SCardReleaseContext(context);
    }

    // Data without the status word, or false when the exchange fails or is refused.
    bool send(const std::uint8_t* command, std::size_t size, std::vector<std::uint8_t>* data) {
        std::uint8_t buffer[264];
        DWORD length = sizeof(buffer);
        // The header has to match the protocol that SCardConnect settled on, since either one was
        // accepted.
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        // length goes in as the buffer's capacity and comes back as the reply's size. It must be
        // checked to be at least 2 before the status bytes 90 00 are looked up at its end.
        if (SCardTransmit(card, pci, command, static_cast<DWORD>(size), nullptr, buffer, &length) !=
                SCARD_S_SUCCESS ||
            length < 2 || buffer[length - 2] != 0x90 || buffer[length - 1] != 0x00) {
            return false;
        }
        if (data != nullptr) {
            // Replies are appended, not assigned, which lets bare_program gather consecutive reads
            // in one vector.
            data->insert(data->end(), buffer, buffer + length - 2);
        }
        return true;
    }

    // Sends a 5-byte header and 4 data bytes, so bytes must point to at least four readable bytes.
    bool write_page(std::size_t page, const std::uint8_t* bytes) {
        std::uint8_t command[9] = {0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(page), 0x04};
        std::memcpy(command + 5, bytes, 4);
        return send(command, sizeof(command), nullptr);
    }

    // Asks for 0x10 = 16 bytes, which is four pages starting at page, so a caller reading on
    // advances by 4.
    bool read_page(std::size_t page, std::vector<std::uint8_t>* data) {
        const std::uint8_t command[5] = {0xFF, 0xB0, 0x00, static_cast<std::uint8_t>(page), 0x10};
        return send(command, sizeof(command), data);
    }
};

const std::uint8_t GET_UID[5] = {0xFF, 0xCA, 0x00, 0x00, 0x00};

void poll_status_cached(benchmark::State& state) {
    TagCache cache;
    // This first poll fills the cache outside the loop, so that the timed polls start with the tag
    // already known.
    if (!std::holds_alternative<Card>(poll_status(cache)) || !cache) {
        state.SkipWithError(
            "no tag on the reader (run under scripts/virtual-reader --profile ntag216)");
        return;
    }
    for (auto _ : state) {
        auto status = poll_status(cache);
        benchmark::DoNotOptimize(status);
    }
}

// The connection is closed by its destructor before the function returns, so each timed poll
// includes the disconnect and the context release.
bool bare_poll() {
    BareConnection connection;
    std::vector<std::uint8_t> uid;
    const bool ok = connection.ok && connection.send(GET_UID, sizeof(GET_UID), &uid);
    benchmark::DoNotOptimize(uid);
    return ok;
}

void bare_poll_sequence(benchmark::State& state) {
    for (auto _ : state) {
        if (!bare_poll()) {
            state.SkipWithError("no tag on the reader");
            return;
        }
    }
}

void program_tag_filling_ntag216(benchmark::State& state) {
    TagCache cache;
    for (auto _ : state) {
        auto report = program_tag(cache, FILLING_TEXT);
        // 872 bytes confirms that the message filled the tag. A smaller figure would not be
        // comparable with the bare run.
        if (!report || report->bytes != 872) {
            state.SkipWithError(report ? "not an NTAG216" : report.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(report);
    }
}

// Writes the image so that a run cut short leaves an empty message, then reads everything back and
// compares it. The image must be a whole number of 4-byte pages.
bool bare_program(const std::vector<std::uint8_t>& image) {
    const std::uint8_t empty_message[4] = {0x03, 0x00, 0xFE, 0x00};
    BareConnection connection;
    std::vector<std::uint8_t> uid;
    std::vector<std::uint8_t> cc;
    if (!connection.ok || !connection.send(GET_UID, sizeof(GET_UID), &uid)) {
        return false;
    }
    char name[256];
    DWORD name_length = sizeof(name);
    DWORD card_state = 0;
    DWORD protocol = 0;
    std::uint8_t atr[MAX_ATR_SIZE];
    DWORD atr_length = sizeof(atr);
    // The outputs are not used. The call is made for the time it takes within the sequence.
    SCardStatus(connection.card, name, &name_length, &card_state, &protocol, atr, &atr_length);
    // Page 3 holds the capability container, and the data area starts at page 4. The empty TLV and
    // terminator go there first, hiding the old message while later pages change.
    bool ok = connection.read_page(3, &cc) && connection.write_page(4, empty_message);
    // Starts at the second page of the image: offset 4 goes to page 5 and offset 868 to page 221,
    // 217 writes in all.
    for (std::size_t offset = 4; ok && offset < image.size(); offset += 4) {
        ok = connection.write_page(4 + offset / 4, image.data() + offset);
    }
    // The real first page goes last, so the TLV header appears only once all the data behind it is
    // in place.
    ok = ok && connection.write_page(4, image.data());
    std::vector<std::uint8_t> back;
    // Reads add 16 bytes at a time, so 872 bytes take 55 reads and give 880. The spare 16 avoids a
    // reallocation.
    back.reserve(image.size() + 16);
    for (std::size_t page = 4; ok && back.size() < image.size(); page += 4) {
        ok = connection.read_page(page, &back);
    }
    // Drops the bytes read beyond the image, 8 of them here, so that the comparison covers equal
    // lengths.
    back.resize(image.size());
    return ok && back == image;
}

void bare_program_sequence(benchmark::State& state) {
    const std::vector<std::uint8_t> image = filling_image();
    for (auto _ : state) {
        if (!bare_program(image)) {
            state.SkipWithError("bare programming run failed");
            return;
        }
    }
}

// Library and bare sequence alternately in each iteration, so that both meet
// the same load; the counters give each one's mean time and their ratio.
template <typename Library, typename Bare>
void paired(benchmark::State& state, Library library, Bare bare) {
    using Clock = std::chrono::steady_clock;
    Clock::duration library_time{};
    Clock::duration bare_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!library()) {
            state.SkipWithError("library call failed");
            return;
        }
        // One time stamp ends the library's share and starts the bare one, so nothing falls
        // between the two.
        const auto middle = Clock::now();
        if (!bare()) {
            state.SkipWithError("bare sequence failed");
            return;
        }
        // Both sums grow only after both calls have succeeded, so they cover the same iterations.
        library_time += middle - start;
        bare_time += Clock::now() - middle;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double library_us =
        std::chrono::duration<double, std::micro>(library_time).count() / iterations;
    const double bare_us =
        std::chrono::duration<double, std::micro>(bare_time).count() / iterations;
    state.counters["library_us"] = library_us;
    state.counters["bare_us"] = bare_us;
    // A ratio of 1 means the library adds nothing: 1200 us against 1000 us gives 1.2, or 20
    // percent on top.
    state.counters["ratio"] = library_us / bare_us;
}

void paired_poll(benchmark::State& state) {
    TagCache cache;
    // As in poll_status_cached, the cache is filled before timing, so the first pair does not
    // include a first-time poll.
    if (!std::holds_alternative<Card>(poll_status(cache)) || !cache) {
        state.SkipWithError("no tag on the reader");
        return;
    }
    paired(
        state,
        [&] {
            auto status = poll_status(cache);
            return std::holds_alternative<Card>(status);
        },
        bare_poll);
}

void paired_program(benchmark::State& state) {
    TagCache cache;
    // Built once before the loop, so the bare side is not charged for preparing its data.
    const std::vector<std::uint8_t> image = filling_image();
    paired(
        state,
        [&] {
            auto report = program_tag(cache, FILLING_TEXT);
            return report && report->bytes == 872;
        },
        [&] { return bare_program(image); });
}

}  // namespace

// Much of the work happens in the pcscd process, which this process's CPU time does not include,
// so wall-clock time is used.
BENCHMARK(poll_status_cached)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bare_poll_sequence)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(program_tag_filling_ntag216)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_program_sequence)->UseRealTime()->Unit(benchmark::kMillisecond);

// The time reported for a paired run spans both halves. The separate costs are in its counters.
BENCHMARK(paired_poll)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(paired_program)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
