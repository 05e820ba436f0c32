/*
 * Walks the TLV blocks of a tag's data area to the first NDEF message, then turns that message
 * into a list of kind and value texts. find_ndef_tlv yields a view borrowed from its input, which
 * is the form parse_records takes. Each record is measured against the end of the message before
 * its type and payload are sliced out, and its type then decides the wording. Nothing is kept
 * between calls, and lengths that do not fit come back as error strings.
 */
#include "ndef/parse.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "ndef/encode.h"
#include "ndef/tlv.h"
#include "ndef/utf.h"

namespace tapquill::ndef {
namespace {

constexpr std::uint8_t FLAG_ME = 0x40;
constexpr std::uint8_t FLAG_SR = 0x10;
constexpr std::uint8_t FLAG_IL = 0x08;
constexpr std::uint8_t TNF_MASK = 0x07;

constexpr std::uint8_t TNF_EMPTY = 0;
constexpr std::uint8_t TNF_WELL_KNOWN = 1;
constexpr std::uint8_t TNF_MEDIA = 2;
constexpr std::uint8_t TNF_EXTERNAL = 4;

constexpr std::string_view RECORD_TRUNCATED = "NDEF record truncated";

// True when [offset, offset + length) lies within n bytes, without overflowing.
bool fits(std::size_t offset, std::size_t length, std::size_t n) {
    // Subtracting keeps the test from wrapping: with n = 10 and offset = 8, any length above 2 is
    // refused, however large.
    return offset <= n && length <= n - offset;
}

std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string size_text(std::size_t payload_length) {
    return std::to_string(payload_length) + " bytes";
}

// The payload must not be empty; well_known_view checks that. The low six bits of the status byte
// give the length of the language code and the top bit selects UTF-16: status 0x02 means two
// language bytes, so the text starts at index 3 and is read as UTF-8.
std::string text_value(ByteView payload) {
    const std::uint8_t status = payload[0];
    const std::size_t language_length = status & 0x3F;
    // A language code that runs past the payload gives an empty value, not an error.
    if (payload.size() < 1 + language_length) {
        return {};
    }
    const ByteView text = payload.subspan(1 + language_length);
    return (status & 0x80) != 0 ? decode_utf16be_lossy(text) : decode_utf8_lossy(text);
}

std::string uri_value(ByteView payload) {
    const std::uint8_t code = payload[0];
    // Codes from 0x24 up have no entry in the table, so the rest of the payload is shown without a
    // prefix.
    std::string value(code < URI_PREFIXES.size() ? URI_PREFIXES[code] : std::string_view{});
    value += decode_utf8_lossy(payload.subspan(1));
    return value;
}

RecordView well_known_view(std::string_view type, ByteView payload) {
    // An empty T or U payload has no first byte to read, so it falls through to the size wording
    // at the end.
    if (type == "T" && !payload.empty()) {
        return {std::string(TEXT_KIND), text_value(payload)};
    }
    if (type == "U" && !payload.empty()) {
        return {std::string(URL_KIND), uri_value(payload)};
    }
    if (type == "Sp") {
        return {"Smart poster", size_text(payload.size())};
    }
    return {"TNF 1", size_text(payload.size())};
}

RecordView media_view(ByteView type, ByteView payload) {
    std::string media_type = decode_utf8_lossy(type);
    std::string value = std::string_view(media_type).starts_with("text/")
                            ? decode_utf8_lossy(payload)
                            : size_text(payload.size());
    return {"MIME " + media_type, std::move(value)};
}

RecordView record_view(std::uint8_t tnf, ByteView type, ByteView payload) {
    switch (tnf) {
        case TNF_EMPTY:
            return {"Empty", ""};
        case TNF_WELL_KNOWN:
            return well_known_view(as_text(type), payload);
        case TNF_MEDIA:
            return media_view(type, payload);
        case TNF_EXTERNAL:
            return {"External " + decode_utf8_lossy(type), size_text(payload.size())};
        default:
            return {"TNF " + std::to_string(tnf), size_text(payload.size())};
    }
}

struct Record {
    RecordView view;
    bool last = false;
    // Offset in the whole message just past this record's payload, where the following record
    // starts.
    std::size_t next = 0;
};

// One record starting at p; nothing on a failed need.
std::optional<Record> read_record(ByteView m, std::size_t p) {
    const std::size_t n = m.size();
    if (!fits(p, 2, n)) {
        return std::nullopt;
    }
    const std::uint8_t flags = m[p];
    const std::size_t type_length = m[p + 1];
    std::size_t payload_length = 0;
    std::size_t q = 0;
    // A short record holds its payload length in one byte, others in four bytes big-endian: 00 00
    // 01 2C gives 300.
    if ((flags & FLAG_SR) != 0) {
        if (!fits(p, 3, n)) {
            return std::nullopt;
        }
        payload_length = m[p + 2];
        q = p + 3;
    } else {
        if (!fits(p, 6, n)) {
            return std::nullopt;
        }
        payload_length = (std::uint32_t{m[p + 2]} << 24) | (std::uint32_t{m[p + 3]} << 16) |
                         (std::uint32_t{m[p + 4]} << 8) | std::uint32_t{m[p + 5]};
        q = p + 6;
    }
    std::size_t id_length = 0;
    if ((flags & FLAG_IL) != 0) {
        if (q >= n) {
            return std::nullopt;
        }
        id_length = m[q];
        q += 1;
    }
    // The id length byte precedes the type but the id itself follows it, so q is at the type here
    // with or without an id.
    if (!fits(q, type_length, n)) {
        return std::nullopt;
    }
    const ByteView type = m.subspan(q, type_length);
    const std::size_t s = q + type_length;
    // The first test must come first: once it passes, s + id_length cannot exceed n. Zero lengths
    // pass even at the very end of the message.
    if (!fits(s, id_length, n) || !fits(s + id_length, payload_length, n)) {
        return std::nullopt;
    }
    const ByteView payload = m.subspan(s + id_length, payload_length);
    return Record{record_view(flags & TNF_MASK, type, payload), (flags & FLAG_ME) != 0,
                  s + id_length + payload_length};
}

}  // namespace

std::expected<std::optional<NdefTlv>, std::string> find_ndef_tlv(ByteView data) {
    const std::size_t n = data.size();
    std::size_t p = 0;
    while (p < n) {
        const std::uint8_t t = data[p];
        if (t == TLV_NULL) {
            p += 1;
            continue;
        }
        if (t == TLV_TERMINATOR) {
            return std::nullopt;
        }
        if (p + 1 >= n) {
            return std::unexpected("truncated TLV");
        }
        std::size_t length = data[p + 1];
        std::size_t value_start = p + 2;
        // The bytes FF 01 2C give a length of 300, and the value then starts four bytes past the
        // tag byte instead of two.
        if (length == TLV_LENGTH_ESCAPE) {
            if (!fits(p, 4, n)) {
                return std::unexpected("truncated TLV length");
            }
            length = (std::size_t{data[p + 2]} << 8) | data[p + 3];
            value_start = p + 4;
        }
        const bool inside = fits(value_start, length, n);
        if (t == TLV_NDEF) {
            if (!inside) {
                return std::unexpected("NDEF TLV runs past end of tag");
            }
            return NdefTlv{data.subspan(value_start, length), value_start + length};
        }
        // A skipped block may run past the data; the scan then simply ends.
        if (!inside) {
            break;
        }
        p = value_start + length;
    }
    return std::nullopt;
}

std::expected<std::vector<RecordView>, std::string> parse_records(ByteView message) {
    std::vector<RecordView> records;
    // An empty message is a valid one with no records; without this test it would reach the
    // truncation error below.
    if (message.empty()) {
        return records;
    }
    std::size_t p = 0;
    while (p < message.size()) {
        std::optional<Record> record = read_record(message, p);
        if (!record) {
            return std::unexpected(std::string(RECORD_TRUNCATED));
        }
        records.push_back(std::move(record->view));
        // Bytes after the record flagged as last are ignored. A message that ends without such a
        // record counts as truncated, even when its records are complete.
        if (record->last) {
            return records;
        }
        // A record takes at least three bytes, so the loop moves forward even over empty ones.
        p = record->next;
    }
    return std::unexpected(std::string(RECORD_TRUNCATED));
}

}  // namespace tapquill::ndef
