// The route table of the service and the router's own answers (404, 405 with Allow).
// Pure: decides from the method and the request target only.
#pragma once

#include <ostream>  // Boost's string_view streams without including it
#include <string_view>
#include <variant>

#include <boost/beast/http/verb.hpp>

namespace tapquill::web {

enum class Route { page, status, program, read };

struct NotFound {
    bool operator==(const NotFound&) const = default;
};

// The path is served, but not with this method. `allow` is the value of the Allow header.
struct MethodNotAllowed {
    std::string_view allow;
    bool operator==(const MethodNotAllowed&) const = default;
};

using RouteDecision = std::variant<Route, NotFound, MethodNotAllowed>;

// The path part of a request target: everything before the query.
[[nodiscard]] std::string_view request_path(std::string_view target);

// Paths match exactly. GET routes answer HEAD too, with the GET handler.
[[nodiscard]] RouteDecision route_request(boost::beast::http::verb method, std::string_view target);

}  // namespace tapquill::web
