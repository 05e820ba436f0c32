#include "reader/program.h"

#include <algorithm>
#include <utility>

#include "ndef/content.h"
#include "ndef/encode.h"
#include "reader/commands.h"
#include "reader/connection.h"
#include "reader/inspect.h"

namespace tapquill::reader {
namespace {

constexpr std::uint8_t CAPABILITY_CONTAINER_PAGE = 3;
constexpr std::uint8_t NDEF_MAGIC = 0xE1;

// The TLV padded with zero bytes to whole pages.
Bytes write_image(ByteView tlv) {
    Bytes image(tlv.begin(), tlv.end());
    image.resize((image.size() + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE, 0x00);
    return image;
}

// Page 4 goes first as an empty NDEF message and last with its real bytes, so that an
// interrupted write never leaves a plausible half message.
std::expected<void, std::string> write_data_area(const CardHandle& card, ByteView image) {
    static constexpr std::uint8_t EMPTY_MESSAGE[PAGE_SIZE] = {0x03, 0x00, 0xFE, 0x00};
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
    // 1. and 2. The TLV, before any reader is contacted.
    const std::string_view trimmed = ndef::trim_white_space(text);
    if (trimmed.empty()) {
        return std::unexpected(std::string("Enter a URL or some text first."));
    }
    const ndef::Content content = ndef::classify_input(trimmed);
    const Bytes tlv = ndef::wrap_tlv(ndef::encode_record(content));

    // 3. and 4. A reader and a tag on it.
    auto connection = connect();
    if (!connection) {
        return std::unexpected(status_message(std::move(connection.error())));
    }
    if (!connection->card_handle) {
        return std::unexpected(std::string(
            "No tag on the reader. Place a tag on the reader and press Program again."));
    }
    const CardHandle& card = *connection->card_handle;

    // 5. The UID, for the report.
    auto uid = read_uid(card);
    if (!uid) {
        return std::unexpected(std::move(uid.error()));
    }

    // 6. Only Type 2 tags.
    if (auto name = identify_card(card_atr(card))) {
        return std::unexpected(*name +
                               " is not supported. Use an NTAG21x / MIFARE Ultralight tag.");
    }

    // 7. to 10. The capability container: formatted, writable, large enough.
    auto cc = transmit(card, read_binary_command(CAPABILITY_CONTAINER_PAGE));
    if (!cc) {
        return std::unexpected(std::move(cc.error()));
    }
    if (cc->size() < 4) {
        return std::unexpected(std::string("Could not read the capability container."));
    }
    if ((*cc)[0] != NDEF_MAGIC) {
        return std::unexpected(std::string("Tag is not NDEF formatted (no capability container)."));
    }
    if (((*cc)[3] & 0x0F) != 0) {
        return std::unexpected(std::string("Tag is locked (read-only)."));
    }
    const std::size_t capacity = std::size_t{(*cc)[2]} * 8;
    if (tlv.size() > capacity) {
        return std::unexpected("Too long: needs " + std::to_string(tlv.size()) +
                               " bytes, this tag holds " + std::to_string(capacity) + ".");
    }

    // 11. to 14. Page 4 goes last, so an interrupted write leaves an empty message.
    const Bytes image = write_image(tlv);
    if (auto written = write_data_area(card, image); !written) {
        return std::unexpected(std::move(written.error()));
    }

    // 15. and 16. Read back what was written, padding included.
    auto back = read_memory(card, image.size());
    if (!back) {
        return std::unexpected(std::move(back.error()));
    }
    if (*back != image) {
        return std::unexpected(
            std::string("Verification failed: the tag content does not match what was written."));
    }

    // 17. The next poll reads the new content.
    cache.reset();
    return ProgramReport{std::move(*uid), ndef::record_summary(content), image.size(), capacity};
}

}  // namespace tapquill::reader
