/*
 * Feeds request bodies to read_program_request and checks either the decoded text or the fault,
 * word for word. Tables of bodies drive one test for accepted and one for refused bodies. The
 * remaining tests build bodies that are too large or too many to write out: deep nesting, UTF-8
 * sequences at shifting offsets and a text near two mebibytes. Messages are compared with their
 * line and column, so a change of wording or of the place where the scan stops makes a test fail.
 */
#include "program_request.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tapquill::web {
namespace {

// The text breaks the JSON grammar, ends too early, holds invalid UTF-8 where it is decoded, or
// has a number out of range.
constexpr FaultClass SYNTAX = FaultClass::syntax;
// The JSON is readable up to the fault but has the wrong form, for instance `text` is missing,
// repeated or not a string.
constexpr FaultClass SHAPE = FaultClass::shape;

struct AcceptedCase {
    std::string_view body;
    // A view with a length and not a C string, because a decoded text may hold a NUL byte.
    std::string_view text;
};

class AcceptedBodyTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedBodyTest, YieldsTheDecodedText) {
    const auto request = read_program_request(GetParam().body);
    // A refused body has no text to compare, so the test ends here. request.error() is evaluated
    // only when the assertion fails, which is when there is an error to print.
    ASSERT_TRUE(request.has_value()) << "body: " << GetParam().body << "\n"
                                     << request.error().message;
    EXPECT_EQ(request->text, GetParam().text);
}

