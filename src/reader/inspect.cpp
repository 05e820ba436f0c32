#include "reader/inspect.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ndef/parse.h"
#include "reader/commands.h"

namespace tapquill::reader {
namespace {

constexpr std::size_t HEADER_SIZE = 16;
constexpr std::size_t NAME_BYTES_END = 15;  // the ATR bytes that identify_card examines
constexpr std::array<std::uint8_t, 12> STORAGE_CARD_ATR_START = {
    0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr std::string_view ISO_14443_4_CARD = "ISO 14443-4 card (e.g. DESFire, bank card or phone)";
constexpr std::uint8_t NDEF_MAGIC = 0xE1;
// Longer than any ATR a reader reports (33 bytes in ISO 7816-3).
constexpr std::size_t ATR_BUFFER_SIZE = 64;

std::string storage_card_type(std::uint8_t b13, std::uint8_t b14) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "storage card type ";
    for (std::uint8_t b : {b13, b14}) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// A failed step: its message replaces any earlier note, the lock text included.
TagInfo failed(TagInfo info, std::string message) {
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
    const std::uint8_t b13 = atr[13];
    const std::uint8_t b14 = atr[14];
    if (b13 != 0x00) {
        return storage_card_type(b13, b14);
    }
    switch (b14) {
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
            return storage_card_type(b13, b14);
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
    // 1. The empty record.
    TagInfo info;
    info.uid = std::move(uid);

    // 2. and 3. Cards that are no Type 2 tag are named and left alone.
    if (auto name = identify_card(card_atr(card))) {
        info.kind = std::move(*name);
        info.note = std::string(UNSUPPORTED_CARD_NOTE);
        return info;
    }

    // 4. and 5. The header, pages 0 to 3.
    auto header = transmit(card, read_binary_command(0));
    if (!header) {
        return failed(std::move(info), std::move(header.error()));
    }
    info.raw = std::move(*header);
    if (info.raw.size() < HEADER_SIZE) {
        return failed(std::move(info), "Could not read the capability container.");
    }

    // 6. The capability container.
    const std::uint8_t cc0 = info.raw[12];
    const std::uint8_t cc2 = info.raw[14];
    const std::uint8_t cc3 = info.raw[15];
    info.kind = type2_kind(cc2);
    info.formatted = cc0 == NDEF_MAGIC;
    info.writable = (cc3 & 0x0F) == 0;

    // 7. and 8. An unformatted tag has no capacity to report.
    if (!info.formatted) {
        info.note = "Tag is not NDEF formatted.";
        return info;
    }
    const std::size_t capacity = std::size_t{cc2} * 8;
    info.capacity = capacity;
    if (!info.writable) {
        info.note = "Tag is locked (read-only).";
    }

    // 9. and 10. The data area, kept behind the header.
    auto data = read_memory(card, capacity);
    if (!data) {
        return failed(std::move(info), std::move(data.error()));
    }
    info.raw.resize(HEADER_SIZE);
    info.raw.insert(info.raw.end(), data->begin(), data->end());

    // 11. The NDEF message and its records.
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
