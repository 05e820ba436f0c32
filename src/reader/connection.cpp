/*
 * Finds a PC/SC reader, connects to the card in it and turns result codes into statuses and
 * English messages. connect() runs the whole path: context, reader list, presence snapshot,
 * filter, choice, connection. The listed names, their decoded forms and the presence flags share
 * one index, so the position that choose_reader returns is valid in all three. Raw names go back
 * to PC/SC, while decoded ones serve for matching and display. The context is reference-counted: a
 * failed step releases it on return, and a successful connect leaves it with the CardHandle.
 */
#include "reader/connection.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "ndef/utf.h"

namespace tapquill::reader {
namespace {

// Both ends of each range are inclusive and take part in the index arithmetic of scard_error_text.
// UNKNOWN_ERROR must lie inside a range, because normalise_code returns it as a code that has a
// text.
constexpr std::uint32_t FIRST_RANGE_START = 0x80100001;
constexpr std::uint32_t FIRST_RANGE_END = 0x80100031;
constexpr std::uint32_t SECOND_RANGE_START = 0x80100065;
constexpr std::uint32_t SECOND_RANGE_END = 0x80100072;
constexpr std::uint32_t UNKNOWN_ERROR = 0x80100014;

// Codes that lead to an outcome of their own instead of a plain error text. The two W_ codes also
// serve as the ends of a range in connect_failure, which takes in 0x80100067 (no power) and
// 0x80100068 (reset) between them.
constexpr std::uint32_t E_UNKNOWN_READER = 0x80100009;
constexpr std::uint32_t E_NO_SMARTCARD = 0x8010000C;
constexpr std::uint32_t E_READER_UNAVAILABLE = 0x80100017;
constexpr std::uint32_t E_NO_SERVICE = 0x8010001D;
constexpr std::uint32_t E_SERVICE_STOPPED = 0x8010001E;
constexpr std::uint32_t E_NO_READERS_AVAILABLE = 0x8010002E;
constexpr std::uint32_t W_UNRESPONSIVE_CARD = 0x80100066;
constexpr std::uint32_t W_REMOVED_CARD = 0x80100069;

// Tested as a single bit, because dwEventState carries several flags at once.
constexpr DWORD STATE_PRESENT = 0x20;

// Indexed by code minus 0x80100001; the gap between the ranges has no entries.
constexpr std::array<std::string_view, 49> FIRST_TEXTS = {
    "An internal consistency check failed",
    "The action was cancelled by an SCardCancel request",
    "The supplied handle was invalid",
    "One or more of the supplied parameters could not be properly interpreted",
    "Registry startup information is missing or invalid",
    "Not enough memory available to complete this command",
    "An internal consistency timer has expired",
    "The data buffer to receive returned data is too small for the returned data",
    "The specified reader name is not recognized",
    "The user-specified timeout value has expired",
    "The smart card cannot be accessed because of other connections outstanding",
    "The operation requires a Smart Card, but no Smart Card is currently in the device",
    "The specified smart card name is not recognized",
    "The system could not dispose of the media in the requested manner",
    "The requested protocols are incompatible with the protocol currently in use with the smart "
    "card",
    "The reader or smart card is not ready to accept commands",
    "One or more of the supplied parameters values could not be properly interpreted",
    "The action was cancelled by the system, presumably to log off or shut down",
    "An internal communications error has been detected",
    "An internal error has been detected, but the source is unknown",
    "An ATR obtained from the registry is not a valid ATR string",
    "An attempt was made to end a non-existent transaction",
    "The specified reader is not currently available for use",
    "The operation has been aborted to allow the server application to exit",
    "The PCI Receive buffer was too small",
    "The reader driver does not meet minimal requirements for support",
    "The reader driver did not produce a unique reader name",
    "The smart card does not meet minimal requirements for support",
    "The Smart card resource manager is not running",
    "The Smart card resource manager has shut down",
    "An unexpected card error has occurred",
    "No primary provider can be found for the smart card",
    "The requested order of object creation is not supported",
    "This smart card does not support the requested feature",
    "The identified directory does not exist in the smart card",
    "The identified file does not exist in the smart card",
    "The supplied path does not represent a smart card directory",
    "The supplied path does not represent a smart card file",
    "Access is denied to this file",
    "The smart card does not have enough memory to store the information",
    "There was an error trying to set the smart card file object pointer",
    "The supplied PIN is incorrect",
    "An unrecognized error code was returned from a layered component",
    "The requested certificate does not exist",
    "The requested certificate could not be obtained",
    "Cannot find a smart card reader",
    "A communications error with the smart card has been detected. Retry the operation",
    "The requested key container does not exist on the smart card",
    "The smart card resource manager is too busy to complete this operation",
};

// Indexed by code minus 0x80100065, so 0x80100069 gives entry 4, the removed card. The order of
// the entries is therefore fixed.
constexpr std::array<std::string_view, 14> SECOND_TEXTS = {
    "The reader cannot communicate with the card, due to ATR string configuration conflicts",
    "The smart card is not responding to a reset",
    "Power has been removed from the smart card, so that further communication is not possible",
    "The smart card has been reset, so any shared state information is invalid",
    "The smart card has been removed, so further communication is not possible",
    "Access was denied because of a security violation",
    "The card cannot be accessed because the wrong PIN was presented",
    "The card cannot be accessed because the maximum number of PIN entry attempts has been "
    "reached",
    "The end of the smart card file has been reached",
    "The user pressed \"Cancel\" on a Smart Card Selection Dialog",
    "No PIN was presented to the smart card",
    "The requested item could not be found in the cache",
    "The requested cache item is too old and was deleted from the cache",
    "The new cache item exceeds the maximum per-item size defined for the cache",
};

// The declared sizes must cover the ranges exactly, or scard_error_text could index past the end
// of a table: 0x31 - 0x01 + 1 = 49 and 0x72 - 0x65 + 1 = 14.
static_assert(FIRST_TEXTS.size() == FIRST_RANGE_END - FIRST_RANGE_START + 1);
static_assert(SECOND_TEXTS.size() == SECOND_RANGE_END - SECOND_RANGE_START + 1);

bool in_range(std::uint32_t code, std::uint32_t first, std::uint32_t last) {
    return code >= first && code <= last;
}

ReaderStatus no_reader() {
    return NoReader{std::string(NO_READER_MESSAGE)};
}

// The outcome of a failed SCardEstablishContext or SCardListReaders.
ReaderStatus service_failure(std::uint32_t code) {
    // A stopped service and an empty reader list look the same to the user, so these codes share
    // the no-reader message. Any other code is reported with its text.
    const std::uint32_t n = normalise_code(code);
    if (n == E_NO_SERVICE || n == E_SERVICE_STOPPED || n == E_NO_READERS_AVAILABLE) {
        return no_reader();
    }
    return Error{"PC/SC: " + std::string(scard_error_text(n))};
}

// The two-call listing: size first, then the names; "no readers" at either call is an empty
// list, and nothing is retried when the size changed in between.
std::expected<std::vector<std::string>, std::uint32_t> list_readers(SCARDCONTEXT context) {
    // A null buffer asks only for the length that the list needs, which the call writes to length.
    DWORD length = 0;
    std::uint32_t rc = pcsc::result_code(pcsc::list_readers(context, nullptr, &length));
    if (rc != 0) {
        if (normalise_code(rc) == E_NO_READERS_AVAILABLE) {
            return std::vector<std::string>{};
        }
        // The code goes back as it came; service_failure normalises it before it chooses the
        // message.
        return std::unexpected(rc);
    }
    if (length == 0) {
        return std::vector<std::string>{};
    }
    std::string buffer(length, '\0');
    // The length works both ways: it tells the call how much room the buffer has and comes back as
    // the amount reported. It is a separate variable from length for that reason.
    DWORD filled = length;
    rc = pcsc::result_code(pcsc::list_readers(context, buffer.data(), &filled));
    if (rc != 0) {
        if (normalise_code(rc) == E_NO_READERS_AVAILABLE) {
            return std::vector<std::string>{};
        }
        return std::unexpected(rc);
    }
    // A service that reports more than it could have written is cut to the buffer.
    buffer.resize(std::min<std::size_t>(filled, buffer.size()));
    return split_reader_list(buffer);
}

// One snapshot without waiting; a failure leaves every flag clear.
std::vector<bool> cards_present(SCARDCONTEXT context, const std::vector<std::string>& listed) {
    // Entry i describes listed[i]. Each szReader only borrows the characters of its name, so
    // listed must stay unchanged until the status call has returned.
    std::vector<pcsc::ReaderState> states(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        states[i] = pcsc::ReaderState{};
        states[i].szReader = listed[i].c_str();
    }
    std::vector<bool> present(listed.size(), false);
    const std::uint32_t rc = pcsc::result_code(pcsc::get_status_change(
        context, 0, states.empty() ? nullptr : states.data(), static_cast<DWORD>(states.size())));
    // Presence only helps to rank the readers, so a failed snapshot is not reported: choose_reader
    // then decides by name and list order.
    if (rc == 0) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            present[i] = (states[i].dwEventState & STATE_PRESENT) != 0;
        }
    }
    return present;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += names[i];
    }
    return out;
}

