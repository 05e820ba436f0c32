// An in-process stand-in for the pcsc-lite C API, linked into unit tests in place of libpcsclite.
// Tests script readers, cards, tag memory and failures here and assert on the record of calls.
#pragma once

#include <winscard.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ndef/bytes.h"

// How to use it (all functions are thread-safe; state is process-wide):
//
//   fake_pcsc::reset();                                   // in SetUp() of every test
//   auto r = fake_pcsc::add_reader("ACS ACR122U PICC 00", fake_pcsc::ntag213());
//   fake_pcsc::fail(fake_pcsc::Fn::transmit, 2, SCARD_W_REMOVED_CARD);
//   ... call the library ...
//   EXPECT_EQ(fake_pcsc::commands(), (std::vector<Bytes>{{0xFF, 0xCA, 0, 0, 0}, ...}));
//   EXPECT_EQ(fake_pcsc::resource_faults(), "");           // everything released exactly once
//
// Readers keep the order in which they were added; their names are raw bytes and are listed as
// given (invalid UTF-8 included). A card answers GET UID (FF CA 00 00 00) with its uid, READ
// BINARY (FF B0 00 p Le, Le 0 meaning 16) with Le bytes from page p on, wrapping around the end
// of its memory as NTAG chips do, and UPDATE BINARY (FF D6 00 p 04 d0 d1 d2 d3) by writing page p.
// A page outside the memory gives 6A 82; an unknown class 6E 00, an unknown instruction 6D 00,
// a malformed command 67 00.
//
// Injections are keyed by function and call number: the n-th call of that function since
// reset(), counted from 1; call number 0 means every call. For one call they apply in this order:
// before() actions (run without the fake's lock, so they may use this API, e.g. remove a card),
// throw_at(), fail(), and for transmit answer(). A failed call returns its code and does nothing
// else, except release_context and disconnect, which still take effect (a caller must not
// retry them) and then return the code.
namespace tapquill::fake_pcsc {

enum class Fn {
    establish_context,
    release_context,
    list_readers,
    get_status_change,
    connect,
    transmit,
    status,
    disconnect,
};

[[nodiscard]] std::string_view fn_name(Fn fn);

// A card on a reader. When responder is set it sees every command first; a value it returns
// is the card's whole answer (data and status word), no value leaves the command to the tag.
// It runs under the fake's lock: it must not call the functions below (use before() for that).
struct Card {
    Bytes atr;
    Bytes uid;
    Bytes memory;                        // Type 2 tag memory, 4 bytes a page
    DWORD protocol = SCARD_PROTOCOL_T1;  // the active protocol SCardConnect reports, as is
    std::function<std::optional<Bytes>(ByteView command)> responder;
};

// The ATR of a contactless storage card with card name bytes b13 b14 (00 03: a Type 2 tag),
// check byte included.
[[nodiscard]] Bytes storage_card_atr(std::uint8_t b13, std::uint8_t b14);

// Type 2 tag memory: pages 0 to 2 from the uid, capability container E1 10 cc2 cc3 in page 3
// (cc0 replaces E1), then cc2 * 8 bytes of data area starting with data (zero-filled after it).
[[nodiscard]] Bytes type2_memory(ByteView uid, std::uint8_t cc2, ByteView data = {},
                                 std::uint8_t cc3 = 0x00, std::uint8_t cc0 = 0xE1);

inline const Bytes DEFAULT_UID = {0x04, 0xA2, 0x3B, 0x1C, 0x5D, 0x80, 0x00};

// A Type 2 tag with the given capability container size byte (0x12: NTAG213, 144 bytes).
[[nodiscard]] Card type2_tag(std::uint8_t cc2, ByteView data = {}, Bytes uid = DEFAULT_UID,
                             std::uint8_t cc3 = 0x00);
[[nodiscard]] Card ntag213(ByteView data = {}, Bytes uid = DEFAULT_UID);
[[nodiscard]] Card mifare_classic_1k(Bytes uid = {0x1A, 0x2B, 0x3C, 0x4D});

// One call as the fake saw it. Fields that the function does not take stay 0 or empty.
struct CallRecord {
    Fn fn{};
    unsigned number = 0;  // the call number of fn
    LONG result = SCARD_S_SUCCESS;
    bool threw = false;
    DWORD scope = 0;                   // establish_context
    bool buffer_given = false;         // list_readers: a buffer, not a size query
    DWORD timeout = 0;                 // get_status_change
    std::vector<std::string> readers;  // get_status_change: szReader of every state
    std::string reader;                // connect: the name bytes as passed
    DWORD share_mode = 0;              // connect
    DWORD preferred_protocols = 0;     // connect
    Bytes command;                     // transmit: the APDU
    unsigned long pci_protocol = 0;    // transmit: dwProtocol of the send PCI (0 when null)
    bool recv_pci_given = false;       // transmit: a receive PCI was passed
    DWORD disposition = 0;             // disconnect
    bool operator==(const CallRecord&) const = default;
};

// Forget everything: readers, injections, call counts, the record and the open handles.
void reset();

// Returns the reader's index, which stays valid until reset().
std::size_t add_reader(std::string name, std::optional<Card> card = std::nullopt);
void insert_card(std::size_t reader, Card card);
void remove_card(std::size_t reader);    // open handles then get SCARD_W_REMOVED_CARD
void unplug_reader(std::size_t reader);  // gone from lists; connect gets SCARD_E_UNKNOWN_READER
// dwEventState reported by SCardGetStatusChange for this reader instead of the real one.
void set_event_state(std::size_t reader, DWORD state);
// The exact bytes that SCardListReaders gives instead of the multi-string of the readers
// (for malformed lists, e.g. without the final NUL). Connecting still looks names up.
void set_reader_list(std::string multi_string);

[[nodiscard]] Bytes memory(std::size_t reader);  // empty when the reader holds no card
void set_memory(std::size_t reader, Bytes memory);

void fail(Fn fn, unsigned call, LONG code);
void answer(unsigned transmit_call, Bytes raw);         // the card's whole answer to that exchange
void throw_at(Fn fn, unsigned call, std::string what);  // throws std::runtime_error(what)
void before(Fn fn, unsigned call, std::function<void()> action);

[[nodiscard]] std::vector<CallRecord> calls();
[[nodiscard]] std::vector<Fn> functions();    // the functions called, in order
[[nodiscard]] std::vector<Bytes> commands();  // the APDUs transmitted, in order
[[nodiscard]] unsigned count(Fn fn);

[[nodiscard]] int open_contexts();
[[nodiscard]] int open_cards();
// Empty when every context established was released exactly once, after all of its cards, and
// every card connected was disconnected exactly once with SCARD_RESET_CARD; otherwise one line
// per fault.
[[nodiscard]] std::string resource_faults();

}  // namespace tapquill::fake_pcsc