constexpr AcceptedCase ACCEPTED_CASES[] = {
    {R"({"text":"https://example.com"})", "https://example.com"},
    {R"(["hello"])", "hello"},
    {" \t\r\n{ \"text\" : \"x\" } \n\t\r ", "x"},
    {"[ \"x\" ]\n", "x"},
    {R"({"text":""})", ""},
    {R"({"text":"   "})", "   "},
    // Other members before and after, of any type and depth, are dropped.
    {R"({"a":1,"text":"t","b":{"c":[1,{"d":null}],"e":[true,false,-1.5e3,"s",{}]},"f":[]})", "t"},
    {R"({"x":{"text":"inner"},"text":"outer"})", "outer"},
    {R"({"TEXT":"no","text":"yes","Text":"no"})", "yes"},
    // The key counts after unescaping.
    {R"({"t\u0065xt":"escaped key"})", "escaped key"},
    {R"({"text":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t"},
    {R"({"text":"\u0041\u00e9\u20AC\ud83d\ude00\u0000"})",
     std::string_view("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0", 11)},
    {"{\"text\":\"\xc3\xa9 \xe2\x80\x94 \xe0\xb8\x97\xe0\xb8\xa2 \xf0\x9f\x98\x80\"}",
     "\xc3\xa9 \xe2\x80\x94 \xe0\xb8\x97\xe0\xb8\xa2 \xf0\x9f\x98\x80"},
    {"{\"text\":\"a\\nb\xf4\x8f\xbf\xbf\"}", "a\nb\xf4\x8f\xbf\xbf"},
    // Strings of other members are only scanned: neither UTF-8 nor surrogate pairs count.
    {"{\"x\":\"\xff\xc0\\udc00\\ud800\",\"text\":\"ok\"}", "ok"},
    // Numbers of other members are not read as values, so they cannot be out of range.
    {R"({"x":1e400,"y":-0.0e-999,"text":"ok"})", "ok"},
};

// ValuesIn copies the rows, and their views point into string literals, so the parameters stay
// valid until the tests run.
INSTANTIATE_TEST_SUITE_P(ProgramRequest, AcceptedBodyTest, testing::ValuesIn(ACCEPTED_CASES));

struct FaultCase {
    std::string_view body;
    FaultClass fault_class;
    // The whole message: a prefix such as `text: ` or `[0]: ` when the fault lies in a member's or
    // element's value, and the position at the end.
    std::string_view message;
};

class RefusedBodyTest : public testing::TestWithParam<FaultCase> {};

// The first fault found decides the result, even when the rest of the body is broken too:
// {"text":5x} is refused for the integer at column 9, before the x is looked at. A scalar of the
// wrong type is placed at its last byte, so {"text":null} gives column 12. An array or object is
// placed at the byte before its opening bracket, so {"text":[1,2]} gives column 8, the colon, and
// a fault inside it, as in {"text":[1,}, goes unreported.
TEST_P(RefusedBodyTest, ReportsTheFirstFaultWithItsPosition) {
    const auto request = read_program_request(GetParam().body);
    // An accepted body carries no error, so the reads of error() below depend on this check.
    ASSERT_FALSE(request.has_value()) << "body: " << GetParam().body;
    EXPECT_EQ(request.error().message, GetParam().message) << "body: " << GetParam().body;
    EXPECT_EQ(request.error().fault_class, GetParam().fault_class) << "body: " << GetParam().body;
}

// Columns count bytes up to and including the fault's byte; an empty body is column 0.
constexpr FaultCase SHAPE_CASES[] = {
    {"{}", SHAPE, "missing field `text` at line 1 column 2"},
    {" { } ", SHAPE, "missing field `text` at line 1 column 4"},
    {R"({"Text":"a"})", SHAPE, "missing field `text` at line 1 column 12"},
    {R"({"text":"a","text":"b"})", SHAPE, "duplicate field `text` at line 1 column 18"},
    {R"({"text":"a","text")", SHAPE, "duplicate field `text` at line 1 column 18"},
    {R"({"text":"a","te\u0078t":"b"})", SHAPE, "duplicate field `text` at line 1 column 23"},
    {"[]", SHAPE,
     "invalid length 0, expected struct ProgramRequest with 1 element at line 1 column 2"},
    {"[ ]", SHAPE,
     "invalid length 0, expected struct ProgramRequest with 1 element at line 1 column 3"},
    // The value of `text` and the array's element must be strings.
    {R"({"text":null})", SHAPE, "text: invalid type: null, expected a string at line 1 column 12"},
    {R"({"text":true})", SHAPE,
     "text: invalid type: boolean `true`, expected a string at line 1 column 12"},
    {R"({"text":false})", SHAPE,
     "text: invalid type: boolean `false`, expected a string at line 1 column 13"},
    {R"({"text":5})", SHAPE,
     "text: invalid type: integer `5`, expected a string at line 1 column 9"},
    {R"({"text":5x})", SHAPE,
     "text: invalid type: integer `5`, expected a string at line 1 column 9"},
    {R"({"text":-12})", SHAPE,
     "text: invalid type: integer `-12`, expected a string at line 1 column 11"},
    {R"({"text":18446744073709551615})", SHAPE,
     "text: invalid type: integer `18446744073709551615`, expected a string at line 1 column 28"},
    {R"({"text":-9223372036854775808})", SHAPE,
     "text: invalid type: integer `-9223372036854775808`, expected a string at line 1 column 28"},
    {R"({"text":18446744073709551616})", SHAPE,
     "text: invalid type: floating point `18446744073709551616`, expected a string at line 1 "
     "column 28"},
    {R"({"text":1.5})", SHAPE,
     "text: invalid type: floating point `1.5`, expected a string at line 1 column 11"},
    {R"({"text":-0.1E-2})", SHAPE,
     "text: invalid type: floating point `-0.001`, expected a string at line 1 column 15"},
    {R"({"text":2.50e1})", SHAPE,
     "text: invalid type: floating point `25`, expected a string at line 1 column 14"},
    {R"({"text":1e300})", SHAPE,
     "text: invalid type: floating point `1e+300`, expected a string at line 1 column 13"},
    {R"({"text":1e-400})", SHAPE,
     "text: invalid type: floating point `0`, expected a string at line 1 column 14"},
    {R"({"text":[1,2]})", SHAPE,
     "text: invalid type: sequence, expected a string at line 1 column 8"},
    {R"({"text": {"a":1}})", SHAPE,
     "text: invalid type: map, expected a string at line 1 column 9"},
    {R"({"text":[1,})", SHAPE,
     "text: invalid type: sequence, expected a string at line 1 column 8"},
    {"[5]", SHAPE, "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
    {"[5", SHAPE, "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
    {"[null]", SHAPE, "[0]: invalid type: null, expected a string at line 1 column 5"},
    {R"([["a"]])", SHAPE, "[0]: invalid type: sequence, expected a string at line 1 column 1"},
    {"{\n  \"text\": 5\n}", SHAPE,
     "text: invalid type: integer `5`, expected a string at line 2 column 11"},
    // The body as a whole must be an object or an array.
    {R"("abc")", SHAPE,
     "invalid type: string \"abc\", expected struct ProgramRequest at line 1 column 5"},
    {R"("q\"b\\s\n\u0001\u007f\u00e9")", SHAPE,
     "invalid type: string \"q\\\"b\\\\s\\n\\u{1}\\u{7f}\xc3\xa9\", expected struct "
     "ProgramRequest at line 1 column 29"},
    // Format, line separator, private-use and unassigned characters are not printable either.
    {R"("\u00ad\u200b\u2028\ue000\u0378")", SHAPE,
     "invalid type: string \"\\u{ad}\\u{200b}\\u{2028}\\u{e000}\\u{378}\", expected struct "
     "ProgramRequest at line 1 column 32"},
    {"null", SHAPE, "invalid type: null, expected struct ProgramRequest at line 1 column 4"},
    {" true ", SHAPE,
     "invalid type: boolean `true`, expected struct ProgramRequest at line 1 column 5"},
    {"false", SHAPE,
     "invalid type: boolean `false`, expected struct ProgramRequest at line 1 column 5"},
    {"5", SHAPE, "invalid type: integer `5`, expected struct ProgramRequest at line 1 column 1"},
    {"5x", SHAPE, "invalid type: integer `5`, expected struct ProgramRequest at line 1 column 1"},
    {"-1.25", SHAPE,
     "invalid type: floating point `-1.25`, expected struct ProgramRequest at line 1 column 5"},
};

constexpr FaultCase SYNTAX_CASES[] = {
    // Empty bodies and the top-level value.
    {"", SYNTAX, "EOF while parsing a value at line 1 column 0"},
    {"   ", SYNTAX, "EOF while parsing a value at line 1 column 3"},
    {"\n\n", SYNTAX, "EOF while parsing a value at line 2 column 1"},
    {"x", SYNTAX, "expected value at line 1 column 1"},
    {"}", SYNTAX, "expected value at line 1 column 1"},
    {"\xef\xbb\xbf{\"text\":\"a\"}", SYNTAX, "expected value at line 1 column 1"},
    {"nul", SYNTAX, "expected ident at line 1 column 3"},
    {"nulx", SYNTAX, "expected ident at line 1 column 4"},
    {"tRue", SYNTAX, "expected ident at line 1 column 2"},
    {R"("abc)", SYNTAX, "EOF while parsing a string at line 1 column 4"},
    {"\"\xff\"", SYNTAX, "invalid unicode code point at line 1 column 3"},
    {"1e999", SYNTAX, "number out of range at line 1 column 5"},
    {"-123456789e400 ", SYNTAX, "number out of range at line 1 column 14"},
    {"-", SYNTAX, "invalid number at line 1 column 1"},
    // After the complete value.
    {R"({"text":"a"} x)", SYNTAX, "trailing characters at line 1 column 14"},
    {R"({"text":"a"}})", SYNTAX, "trailing characters at line 1 column 13"},
    {"[\"a\"]\n\n  ,", SYNTAX, "trailing characters at line 3 column 3"},
    // The object form's punctuation.
    {"{", SYNTAX, "EOF while parsing an object at line 1 column 1"},
    {"{\n", SYNTAX, "EOF while parsing an object at line 1 column 2"},
    {R"({"text")", SYNTAX, "EOF while parsing an object at line 1 column 7"},
    {R"({"text":"a")", SYNTAX, "EOF while parsing an object at line 1 column 11"},
    {R"({"text":"a",)", SYNTAX, "EOF while parsing a value at line 1 column 12"},
    {R"({"text" "a"})", SYNTAX, "expected `:` at line 1 column 9"},
    {R"({"text":"a" "b":1})", SYNTAX, "expected `,` or `}` at line 1 column 13"},
    {R"({"text":"a"])", SYNTAX, "expected `,` or `}` at line 1 column 12"},
    {R"({"text":"a",})", SYNTAX, "trailing comma at line 1 column 13"},
    {"{\"text\":\"a\"\n,\n}", SYNTAX, "trailing comma at line 3 column 1"},
    {"{,}", SYNTAX, "key must be a string at line 1 column 2"},
    {R"({"text":"a",5:1})", SYNTAX, "key must be a string at line 1 column 13"},
    {"{\"te\\qt\":\"a\"}", SYNTAX, "invalid escape at line 1 column 6"},
    {"{\"\xc3\":\"a\"}", SYNTAX, "invalid unicode code point at line 1 column 4"},
    // The value of `text`.
    {R"({"text":)", SYNTAX, "text: EOF while parsing a value at line 1 column 8"},
    {R"({"text":})", SYNTAX, "text: expected value at line 1 column 9"},
    {R"({"text":"abc)", SYNTAX, "text: EOF while parsing a string at line 1 column 12"},
    {R"({"text":"a\qb"})", SYNTAX, "text: invalid escape at line 1 column 12"},
    {R"({"text":"a\)", SYNTAX, "text: EOF while parsing a string at line 1 column 11"},
    {R"({"text":"\u12G4"})", SYNTAX, "text: invalid escape at line 1 column 14"},
    {R"({"text":"\u12)", SYNTAX, "text: EOF while parsing a string at line 1 column 13"},
    {"{\"text\":\"a\x01z\"}", SYNTAX,
     "text: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"text\":\"a\nz\"}", SYNTAX,
     "text: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"text\":\"\xff\"}", SYNTAX, "text: invalid unicode code point at line 1 column 11"},
    {"{\"text\":\"\xed\xa0\x80\"}", SYNTAX, "text: invalid unicode code point at line 1 column 13"},
    {"{\"text\":\"\xc3\\n\xa9\"}", SYNTAX, "text: invalid unicode code point at line 1 column 14"},
    {"{\"text\":\"\xf4\x90\x80\x80\"}", SYNTAX,
     "text: invalid unicode code point at line 1 column 14"},
    {"{\"text\":\"\xff\\q\"}", SYNTAX, "text: invalid escape at line 1 column 12"},
    {"{\"text\":\"\xff", SYNTAX, "text: EOF while parsing a string at line 1 column 10"},
    {R"({"text":"\udc00"})", SYNTAX,
     "text: lone leading surrogate in hex escape at line 1 column 15"},
    {R"({"text":"\ud800\u0041"})", SYNTAX,
     "text: lone leading surrogate in hex escape at line 1 column 21"},
    {R"({"text":"\ud800\ud800"})", SYNTAX,
     "text: lone leading surrogate in hex escape at line 1 column 21"},
    {R"({"text":"\ud800x"})", SYNTAX, "text: unexpected end of hex escape at line 1 column 16"},
    {R"({"text":"\ud800"})", SYNTAX, "text: unexpected end of hex escape at line 1 column 16"},
    {R"({"text":"\ud800\n"})", SYNTAX, "text: unexpected end of hex escape at line 1 column 17"},
    {R"({"text":"\ud800)", SYNTAX, "text: EOF while parsing a string at line 1 column 15"},
    {R"({"text":tru})", SYNTAX, "text: expected ident at line 1 column 12"},
    {R"({"text":nul)", SYNTAX, "text: expected ident at line 1 column 11"},
    {R"({"text":-})", SYNTAX, "text: invalid number at line 1 column 10"},
    {R"({"text":01})", SYNTAX, "text: invalid number at line 1 column 10"},
    {R"({"text":1.})", SYNTAX, "text: invalid number at line 1 column 11"},
    {R"({"text":1.e5})", SYNTAX, "text: invalid number at line 1 column 11"},
    {R"({"text":1e+})", SYNTAX, "text: invalid number at line 1 column 12"},
    {R"({"text":1e)", SYNTAX, "text: invalid number at line 1 column 10"},
    {R"({"text":1e400})", SYNTAX, "text: number out of range at line 1 column 13"},
    // Other members' values.
    {R"({"x":)", SYNTAX, "x: EOF while parsing a value at line 1 column 5"},
    {R"({"x":})", SYNTAX, "x: expected value at line 1 column 6"},
    {R"({"x":[})", SYNTAX, "x: expected value at line 1 column 7"},
    {R"({"x":[1,,2]})", SYNTAX, "x: expected value at line 1 column 9"},
    {R"({"x":[1 2]})", SYNTAX, "x: expected `,` or `]` at line 1 column 9"},
    {R"({"x":[1}})", SYNTAX, "x: expected `,` or `]` at line 1 column 8"},
    {R"({"x":{"a":1 "b":2}})", SYNTAX, "x: expected `,` or `}` at line 1 column 13"},
    {R"({"x":{"a":1]})", SYNTAX, "x: expected `,` or `}` at line 1 column 12"},
    {R"({"x":{"a" 1}})", SYNTAX, "x: expected `:` at line 1 column 11"},
    {R"({"x":{1:2}})", SYNTAX, "x: key must be a string at line 1 column 7"},
    {R"({"x":{"a":1,]})", SYNTAX, "x: key must be a string at line 1 column 13"},
    {R"({"x":[1,]})", SYNTAX, "x: trailing comma at line 1 column 9"},
    {R"({"x":{"a":1, }})", SYNTAX, "x: trailing comma at line 1 column 14"},
    {R"({"x":[)", SYNTAX, "x: EOF while parsing a list at line 1 column 6"},
    {R"({"x":[1)", SYNTAX, "x: EOF while parsing a list at line 1 column 7"},
    {R"({"x":[1,)", SYNTAX, "x: EOF while parsing a list at line 1 column 8"},
    {R"({"x":{)", SYNTAX, "x: EOF while parsing an object at line 1 column 6"},
    {R"({"x":{"a")", SYNTAX, "x: EOF while parsing an object at line 1 column 9"},
    {R"({"x":{"a":)", SYNTAX, "x: EOF while parsing a value at line 1 column 10"},
    {R"({"x":{"a":1)", SYNTAX, "x: EOF while parsing an object at line 1 column 11"},
    {R"({"x":{"a":1,)", SYNTAX, "x: EOF while parsing a value at line 1 column 12"},
    {R"({"x":[1]],"text":"a"})", SYNTAX, "expected `,` or `}` at line 1 column 9"},
    {R"({"x":"abc)", SYNTAX, "x: EOF while parsing a string at line 1 column 9"},
    {R"({"x":"a\x"})", SYNTAX, "x: invalid escape at line 1 column 9"},
    {R"({"x":"a\u12x4"})", SYNTAX, "x: invalid escape at line 1 column 12"},
    {"{\"x\":\"a\x1f\"}", SYNTAX,
     "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {R"({"x":fals})", SYNTAX, "x: expected ident at line 1 column 10"},
    {R"({"x":-a})", SYNTAX, "x: invalid number at line 1 column 7"},
    {R"({"x":[00]})", SYNTAX, "x: invalid number at line 1 column 8"},
    {R"({"x":{"k\u00":1}})", SYNTAX, "x: invalid escape at line 1 column 13"},
    // The array form's punctuation.
    {"[", SYNTAX, "EOF while parsing a list at line 1 column 1"},
    {R"(["a")", SYNTAX, "EOF while parsing a list at line 1 column 4"},
    {R"(["a",])", SYNTAX, "trailing comma at line 1 column 6"},
    {R"(["a" , ])", SYNTAX, "trailing comma at line 1 column 8"},
    {R"(["a","b"])", SYNTAX, "trailing characters at line 1 column 6"},
    {R"(["a" x)", SYNTAX, "trailing characters at line 1 column 6"},
    {R"(["a",)", SYNTAX, "trailing characters at line 1 column 5"},
    {R"(["abc)", SYNTAX, "[0]: EOF while parsing a string at line 1 column 5"},
    {"[}", SYNTAX, "[0]: expected value at line 1 column 2"},
    {R"(["\ud800"])", SYNTAX, "[0]: unexpected end of hex escape at line 1 column 9"},
};

// Both tables run through the same test, and instantiations of one suite need different names to
// keep their tests apart.
INSTANTIATE_TEST_SUITE_P(Shape, RefusedBodyTest, testing::ValuesIn(SHAPE_CASES));
INSTANTIATE_TEST_SUITE_P(Syntax, RefusedBodyTest, testing::ValuesIn(SYNTAX_CASES));

// A body at the size limit made of one skipped member nested a million levels deep.
std::string deeply_nested_body(std::string_view open, std::string_view innermost,
                               std::string_view close, std::string_view text_member) {
    const std::string head = R"({"deep":)";
    // The subtraction is unsigned, so the fixed parts together must fit in two mebibytes, or room
    // would wrap to a huge value. The last 1 is for the closing brace.
    const std::size_t room =
        2 * 1024 * 1024 - head.size() - innermost.size() - text_member.size() - 1;
    // Rounding down keeps the body within the limit. The opener and closer must not both be empty,
    // as that would divide by zero. With "[" and "]" and a 14-byte text member, room is 2097129,
    // levels is 1048564 and the body has 2097151 bytes.
    const std::size_t levels = room / (open.size() + close.size());
    std::string body = head;
    body.reserve(2 * 1024 * 1024);
    for (std::size_t i = 0; i < levels; ++i) {
        body.append(open);
    }
    body.append(innermost);
    // As many closers as openers are written, so the nesting balances. An opener of two levels,
    // such as [{"k":, needs its closer in mirrored order, }].
    for (std::size_t i = 0; i < levels; ++i) {
        body.append(close);
    }
    body.append(text_member);
    body.push_back('}');
    return body;
}

// A reader that called itself for every bracket would need over a million nested calls here, far
// more than a usual thread stack holds.
TEST(DeepBodyTest, SkipsAMillionNestedArraysWithoutRecursion) {
    const std::string body = deeply_nested_body("[", "", "]", R"(,"text":"deep")");
    EXPECT_LE(body.size(), std::size_t{2 * 1024 * 1024});
    const auto request = read_program_request(body);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, "deep");
}

TEST(DeepBodyTest, KeepsTrackOfMixedArraysAndObjectsAtAnyDepth) {
    // Each unit opens two levels in 6 bytes and closes them in 2, so 262140 units fit, which is
    // 524280 levels. At each closer the reader must know whether an array or an object is open.
    const std::string body = deeply_nested_body(R"([{"k":)", "0", "}]", R"(,"text":"mixed")");
    const auto request = read_program_request(body);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, "mixed");
}

TEST(DeepBodyTest, ReportsAMismatchedCloserDeepInside) {
    // 130 levels alternate arrays and objects, across more than two words of the stack;
    // the innermost array is closed with "}".
    std::string body = R"({"deep":)";
    // These levels are left unclosed on purpose: the scan has to stop at the wrong closer before
    // their missing ends matter.
    for (int i = 0; i < 65; ++i) {
        body.append(R"([{"k":)");
    }
    body.append("[1}");
    // The wrong closer is the last byte, so the size of the body is its column: 8 bytes of head,
    // 65 times 6 and 3 more give 401.
    const std::size_t column = body.size();
    const auto request = read_program_request(body);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message,
              "deep: expected `,` or `]` at line 1 column " + std::to_string(column));
    EXPECT_EQ(request.error().fault_class, SYNTAX);
}

