#include "reader/inspect.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ndef/parse.h"
#include "reader/capability_container.h"
#include "reader/commands.h"
#include "reader/hex_text.h"

namespace tapquill::reader {
namespace {

constexpr std::size_t HEADER_SIZE = DATA_AREA_PAGE * PAGE_SIZE;  // pages 0 to 3
// The two card-name bytes of a storage-card ATR; identify_card looks at nothing after them.
constexpr std::size_t NAME_BYTES_START = 13;
constexpr std::size_t NAME_BYTES_END = 15;
constexpr std::array<std::uint8_t, 12> STORAGE_CARD_ATR_START = {
    0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr std::string_view ISO_14443_4_CARD = "ISO 14443-4 card (e.g. DESFire, bank card or phone)";
// Longer than any ATR a reader reports (33 bytes in ISO 7816-3).
constexpr std::size_t ATR_BUFFER_SIZE = 64;

std::string storage_card_type(ByteView name_bytes) {
    return "storage card type " + hex_text(name_bytes);
}

// A failed step: its message replaces any earlier note, the lock text included.
TagInfo failed(TagInfo info, std::string message) {
    // The kind is still empty when the header could not be read, since type2_kind runs only after
    // that. A kind already found is kept.
    if (info.kind.empty()) {
        info.kind = "NFC Type 2";
    }
    info.note = std::move(message);
    info.read_failed = true;
    return info;
}

}  // namespace

std::optional<std::string> identify_card(ByteView atr) {
    if (atr.size() < NAME_BYTES_END ||
        !std::equal(STORAGE_CARD_ATR_START.begin(), STORAGE_CARD_ATR_START.end(), atr.begin())) {
        return std::string(ISO_14443_4_CARD);
    }
    const ByteView name_bytes = atr.subspan(NAME_BYTES_START, NAME_BYTES_END - NAME_BYTES_START);
    // A first name byte other than 00 decides alone, whatever the second says.
    if (name_bytes[0] != 0x00) {
        return storage_card_type(name_bytes);
    }
    switch (name_bytes[1]) {
        case 0x01:
            return std::string("MIFARE Classic 1K");
        case 0x02:
            return std::string("MIFARE Classic 4K");
        case 0x26:
            return std::string("MIFARE Mini");
        case 0x03:
        case 0x3A:
            return std::nullopt;
        default:
            return storage_card_type(name_bytes);
    }
}

std::string type2_kind(std::uint8_t cc2) {
    switch (cc2) {
        case 0x06:
            return "NFC Type 2 (MIFARE Ultralight)";
        case 0x10:
            return "NFC Type 2 (Ultralight EV1)";
        case 0x12:
            return "NFC Type 2 (NTAG213)";
        case 0x3E:
            return "NFC Type 2 (NTAG215)";
        case 0x6D:
            return "NFC Type 2 (NTAG216)";
        default:
            return "NFC Type 2";
    }
}

Bytes card_atr(const CardHandle& card) {
    std::array<BYTE, ATR_BUFFER_SIZE> atr{};
    // Passes in the room available and comes back as the length reported, which is capped below
    // before it is used to copy.
    DWORD atr_length = ATR_BUFFER_SIZE;
    DWORD reader_length = 0;
    DWORD state = 0;
    DWORD protocol = 0;
    const std::uint32_t rc = pcsc::result_code(pcsc::status(
        card.scard_handle(), &reader_length, &state, &protocol, atr.data(), &atr_length));
    if (rc != 0) {
        return {};
    }
    const std::size_t length = std::min<std::size_t>(atr_length, atr.size());
    return Bytes(atr.begin(), atr.begin() + static_cast<std::ptrdiff_t>(length));
}

TagInfo inspect_tag(const CardHandle& card, std::string uid) {
    TagInfo info;
    info.uid = std::move(uid);

    // Cards that are no Type 2 tag are named and left alone.
    if (auto name = identify_card(card_atr(card))) {
        info.kind = std::move(*name);
        info.note = std::string(UNSUPPORTED_CARD_NOTE);
        return info;
    }

    auto header = transmit(card, read_binary_command(0));
    if (!header) {
        return failed(std::move(info), std::move(header.error()));
    }
    info.raw = std::move(*header);
    const auto cc = info.raw.size() < HEADER_SIZE
                        ? std::nullopt
                        : decode_capability_container(
                              ByteView(info.raw).subspan(CAPABILITY_CONTAINER_PAGE * PAGE_SIZE));
    if (!cc) {
        return failed(std::move(info), "Could not read the capability container.");
    }
    info.kind = type2_kind(cc->size_byte);
    info.formatted = cc->formatted;
    info.writable = cc->writable;

    // An unformatted tag has no capacity to report.
    if (!info.formatted) {
        info.note = "Tag is not NDEF formatted.";
        return info;
    }
    const std::size_t capacity = cc->capacity();
    info.capacity = capacity;
    // A locked tag is still read; the note gives way to any later failure.
    if (!info.writable) {
        info.note = "Tag is locked (read-only).";
    }

    // The data area, kept behind the header.
    auto data = read_memory(card, capacity);
    if (!data) {
        return failed(std::move(info), std::move(data.error()));
    }
    info.raw.resize(HEADER_SIZE);
    info.raw.insert(info.raw.end(), data->begin(), data->end());

    // The NDEF message and its records; used stays set when only the records fail.
    const ByteView area(info.raw.data() + HEADER_SIZE, data->size());
    auto tlv = ndef::find_ndef_tlv(area);
    if (!tlv) {
        return failed(std::move(info), std::move(tlv.error()));
    }
    if (!*tlv) {
        info.used = 0;
        return info;
    }
    info.used = (*tlv)->end;
    auto records = ndef::parse_records((*tlv)->message);
    if (!records) {
        return failed(std::move(info), std::move(records.error()));
    }
    info.records = std::move(*records);
    return info;
}

}  // namespace tapquill::reader
