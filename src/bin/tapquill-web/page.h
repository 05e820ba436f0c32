// The one web page of the service, embedded at build time from page.html.
// Served as is by GET /.
#pragma once

#include <string_view>

namespace tapquill::web {

extern const std::string_view PAGE_HTML;

}  // namespace tapquill::web
