// The English texts of the PC/SC result codes, which the tag library's messages quote.
// One table for both platforms, by the headers' names; the four pcsc-lite lacks are spelt out.
#pragma once

#include <cstdint>
#include <string_view>

namespace tapquill::reader {

// Every code outside the two ranges that have texts becomes SCARD_F_UNKNOWN_ERROR.
[[nodiscard]] std::uint32_t normalise_code(std::uint32_t code);

// The text of a result code, normalised first; none ends with a full stop.
[[nodiscard]] std::string_view scard_error_text(std::uint32_t code);

}  // namespace tapquill::reader
