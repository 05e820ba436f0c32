/*
 * Builds the texts that describe a job which panicked or was cancelled. Both start with the same
 * task prefix, and a panic message follows it as a quoted string. The quoting decodes the message
 * one code point at a time and passes each to the escaper, which picks a short escape, the
 * character itself or a hex escape.
 */
#include "job_failure.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tapquill::web {
namespace {

constexpr UChar32 REPLACEMENT_CHARACTER = 0xFFFD;

void append_utf8(UChar32 c, std::string& out) {
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // Only valid code points come here, so U8_APPEND_UNSAFE cannot overrun the buffer.
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
}

void append_unicode_escape(UChar32 c, std::string& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    // Eight digits hold a 32-bit value at four bits each.
    char digits[8];
    int count = 0;
    auto value = static_cast<std::uint32_t>(c);
    do {
        digits[count++] = HEX[value & 0xF];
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
    // The short escapes come first, because the quote and the backslash are printable and would
    // otherwise be copied as they are.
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
        append_utf8(c, out);
    } else {
        append_unicode_escape(c, out);
    }
}

std::string task_prefix(JobId id) {
    return "internal error: task " + std::to_string(id);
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
        // U8_NEXT moves `i` past what it read and sets `c` negative for ill-formed bytes, so the
        // loop goes on after them.
        U8_NEXT(bytes, i, length, c);
        append_escaped(c < 0 ? REPLACEMENT_CHARACTER : c, out);
    }
    out += '"';
    return out;
}

std::string panicked_failure(JobId id, std::optional<std::string_view> message) {
    if (!message) {
        return task_prefix(id) + " panicked";
    }
    return task_prefix(id) + " panicked with message " + debug_quoted(*message);
}

std::string cancelled_failure(JobId id) {
    return task_prefix(id) + " was cancelled";
}

}  // namespace tapquill::web
