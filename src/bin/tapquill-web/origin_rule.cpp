#include "origin_rule.h"

#include <string>

#include <boost/beast/core/string.hpp>

#include "router.h"

namespace tapquill::web {
namespace {

namespace beast = boost::beast;

constexpr std::string_view API_PREFIX = "/api/";

bool is_foreign_fetch_site(std::string_view value) {
    return beast::iequals(value, "cross-site") || beast::iequals(value, "same-site");
}

template <class Predicate>
bool any_field(const beast::http::fields& fields, beast::http::field name, Predicate predicate) {
    auto [field, end] = fields.equal_range(name);
    for (; field != end; ++field) {
        if (predicate(field->value())) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    const std::string suffix = port == 80 ? "" : ":" + std::to_string(port);
    return beast::iequals(origin, "http://127.0.0.1" + suffix) ||
           beast::iequals(origin, "http://localhost" + suffix);
}

bool is_api_call_from_foreign_page(const beast::http::request_header<>& request,
                                   std::uint16_t port) {
    if (!request_path(request.target()).starts_with(API_PREFIX)) {
        return false;
    }
    const auto foreign_origin = [port](std::string_view origin) {
        return !is_own_origin(origin, port);
    };
    return any_field(request, beast::http::field::origin, foreign_origin) ||
           any_field(request, beast::http::field::sec_fetch_site, is_foreign_fetch_site);
}

}  // namespace tapquill::web
