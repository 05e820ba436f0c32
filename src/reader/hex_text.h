// Bytes as pairs of uppercase hexadecimal digits, for every text of the tag reader that shows
// bytes: UIDs, status words, storage-card names and the raw-memory dump.
#pragma once

#include <string>
#include <string_view>

#include "ndef/bytes.h"

namespace tapquill::reader {

// "04:A2:3B" with the separator ":", "9000" with none.
[[nodiscard]] std::string hex_text(ByteView bytes, std::string_view separator = {});

}  // namespace tapquill::reader
