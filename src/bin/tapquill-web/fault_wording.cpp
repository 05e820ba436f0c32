/*
 * Builds the messages for a refused request body from pieces that fit together. The found_
 * functions word the offending value, invalid_type sets that wording beside what was expected, and
 * append_position adds the place to a message already built. Numbers take the longest path: a
 * 64-bit integer is tried first, then a double, and only a range failure there goes on to
 * is_at_least_one.
 */
#include "fault_wording.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "debug_text.h"

namespace tapquill::web {
namespace {

// Whether a well-formed number's magnitude is 1 or more, from its digits and exponent;
// it tells an overflow from an underflow.
bool is_at_least_one(const char* first, const char* last) {
    if (*first == '-') {
        ++first;
    }
    // The power of ten of the first non-zero digit, before the exponent.
    std::int64_t order = 0;
    bool seen_nonzero = false;
    bool in_fraction = false;
    std::int64_t integer_digits = 0;
    const char* p = first;
    for (; p != last && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            in_fraction = true;
            continue;
        }
        if (!in_fraction) {
            if (seen_nonzero || *p != '0') {
                seen_nonzero = true;
                ++integer_digits;
            }
        } else if (!seen_nonzero) {
            --order;
            if (*p != '0') {
                seen_nonzero = true;
            }
        }
    }
    if (!seen_nonzero) {
        return false;
    }
    // A non-zero integer part alone fixes the order: 1234e-3 has four such digits, so order 3, and
    // 3 - 3 = 0 means at least one. Without it the fraction decides: 0.05e2 has order -2, and -2 +
    // 2 = 0 gives the same answer.
    if (integer_digits > 0) {
        order = integer_digits - 1;
    }
    std::int64_t exponent = 0;
    if (p != last) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') {
            ++p;
        }
        constexpr std::int64_t EXPONENT_CAP = std::int64_t{1} << 40;  // far beyond any double
        // Stopping at the cap keeps the exponent from overflowing however many digits follow;
        // those left over could only push it further the same way.
        for (; p != last && exponent < EXPONENT_CAP; ++p) {
            exponent = exponent * 10 + (*p - '0');
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return order + exponent >= 0;
}

// The wording of a value written between backticks, as "integer `5`".
std::string backticked(std::string_view kind, std::string_view value) {
    std::string found(kind);
    found.append(" `");
    found.append(value);
    found.push_back('`');
    return found;
}

template <typename Number>
std::string backticked_number(std::string_view kind, Number value) {
    char digits[32];
    // to_chars writes no terminator, so its end pointer bounds the view; backticked copies the
    // digits before the buffer goes out of scope.
    return backticked(kind, {digits, std::to_chars(digits, digits + sizeof digits, value).ptr});
}

void append_decimal(std::size_t value, std::string& out) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string message = "invalid type: ";
    message.append(found);
    message.append(", expected ");
    message.append(expected);
    return message;
}

std::string found_boolean(std::string_view literal) {
    return backticked("boolean", literal);
}

std::string found_string(std::string_view decoded) {
    return "string " + debug_quoted(decoded);
}

std::expected<std::string, std::string> found_number(std::string_view number, bool is_integer) {
    const char* first = number.data();
    const char* last = first + number.size();
    if (is_integer) {
        const bool negative = *first == '-';
        std::uint64_t unsigned_value = 0;
        std::int64_t signed_value = 0;
        const std::from_chars_result parsed = negative
                                                  ? std::from_chars(first, last, signed_value)
                                                  : std::from_chars(first, last, unsigned_value);
        // 18446744073709551615 still fits here; one more is out of range and falls through to the
        // double below.
        if (parsed.ec == std::errc{} && parsed.ptr == last) {
            return negative ? backticked_number("integer", signed_value)
                            : backticked_number("integer", unsigned_value);
        }
    }
    double value = 0.0;
    // from_chars reports the same error for too large and too small, so the digits have to tell
    // them apart: 1e400 is refused, while 1e-400 becomes zero and keeps its sign.
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
        if (is_at_least_one(first, last)) {
            return std::unexpected(std::string(NUMBER_OUT_OF_RANGE));
        }
        value = *first == '-' ? -0.0 : 0.0;  // too small: it reads as zero
    }
    return backticked_number("floating point", value);
}

void append_position(std::string_view body, std::size_t end, std::string& message) {
    std::size_t line = 1;
    std::size_t column = 0;
    if (end > 0) {
        const std::size_t at = end - 1;
        const std::string_view before = body.substr(0, at);
        line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t last_feed = before.rfind('\n');
        const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
        column = at - line_start + 1;
    }
    message.append(" at line ");
    append_decimal(line, message);
    message.append(" column ");
    append_decimal(column, message);
}

}  // namespace tapquill::web
