// Finding where the plain run of a JSON string ends, many bytes at a time: the hot loop of
// reading a request body, since a text may be two mebibytes long.
#pragma once

#include <cstddef>
#include <string_view>

namespace tapquill::web {

// The index of the first quote, backslash or control byte at or after `pos`, or the size.
[[nodiscard]] std::size_t find_string_stop(std::string_view data, std::size_t pos);

}  // namespace tapquill::web
