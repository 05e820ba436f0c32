// Only the service's own page may use the API from a browser: a page on any other origin can
// still send requests to 127.0.0.1 (a form, a beacon, a no-cors fetch), and browsers mark
// them with Origin and Sec-Fetch-Site.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace tapquill::web {

inline constexpr std::string_view FOREIGN_ORIGIN_TEXT =
    "Forbidden: this service only answers its own page, not pages of other origins";

// True for an Origin value that names the service itself: http://127.0.0.1:PORT or
// http://localhost:PORT (any letter case), with the port written as browsers write it, left
// out for 80. "null" and every other origin are foreign.
[[nodiscard]] bool is_own_origin(std::string_view origin, std::uint16_t port);

// True for a request to the API (a path under /api/) that a browser marks as sent by a page
// of another origin: an Origin header that is not the service's own (every one must be), or
// Sec-Fetch-Site cross-site or same-site. Requests without those headers (scripts, the
// service's own page) are not. The page itself stays reachable as a top-level navigation.
[[nodiscard]] bool is_api_call_from_foreign_page(
    const boost::beast::http::request_header<>& request, std::uint16_t port);

}  // namespace tapquill::web
