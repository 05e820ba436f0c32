/*
 * Finds a reader, connects to the card on it and owns the PC/SC resources until they are released.
 * connect runs the steps in order: establish a context, list the readers, see which hold a card,
 * choose one and open the card. Failures become a reader status, except that a reader without a
 * usable card is a success with no card handle. The handle shares ownership of the context, so the
 * context outlives the card connection that depends on it.
 */
#include "reader/connection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "ndef/utf.h"
#include "reader/reader_choice.h"
#include "reader/scard_error.h"

namespace tapquill::reader {
namespace {

// Compares a normalised code with the platform's names for codes.
bool is_one_of(std::uint32_t code, std::initializer_list<LONG> names) {
    // Both sides go through result_code so that they are compared in the same form.
    return std::ranges::any_of(names,
                               [code](LONG name) { return pcsc::result_code(name) == code; });
}

ReaderStatus no_reader() {
    return NoReader{std::string(NO_READER_MESSAGE)};
}

// The outcome of a failed SCardEstablishContext or SCardListReaders.
ReaderStatus service_failure(std::uint32_t code) {
    const std::uint32_t n = normalise_code(code);
    if (is_one_of(n, {SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED, SCARD_E_NO_READERS_AVAILABLE})) {
        return no_reader();
    }
    return Error{"PC/SC: " + std::string(scard_error_text(n))};
}

bool no_readers(std::uint32_t code) {
    return is_one_of(normalise_code(code), {SCARD_E_NO_READERS_AVAILABLE});
}

// The two-call listing: size first, then the names; "no readers" at either call is an empty
// list, and nothing is retried when the size changed in between.
std::expected<std::vector<std::string>, std::uint32_t> list_readers(SCARDCONTEXT context) {
    DWORD length = 0;
    std::uint32_t rc = pcsc::result_code(pcsc::list_readers(context, nullptr, &length));
    if (rc != 0) {
        if (no_readers(rc)) {
            return std::vector<std::string>{};
        }
        return std::unexpected(rc);
    }
    if (length == 0) {
        return std::vector<std::string>{};
    }
    // The service writes names separated by NUL bytes into this buffer, so it is sized by the
    // first call and cut to what the second call filled.
    std::string buffer(length, '\0');
    DWORD filled = length;
    rc = pcsc::result_code(pcsc::list_readers(context, buffer.data(), &filled));
    if (rc != 0) {
        if (no_readers(rc)) {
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
    // Each state borrows its name pointer from listed, which must stay unchanged until the status
    // call returns.
    std::vector<pcsc::ReaderState> states(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        states[i] = pcsc::ReaderState{};
        states[i].szReader = listed[i].c_str();
    }
    std::vector<bool> present(listed.size(), false);
    // The zero timeout makes this a poll of the current state, not a wait for a change.
    const std::uint32_t rc = pcsc::result_code(pcsc::get_status_change(
        context, 0, states.empty() ? nullptr : states.data(), static_cast<DWORD>(states.size())));
    if (rc == 0) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            present[i] = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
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

ReaderStatus no_match(const std::string& filter, const std::vector<std::string>& display) {
    return NoReader{"No reader matches NFC_READER=\"" + filter + "\" (found: " + joined(display) +
                    ")."};
}

// The outcome of a failed SCardConnect: an empty or unusable card slot still names its reader.
std::expected<Connection, ReaderStatus> connect_failure(std::uint32_t code, std::string reader) {
    const std::uint32_t n = normalise_code(code);
    // These codes say the reader answered but its card is missing or cannot be used, so the result
    // is a connection without a card and not an error.
    if (is_one_of(n, {SCARD_E_NO_SMARTCARD, SCARD_W_UNRESPONSIVE_CARD, SCARD_W_UNPOWERED_CARD,
                      SCARD_W_RESET_CARD, SCARD_W_REMOVED_CARD})) {
        return Connection{std::move(reader), std::nullopt};
    }
    // The reader vanished between listing and connecting, which is reported like having found
    // none.
    if (is_one_of(n, {SCARD_E_UNKNOWN_READER, SCARD_E_READER_UNAVAILABLE})) {
        return std::unexpected(no_reader());
    }
    return std::unexpected(
        Error{"Connecting to the tag failed: " + std::string(scard_error_text(n))});
}

}  // namespace

ScardContext::~ScardContext() {
    (void)SCardReleaseContext(context_);
}

CardHandle::~CardHandle() {
    disconnect();
}

// Clearing connected_ in the source leaves one owner of the card, so the moved-from handle's
// destructor does not disconnect it a second time.
CardHandle::CardHandle(CardHandle&& other) noexcept
    : context_(std::move(other.context_)),
      handle_(other.handle_),
      protocol_(other.protocol_),
      connected_(std::exchange(other.connected_, false)) {}

CardHandle& CardHandle::operator=(CardHandle&& other) noexcept {
    if (this != &other) {
        // The card held so far must be let go before its handle and context are overwritten, or it
        // would stay connected with nobody to release it.
        disconnect();
        context_ = std::move(other.context_);
        handle_ = other.handle_;
        protocol_ = other.protocol_;
        connected_ = std::exchange(other.connected_, false);
    }
    return *this;
}

void CardHandle::disconnect() noexcept {
    // The flag is cleared as it is read, so a repeated call, such as the destructor after an
    // explicit disconnect, does nothing more.
    if (std::exchange(connected_, false)) {
        (void)SCardDisconnect(handle_, SCARD_RESET_CARD);
    }
    // Comes after the disconnect because the card handle belongs to this context, and dropping the
    // last reference releases it.
    context_.reset();
}

// Splits names separated by NUL bytes and stops at the first empty one: "A", NUL, "B", NUL, NUL
// gives A and B. A last name without its NUL is still kept.
std::vector<std::string> split_reader_list(std::string_view bytes) {
    std::vector<std::string> names;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        const std::string_view name = bytes.substr(0, end);
        if (name.empty()) {
            break;
        }
        names.emplace_back(name);
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return names;
}

std::expected<Connection, ReaderStatus> connect() {
    SCARDCONTEXT raw_context = 0;
    const std::uint32_t established =
        pcsc::result_code(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &raw_context));
    if (established != 0) {
        return std::unexpected(service_failure(established));
    }
    // Owned from here on, so every return below releases the context unless a CardHandle has taken
    // a share.
    const auto context = std::make_shared<const ScardContext>(raw_context);

    // Names are chosen and shown decoded, but connected to by the bytes the service listed.
    auto listed = list_readers(context->get());
    if (!listed) {
        return std::unexpected(service_failure(listed.error()));
    }
    // Runs parallel to listed, as present does: one index stands for the same reader in all three,
    // and the index chosen relies on that.
    std::vector<std::string> display;
    display.reserve(listed->size());
    for (const std::string& name : *listed) {
        display.push_back(ndef::decode_utf8_lossy(name));
    }

    const std::vector<bool> present = cards_present(context->get(), *listed);
    const std::optional<std::string> filter = reader_filter(std::getenv("NFC_READER"));
    const std::optional<std::size_t> chosen = choose_reader(display, present, filter);
    if (!chosen) {
        // With a filter set, the message names it and the readers found, so a mistyped NFC_READER
        // can be told from a missing reader.
        return std::unexpected(filter ? no_match(*filter, display) : no_reader());
    }

    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Connects in shared mode and lets the service pick T=0 or T=1. The protocol it reports is
    // kept in the handle, because transmit needs it to select the matching control block.
    const std::uint32_t connected = pcsc::result_code(
        pcsc::connect(context->get(), (*listed)[*chosen].c_str(), SCARD_SHARE_SHARED,
                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol));
    if (connected != 0) {
        // A failed connect leaves no card to disconnect, so no CardHandle is made here.
        return connect_failure(connected, std::move(display[*chosen]));
    }
    return Connection{std::move(display[*chosen]), CardHandle(context, card, protocol)};
}

}  // namespace tapquill::reader
