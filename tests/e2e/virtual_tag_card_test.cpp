#include "tag.h"

#include <gtest/gtest.h>

#include <random>

#include "hex_bytes.h"

namespace tapquill::virtual_tag {
namespace {

// The name must be a known profile, as the lookup result is dereferenced unchecked. The default
// UID follows the family: four bytes for classic1k, seven for Type 2.
Tag make_tag(std::string_view profile) {
    return Tag(*find_profile(profile), default_uid(find_profile(profile)->family));
}

TEST(VirtualTagAtr, Type2AtrIsTheStorageCardAtr) {
    EXPECT_EQ(make_tag("ntag213").atr(), hex_bytes("3B8F8001804F0CA0000003060300030000000068"));
}

TEST(VirtualTagAtr, ClassicAtrsCarryTheirNameAndAValidCheckByte) {
    for (const auto& [profile, name] : {std::pair{"classic1k", 0x01}, {"classic4k", 0x02}}) {
        const Bytes atr = make_tag(profile).atr();
        ASSERT_EQ(atr.size(), 20u) << profile;
        EXPECT_EQ(atr[13], 0x00) << profile;
        EXPECT_EQ(atr[14], name) << profile;
        // The XOR of T0 up to and including TCK is zero.
        std::uint8_t check = 0;
        for (std::size_t i = 1; i < atr.size(); ++i) {
            check ^= atr[i];
        }
        EXPECT_EQ(check, 0) << profile;
    }
    EXPECT_EQ(make_tag("iso14443-4").atr(), hex_bytes("3B8180018080"));
}

struct LayoutCase {
    std::string_view profile;
    std::size_t pages;
    // Page 3 as hex. Its third byte times 8 is the announced data size: 12 hex is 18, and 18 * 8 =
    // 144 bytes, exactly the 36 user pages of ntag213.
    std::string_view cc;
    std::size_t user_pages;  // pages 4 .. config page - 1
};

TEST(VirtualTagLayout, EveryType2ProfileHasItsChipLayout) {
    const LayoutCase cases[] = {
        {"ntag213", 45, "E1101200", 36},        {"ntag215", 135, "E1103E00", 126},
        {"ntag216", 231, "E1106D00", 222},      {"ultralight", 16, "E1100600", 12},
        {"ultralight-ev1", 41, "E1101000", 32}, {"unformatted", 45, "00000000", 36},
        {"read-only", 45, "E110120F", 36},
    };
    for (const LayoutCase& c : cases) {
        Tag tag = make_tag(c.profile);
        ASSERT_EQ(tag.memory().size(), c.pages * 4) << c.profile;
        EXPECT_EQ(to_hex(ByteView(tag.memory()).subspan(12, 4)), c.cc) << c.profile;
        // For ultralight this makes config_page 16, one past its last page 15, so user memory runs
        // to the end. For ntag213 it is 40, with five pages from there on.
        EXPECT_EQ(tag.profile().config_page - 4, c.user_pages) << c.profile;
        // The announced data area fits into the user memory.
        EXPECT_LE(tag.memory()[14] * 8u, c.user_pages * 4) << c.profile;
        const std::string page4 = to_hex(ByteView(tag.memory()).subspan(16, 4));
        // Profiles whose page 3 starts with E1 come formatted with an empty message; the
        // unformatted one has zeros in both pages.
        EXPECT_EQ(page4, c.cc[0] == 'E' ? "0300FE00" : "00000000") << c.profile;
    }
}

TEST(VirtualTagLayout, SevenByteUidSitsInPagesZeroToTwoWithBothBcc) {
    Tag tag = make_tag("ntag213");
    ASSERT_TRUE(tag.set_uid(hex_bytes("04A23B1C5D8000")));
    EXPECT_EQ(to_hex(ByteView(tag.memory()).subspan(0, 10)), "04A23B151C5D8000C148");
    EXPECT_EQ(tag.answer(hex_bytes("FFCA000000")), hex_bytes("04A23B1C5D80009000"));
    EXPECT_FALSE(tag.set_uid(hex_bytes("04A23B1C")));
}

TEST(VirtualTagCommands, AnswersLikeAContactlessReader) {
    Tag tag = make_tag("ntag213");
    ASSERT_TRUE(tag.poke(4, hex_bytes("0102030405060708090A0B0C0D0E0F10")));
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"FFB0000410", "0102030405060708090A0B0C0D0E0F109000"},
        {"FFB0000404", "010203049000"},
        {"FFB0000400", "0102030405060708090A0B0C0D0E0F109000"},
        {"FFB0000411", "6C10"},
        {"FFB0002D10", "6A82"},          // page 45 does not exist
        {"FFB0010010", "6A82"},          // nor does page 256
        {"FFD6000302", "6700"},          // wrong Lc
        {"FFD600000400000000", "6300"},  // serial number page
        {"FFD6002D0400000000", "6A82"},
        {"FFCA010000", "6A81"},
        {"FFCA000002", "6C07"},
        {"FF00000000", "6D00"},
        {"00B0000410", "6E00"},
        {"FFB0", "6700"},
    };
    for (const auto& [command, answer] : cases) {
        EXPECT_EQ(to_hex(tag.answer(hex_bytes(command))), answer) << command;
    }
}

