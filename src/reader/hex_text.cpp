/*
 * Writes each byte as two digits, high half first, with the separator only between bytes.
 */
#include "reader/hex_text.h"

#include "ndef/hex.h"

namespace tapquill::reader {

std::string hex_text(ByteView bytes, std::string_view separator) {
    std::string out;
    if (bytes.empty()) {
        return out;
    }
    // One separator more than needed, as none follows the last byte.
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out.push_back(ndef::UPPER_HEX_DIGITS[bytes[i] >> 4]);
        out.push_back(ndef::UPPER_HEX_DIGITS[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace tapquill::reader
