#include "ndef/utf.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace tapquill::ndef {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// U8_NEXT consumes exactly one maximal invalid subpart when it fails, so one
// replacement per failure is the substitution of maximal subparts.
std::string utf8_lossy(const std::uint8_t* s, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i != length) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append(REPLACEMENT);
        } else {
            out.append(reinterpret_cast<const char*>(s + start), i - start);
        }
    }
    return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i != length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string decode_utf8_lossy(ByteView bytes) {
    return utf8_lossy(bytes.data(), bytes.size());
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return utf8_lossy(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string decode_utf16be_lossy(ByteView bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
        units.push_back(static_cast<char16_t>((bytes[k] << 8) | bytes[k + 1]));
    }
    std::string out;
    out.reserve(units.size() * 3);
    const std::size_t length = units.size();
    std::size_t i = 0;
    while (i != length) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, length, c);
        // U16_NEXT hands back an unpaired surrogate as itself.
        if (U_IS_SURROGATE(c)) {
            out.append(REPLACEMENT);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace tapquill::ndef
