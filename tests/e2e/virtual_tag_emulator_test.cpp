#include "emulator.h"

#include <gtest/gtest.h>

#include "hex_bytes.h"

namespace tapquill::virtual_tag {
namespace {

class EmulatorTest : public ::testing::Test {
  protected:
    std::string run(std::string_view line) {
        const ControlResult result = emulator.execute(line, inserted);
        return result.lines.empty() ? std::string() : result.lines.back();
    }
    std::string answer(std::string_view command) {
        const Exchange exchange = emulator.on_command(hex_bytes(command));
        return exchange.remove ? "removed" : to_hex(exchange.response);
    }

    Emulator emulator{Tag(*find_profile("ntag213"), default_uid(Family::type2))};
    bool inserted = true;
};

TEST_F(EmulatorTest, FaultsHitTheNthCommandFromArmingOnce) {
    // Sent before arming, so the test would fail if the count included earlier commands.
    answer("FFCA000000");
    ASSERT_EQ(run("fault sw 2 6A82"), "ok");
    EXPECT_EQ(answer("FFCA000000"), "04517A2C3B4D809000");
    EXPECT_EQ(answer("FFCA000000"), "6A82");
    EXPECT_EQ(answer("FFCA000000"), "04517A2C3B4D809000");

    // Without a length one byte is left. This fault cuts the whole answer, status word included,
    // whereas "fault read" below shortens only the data and keeps 9000.
    ASSERT_EQ(run("fault short 1"), "ok");
    EXPECT_EQ(answer("FFCA000000"), "04");
    ASSERT_EQ(run("fault short 1 0"), "ok");
    EXPECT_EQ(answer("FFCA000000"), "");
    ASSERT_EQ(run("fault read 1 5"), "ok");
    EXPECT_EQ(answer("FFB0000010"), "04517AA72C9000");
    ASSERT_EQ(run("fault remove 1"), "ok");
    EXPECT_EQ(answer("FFB0000010"), "removed");
    EXPECT_EQ(emulator.armed_faults(), 0u);
}

TEST_F(EmulatorTest, RemoveBeforeWriteSparesEarlierPagesAndLeavesTheRestUnwritten) {
    // Here the number is a page, not a command count: two writes pass before page 6 triggers the
    // removal.
    ASSERT_EQ(run("fault remove-write 6"), "ok");
    EXPECT_EQ(answer("FFD6000404AAAAAAAA"), "9000");
    EXPECT_EQ(answer("FFD6000504BBBBBBBB"), "9000");
    EXPECT_EQ(answer("FFD6000604CCCCCCCC"), "removed");
    EXPECT_EQ(to_hex(ByteView(emulator.tag().memory()).subspan(16, 12)),
              "AAAAAAAABBBBBBBB00000000");
}

TEST_F(EmulatorTest, LogHoldsEveryCommandWithItsAnswer) {
    answer("FFCA000000");
    ASSERT_EQ(run("fault remove 1"), "ok");
    answer("FFB0000410");
    const ControlResult log = emulator.execute("log", inserted);
    // Two commands, the removal event and the closing line make four; after clear-log only the
    // closing line is left.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], "* apdu FFCA000000 04517A2C3B4D809000");
    EXPECT_EQ(log.lines[1], "* apdu FFB0000410 -");
    EXPECT_EQ(log.lines[2], "* event removed-by-fault");
    EXPECT_EQ(run("clear-log"), "ok");
    EXPECT_EQ(emulator.execute("log", inserted).lines.size(), 1u);
}

TEST_F(EmulatorTest, DumpLoadPokeAndUidRoundTrip) {
    // Drops the leading "ok ". Each of the 45 pages gives 4 bytes, or 8 hex digits.
    const std::string image = run("dump").substr(3);
    ASSERT_EQ(image.size(), 45u * 8);
    EXPECT_EQ(run("poke 4 0310D1010C5504"), "error poke takes whole pages of 4 bytes");
    // 0x2C is 44, the last page, and 45 is the first one refused. Page numbers may be hex or
    // decimal.
    EXPECT_EQ(run("poke 0x2C 01020304"), "ok");
    EXPECT_EQ(run("poke 45 01020304"), "error pages past the end of the memory");
    EXPECT_EQ(run("uid 04:11:22:33:44:55:66"), "ok");
    EXPECT_EQ(answer("FFCA000000"), "041122334455669000");
    EXPECT_EQ(run("load " + image), "ok");
    EXPECT_EQ(run("dump"), "ok " + image);
    EXPECT_EQ(run("load 0011"), "error the image must have 180 bytes, not 2");
}

TEST_F(EmulatorTest, ProfileChangeSwapsTheCardOnlyWhenTheAtrChanges) {
    // Type 2 profiles share one ATR, so the memory can grow without a swap. The later change back
    // from classic1k alters the ATR, but with no card inserted there is nothing to swap.
    EXPECT_EQ(emulator.execute("profile ntag216", inserted).action, Action::none);
    EXPECT_EQ(emulator.tag().memory().size(), 231u * 4);
    EXPECT_EQ(emulator.execute("profile classic1k", inserted).action, Action::swap);
    inserted = false;
    EXPECT_EQ(emulator.execute("profile ntag213", inserted).action, Action::none);
    EXPECT_EQ(run("profile ntag999"), "error usage: profile NAME (see help for the names)");
}

TEST_F(EmulatorTest, MalformedRequestsGetAnErrorLine) {
    for (const std::string_view line :
         {"", "   ", "frobnicate", "fault", "fault sw 0 6A82", "fault sw 1 6A", "fault read 1",
          "fault remove x", "uid zz", "poke", "insert now"}) {
        EXPECT_TRUE(run(line).starts_with("error ")) << "'" << line << "'";
    }
    // None of the rejected lines left a trace: no fault is armed and the UID and profile are
    // unchanged.
    EXPECT_EQ(run("status"),
              "ok inserted=1 profile=ntag213 family=type2 uid=04517A2C3B4D80 commands=0 faults=0");
}

}  // namespace
}  // namespace tapquill::virtual_tag
