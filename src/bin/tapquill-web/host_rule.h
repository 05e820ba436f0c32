// Only requests addressed to this machine by name are served: a page on another origin that
// rebinds its own host name to 127.0.0.1 sends its own name in Host and is refused.
#pragma once

#include <string_view>

namespace tapquill::web {

inline constexpr std::string_view FORBIDDEN_HOST_TEXT =
    "Forbidden: this service only answers requests addressed to 127.0.0.1 or localhost";

// True for a Host value whose host part is 127.0.0.1 or localhost (any letter case), with or
// without a port of decimal digits. Anything else, IPv6 literals such as [::1] included, is
// refused: the service listens on 127.0.0.1 only.
[[nodiscard]] bool is_local_host(std::string_view host_header);

}  // namespace tapquill::web
