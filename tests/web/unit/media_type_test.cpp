/*
 * Feeds a table of header values to is_json_content_type and compares the yes or no. Accepted rows
 * have the type application, a subtype that is json or a name ending in +json, and well-formed
 * parameters if there are any. Malformed values give false, like other types do.
 */
#include "media_type.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tapquill::web {
namespace {

struct MediaTypeCase {
    std::string_view value;
    bool is_json;
};

class MediaTypeTest : public testing::TestWithParam<MediaTypeCase> {};

TEST_P(MediaTypeTest, TellsJsonTypesApart) {
    EXPECT_EQ(is_json_content_type(GetParam().value), GetParam().is_json)
        << "value: \"" << GetParam().value << '"';
}

// Neighbouring rows mark the edges. Spaces may follow a semicolon but not precede it or end the
// value, and a bare final semicolon passes. application/+json fails for want of a name before the
// suffix, while a+b+json has one. Inside quotes a semicolon starts no new parameter and an escaped
// quote does not end the value. The last row gives its length as 17, the 16 characters and the
// zero byte; without it the view would stop at the zero and the value would count as JSON.
constexpr MediaTypeCase MEDIA_TYPE_CASES[] = {
    // JSON and +json types, any ASCII case, with well-formed parameters.
    {"application/json", true},
    {"application/json; charset=utf-8", true},
    {"application/json;charset=utf-8", true},
    {"application/json;   charset=utf-8;  q=1", true},
    {"APPLICATION/JSON", true},
    {"Application/Json; Charset=UTF-8", true},
    {"application/vnd.example+json", true},
    {"application/VND.EXAMPLE+JSON", true},
    {"application/a+b+json", true},
    {"application/x+json; profile=\"http://example.com/a;b=c\"", true},
    {"application/json; note=\"tab\there \\\"quoted\\\"\"", true},
    {"application/json; a=\"\"", true},
    {"application/json;", true},
    // Other types and subtypes.
    {"", false},
    {"text/plain", false},
    {"text/json", false},
    {"application/xml", false},
    {"application/json-patch", false},
    {"application/json-patch+xml", false},
    {"application/jsonx", false},
    {"application/+json", false},
    {"application/json+", false},
    {"application/x+jsonx", false},
    {"applications/json", false},
    // Malformed media types.
    {"application/json ;charset=utf-8", false},
    {"application/json ", false},
    {" application/json", false},
    {"application /json", false},
    {"application/ json", false},
    {"application", false},
    {"application/", false},
    {"/json", false},
    {"application/json/x", false},
    {"application/json,text/plain", false},
    {"application/json; charset", false},
    {"application/json; charset=", false},
    {"application/json; =utf-8", false},
    {"application/json; charset=utf-8 ", false},
    {"application/json; charset=\"utf-8", false},
    {"application/json; charset=\"utf-8\"x", false},
    {"application/json; char set=utf-8", false},
    {"application/json;\tcharset=utf-8", false},
    {"application/json; charset=a\"b", false},
    // Bytes outside tab and 0x20-0x7E, even inside a quoted string.
    {"application/json; a=\"\x7f\"", false},
    {"application/json; a=\"\xc3\xa9\"", false},
    {"application/js\xc3\xb6n", false},
    {std::string_view("application/json\0", 17), false},
};

INSTANTIATE_TEST_SUITE_P(ContentType, MediaTypeTest, testing::ValuesIn(MEDIA_TYPE_CASES));

}  // namespace
}  // namespace tapquill::web
