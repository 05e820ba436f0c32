// Byte buffers shared by the whole tag library.
// Tag memory and card answers are owned byte lists; inputs are borrowed views.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tapquill {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace tapquill
