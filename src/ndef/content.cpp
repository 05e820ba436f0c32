#include "ndef/content.h"

#include <unicode/utf8.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tapquill::ndef {
namespace {

// Calls visit(begin, end, white) for each code point of the UTF-8 text; an
// undecodable subpart counts as one character that is not white space.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i != length) {
        const std::size_t begin = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // U8_NEXT leaves c negative for an undecodable sequence, so the sign is tested before the
        // cast to an unsigned code point.
        const bool white = c >= 0 && is_white_space(static_cast<char32_t>(c));
        if (!visit(begin, i, white)) {
            return;
        }
    }
}

bool contains_white_space(std::string_view text) {
    bool found = false;
    for_each_char(text, [&](std::size_t, std::size_t, bool white) {
        // Stopping at the first hit keeps found true; going on would let a later character
        // overwrite it.
        found = white;
        return !white;
    });
    return found;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// A scheme followed by "://", judged at the first "://" only.
bool has_scheme_separator(std::string_view lower) {
    const std::size_t i = lower.find("://");
    if (i == std::string_view::npos || i == 0 || !is_ascii_letter(lower[0])) {
        return false;
    }
    for (const char c : lower.substr(0, i)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 8> LINK_SCHEMES = {
    "tel:", "mailto:", "sms:", "smsto:", "geo:", "sip:", "sips:", "urn:",
};

bool has_link_scheme(std::string_view lower) {
    for (const std::string_view scheme : LINK_SCHEMES) {
        if (lower.starts_with(scheme)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // text.size() stands for "no visible character yet", since a character begins below it. For "
    // a b " first becomes 1 and last_end 4, which gives "a b".
    std::size_t first = text.size();
    std::size_t last_end = 0;
    for_each_char(text, [&](std::size_t begin, std::size_t end, bool white) {
        if (!white) {
            if (first == text.size()) {
                first = begin;
            }
            last_end = end;
        }
        return true;
    });
    if (last_end == 0) {
        return text.substr(0, 0);
    }
    return text.substr(first, last_end - first);
}

Content classify_input(std::string_view input) {
    const std::string_view trimmed = trim_white_space(input);
    if (contains_white_space(trimmed)) {
        return Text{std::string(trimmed)};
    }
    const std::string lower = ascii_lowercase(trimmed);
    if (lower.starts_with("www.")) {
        return Url{"https://" + std::string(trimmed)};
    }
    if (has_scheme_separator(lower) || has_link_scheme(lower)) {
        return Url{std::string(trimmed)};
    }
    return Text{std::string(trimmed)};
}

RecordView record_summary(const Content& content) {
    if (const auto* url = std::get_if<Url>(&content)) {
        return {std::string(URL_KIND), url->text};
    }
    return {std::string(TEXT_KIND), std::get<Text>(content).text};
}

}  // namespace tapquill::ndef
