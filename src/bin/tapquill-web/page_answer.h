// The answer to GET / as it goes on the wire: the header as Beast writes it, serialised once per
// HTTP version and keep-alive choice, then the embedded page itself, which is never copied.
#pragma once

#include <string>
#include <string_view>

namespace tapquill::web {

struct PageWire {
    std::string_view header;
    std::string_view body;  // empty for HEAD: the header still gives the page's length
};

// The header exactly as Beast serialises the page's answer: status 200, one Content-Type
// "text/html; charset=utf-8", the frame and content policies, the Content-Length, and
// Connection when the version needs it.
[[nodiscard]] std::string serialise_page_header(unsigned version, bool keep_alive);

// The handler of GET / (HEAD too): what to send. HTTP/1.0 and 1.1 use headers made once for
// the process; any other version has its header written into `scratch`, which must outlive
// the write.
[[nodiscard]] PageWire serve_page(unsigned version, bool keep_alive, bool head,
                                  std::string& scratch);

}  // namespace tapquill::web
