/*
 * Runs byte strings through the lossy UTF-8 and UTF-16BE decoders and the UTF-8 validity check,
 * and compares the results with text written out by hand. The UTF-8 rows are shared by two
 * parameterised tests: one decodes each row alone, the other plants it inside longer ASCII text.
 * Rows carry no flag for validity; both tests derive it from the expected text, where a U+FFFD
 * means that the input was malformed.
 */
#include "ndef/utf.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace tapquill::ndef {
namespace {

using testing::hex;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// An input that itself spells a well-formed U+FFFD (EF BF BD) would not fit this table, because
// the tests would take it for a malformed one.
struct Utf8Case {
    std::string name;
    Bytes input;
    // May contain NUL bytes: the "nul_kept" row passes the length 2, as a plain literal would end
    // before its first character.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name as the parameter of
// a failing test, instead of a dump of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class DecodeUtf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

// One replacement stands for the longest start of a sequence that could still have become valid.
// E1 80 cut off by the next lead byte gives one U+FFFD, but ED A0 80 gives three, since A0 may not
// follow ED and each byte is then replaced alone.
TEST_P(DecodeUtf8Lossy, ReplacesEachMaximalSubpart) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    // The same bytes as a string_view, to check that the decoder's other argument type gives the
    // same text.
    const std::string_view as_text(reinterpret_cast<const char*>(c.input.data()), c.input.size());
    EXPECT_EQ(decode_utf8_lossy(as_text), c.expected);
    EXPECT_EQ(is_valid_utf8(as_text), c.expected.find(R) == std::string::npos);
}

// The check works a 16-byte block at a time on long texts: each case at every offset of a
// longer ASCII text, across block edges, must be judged as it is alone.
TEST_P(DecodeUtf8Lossy, IsJudgedTheSameAtEveryOffsetOfALongText) {
    const Utf8Case& c = GetParam();
    const std::string_view bytes(reinterpret_cast<const char*>(c.input.data()), c.input.size());
    const bool valid = c.expected.find(R) == std::string::npos;
    // Neither length is a multiple of 16: 40 is two blocks and 8 bytes over, 70 is four blocks and
    // 6 over, so that rows also fall into the remainder after the last full block.
    for (const std::size_t length : {std::size_t{40}, std::size_t{70}}) {
        // The last offset puts the row at the very end of the text: three bytes in a length of 40
        // go from offset 0 to 37. The empty row replaces nothing and leaves plain ASCII, which is
        // valid.
        for (std::size_t offset = 0; offset + bytes.size() <= length; ++offset) {
            std::string text(length, 'a');
            text.replace(offset, bytes.size(), bytes);
            EXPECT_EQ(is_valid_utf8(text), valid) << "offset " << offset << " length " << length;
        }
    }
}

// The first five rows are the Unicode standard's examples of substituting
// maximal subparts (truncated, non-shortest, surrogate and out-of-range forms).
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Lossy,
    ::testing::Values(Utf8Case{"mixed", hex("61 F1 80 80 E1 80 C2 62 80 63 80 BF 64"),
                               "a" + R + R + R + "b" + R + "c" + R + R + "d"},
                      Utf8Case{"non_shortest", hex("C0 AF E0 80 BF F0 81 82 41"),
                               R + R + R + R + R + R + R + R + "A"},
                      Utf8Case{"surrogates", hex("ED A0 80 ED BF BF ED AF 41"),
                               R + R + R + R + R + R + R + R + "A"},
                      Utf8Case{"out_of_range", hex("F4 91 92 93 FF 41 80 BF 42"),
                               R + R + R + R + R + "A" + R + R + "B"},
                      Utf8Case{"truncated", hex("E1 80 E2 F0 91 92 F1 BF 41"), R + R + R + R + "A"},
                      Utf8Case{"one_surrogate", hex("ED A0 80"), R + R + R},
                      Utf8Case{"cut_at_end", hex("41 F0 9F 98"), "A" + R},
                      Utf8Case{"above_10FFFF", hex("F4 90 80 80"), R + R + R + R},
                      Utf8Case{"empty", {}, ""},
                      Utf8Case{"valid_multibyte",
                               hex("C3 A9 E0 B9 84 E0 B8 97 F0 9F 98 80 F4 8F BF BF"),
                               "\xC3\xA9\xE0\xB9\x84\xE0\xB8\x97\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
                      Utf8Case{"nul_kept", hex("00 41"), std::string("\0A", 2)}));

struct Utf16Case {
    std::string name;
    Bytes input;
    std::string expected;
};

void PrintTo(const Utf16Case& c, std::ostream* os) {
    *os << c.name;
}

class DecodeUtf16BeLossy : public ::testing::TestWithParam<Utf16Case> {};

// D8 3D DE 00 combines to 10000 + (3D << 10) + 200 = U+1F600, four bytes in UTF-8. A high
// surrogate followed by another high is replaced alone, and the second may still pair with the low
// one after it. An odd last byte vanishes without a replacement, and a leading byte order mark is
// kept as a character.
TEST_P(DecodeUtf16BeLossy, PairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(decode_utf16be_lossy(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf16BeLossy,
    ::testing::Values(
        Utf16Case{"ascii", hex("00 48 00 69"), "Hi"},
        Utf16Case{"odd_byte_dropped", hex("00 48 00 69 00"), "Hi"},
        Utf16Case{"single_byte", hex("41"), ""}, Utf16Case{"empty", {}, ""},
        Utf16Case{"thai_bmp", hex("0E 44 0E 17 0E 22"), "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
        Utf16Case{"pair", hex("D8 3D DE 00"), "\xF0\x9F\x98\x80"},
        Utf16Case{"high_then_letter", hex("D8 00 00 41"), R + "A"},
        Utf16Case{"low_first", hex("DC 00 D8 00"), R + R},
        Utf16Case{"high_at_end", hex("00 41 D8 3D"), "A" + R},
        Utf16Case{"two_highs_then_low", hex("D8 3D D8 3D DE 00"), R + "\xF0\x9F\x98\x80"},
        Utf16Case{"bom_kept", hex("FE FF 00 41"),
                  "\xEF\xBB\xBF"
                  "A"},
        Utf16Case{"little_endian_read_big", hex("48 00"), "\xE4\xA0\x80"}));

}  // namespace
}  // namespace tapquill::ndef
