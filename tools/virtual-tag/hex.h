// Hexadecimal text for the virtual tag's control protocol and log.
// Shared by the emulator and its client helper.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ndef/bytes.h"

namespace tapquill::virtual_tag {

// Uppercase hex digits, one pair per byte; `separator` goes between pairs.
[[nodiscard]] std::string to_hex(ByteView bytes, std::string_view separator = "");

// Accepts pairs of hex digits in either case; blanks and ':' between pairs are skipped.
[[nodiscard]] std::optional<Bytes> parse_hex(std::string_view text);

}  // namespace tapquill::virtual_tag
