/*
 * Checks the table of PC/SC error texts and the normalising step that folds unlisted codes into
 * one. The first test sweeps a range of codes and counts those with an entry of their own; the
 * second compares chosen texts, mostly at the edges of the known ranges.
 */
#include "reader/scard_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tapquill::reader {
namespace {

TEST(ScardErrorText, HasSixtyThreeTextsWithoutFullStops) {
    int texts = 0;
    for (std::uint32_t code = 0x80100000; code <= 0x80100080; ++code) {
        // A code that normalises to something else has no text of its own and is not counted.
        if (normalise_code(code) != code) {
            continue;
        }
        ++texts;
        const std::string_view text = scard_error_text(code);
        EXPECT_FALSE(text.empty()) << std::hex << code;
        EXPECT_NE(text.back(), '.') << std::hex << code;
    }
    // The codes ending in 01 to 31 (hexadecimal) are 49, those in 65 to 72 are 14, together 63.
    EXPECT_EQ(texts, 63);
}

TEST(ScardErrorText, NormalisesCodesOutsideTheRanges) {
    const std::string_view unknown =
        "An internal error has been detected, but the source is unknown";
    struct Case {
        std::uint32_t code;
        std::string_view text;
    };
    // Both sides of each range edge are covered, such as 31 and 32, or 72 and 73. 0x8010002E +
    // 0x100 has a known last byte but differs above it, so comparing the last byte alone would
    // give a wrong text.
    const Case cases[] = {
        {0x80100001, "An internal consistency check failed"},
        {0x8010000B, "The smart card cannot be accessed because of other connections outstanding"},
        {0x80100031, "The smart card resource manager is too busy to complete this operation"},
        {0x80100065,
         "The reader cannot communicate with the card, due to ATR string configuration conflicts"},
        {0x8010006E, "The user pressed \"Cancel\" on a Smart Card Selection Dialog"},
        {0x80100072, "The new cache item exceeds the maximum per-item size defined for the cache"},
        // The codes that pcsc-lite names otherwise than winscard, or not at all.
        {0x80100018, "The operation has been aborted to allow the server application to exit"},
        {0x8010001F, "An unexpected card error has occurred"},
        {0x80100022, "This smart card does not support the requested feature"},
        {0x80100070, "The requested item could not be found in the cache"},
        {0x80100071, "The requested cache item is too old and was deleted from the cache"},
        {0x80100014, unknown},
        {0x00000000, unknown},
        {0x80100000, unknown},
        {0x80100032, unknown},
        {0x80100064, unknown},
        {0x80100073, unknown},
        {0x8010002E + 0x100, unknown},
        {0xFFFFFFFF, unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scard_error_text(c.code), c.text) << std::hex << c.code;
    }
    // Codes without an entry all turn into 0x80100014, whose text is the unknown one; a listed
    // code comes back unchanged.
    EXPECT_EQ(normalise_code(0x80100073), 0x80100014u);
    EXPECT_EQ(normalise_code(0x80100069), 0x80100069u);
}

}  // namespace
}  // namespace tapquill::reader
