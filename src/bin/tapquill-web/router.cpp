/*
 * Strips the query from a request target, looks the path up in a fixed table and checks the method
 * after that. A known path asked with the wrong method therefore gives a 405 answer with its Allow
 * value, not a 404.
 */
#include "router.h"

#include <array>

namespace tapquill::web {
namespace {

using boost::beast::http::verb;

struct RouteEntry {
    std::string_view path;
    verb method;
    Route route;
};

// Registered in this order; each path is matched exactly, so the order decides nothing.
constexpr std::array<RouteEntry, 4> ROUTES{{
    {"/", verb::get, Route::page},
    {"/api/status", verb::get, Route::status},
    {"/api/program", verb::post, Route::program},
    {"/api/read", verb::post, Route::read},
}};

bool serves(verb registered, verb method) {
    return method == registered || (registered == verb::get && method == verb::head);
}

std::string_view allow_header(verb registered) {
    return registered == verb::get ? "GET,HEAD" : "POST";
}

}  // namespace

std::string_view request_path(std::string_view target) {
    // Without a '?' find yields npos and substr keeps the whole target; "/api/read?x=1" gives
    // "/api/read".
    return target.substr(0, target.find('?'));
}

RouteDecision route_request(verb method, std::string_view target) {
    const std::string_view path = request_path(target);
    for (const RouteEntry& entry : ROUTES) {
        if (entry.path != path) {
            continue;
        }
        if (serves(entry.method, method)) {
            return entry.route;
        }
        return MethodNotAllowed{allow_header(entry.method)};
    }
    return NotFound{};
}

}  // namespace tapquill::web
