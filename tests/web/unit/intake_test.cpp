/*
 * Checks the steps a request body goes through before use: the content type, the size limit, the
 * answer to a read fault, and the parse into a program request. The steps are called directly,
 * without a connection or server. Where the exact answer matters, it goes through expect_refusal,
 * which compares status, headers and body together.
 */
#include "body_intake.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/beast/http/error.hpp>

namespace tapquill::web {
namespace {

namespace http = boost::beast::http;

// Content-Length is compared with the byte count of the text, so an answer that never had its
// length set fails even when its body is right. The count of 1 catches a second Content-Type,
// which the lookup by name would not show.
void expect_refusal(const Response& answer, http::status status, const std::string& text) {
    EXPECT_EQ(answer.result(), status);
    EXPECT_EQ(answer[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(answer.count(http::field::content_type), 1U);
    EXPECT_EQ(answer.body(), text);
    EXPECT_EQ(answer[http::field::content_length], std::to_string(text.size()));
}

const std::string UNSUPPORTED = "Expected request with `Content-Type: application/json`";

TEST(ContentTypeStep, RefusesAMissingOrNonJsonType) {
    http::fields none;
    // The ASSERT ends the test before the dereference below could read an empty result.
    ASSERT_TRUE(refuse_content_type(none));
    expect_refusal(*refuse_content_type(none), http::status::unsupported_media_type, UNSUPPORTED);

    http::fields plain;
    plain.set(http::field::content_type, "text/plain");
    ASSERT_TRUE(refuse_content_type(plain));
    expect_refusal(*refuse_content_type(plain), http::status::unsupported_media_type, UNSUPPORTED);

    http::fields json;
    json.set(http::field::content_type, "application/json; charset=utf-8");
    EXPECT_FALSE(refuse_content_type(json));
}

TEST(ContentTypeStep, OnlyTheFirstContentTypeHeaderCounts) {
    // insert keeps both fields of the same name in this order, where set would replace the first.
    http::fields json_first;
    json_first.insert(http::field::content_type, "application/json");
    json_first.insert(http::field::content_type, "text/plain");
    EXPECT_FALSE(refuse_content_type(json_first));

    http::fields plain_first;
    plain_first.insert(http::field::content_type, "text/plain");
    plain_first.insert(http::field::content_type, "application/json");
    EXPECT_TRUE(refuse_content_type(plain_first));
}

TEST(BodyStep, TheLimitIsCountedInclusively) {
    EXPECT_FALSE(declared_length_exceeds_limit(std::nullopt));
    // 2'097'152 is 2 * 1024 * 1024 and still passes; one byte more does not. Without a declared
    // length there is nothing to refuse yet.
    EXPECT_FALSE(declared_length_exceeds_limit(2'097'152));
    EXPECT_TRUE(declared_length_exceeds_limit(2'097'153));
}

TEST(BodyStep, ALimitFaultIs413AndAnyOtherReadFault400) {
    expect_refusal(body_read_refusal(http::error::body_limit), http::status::payload_too_large,
                   "Failed to buffer the request body: length limit exceeded");
    const boost::system::error_code bad_chunk = http::error::bad_chunk;
    expect_refusal(body_read_refusal(bad_chunk), http::status::bad_request,
                   "Failed to buffer the request body: " + bad_chunk.message());
}

TEST(ParseStep, SyntaxFaultsAre400AndShapeFaults422WithTheirPrefixes) {
    auto empty = parse_program_body("");
    ASSERT_FALSE(empty);
    expect_refusal(empty.error(), http::status::bad_request,
                   "Failed to parse the request body as JSON: EOF while parsing a value at line 1 "
                   "column 0");

    // The object is valid JSON that lacks a field, hence 422 and not 400. Column 2 is the closing
    // brace of the two-byte body.
    auto no_text = parse_program_body("{}");
    ASSERT_FALSE(no_text);
    expect_refusal(no_text.error(), http::status::unprocessable_entity,
                   "Failed to deserialize the JSON body into the target type: missing field "
                   "`text` at line 1 column 2");

    auto request = parse_program_body(R"({"text":" https://example.com "})");
    ASSERT_TRUE(request);
    // The spaces around the address survive, so parsing does not trim the text.
    EXPECT_EQ(request->text, " https://example.com ");
}

}  // namespace
}  // namespace tapquill::web