TEST(DeepBodyTest, ReportsAnUnclosedMillionLevelsAtTheLastByte) {
    // The 8 taken off is the length of {"deep":, so the body is exactly two mebibytes.
    const std::string body = R"({"deep":)" + std::string(2 * 1024 * 1024 - 8, '[');
    const auto request = read_program_request(body);
    ASSERT_FALSE(request.has_value());
    // The innermost open level is an array, so the message speaks of a list, and the column is
    // that of the last bracket.
    EXPECT_EQ(request.error().message,
              "deep: EOF while parsing a list at line 1 column " + std::to_string(body.size()));
}

// Each sequence at every offset of texts short and long, across 16-byte blocks.
struct Utf8Case {
    std::string_view bytes;
    bool valid;
};

class TextUtf8Test : public testing::TestWithParam<Utf8Case> {};

// The position must change neither the verdict nor the message, so each sequence moves byte by
// byte through a text of plain letters, up to the end, where the closing quote follows it
// directly.
TEST_P(TextUtf8Test, AcceptsOnlyValidUtf8AtAnyOffset) {
    // The lengths run from less than one 16-byte block to more than four, so a sequence can lie
    // within a block, across the edge of two, or in a short remainder.
    for (const std::size_t length : {std::size_t{6}, std::size_t{40}, std::size_t{70}}) {
        // Comparing the sum avoids an unsigned subtraction that could wrap: the 9-byte row does
        // not fit length 6, so that length is simply passed over.
        for (std::size_t offset = 0; offset + GetParam().bytes.size() <= length; ++offset) {
            std::string text(length, 'a');
            text.replace(offset, GetParam().bytes.size(), GetParam().bytes);
            const std::string body = R"({"text":")" + text + R"("})";
            const auto request = read_program_request(body);
            if (GetParam().valid) {
                ASSERT_TRUE(request.has_value()) << "offset " << offset << " length " << length;
                EXPECT_EQ(request->text, text);
            } else {
                ASSERT_FALSE(request.has_value()) << "offset " << offset << " length " << length;
                // The fault is placed at the closing quote, the last byte but one, whatever the
                // offset: length 6 gives a body of 9 + 6 + 2 = 17 bytes and column 16.
                EXPECT_EQ(request.error().message,
                          "text: invalid unicode code point at line 1 column " +
                              std::to_string(body.size() - 1));
            }
        }
    }
}

