/*
 * Checks the text lines that show tag memory: a line number, the bytes in hex and their
 * characters. The general form takes the bytes per line and the first number, and the short form
 * uses four bytes from 0.
 */
#include "reader/hex_dump.h"

#include <gtest/gtest.h>

namespace tapquill::reader {
namespace {

using Lines = std::vector<std::string>;

TEST(HexDump, OneLinePerPageWithNumberHexAndCharacters) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t per_line;
        std::size_t first;
        Lines lines;
    };
    Bytes seventeen(16, 0x00);
    seventeen.push_back(0x41);
    // The number is right-aligned to three places and grows beyond that. The hex column is padded
    // to 11 characters, the width of four bytes, whatever the line width is, so a single 41 is
    // followed by 9 blanks of padding and 2 of gap. Bytes 0x20 to 0x7E appear as characters and
    // others as dots.
    const std::vector<Case> cases = {
        {"empty", {}, 4, 0, {}},
        {"empty, any width", {}, 1, 7, {}},
        {"data page", {0x03, 0x0B, 0xD1, 0x01}, 4, 4, {"  4  03 0B D1 01  ...."}},
        {"text page", {0x54, 0x61, 0x67, 0x21}, 4, 12, {" 12  54 61 67 21  Tag!"}},
        {"printable limits",
         {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF},
         4,
         0,
         {"  0  00 1F 20 7E  .. ~", "  1  7F 80 FF     ..."}},
        {"short last line",
         seventeen,
         4,
         0,
         {"  0  00 00 00 00  ....", "  1  00 00 00 00  ....", "  2  00 00 00 00  ....",
          "  3  00 00 00 00  ....", "  4  41           A"}},
        {"wide number", {0x41, 0x42, 0x43, 0x44}, 4, 1000, {"1000  41 42 43 44  ABCD"}},
        {"eight per line",
         {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38},
         8,
         0,
         {"  0  30 31 32 33 34 35 36 37  01234567", "  1  38           8"}},
        {"one per line", {0x41, 0x42}, 1, 99, {" 99  41           A", "100  42           B"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_dump_pages(c.bytes, c.per_line, c.first), c.lines) << c.name;
    }
}

TEST(HexDump, DumpsFourBytesPerLineFromZero) {
    const Bytes header(16, 0xE1);
    const Lines lines = hex_dump(header);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "  3  E1 E1 E1 E1  ....");
    // A width of 0 gives no lines at all.
    EXPECT_TRUE(hex_dump_pages(header, 0, 0).empty());
}

}  // namespace
}  // namespace tapquill::reader
