/*
 * Turns bytes into hexadecimal text and back. Writing cannot reject its input, while parsing gives
 * nothing at the first character that fits neither a digit pair nor a separator.
 */
#include "hex.h"

namespace tapquill::virtual_tag {

namespace {

int digit_value(char c) {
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

bool is_separator(char c) {
    return c == ' ' || c == ':' || c == '\t';
}

}  // namespace

std::string to_hex(ByteView bytes, std::string_view separator) {
    static constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += UPPER_DIGITS[bytes[i] >> 4];
        text += UPPER_DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<Bytes> parse_hex(std::string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        // Separators are looked for only where a pair would start: "04:A2" gives two bytes, but "0
        // 4" fails because the blank is read as the low digit.
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const int high = digit_value(text[i]);
        const int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    // Text that is empty or holds separators alone ends here with an empty value, which callers
    // must tell apart from the failure.
    return bytes;
}

}  // namespace tapquill::virtual_tag