// The valid rows lie mostly at the edges of the ranges UTF-8 allows. The invalid ones cover stray
// continuation bytes, overlong forms, encoded surrogates, values above U+10FFFF and sequences cut
// short, which the letter or quote after them must not complete.
constexpr Utf8Case UTF8_CASES[] = {
    {"\xc2\x80", true},
    {"\xdf\xbf", true},
    {"\xe0\xa0\x80", true},
    {"\xed\x9f\xbf", true},
    {"\xee\x80\x80", true},
    {"\xef\xbf\xbf", true},
    {"\xf0\x90\x80\x80", true},
    {"\xf4\x8f\xbf\xbf", true},
    {"\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80", true},
    {"\x80", false},
    {"\xbf", false},
    {"\xc0\x80", false},
    {"\xc1\xbf", false},
    {"\xc2", false},
    {"\xc2\xc2\x80", false},
    {"\xe0\x9f\xbf", false},
    {"\xe2\x82", false},
    {"\xed\xa0\x80", false},
    {"\xf0\x8f\xbf\xbf", false},
    {"\xf4\x90\x80\x80", false},
    {"\xf1\x80\x80", false},
    {"\xf5\x80\x80\x80", false},
    {"\xff", false},
    {"\xe2\x80\x94\x80", false},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TextUtf8Test, testing::ValuesIn(UTF8_CASES));

TEST(LongTextTest, CopiesATwoMebibyteTextWhole) {
    std::string text;
    // Each round adds 15 bytes, so the text ends at 2097090 bytes, and the 64 held back leave room
    // for the 11 bytes of JSON around it. Since 15 and 16 share no factor, the multi-byte
    // characters come to start at every place within a 16-byte block.
    while (text.size() < 2 * 1024 * 1024 - 64) {
        text.append("abc \xe0\xb8\x97\xe0\xb8\xa2 \xe2\x80\x94 ");
    }
    const auto request = read_program_request(R"({"text":")" + text + R"("})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, text);
}

}  // namespace
}  // namespace tapquill::web
