/*
 * Builds the command bytes for the reader and sends them through one exchange, which strips the
 * status word and turns failures into messages. Reading memory, writing a page and reading the UID
 * all rest on that exchange and pass its error on unchanged. Nothing is retried, so a read that
 * fails midway discards what it had gathered.
 */
#include "reader/commands.h"

#include <algorithm>
#include <array>

#include "reader/hex_text.h"
#include "reader/scard_error.h"

namespace tapquill::reader {
namespace {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 264;
constexpr std::size_t READ_BINARY_LENGTH = 16;
constexpr std::size_t PAGES_PER_READ = READ_BINARY_LENGTH / PAGE_SIZE;
constexpr std::size_t PAGE_LIMIT = 256;  // page numbers are one byte
// With 16-byte answers no read gets further than this; reserving more would only waste.
constexpr std::size_t READABLE_BYTES = (PAGE_LIMIT - DATA_AREA_PAGE) * PAGE_SIZE;

// The send protocol control block of the active protocol. A shared connection that asked for
// T=0 or T=1 reports nothing else; anything unexpected goes as T=1, what contactless readers
// speak.
const SCARD_IO_REQUEST* send_pci(DWORD protocol) {
    if (protocol == SCARD_PROTOCOL_T0) {
        return &g_rgSCardT0Pci;
    }
    if (protocol == pcsc::PROTOCOL_RAW) {
        return &g_rgSCardRawPci;
    }
    return &g_rgSCardT1Pci;
}

}  // namespace

Bytes get_uid_command() {
    return {0xFF, 0xCA, 0x00, 0x00, 0x00};
}

Bytes read_binary_command(std::uint8_t page) {
    return {0xFF, 0xB0, 0x00, page, static_cast<std::uint8_t>(READ_BINARY_LENGTH)};
}

std::expected<Bytes, std::string> transmit(const CardHandle& card, ByteView command) {
    std::array<BYTE, RECEIVE_BUFFER_SIZE> buffer{};
    // Goes in as the room in the buffer and comes back as the number of bytes received.
    DWORD received = RECEIVE_BUFFER_SIZE;
    const std::uint32_t rc = pcsc::result_code(
        SCardTransmit(card.scard_handle(), send_pci(card.protocol()), command.data(),
                      static_cast<DWORD>(command.size()), nullptr, buffer.data(), &received));
    if (rc != 0) {
        return std::unexpected("Tag communication failed (" + std::string(scard_error_text(rc)) +
                               "). Keep the tag still on the reader.");
    }
    // Never trust a length beyond the buffer that was handed over.
    const std::size_t length = std::min<std::size_t>(received, buffer.size());
    // The status word takes two bytes, so a shorter answer would make the subtraction below wrap.
    if (length < 2) {
        return std::unexpected(std::string("Reader returned a short response."));
    }
    // The status word is the last two bytes; an answer of exactly two bytes is a success with no
    // data.
    const ByteView status_word(buffer.data() + length - 2, 2);
    if (status_word[0] != 0x90 || status_word[1] != 0x00) {
        return std::unexpected("Tag rejected the command (status " + hex_text(status_word) + ").");
    }
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length - 2));
}

std::expected<void, std::string> write_page(const CardHandle& card, std::size_t page,
                                            ByteView data) {
    // The page goes out as one byte, so without this test page 256 would be cut to 0 and the write
    // would land on the wrong page.
    if (page >= PAGE_LIMIT) {
        return std::unexpected(std::string("Page number out of range."));
    }
    // The length byte is fixed at 4 while data is appended as given, so the caller must pass
    // exactly four bytes for the two to agree.
    Bytes command = {0xFF, 0xD6, 0x00, static_cast<std::uint8_t>(page),
                     static_cast<std::uint8_t>(PAGE_SIZE)};
    command.insert(command.end(), data.begin(), data.end());
    auto answer = transmit(card, command);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return {};
}

// Reads whole 16-byte blocks and cuts the surplus: for n = 50 it reads at pages 4, 8, 12 and 16,
// gathers 64 bytes and keeps 50. With n = 0 nothing is sent.
std::expected<Bytes, std::string> read_memory(const CardHandle& card, std::size_t n) {
    Bytes result;
    // The extra block leaves room for the surplus of the last read, and the cap keeps a huge n
    // from reserving memory that could not be filled.
    result.reserve(std::min(n, READABLE_BYTES) + READ_BINARY_LENGTH);
    std::size_t page = DATA_AREA_PAGE;
    while (result.size() < n) {
        auto answer = transmit(card, read_binary_command(static_cast<std::uint8_t>(page)));
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        result.insert(result.end(), answer->begin(), answer->end());
        // Advances by four pages whatever the length of the answer, so the page limit ends the
        // loop even if answers come back empty. It also keeps the cast above from wrapping round
        // to page 0.
        page += PAGES_PER_READ;
        if (page >= PAGE_LIMIT) {
            return std::unexpected(std::string("Tag memory too large."));
        }
    }
    result.resize(n);
    return result;
}

std::string uid_text(ByteView uid) {
    return hex_text(uid, ":");
}

std::expected<std::string, std::string> read_uid(const CardHandle& card) {
    auto answer = transmit(card, get_uid_command());
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return uid_text(*answer);
}

}  // namespace tapquill::reader
