/*
 * Turns a byte string into a quoted, escaped text in one forward pass. debug_quoted decodes one
 * code point at a time and hands it to append_escaped, which picks a short escape, the character
 * itself or a hex escape and appends it to the same output string. Nothing is kept between calls.
 */
#include "debug_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "ndef/hex.h"
#include "ndef/utf.h"

namespace tapquill::web {
namespace {

constexpr UChar32 REPLACEMENT_CHARACTER = 0xFFFD;

void append_unicode_escape(UChar32 c, std::string& out) {
    char digits[8];
    int count = 0;
    auto value = static_cast<std::uint32_t>(c);
    do {
        digits[count++] = ndef::LOWER_HEX_DIGITS[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += "\\u{";
    while (count > 0) {
        out += digits[--count];
    }
    out += '}';
}

// Controls, format characters, surrogates, unassigned and private-use code points, and the
// line and paragraph separators, which would break a line where none is meant.
bool is_printable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_escaped(UChar32 c, std::string& out) {
    switch (c) {
        case '\0':
            out += "\\0";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (is_printable(c)) {
        ndef::append_utf8(out, static_cast<char32_t>(c));
    } else {
        append_unicode_escape(c, out);
    }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past at least one byte, so the loop ends, and it sets c negative for an
        // ill-formed sequence.
        U8_NEXT(bytes, i, length, c);
        append_escaped(c < 0 ? REPLACEMENT_CHARACTER : c, out);
    }
    out += '"';
    return out;
}

}  // namespace tapquill::web
