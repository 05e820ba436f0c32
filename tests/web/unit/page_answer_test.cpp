/*
 * Compares what serve_page produces, byte for byte, with what Beast writes for the same page. One
 * function builds the reference answer through a Beast Response, and the test calls both with the
 * same version, keep-alive and HEAD choice and compares header and body joined together.
 */
#include "page_answer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/beast/http/write.hpp>

#include "answers.h"
#include "page.h"

namespace tapquill::web {
namespace {

namespace http = boost::beast::http;

// The page as Beast writes it when it goes out as an ordinary answer with its body copied, no
// other page allowed to frame it: the bytes the pre-serialised header and the constant must
// reproduce exactly.
std::string page_through_beast(unsigned version, bool keep_alive, bool head) {
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, HTML_TYPE);
    response.set(http::field::x_frame_options, "DENY");
    response.set("Content-Security-Policy",
                 "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "frame-ancestors 'none'");
    response.body() = std::string{PAGE_HTML};
    response.prepare_payload();
    response.version(version);
    // Beast words the Connection field by the version already set, so the version has to come
    // first: keep-alive is the default in 1.1 but must be stated in 1.0.
    response.keep_alive(keep_alive);
    if (head) {
        response.body().clear();
        // An answer to HEAD has no body but still states the full page's length, so the length
        // comes from the constant, not from the emptied body.
        response.content_length(PAGE_HTML.size());
    }
    std::ostringstream out;
    out << response;
    return out.str();
}

TEST(PageAnswer, SendsTheBytesOfTheOrdinaryAnswerForEveryVersionAndConnectionChoice) {
    struct Case {
        unsigned version;
        bool keep_alive;
        bool head;
    };
    for (const Case c : {Case{11, true, false}, Case{11, false, false}, Case{10, false, false},
                         Case{10, true, false}, Case{11, true, true}, Case{10, false, true},
                         Case{12, true, false}}) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " keep-alive " << c.keep_alive
                                        << " head " << c.head);
        std::string scratch;
        const PageWire wire = serve_page(c.version, c.keep_alive, c.head, scratch);
        EXPECT_EQ(std::string{wire.header} + std::string{wire.body},
                  page_through_beast(c.version, c.keep_alive, c.head));
        if (!c.head) {
            EXPECT_EQ(wire.body.data(), PAGE_HTML.data()) << "the constant itself, not a copy";
        }
    }
}

}  // namespace
}  // namespace tapquill::web
