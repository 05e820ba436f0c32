/*
 * Splits a Host value at its first colon and accepts it only if the rest is all digits and the
 * front is one of two fixed names.
 */
#include "host_rule.h"

#include <algorithm>

#include <boost/beast/core/string.hpp>

namespace tapquill::web {
namespace {

// An empty text passes too, so "localhost:" is accepted.
bool is_port(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_local_host(std::string_view host_header) {
    const std::size_t colon = host_header.find(':');
    const std::string_view host = host_header.substr(0, colon);
    // "[::1]:80" is cut after the bracket, and ":1]:80" is no port.
    if (colon != std::string_view::npos && !is_port(host_header.substr(colon + 1))) {
        return false;
    }
    return host == "127.0.0.1" || boost::beast::iequals(host, "localhost");
}

}  // namespace tapquill::web
