// The raw-memory dump lines shown by both programs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ndef/bytes.h"

namespace tapquill::reader {

// bytes_per_line must be at least 1.
[[nodiscard]] std::vector<std::string> hex_dump_pages(ByteView bytes, std::size_t bytes_per_line,
                                                      std::size_t first_number);

[[nodiscard]] std::vector<std::string> hex_dump(ByteView bytes);

}  // namespace tapquill::reader
