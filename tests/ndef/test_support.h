// Helpers of the codec's tests: byte lists written as hexadecimal text
// ("D1 01 05"), and readable printing of contents and record views.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "ndef/bytes.h"
#include "ndef/content.h"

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

inline Bytes hex(std::string_view text) {
    Bytes out;
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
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
