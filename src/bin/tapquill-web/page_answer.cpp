#include "page_answer.h"

#include <array>
#include <string_view>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>

#include "answers.h"
#include "page.h"

namespace tapquill::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

using PageMessage = http::response<http::span_body<const char>>;

// No other page may frame this one (Read and Program could be clicked through a decoy), and
// the page itself loads and calls nothing but its own inline script and style and its origin.
constexpr std::string_view CONTENT_SECURITY_POLICY = "Content-Security-Policy";
constexpr std::string_view PAGE_POLICY =
    "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "frame-ancestors 'none'";

// Built like an ordinary answer (typed_answer, with the page's policies after its Content-Type,
// then the connection's version and keep-alive), so that the fields come out in its order and
// Content-Length stays where HEAD leaves it.
PageMessage page_message(unsigned version, bool keep_alive) {
    PageMessage message{http::status::ok, 11};
    message.set(http::field::content_type, HTML_TYPE);
    message.set(http::field::x_frame_options, "DENY");
    message.set(CONTENT_SECURITY_POLICY, PAGE_POLICY);
    message.body() = {PAGE_HTML.data(), PAGE_HTML.size()};
    message.prepare_payload();
    message.version(version);
    message.keep_alive(keep_alive);
    return message;
}

struct CommonHeaders {
    // Indexed by [version is 1.1][keep-alive].
    std::array<std::array<std::string, 2>, 2> headers;

    CommonHeaders() {
        for (const unsigned version : {10U, 11U}) {
            for (const bool keep_alive : {false, true}) {
                headers[version == 11][keep_alive] = serialise_page_header(version, keep_alive);
            }
        }
    }
};

}  // namespace

std::string serialise_page_header(unsigned version, bool keep_alive) {
    const PageMessage message = page_message(version, keep_alive);
    http::response_serializer<http::span_body<const char>> serializer{message};
    // Split mode makes the serializer give out the header on its own, so the loop ends before page
    // bytes are copied.
    serializer.split(true);
    std::string header;
    beast::error_code error;
    while (!error && !serializer.is_header_done()) {
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                header.append(static_cast<const char*>(buffer.data()), buffer.size());
            }
            // The serializer moves on only by what is consumed; without this the header would
            // never be done.
            serializer.consume(beast::buffer_bytes(buffers));
        });
    }
    return header;
}

PageWire serve_page(unsigned version, bool keep_alive, bool head, std::string& scratch) {
    // Built on the first call; the language makes concurrent first callers wait until it is
    // complete.
    static const CommonHeaders common;
    std::string_view header;
    if (version == 10 || version == 11) {
        header = common.headers[version == 11][keep_alive];
    } else {
        scratch = serialise_page_header(version, keep_alive);
        header = scratch;
    }
    return PageWire{header, head ? std::string_view{} : PAGE_HTML};
}

}  // namespace tapquill::web
