#include "ndef/encode.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "ndef/tlv.h"

namespace tapquill::ndef {

const std::array<std::string_view, 36> URI_PREFIXES = {
    "",                            // 0x00
    "http://www.",                 // 0x01
    "https://www.",                // 0x02
    "http://",                     // 0x03
    "https://",                    // 0x04
    "tel:",                        // 0x05
    "mailto:",                     // 0x06
    "ftp://anonymous:anonymous@",  // 0x07
    "ftp://ftp.",                  // 0x08
    "ftps://",                     // 0x09
    "sftp://",                     // 0x0A
    "smb://",                      // 0x0B
    "nfs://",                      // 0x0C
    "ftp://",                      // 0x0D
    "dav://",                      // 0x0E
    "news:",                       // 0x0F
    "telnet://",                   // 0x10
    "imap:",                       // 0x11
    "rtsp://",                     // 0x12
    "urn:",                        // 0x13
    "pop:",                        // 0x14
    "sip:",                        // 0x15
    "sips:",                       // 0x16
    "tftp:",                       // 0x17
    "btspp://",                    // 0x18
    "btl2cap://",                  // 0x19
    "btgoep://",                   // 0x1A
    "tcpobex://",                  // 0x1B
    "irdaobex://",                 // 0x1C
    "file://",                     // 0x1D
    "urn:epc:id:",                 // 0x1E
    "urn:epc:tag:",                // 0x1F
    "urn:epc:pat:",                // 0x20
    "urn:epc:raw:",                // 0x21
    "urn:epc:",                    // 0x22
    "urn:nfc:",                    // 0x23
};

namespace {

constexpr std::uint8_t FLAGS_SHORT = 0xD1;  // MB, ME, SR, well-known type
constexpr std::uint8_t FLAGS_LONG = 0xC1;   // MB, ME, well-known type
constexpr std::uint8_t TYPE_TEXT = 'T';
constexpr std::uint8_t TYPE_URI = 'U';

// Lengths beyond a field's range are written saturated (0xFFFFFFFF in a record,
// 0xFFFF in a TLV) while all the bytes still follow: such a TLV is far larger
// than any tag, and the only caller refuses it by its size before writing.
template <typename Field>
Field saturated(std::size_t length) {
    return length > std::numeric_limits<Field>::max() ? std::numeric_limits<Field>::max()
                                                      : static_cast<Field>(length);
}

void append_big_endian(Bytes& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void append_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The longest prefix wins; on equal length the later code would win.
std::uint8_t uri_identifier_code(std::string_view uri) {
    std::uint8_t best = 0;
    for (std::size_t code = 1; code < URI_PREFIXES.size(); ++code) {
        const std::string_view prefix = URI_PREFIXES[code];
        if (uri.starts_with(prefix) && prefix.size() >= URI_PREFIXES[best].size()) {
            best = static_cast<std::uint8_t>(code);
        }
    }
    return best;
}

Bytes text_payload(std::string_view text) {
    Bytes payload{0x02, 'e', 'n'};
    append_text(payload, text);
    return payload;
}

Bytes uri_payload(std::string_view uri) {
    const std::uint8_t code = uri_identifier_code(uri);
    Bytes payload{code};
    append_text(payload, uri.substr(URI_PREFIXES[code].size()));
    return payload;
}

}  // namespace

Bytes encode_record(const Content& content) {
    const bool is_url = std::holds_alternative<Url>(content);
    const Bytes payload = is_url ? uri_payload(std::get<Url>(content).text)
                                 : text_payload(std::get<Text>(content).text);
    Bytes record;
    record.reserve(payload.size() + 7);
    if (payload.size() <= 0xFF) {
        record.push_back(FLAGS_SHORT);
        record.push_back(0x01);
        record.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        record.push_back(FLAGS_LONG);
        record.push_back(0x01);
        append_big_endian(record, saturated<std::uint32_t>(payload.size()), 4);
    }
    record.push_back(is_url ? TYPE_URI : TYPE_TEXT);
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

Bytes wrap_tlv(ByteView message) {
    Bytes tlv;
    tlv.reserve(message.size() + 5);
    tlv.push_back(TLV_NDEF);
    if (message.size() <= TLV_SHORT_LENGTH_MAX) {
        tlv.push_back(static_cast<std::uint8_t>(message.size()));
    } else {
        tlv.push_back(TLV_LENGTH_ESCAPE);
        append_big_endian(tlv, saturated<std::uint16_t>(message.size()), 2);
    }
    tlv.insert(tlv.end(), message.begin(), message.end());
    tlv.push_back(TLV_TERMINATOR);
    return tlv;
}

}  // namespace tapquill::ndef
