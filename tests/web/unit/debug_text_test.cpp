#include "debug_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tapquill::web {
namespace {

struct EscapeCase {
    std::string_view text;
    std::string_view quoted;
};

class DebugQuoting : public testing::TestWithParam<EscapeCase> {};

TEST_P(DebugQuoting, EscapesLikeADebugRendering) {
    EXPECT_EQ(debug_quoted(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DebugQuoting,
    testing::Values(
        EscapeCase{"", R"("")"}, EscapeCase{"boom", R"("boom")"},
        EscapeCase{R"(say "hi")", R"("say \"hi\"")"}, EscapeCase{R"(C:\tags)", R"("C:\\tags")"},
        EscapeCase{"a\nb\rc\td", R"("a\nb\rc\td")"},
        EscapeCase{std::string_view{"nul\0!", 5}, R"("nul\0!")"},
        // A single quote stays as it is in a text.
        EscapeCase{"it's", R"("it's")"},
        // Other control characters by code, lowercase, without leading zeros.
        EscapeCase{"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        EscapeCase{"\u0085 \u200b \u2028 \ue000 \U000e0001",
                   R"("\u{85} \u{200b} \u{2028} \u{e000} \u{e0001}")"},
        // Printable characters beyond ASCII are kept.
        EscapeCase{"caf\u00e9 \u2014 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",
                   "\"caf\u00e9 \u2014 \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\""},
        EscapeCase{"\U0001F600", "\"\U0001F600\""},
        // Invalid UTF-8 becomes the replacement character, so the text stays valid UTF-8.
        EscapeCase{"a\xff"
                   "b\xe2\x82",
                   "\"a\uFFFDb\uFFFD\""}));

}  // namespace
}  // namespace tapquill::web