TEST(VirtualTagCommands, ReadPastTheLastPageRollsOverToPageZero) {
    Tag tag = make_tag("ultralight");
    const Bytes answer = tag.answer(hex_bytes("FFB0000E10"));
    ASSERT_EQ(answer.size(), 18u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 8, tag.memory().begin() + 56));
    EXPECT_TRUE(std::equal(answer.begin() + 8, answer.begin() + 16, tag.memory().begin()));
}

TEST(VirtualTagCommands, WritesOnePageAndOnlySetsBitsOfTheOtpPage) {
    Tag tag = make_tag("ntag215");
    EXPECT_EQ(to_hex(tag.answer(hex_bytes("FFD6008104DEADBEEF"))), "9000");
    EXPECT_EQ(to_hex(ByteView(tag.memory()).subspan(0x81 * 4, 4)), "DEADBEEF");
    EXPECT_EQ(to_hex(tag.answer(hex_bytes("FFD6000304000000F0"))), "9000");
    EXPECT_EQ(to_hex(ByteView(tag.memory()).subspan(12, 4)), "E1103EF0");
}

TEST(VirtualTagCommands, LockedPagesRefuseWrites) {
    Tag locked = make_tag("read-only");
    const Bytes before = locked.memory();
    for (const std::size_t page : {3u, 4u, 15u, 16u, 39u}) {
        Bytes command = hex_bytes("FFD6000004AABBCCDD");
        command[3] = static_cast<std::uint8_t>(page);
        EXPECT_EQ(to_hex(locked.answer(command)), "6300") << page;
    }
    EXPECT_EQ(locked.memory(), before);

    Tag tag = make_tag("ntag213");
    EXPECT_EQ(to_hex(tag.answer(hex_bytes("FFD600020400001000"))), "9000");  // lock bit of page 4
    EXPECT_EQ(to_hex(tag.answer(hex_bytes("FFD6000404AABBCCDD"))), "6300");
    EXPECT_EQ(to_hex(tag.answer(hex_bytes("FFD6000504AABBCCDD"))), "9000");
}

TEST(VirtualTagCommands, NonType2CardsRefuseMemoryCommands) {
    Tag classic = make_tag("classic1k");
    EXPECT_EQ(to_hex(classic.answer(hex_bytes("FFCA000000"))), "A1B2C3D49000");
    EXPECT_EQ(to_hex(classic.answer(hex_bytes("FFB0000410"))), "6982");
    EXPECT_EQ(to_hex(classic.answer(hex_bytes("FFD6000404AABBCCDD"))), "6982");
    Tag iso = make_tag("iso14443-4");
    EXPECT_EQ(to_hex(iso.answer(hex_bytes("FFB0000010"))), "6A81");
}

TEST(VirtualTagCommands, AnyByteStringGetsAnAnswerWithAStatusWord) {
    // The fixed seed makes a failure repeatable. Lengths run from 0 to 11, so empty and truncated
    // commands are included.
    std::mt19937 random(7);
    for (const std::string_view profile : {"ntag216", "ultralight", "classic4k"}) {
        Tag tag = make_tag(profile);
        for (int i = 0; i < 20000; ++i) {
            Bytes command(random() % 12);
            for (auto& byte : command) {
                byte = static_cast<std::uint8_t>(random());
            }
            // A random first byte is FF only once in 256 times. Forcing it in about half the
            // commands gets them past the class check and into the real handlers.
            if (!command.empty() && random() % 2 == 0) {
                command[0] = 0xFF;
            }
            ASSERT_GE(tag.answer(command).size(), 2u);
        }
    }
}

}  // namespace
}  // namespace tapquill::virtual_tag
