#include "media_type.h"

#include <cstddef>

#include <boost/beast/core/string.hpp>

namespace tapquill::web {
namespace {

// The token characters of HTTP (tchar).
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool has_only_header_bytes(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab passes here, but outside a quoted string no later step accepts it.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

// Reads one token from `pos`; empty when none starts there.
std::string_view read_token(std::string_view value, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < value.size() && is_token_char(value[pos])) {
        ++pos;
    }
    return value.substr(start, pos - start);
}

// A quoted string from the opening quote at `pos`, with backslash pairs.
bool skip_quoted_string(std::string_view value, std::size_t& pos) {
    // Steps over the opening quote; on success `pos` ends just past the closing one.
    ++pos;
    while (pos < value.size()) {
        const char c = value[pos++];
        if (c == '"') {
            return true;
        }
        if (c == '\\') {
            // A backslash with nothing after it leaves the string unclosed. Otherwise both bytes
            // are skipped, so an escaped quote does not end the string.
            if (pos == value.size()) {
                return false;
            }
            ++pos;
        }
    }
    return false;
}

// `*( ";" *SP [ name "=" ( token / quoted-string ) ] )` up to the end of the value.
bool are_parameters_well_formed(std::string_view value, std::size_t pos) {
    while (pos < value.size()) {
        // No space may stand before a semicolon: "application/json ; a=b" is refused,
        // "application/json; a=b" is accepted.
        if (value[pos] != ';') {
            return false;
        }
        ++pos;
        while (pos < value.size() && value[pos] == ' ') {
            ++pos;
        }
        // An empty parameter is allowed, so a trailing semicolon or two in a row pass.
        if (pos == value.size() || value[pos] == ';') {
            continue;
        }
        // The order matters: read_token moves `pos` past the name before the two later tests look
        // at it.
        if (read_token(value, pos).empty() || pos == value.size() || value[pos] != '=') {
            return false;
        }
        ++pos;
        if (pos < value.size() && value[pos] == '"') {
            if (!skip_quoted_string(value, pos)) {
                return false;
            }
        } else if (read_token(value, pos).empty()) {
            return false;
        }
    }
    return true;
}

bool is_json_subtype(std::string_view subtype) {
    if (boost::beast::iequals(subtype, "json")) {
        return true;
    }
    const std::size_t plus = subtype.rfind('+');
    return plus != std::string_view::npos && plus >= 1 &&
           boost::beast::iequals(subtype.substr(plus + 1), "json");
}

}  // namespace

bool is_json_content_type(std::string_view header_value) {
    if (!has_only_header_bytes(header_value)) {
        return false;
    }
    std::size_t pos = 0;
    const std::string_view type = read_token(header_value, pos);
    if (type.empty() || pos == header_value.size() || header_value[pos] != '/') {
        return false;
    }
    ++pos;
    const std::string_view subtype = read_token(header_value, pos);
    if (subtype.empty() || !are_parameters_well_formed(header_value, pos)) {
        return false;
    }
    return boost::beast::iequals(type, "application") && is_json_subtype(subtype);
}

}  // namespace tapquill::web
