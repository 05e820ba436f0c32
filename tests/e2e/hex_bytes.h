// Bytes written as hex in a test, through the virtual tag's own parser.
// A typo in the text ends the test program with the optional's error.
#pragma once

#include <string_view>

#include "hex.h"

namespace tapquill::virtual_tag {

[[nodiscard]] inline Bytes hex_bytes(std::string_view text) {
    return parse_hex(text).value();
}

}  // namespace tapquill::virtual_tag