// Quotes the filter as the user set it, not in lowercase, and lists the decoded names, so that the
// user can see what the filter could have matched.
ReaderStatus no_match(const std::string& filter, const std::vector<std::string>& display) {
    return NoReader{"No reader matches NFC_READER=\"" + filter + "\" (found: " + joined(display) +
                    ")."};
}

// Letters and numbers of any script belong to a word; spaces, hyphens, underscores and brackets
// end one. Digits count, so "SAM1" is one word and not "SAM" followed by a number.
bool is_word_character(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The words of a name, each lowercased alone.
std::vector<std::string> lowercase_words(std::string_view name) {
    // Splits the decoded text by byte offsets. In "ACR1252 SAM" the first word starts at 0 and the
    // space at 7 closes it as "acr1252"; the second starts at 8 and runs to the end as "sam".
    const std::string text = ndef::decode_utf8_lossy(name);
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    // A negative value means that the scan is currently between words.
    std::int32_t word_start = -1;
    while (i < length) {
        // U8_NEXT moves i past the character it reads, so the offset is saved first. It is where a
        // new word begins or where the current one ends.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative value, which must not reach the ICU
        // property lookups and counts as a word break.
        const bool inside = c >= 0 && is_word_character(c);
        if (inside && word_start < 0) {
            word_start = start;
        } else if (!inside && word_start >= 0) {
            words.push_back(lowercase(text.substr(word_start, start - word_start)));
            word_start = -1;
        }
    }
    // A word that reaches the end of the text has no following character to close it in the loop.
    if (word_start >= 0) {
        words.push_back(lowercase(text.substr(word_start)));
    }
    return words;
}

// Compares whole words, so "sam" is found in "Reader SAM 0" but not in "Sample Reader". The word
// must be given in lowercase, since only the words of the name are converted.
bool has_word(std::string_view name, std::string_view word) {
    for (const std::string& w : lowercase_words(name)) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// The outcome of a failed SCardConnect: an empty or unusable card slot still names its reader.
std::expected<Connection, ReaderStatus> connect_failure(std::uint32_t code, std::string reader) {
    const std::uint32_t n = normalise_code(code);
    // A slot without a usable card counts as success with an empty card_handle, so the caller can
    // tell a missing tag from a missing reader.
    if (n == E_NO_SMARTCARD || in_range(n, W_UNRESPONSIVE_CARD, W_REMOVED_CARD)) {
        return Connection{std::move(reader), std::nullopt};
    }
    // The reader was in the list a moment ago, but can be unplugged before the connection is made.
    // That gives the same message as finding none at all.
    if (n == E_UNKNOWN_READER || n == E_READER_UNAVAILABLE) {
        return std::unexpected(no_reader());
    }
    return std::unexpected(
        Error{"Connecting to the tag failed: " + std::string(scard_error_text(n))});
}

}  // namespace

// Runs once, when the last shared owner lets go. connect() creates the object only after the
// context was established, so there is always one to release. The result is dropped because a
// destructor has no one to report it to.
ScardContext::~ScardContext() {
    (void)SCardReleaseContext(context_);
}

CardHandle::~CardHandle() {
    disconnect();
}

// Clearing the source's flag hands over the duty to disconnect. Without it both destructors would
// disconnect the same handle, the first of them while the new owner still uses it.
CardHandle::CardHandle(CardHandle&& other) noexcept
    : context_(std::move(other.context_)),
      handle_(other.handle_),
      protocol_(other.protocol_),
      connected_(std::exchange(other.connected_, false)) {}

// The card already held is disconnected before its context is replaced, since that context may be
// released by the assignment. The self-check keeps an object assigned to itself from dropping its
// own connection.
CardHandle& CardHandle::operator=(CardHandle&& other) noexcept {
    if (this != &other) {
        disconnect();
        context_ = std::move(other.context_);
        handle_ = other.handle_;
        protocol_ = other.protocol_;
        connected_ = std::exchange(other.connected_, false);
    }
    return *this;
}

// The card goes before the context because its handle belongs to that context. Clearing the flag
// in the same step as the test makes a second call, or a call on a moved-from object, do nothing.
void CardHandle::disconnect() noexcept {
    if (std::exchange(connected_, false)) {
        (void)SCardDisconnect(handle_, SCARD_RESET_CARD);
    }
    context_.reset();
}

// Every result has a text, which lets scard_error_text index without a further check. 0x80100040,
// for instance, lies in the gap and becomes 0x80100014. Success (0) is mapped there too, so
// callers test for it before they normalise.
std::uint32_t normalise_code(std::uint32_t code) {
    if (in_range(code, FIRST_RANGE_START, FIRST_RANGE_END) ||
        in_range(code, SECOND_RANGE_START, SECOND_RANGE_END)) {
        return code;
    }
    return UNKNOWN_ERROR;
}

std::string_view scard_error_text(std::uint32_t code) {
    const std::uint32_t n = normalise_code(code);
    // After normalising, one comparison is enough to pick the table, as nothing lies between the
    // ranges. 0x8010000C gives FIRST_TEXTS[11], the text about a missing card.
    if (n >= SECOND_RANGE_START) {
        return SECOND_TEXTS[n - SECOND_RANGE_START];
    }
    return FIRST_TEXTS[n - FIRST_RANGE_START];
}

// The bytes "A", NUL, "B", NUL, NUL give "A" and "B"; the empty name after the last separator ends
// the list. The names are copies, so the caller's buffer may go away afterwards.
std::vector<std::string> split_reader_list(std::string_view bytes) {
    std::vector<std::string> names;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        const std::string_view name = bytes.substr(0, end);
        if (name.empty()) {
            break;
        }
        names.emplace_back(name);
        // A last name without its NUL is still kept, but nothing follows it and there is no
        // separator to skip.
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return names;
}

// The root locale keeps the result independent of the user's language. Under Turkish rules the "I"
// of "PICC" would become a dotless i and the search for "picc" would fail. The result can differ
// in length from the input, so offsets must not be carried over.
std::string lowercase(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::optional<std::string> reader_filter() {
    const char* value = std::getenv("NFC_READER");
    // An unusable value counts as no filter rather than as one that matches nothing. An empty
    // filter would be found in every name and so pick the first reader, even a SAM slot.
    if (value == nullptr || *value == '\0' || !ndef::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

bool is_sam_reader(std::string_view name) {
    return has_word(name, "sam");
}

// The longer parts may stand anywhere in the name, even inside a longer word. "cl" must be a word
// of its own, because it also occurs in words such as "class".
bool is_preferred_reader(std::string_view name) {
    const std::string lower = lowercase(name);
    for (std::string_view part : {"picc", "contactless", "nfc"}) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return has_word(name, "cl");
}

// With a filter, the first name that contains it wins, whatever its case; SAM readers are not
// skipped, card presence is ignored and there is no fallback. Without one, the highest key from 0
// to 3 wins. A preferred name adds 2 and a card adds 1, so an empty contactless reader (2) beats
// another reader that holds a card (1).
std::optional<std::size_t> choose_reader(std::span<const std::string> names,
                                         const std::vector<bool>& present,
                                         const std::optional<std::string>& filter) {
    if (filter) {
        const std::string wanted = lowercase(*filter);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (lowercase(names[i]).find(wanted) != std::string::npos) {
                return i;
            }
        }
        return std::nullopt;
    }
    std::optional<std::size_t> best;
    // Starts below the lowest key, so that a reader with key 0 can still be chosen.
    int best_key = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (is_sam_reader(names[i])) {
            continue;
        }
        // A list of flags shorter than the names counts as no card for the rest.
        const bool has_card = i < present.size() && present[i];
        const int key = (is_preferred_reader(names[i]) ? 2 : 0) + (has_card ? 1 : 0);
        // The strict comparison keeps the earlier reader when two have the same key.
        if (key > best_key) {
            best = i;
            best_key = key;
        }
    }
    return best;
}

std::expected<Connection, ReaderStatus> connect() {
    // 1. Open a context.
    SCARDCONTEXT raw_context = 0;
    const std::uint32_t established =
        pcsc::result_code(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &raw_context));
    if (established != 0) {
        return std::unexpected(service_failure(established));
    }
    // From here on the context has an owner, so each return below releases it without further
    // code.
    const auto context = std::make_shared<const ScardContext>(raw_context);

    // 2. List the readers; 3. decode their names for choosing and showing.
    auto listed = list_readers(context->get());
    if (!listed) {
        return std::unexpected(service_failure(listed.error()));
    }
    // Must keep the order and number of the listed names, because the chosen index is used in both
    // lists.
    std::vector<std::string> display;
    display.reserve(listed->size());
    for (const std::string& name : *listed) {
        display.push_back(ndef::decode_utf8_lossy(name));
    }

    // 4. Snapshot of card presence; 5. the filter; 6. the choice.
    const std::vector<bool> present = cards_present(context->get(), *listed);
    const std::optional<std::string> filter = reader_filter();
    const std::optional<std::size_t> chosen = choose_reader(display, present, filter);

    // 7. Nothing to connect to.
    if (!chosen) {
        // Without a filter this is reached when the list is empty or holds only SAM readers.
        return std::unexpected(filter ? no_match(*filter, display) : no_reader());
    }

    // 8. Connect by the listed bytes, shared, T=0 or T=1.
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const std::uint32_t connected = pcsc::result_code(
        pcsc::connect(context->get(), (*listed)[*chosen].c_str(), SCARD_SHARE_SHARED,
                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol));
    if (connected != 0) {
        // The decoded name can be moved out because the function returns at once and no longer
        // needs the list.
        return connect_failure(connected, std::move(display[*chosen]));
    }
    // The handle receives its own share of the context, which therefore outlives the local one.
    return Connection{std::move(display[*chosen]), CardHandle(context, card, protocol)};
}

}  // namespace tapquill::reader
