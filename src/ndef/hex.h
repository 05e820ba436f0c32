// Hexadecimal digits, both ways, for every place that writes or reads bytes as hex text.
// Header-only and constexpr: the codec, the tag reader and the web service share it.
#pragma once

namespace tapquill::ndef {

inline constexpr char UPPER_HEX_DIGITS[] = "0123456789ABCDEF";
inline constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";

// The value of one hex digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace tapquill::ndef
