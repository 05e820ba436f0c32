// A text as a debug rendering shows it: in double quotes, with escapes for what would not
// read back. Job failure texts and the found-string wording of a refused body both use it.
#pragma once

#include <string>
#include <string_view>

namespace tapquill::web {

// The text in double quotes with a backslash before " and \, \0 \n \r \t for those
// characters, other non-printable characters as \u{hex}; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace tapquill::web
