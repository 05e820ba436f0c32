#include "reader/program.h"

#include <algorithm>
#include <utility>

#include "ndef/content.h"
#include "ndef/encode.h"
#include "ndef/tlv.h"
#include "reader/capability_container.h"
#include "reader/commands.h"
#include "reader/connection.h"
#include "reader/inspect.h"

namespace tapquill::reader {
namespace {

// The TLV padded with zero bytes to whole pages.
Bytes write_image(ByteView tlv) {
    Bytes image(tlv.begin(), tlv.end());
    // Rounds up to whole pages, since write_page takes one page at a time: a 21-byte TLV gives (21
    // + 3) / 4 * 4 = 24 bytes, and 24 stays 24.
    image.resize((image.size() + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE, 0x00);
    return image;
}

// Page 4 goes first as an empty NDEF message and last with its real bytes, so that an
// interrupted write never leaves a plausible half message.
std::expected<void, std::string> write_data_area(const CardHandle& card, ByteView image) {
    static constexpr std::uint8_t EMPTY_MESSAGE[PAGE_SIZE] = {ndef::TLV_NDEF, 0x00,
                                                              ndef::TLV_TERMINATOR, 0x00};
    if (auto written = write_page(card, DATA_AREA_PAGE, EMPTY_MESSAGE); !written) {
        return written;
    }
    for (std::size_t offset = PAGE_SIZE; offset < image.size(); offset += PAGE_SIZE) {
        auto written =
            write_page(card, DATA_AREA_PAGE + offset / PAGE_SIZE, image.subspan(offset, PAGE_SIZE));
        if (!written) {
            return written;
        }
    }
    return write_page(card, DATA_AREA_PAGE, image.first(PAGE_SIZE));
}

}  // namespace

std::expected<ProgramReport, std::string> program_tag(TagCache& cache, std::string_view text) {
    // The TLV is built before any reader is contacted.
    const std::string_view trimmed = ndef::trim_white_space(text);
    if (trimmed.empty()) {
        return std::unexpected(std::string("Enter a URL or some text first."));
    }
    const ndef::Content content = ndef::classify_input(trimmed);
    const Bytes tlv = ndef::wrap_tlv(ndef::encode_record(content));

    auto connection = connect();
    if (!connection) {
        return std::unexpected(status_message(std::move(connection.error())));
    }
    if (!connection->card_handle) {
        return std::unexpected(std::string(
            "No tag on the reader. Place a tag on the reader and press Program again."));
    }
    const CardHandle& card = *connection->card_handle;

    auto uid = read_uid(card);
    if (!uid) {
        return std::unexpected(std::move(uid.error()));
    }

    if (auto name = identify_card(card_atr(card))) {
        return std::unexpected(*name +
                               " is not supported. Use an NTAG21x / MIFARE Ultralight tag.");
    }

    // Formatted, then writable, then large enough: a tag failing several gets the first text.
    auto cc_bytes = transmit(card, read_binary_command(CAPABILITY_CONTAINER_PAGE));
    if (!cc_bytes) {
        return std::unexpected(std::move(cc_bytes.error()));
    }
    const auto cc = decode_capability_container(*cc_bytes);
    if (!cc) {
        return std::unexpected(std::string("Could not read the capability container."));
    }
    if (!cc->formatted) {
        return std::unexpected(std::string("Tag is not NDEF formatted (no capability container)."));
    }
    if (!cc->writable) {
        return std::unexpected(std::string("Tag is locked (read-only)."));
    }
    const std::size_t capacity = cc->capacity();
    if (tlv.size() > capacity) {
        return std::unexpected("Too long: needs " + std::to_string(tlv.size()) +
                               " bytes, this tag holds " + std::to_string(capacity) + ".");
    }

    const Bytes image = write_image(tlv);
    if (auto written = write_data_area(card, image); !written) {
        return std::unexpected(std::move(written.error()));
    }

    // The padding is compared too: the tag must hold exactly the image.
    auto back = read_memory(card, image.size());
    if (!back) {
        return std::unexpected(std::move(back.error()));
    }
    if (*back != image) {
        return std::unexpected(
            std::string("Verification failed: the tag content does not match what was written."));
    }

    // The next poll reads the new content.
    cache.reset();
    return ProgramReport{std::move(*uid), ndef::record_summary(content), image.size(), capacity};
}

}  // namespace tapquill::reader
