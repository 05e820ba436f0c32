/*
 * Checks how typed input is sorted into a Url or a Text, how white space is recognised and
 * trimmed, and how a content is summarised for display. The classification rows run through one
 * parameterized test that compares whole Content values, so both the chosen alternative and the
 * stored string must match. The white-space predicate is compared with ICU over the full code
 * point range, and trimming is then tested on raw UTF-8 bytes, broken sequences included. The
 * summary test feeds classifier results onward, which ties the two steps together.
 */
#include "ndef/content.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace tapquill::ndef {
namespace {

struct ClassifyCase {
    std::string input;
    Content expected;
};

// googletest finds this overload by argument-dependent lookup. The quotes make leading and
// trailing blanks visible in a failure report, which matters because many rows differ only in
// white space.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
    *os << '\'' << c.input << '\'';
}

class ClassifyInput : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyInput, GivesTheExpectedContent) {
    const Content got = classify_input(GetParam().input);
    // A Url and a Text with the same string differ in index, so this reports a wrong kind
    // separately from a wrong string.
    EXPECT_EQ(got.index(), GetParam().expected.index());
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyInput,
    ::testing::Values(
        // "www." gets a scheme; the stored text keeps its case.
        ClassifyCase{"  www.shop.test  ", Url{"https://www.shop.test"}},
        ClassifyCase{"WWW.Shop.Test", Url{"https://WWW.Shop.Test"}},
        ClassifyCase{"www.", Url{"https://www."}}, ClassifyCase{"www", Text{"www"}},
        // An inner white-space character makes it text before any link rule.
        ClassifyCase{"www.shop.test/a b", Text{"www.shop.test/a b"}},
        ClassifyCase{"https://shop.test/a\tb", Text{"https://shop.test/a\tb"}},
        ClassifyCase{"shop.test", Text{"shop.test"}},
        // Schemes before "://".
        ClassifyCase{"HTTPS://SHOP.TEST", Url{"HTTPS://SHOP.TEST"}},
        ClassifyCase{"coap+tcp://x", Url{"coap+tcp://x"}},
        ClassifyCase{"z39.50r://x", Url{"z39.50r://x"}},
        ClassifyCase{"view-source://x", Url{"view-source://x"}},
        ClassifyCase{"1ab://x", Text{"1ab://x"}}, ClassifyCase{"a_b://x", Text{"a_b://x"}},
        ClassifyCase{"://x", Text{"://x"}}, ClassifyCase{"\xC3\xA9://x", Text{"\xC3\xA9://x"}},
        ClassifyCase{"a_b://x://y", Text{"a_b://x://y"}}, ClassifyCase{"a://", Url{"a://"}},
        // Fixed schemes, in any case.
        ClassifyCase{"Tel:123", Url{"Tel:123"}}, ClassifyCase{"SMSTO:123", Url{"SMSTO:123"}},
        ClassifyCase{"sips:x", Url{"sips:x"}},
        ClassifyCase{"MAILTO:a@b.test", Url{"MAILTO:a@b.test"}},
        ClassifyCase{"geo:1,2", Url{"geo:1,2"}}, ClassifyCase{"sms:1", Url{"sms:1"}},
        ClassifyCase{"urn:nfc:sn", Url{"urn:nfc:sn"}}, ClassifyCase{"sip:a", Url{"sip:a"}},
        ClassifyCase{"tel", Text{"tel"}}, ClassifyCase{"urn", Text{"urn"}},
        ClassifyCase{"news:x", Text{"news:x"}},
        // U+00A0 is white space, U+200B is not.
        ClassifyCase{"tel:123\xC2\xA0"
                     "456",
                     Text{"tel:123\xC2\xA0"
                          "456"}},
        ClassifyCase{"tel:123\xE2\x80\x8B"
                     "456",
                     Url{"tel:123\xE2\x80\x8B"
                         "456"}},
        // Line breaks: inside decide for text, at the ends they are trimmed.
        ClassifyCase{"Hi\nthere", Text{"Hi\nthere"}},
        ClassifyCase{"\r\nhttps://shop.test\n", Url{"https://shop.test"}},
        ClassifyCase{"\xE3\x80\x80tel:1\xE2\x80\xA8", Url{"tel:1"}}, ClassifyCase{"", Text{""}},
        ClassifyCase{" \t\xC2\x85 ", Text{""}},
        // Undecodable bytes are kept and never count as white space.
        ClassifyCase{"\xFFtel:1", Text{"\xFFtel:1"}},
        ClassifyCase{" https://x\xE2\x80 ", Url{"https://x\xE2\x80"}}));

TEST(IsWhiteSpace, AgreesWithTheUnicodeWhiteSpaceProperty) {
    // Surrogate values are visited too, since the predicate takes a bare char32_t. ASSERT stops at
    // the first disagreement instead of printing one failure for each code point.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            << std::hex << static_cast<std::uint32_t>(c);
    }
    // Zero width space and the byte order mark look blank but lack the White_Space property, so
    // they must survive trimming.
    EXPECT_FALSE(is_white_space(0x200B));
    EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(TrimWhiteSpace, RemovesMultiByteWhiteSpaceAtBothEnds) {
    // U+3000, U+00A0 and a space go from the front, U+2009 and U+205F from the back. The space
    // before the x is inside the content and stays.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80\xC2\xA0 \xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 x"
                               "\xE2\x80\x89\xE2\x81\x9F"),
              "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 x");
    // Trimming stops at the first character that is not white space, here the three bytes of
    // U+200B.
    EXPECT_EQ(trim_white_space(" \xE2\x80\x8B "), "\xE2\x80\x8B");
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space(""), "");
}

TEST(TrimWhiteSpace, KeepsUndecodableBytesAsContent) {
    // A cut-off U+00A0 and a lone continuation byte are not white space.
    EXPECT_EQ(trim_white_space(" \xC2"), "\xC2");
    // The stray byte ends the trim at the front, while the space at the other end is still
    // removed.
    EXPECT_EQ(trim_white_space("\x80 a "), "\x80 a");
    // The complete U+3000 and the space before it go. What is left is the first two bytes of
    // another U+3000, which do not decode and therefore count as content.
    EXPECT_EQ(trim_white_space("\xE3\x80 \xE3\x80\x80"), "\xE3\x80");
    // These bytes have the shape of an encoded surrogate, which is not valid UTF-8, so they are
    // kept whole.
    EXPECT_EQ(trim_white_space("\xED\xA0\x80"), "\xED\xA0\x80");
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheInput) {
    // The input is a named string because the returned view points into it and would dangle over a
    // temporary.
    const std::string input = "  abc ";
    const std::string_view trimmed = trim_white_space(input);
    // Two leading spaces are skipped, so the view starts at offset 2 and covers the 3 bytes of
    // "abc". Comparing addresses proves that nothing was copied.
    EXPECT_EQ(trimmed.data(), input.data() + 2);
    EXPECT_EQ(trimmed.size(), 3U);
}

TEST(RecordSummary, NamesTheKindAndCopiesTheEncodedText) {
    // The scheme added by the classifier shows up in the summary, so the value is the stored link
    // and not the typed text.
    EXPECT_EQ(record_summary(classify_input("www.shop.test")),
              (RecordView{"URL", "https://www.shop.test"}));
    EXPECT_EQ(record_summary(classify_input("")), (RecordView{"Text", ""}));
    EXPECT_EQ(record_summary(Text{"Hi there"}), (RecordView{"Text", "Hi there"}));
}

}  // namespace
}  // namespace tapquill::ndef
