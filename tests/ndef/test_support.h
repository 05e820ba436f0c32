// Helpers of the codec's tests: byte lists written as hexadecimal text
// ("D1 01 05"), and readable printing of contents and record views.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ndef/bytes.h"
#include "ndef/content.h"
#include "ndef/hex.h"

namespace tapquill::ndef {

inline void PrintTo(const Url& url, std::ostream* os) {
    *os << "Url{'" << url.text << "'}";
}
inline void PrintTo(const Text& text, std::ostream* os) {
    *os << "Text{'" << text.text << "'}";
}
inline void PrintTo(const RecordView& view, std::ostream* os) {
    *os << "{'" << view.kind << "', '" << view.value << "'}";
}

}  // namespace tapquill::ndef

namespace tapquill::ndef::testing {

// Pairs of hex digits; blanks between them are ignored, anything else is a typo in the test.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int value = hex_value(c);
        if (value < 0) {
            throw std::invalid_argument("not a hex digit in \"" + std::string(text) + "\"");
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return out;
}

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tapquill::ndef::testing
