// The Content-Type test of the program request: application/json or application/...+json.
// Pure: takes the header's value only; an absent header is the caller's refusal.
#pragma once

#include <string_view>

namespace tapquill::web {

// True when the value is a well-formed media type of type "application" and subtype "json"
// or a "+json" suffix (ASCII case-insensitive); parameters must be well-formed, not looked at.
[[nodiscard]] bool is_json_content_type(std::string_view header_value);

}  // namespace tapquill::web
