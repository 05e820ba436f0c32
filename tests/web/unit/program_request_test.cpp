#include "program_request.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tapquill::web {
namespace {

constexpr FaultClass syntax = FaultClass::syntax;
constexpr FaultClass shape = FaultClass::shape;

struct AcceptedCase {
    std::string_view body;
    std::string_view text;
};

class AcceptedBodyTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedBodyTest, YieldsTheDecodedText) {
    const auto request = read_program_request(GetParam().body);
    ASSERT_TRUE(request.has_value()) << "body: " << GetParam().body << "\n"
                                     << request.error().message;
    EXPECT_EQ(request->text, GetParam().text);
}

constexpr AcceptedCase accepted_cases[] = {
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

INSTANTIATE_TEST_SUITE_P(ProgramRequest, AcceptedBodyTest, testing::ValuesIn(accepted_cases));

struct FaultCase {
    std::string_view body;
    FaultClass fault_class;
    std::string_view message;
};

class RefusedBodyTest : public testing::TestWithParam<FaultCase> {};

TEST_P(RefusedBodyTest, ReportsTheFirstFaultWithItsPosition) {
    const auto request = read_program_request(GetParam().body);
    ASSERT_FALSE(request.has_value()) << "body: " << GetParam().body;
    EXPECT_EQ(request.error().message, GetParam().message) << "body: " << GetParam().body;
    EXPECT_EQ(request.error().fault_class, GetParam().fault_class) << "body: " << GetParam().body;
}

// Columns count bytes up to and including the fault's byte; an empty body is column 0.
constexpr FaultCase shape_cases[] = {
    {"{}", shape, "missing field `text` at line 1 column 2"},
    {" { } ", shape, "missing field `text` at line 1 column 4"},
    {R"({"Text":"a"})", shape, "missing field `text` at line 1 column 12"},
    {R"({"text":"a","text":"b"})", shape, "duplicate field `text` at line 1 column 18"},
    {R"({"text":"a","text")", shape, "duplicate field `text` at line 1 column 18"},
    {R"({"text":"a","te\u0078t":"b"})", shape, "duplicate field `text` at line 1 column 23"},
    {"[]", shape,
     "invalid length 0, expected struct ProgramRequest with 1 element at line 1 column 2"},
    {"[ ]", shape,
     "invalid length 0, expected struct ProgramRequest with 1 element at line 1 column 3"},
    // The value of `text` and the array's element must be strings.
    {R"({"text":null})", shape, "text: invalid type: null, expected a string at line 1 column 12"},
    {R"({"text":true})", shape,
     "text: invalid type: boolean `true`, expected a string at line 1 column 12"},
    {R"({"text":false})", shape,
     "text: invalid type: boolean `false`, expected a string at line 1 column 13"},
    {R"({"text":5})", shape,
     "text: invalid type: integer `5`, expected a string at line 1 column 9"},
    {R"({"text":5x})", shape,
     "text: invalid type: integer `5`, expected a string at line 1 column 9"},
    {R"({"text":-12})", shape,
     "text: invalid type: integer `-12`, expected a string at line 1 column 11"},
    {R"({"text":18446744073709551615})", shape,
     "text: invalid type: integer `18446744073709551615`, expected a string at line 1 column 28"},
    {R"({"text":-9223372036854775808})", shape,
     "text: invalid type: integer `-9223372036854775808`, expected a string at line 1 column 28"},
    {R"({"text":18446744073709551616})", shape,
     "text: invalid type: floating point `18446744073709551616`, expected a string at line 1 "
     "column 28"},
    {R"({"text":1.5})", shape,
     "text: invalid type: floating point `1.5`, expected a string at line 1 column 11"},
    {R"({"text":-0.1E-2})", shape,
     "text: invalid type: floating point `-0.001`, expected a string at line 1 column 15"},
    {R"({"text":2.50e1})", shape,
     "text: invalid type: floating point `25`, expected a string at line 1 column 14"},
    {R"({"text":1e300})", shape,
     "text: invalid type: floating point `1e+300`, expected a string at line 1 column 13"},
    {R"({"text":1e-400})", shape,
     "text: invalid type: floating point `0`, expected a string at line 1 column 14"},
    {R"({"text":[1,2]})", shape,
     "text: invalid type: sequence, expected a string at line 1 column 8"},
    {R"({"text": {"a":1}})", shape,
     "text: invalid type: map, expected a string at line 1 column 9"},
    {R"({"text":[1,})", shape,
     "text: invalid type: sequence, expected a string at line 1 column 8"},
    {"[5]", shape, "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
    {"[5", shape, "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
    {"[null]", shape, "[0]: invalid type: null, expected a string at line 1 column 5"},
    {R"([["a"]])", shape, "[0]: invalid type: sequence, expected a string at line 1 column 1"},
    {"{\n  \"text\": 5\n}", shape,
     "text: invalid type: integer `5`, expected a string at line 2 column 11"},
    // The body as a whole must be an object or an array.
    {R"("abc")", shape,
     "invalid type: string \"abc\", expected struct ProgramRequest at line 1 column 5"},
    {R"("q\"b\\s\n\u0001\u007f\u00e9")", shape,
     "invalid type: string \"q\\\"b\\\\s\\n\\u{1}\\u{7f}\xc3\xa9\", expected struct "
     "ProgramRequest at line 1 column 29"},
    // Format, line separator, private-use and unassigned characters are not printable either.
    {R"("\u00ad\u200b\u2028\ue000\u0378")", shape,
     "invalid type: string \"\\u{ad}\\u{200b}\\u{2028}\\u{e000}\\u{378}\", expected struct "
     "ProgramRequest at line 1 column 32"},
    {"null", shape, "invalid type: null, expected struct ProgramRequest at line 1 column 4"},
    {" true ", shape,
     "invalid type: boolean `true`, expected struct ProgramRequest at line 1 column 5"},
    {"false", shape,
     "invalid type: boolean `false`, expected struct ProgramRequest at line 1 column 5"},
    {"5", shape, "invalid type: integer `5`, expected struct ProgramRequest at line 1 column 1"},
    {"5x", shape, "invalid type: integer `5`, expected struct ProgramRequest at line 1 column 1"},
    {"-1.25", shape,
     "invalid type: floating point `-1.25`, expected struct ProgramRequest at line 1 column 5"},
};

constexpr FaultCase syntax_cases[] = {
    // Empty bodies and the top-level value.
    {"", syntax, "EOF while parsing a value at line 1 column 0"},
    {"   ", syntax, "EOF while parsing a value at line 1 column 3"},
    {"\n\n", syntax, "EOF while parsing a value at line 2 column 1"},
    {"x", syntax, "expected value at line 1 column 1"},
    {"}", syntax, "expected value at line 1 column 1"},
    {"\xef\xbb\xbf{\"text\":\"a\"}", syntax, "expected value at line 1 column 1"},
    {"nul", syntax, "expected ident at line 1 column 3"},
    {"nulx", syntax, "expected ident at line 1 column 4"},
    {"tRue", syntax, "expected ident at line 1 column 2"},
    {R"("abc)", syntax, "EOF while parsing a string at line 1 column 4"},
    {"\"\xff\"", syntax, "invalid unicode code point at line 1 column 3"},
    {"1e999", syntax, "number out of range at line 1 column 5"},
    {"-123456789e400 ", syntax, "number out of range at line 1 column 14"},
    {"-", syntax, "invalid number at line 1 column 1"},
    // After the complete value.
    {R"({"text":"a"} x)", syntax, "trailing characters at line 1 column 14"},
    {R"({"text":"a"}})", syntax, "trailing characters at line 1 column 13"},
    {"[\"a\"]\n\n  ,", syntax, "trailing characters at line 3 column 3"},
    // The object form's punctuation.
    {"{", syntax, "EOF while parsing an object at line 1 column 1"},
    {"{\n", syntax, "EOF while parsing an object at line 1 column 2"},
    {R"({"text")", syntax, "EOF while parsing an object at line 1 column 7"},
    {R"({"text":"a")", syntax, "EOF while parsing an object at line 1 column 11"},
    {R"({"text":"a",)", syntax, "EOF while parsing a value at line 1 column 12"},
    {R"({"text" "a"})", syntax, "expected `:` at line 1 column 9"},
    {R"({"text":"a" "b":1})", syntax, "expected `,` or `}` at line 1 column 13"},
    {R"({"text":"a"])", syntax, "expected `,` or `}` at line 1 column 12"},
    {R"({"text":"a",})", syntax, "trailing comma at line 1 column 13"},
    {"{\"text\":\"a\"\n,\n}", syntax, "trailing comma at line 3 column 1"},
    {"{,}", syntax, "key must be a string at line 1 column 2"},
    {R"({"text":"a",5:1})", syntax, "key must be a string at line 1 column 13"},
    {"{\"te\\qt\":\"a\"}", syntax, "invalid escape at line 1 column 6"},
    {"{\"\xc3\":\"a\"}", syntax, "invalid unicode code point at line 1 column 4"},
    // The value of `text`.
    {R"({"text":)", syntax, "text: EOF while parsing a value at line 1 column 8"},
    {R"({"text":})", syntax, "text: expected value at line 1 column 9"},
    {R"({"text":"abc)", syntax, "text: EOF while parsing a string at line 1 column 12"},
    {R"({"text":"a\qb"})", syntax, "text: invalid escape at line 1 column 12"},
    {R"({"text":"a\)", syntax, "text: EOF while parsing a string at line 1 column 11"},
    {R"({"text":"\u12G4"})", syntax, "text: invalid escape at line 1 column 14"},
    {R"({"text":"\u12)", syntax, "text: EOF while parsing a string at line 1 column 13"},
    {"{\"text\":\"a\x01z\"}", syntax,
     "text: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"text\":\"a\nz\"}", syntax,
     "text: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"{\"text\":\"\xff\"}", syntax, "text: invalid unicode code point at line 1 column 11"},
    {"{\"text\":\"\xed\xa0\x80\"}", syntax, "text: invalid unicode code point at line 1 column 13"},
    {"{\"text\":\"\xc3\\n\xa9\"}", syntax, "text: invalid unicode code point at line 1 column 14"},
    {"{\"text\":\"\xf4\x90\x80\x80\"}", syntax,
     "text: invalid unicode code point at line 1 column 14"},
    {"{\"text\":\"\xff\\q\"}", syntax, "text: invalid escape at line 1 column 12"},
    {"{\"text\":\"\xff", syntax, "text: EOF while parsing a string at line 1 column 10"},
    {R"({"text":"\udc00"})", syntax,
     "text: lone leading surrogate in hex escape at line 1 column 15"},
    {R"({"text":"\ud800\u0041"})", syntax,
     "text: lone leading surrogate in hex escape at line 1 column 21"},
    {R"({"text":"\ud800\ud800"})", syntax,
     "text: lone leading surrogate in hex escape at line 1 column 21"},
    {R"({"text":"\ud800x"})", syntax, "text: unexpected end of hex escape at line 1 column 16"},
    {R"({"text":"\ud800"})", syntax, "text: unexpected end of hex escape at line 1 column 16"},
    {R"({"text":"\ud800\n"})", syntax, "text: unexpected end of hex escape at line 1 column 17"},
    {R"({"text":"\ud800)", syntax, "text: EOF while parsing a string at line 1 column 15"},
    {R"({"text":tru})", syntax, "text: expected ident at line 1 column 12"},
    {R"({"text":nul)", syntax, "text: expected ident at line 1 column 11"},
    {R"({"text":-})", syntax, "text: invalid number at line 1 column 10"},
    {R"({"text":01})", syntax, "text: invalid number at line 1 column 10"},
    {R"({"text":1.})", syntax, "text: invalid number at line 1 column 11"},
    {R"({"text":1.e5})", syntax, "text: invalid number at line 1 column 11"},
    {R"({"text":1e+})", syntax, "text: invalid number at line 1 column 12"},
    {R"({"text":1e)", syntax, "text: invalid number at line 1 column 10"},
    {R"({"text":1e400})", syntax, "text: number out of range at line 1 column 13"},
    // Other members' values.
    {R"({"x":)", syntax, "x: EOF while parsing a value at line 1 column 5"},
    {R"({"x":})", syntax, "x: expected value at line 1 column 6"},
    {R"({"x":[})", syntax, "x: expected value at line 1 column 7"},
    {R"({"x":[1,,2]})", syntax, "x: expected value at line 1 column 9"},
    {R"({"x":[1 2]})", syntax, "x: expected `,` or `]` at line 1 column 9"},
    {R"({"x":[1}})", syntax, "x: expected `,` or `]` at line 1 column 8"},
    {R"({"x":{"a":1 "b":2}})", syntax, "x: expected `,` or `}` at line 1 column 13"},
    {R"({"x":{"a":1]})", syntax, "x: expected `,` or `}` at line 1 column 12"},
    {R"({"x":{"a" 1}})", syntax, "x: expected `:` at line 1 column 11"},
    {R"({"x":{1:2}})", syntax, "x: key must be a string at line 1 column 7"},
    {R"({"x":{"a":1,]})", syntax, "x: key must be a string at line 1 column 13"},
    {R"({"x":[1,]})", syntax, "x: trailing comma at line 1 column 9"},
    {R"({"x":{"a":1, }})", syntax, "x: trailing comma at line 1 column 14"},
    {R"({"x":[)", syntax, "x: EOF while parsing a list at line 1 column 6"},
    {R"({"x":[1)", syntax, "x: EOF while parsing a list at line 1 column 7"},
    {R"({"x":[1,)", syntax, "x: EOF while parsing a list at line 1 column 8"},
    {R"({"x":{)", syntax, "x: EOF while parsing an object at line 1 column 6"},
    {R"({"x":{"a")", syntax, "x: EOF while parsing an object at line 1 column 9"},
    {R"({"x":{"a":)", syntax, "x: EOF while parsing a value at line 1 column 10"},
    {R"({"x":{"a":1)", syntax, "x: EOF while parsing an object at line 1 column 11"},
    {R"({"x":{"a":1,)", syntax, "x: EOF while parsing a value at line 1 column 12"},
    {R"({"x":[1]],"text":"a"})", syntax, "expected `,` or `}` at line 1 column 9"},
    {R"({"x":"abc)", syntax, "x: EOF while parsing a string at line 1 column 9"},
    {R"({"x":"a\x"})", syntax, "x: invalid escape at line 1 column 9"},
    {R"({"x":"a\u12x4"})", syntax, "x: invalid escape at line 1 column 12"},
    {"{\"x\":\"a\x1f\"}", syntax,
     "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {R"({"x":fals})", syntax, "x: expected ident at line 1 column 10"},
    {R"({"x":-a})", syntax, "x: invalid number at line 1 column 7"},
    {R"({"x":[00]})", syntax, "x: invalid number at line 1 column 8"},
    {R"({"x":{"k\u00":1}})", syntax, "x: invalid escape at line 1 column 13"},
    // The array form's punctuation.
    {"[", syntax, "EOF while parsing a list at line 1 column 1"},
    {R"(["a")", syntax, "EOF while parsing a list at line 1 column 4"},
    {R"(["a",])", syntax, "trailing comma at line 1 column 6"},
    {R"(["a" , ])", syntax, "trailing comma at line 1 column 8"},
    {R"(["a","b"])", syntax, "trailing characters at line 1 column 6"},
    {R"(["a" x)", syntax, "trailing characters at line 1 column 6"},
    {R"(["a",)", syntax, "trailing characters at line 1 column 5"},
    {R"(["abc)", syntax, "[0]: EOF while parsing a string at line 1 column 5"},
    {"[}", syntax, "[0]: expected value at line 1 column 2"},
    {R"(["\ud800"])", syntax, "[0]: unexpected end of hex escape at line 1 column 9"},
};

INSTANTIATE_TEST_SUITE_P(Shape, RefusedBodyTest, testing::ValuesIn(shape_cases));
INSTANTIATE_TEST_SUITE_P(Syntax, RefusedBodyTest, testing::ValuesIn(syntax_cases));

// A body at the size limit made of one skipped member nested a million levels deep.
std::string deeply_nested_body(std::string_view open, std::string_view innermost,
                               std::string_view close, std::string_view text_member) {
    const std::string head = R"({"deep":)";
    const std::size_t room =
        2 * 1024 * 1024 - head.size() - innermost.size() - text_member.size() - 1;
    const std::size_t levels = room / (open.size() + close.size());
    std::string body = head;
    body.reserve(2 * 1024 * 1024);
    for (std::size_t i = 0; i < levels; ++i) {
        body.append(open);
    }
    body.append(innermost);
    for (std::size_t i = 0; i < levels; ++i) {
        body.append(close);
    }
    body.append(text_member);
    body.push_back('}');
    return body;
}

TEST(DeepBodyTest, SkipsAMillionNestedArraysWithoutRecursion) {
    const std::string body = deeply_nested_body("[", "", "]", R"(,"text":"deep")");
    EXPECT_LE(body.size(), std::size_t{2 * 1024 * 1024});
    const auto request = read_program_request(body);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, "deep");
}

TEST(DeepBodyTest, KeepsTrackOfMixedArraysAndObjectsAtAnyDepth) {
    const std::string body = deeply_nested_body(R"([{"k":)", "0", "}]", R"(,"text":"mixed")");
    const auto request = read_program_request(body);
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, "mixed");
}

TEST(DeepBodyTest, ReportsAMismatchedCloserDeepInside) {
    // 130 levels alternate arrays and objects, across more than two words of the stack;
    // the innermost array is closed with "}".
    std::string body = R"({"deep":)";
    for (int i = 0; i < 65; ++i) {
        body.append(R"([{"k":)");
    }
    body.append("[1}");
    const std::size_t column = body.size();
    const auto request = read_program_request(body);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message,
              "deep: expected `,` or `]` at line 1 column " + std::to_string(column));
    EXPECT_EQ(request.error().fault_class, syntax);
}

TEST(DeepBodyTest, ReportsAnUnclosedMillionLevelsAtTheLastByte) {
    const std::string body = R"({"deep":)" + std::string(2 * 1024 * 1024 - 8, '[');
    const auto request = read_program_request(body);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message,
              "deep: EOF while parsing a list at line 1 column " + std::to_string(body.size()));
}

// Each sequence at every offset of texts short and long, across 16-byte blocks.
struct Utf8Case {
    std::string_view bytes;
    bool valid;
};

class TextUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(TextUtf8Test, AcceptsOnlyValidUtf8AtAnyOffset) {
    for (const std::size_t length : {std::size_t{6}, std::size_t{40}, std::size_t{70}}) {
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
                EXPECT_EQ(request.error().message,
                          "text: invalid unicode code point at line 1 column " +
                              std::to_string(body.size() - 1));
            }
        }
    }
}

constexpr Utf8Case utf8_cases[] = {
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

INSTANTIATE_TEST_SUITE_P(Sequences, TextUtf8Test, testing::ValuesIn(utf8_cases));

TEST(LongTextTest, CopiesATwoMebibyteTextWhole) {
    std::string text;
    while (text.size() < 2 * 1024 * 1024 - 64) {
        text.append("abc \xe0\xb8\x97\xe0\xb8\xa2 \xe2\x80\x94 ");
    }
    const auto request = read_program_request(R"({"text":")" + text + R"("})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->text, text);
}

}  // namespace
}  // namespace tapquill::web
