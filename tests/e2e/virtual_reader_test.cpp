// The bench itself through the real stack: pcscd, vpcd and the virtual tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "client.h"
#include "environment.h"
#include "hex_bytes.h"
#include "pcsc_card.h"
#include "virtual_tag_control.h"

namespace tapquill::e2e {
namespace {

using test_support::control_from_environment;
using test_support::environment_value;
using virtual_tag::ControlClient;
using virtual_tag::hex_bytes;
using virtual_tag::to_hex;

class VirtualReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tag.set_profile("ntag213"));
        ASSERT_TRUE(tag.set_uid(hex_bytes("04517A2C3B4D80")));
        ASSERT_TRUE(tag.clear_faults());
        ASSERT_TRUE(tag.insert());
        ASSERT_TRUE(tag.clear_log());
        ASSERT_TRUE(pcsc.established());
    }

    ControlClient tag = control_from_environment();
    PcscCard pcsc;
    std::string reader = environment_value("VIRTUAL_READER_NAME");
};

TEST_F(VirtualReader, CommandsReachTheTagAndTheLogKeepsTheirOrder) {
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.atr(), hex_bytes("3B8F8001804F0CA0000003060300030000000068"));
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFCA000000")), hex_bytes("04517A2C3B4D809000"));
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFD6000404DEADBEEF")), hex_bytes("9000"));
    const auto page0 = pcsc.transmit(hex_bytes("FFB0000010"));
    ASSERT_TRUE(page0);
    const auto image = tag.dump();
    ASSERT_TRUE(image);
    EXPECT_EQ(Apdu(page0->begin(), page0->end() - 2), Apdu(image->begin(), image->begin() + 16));
    EXPECT_EQ(to_hex(Apdu(image->begin() + 16, image->begin() + 20)), "DEADBEEF");
    EXPECT_EQ(tag.commands().value(),
              (std::vector<std::string>{"FF CA 00 00 00", "FF D6 00 04 04 DE AD BE EF",
                                        "FF B0 00 00 10"}));
}

TEST_F(VirtualReader, TakingTheLogGivesItsRawLinesAndEmptiesIt) {
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFCA000000")), hex_bytes("04517A2C3B4D809000"));
    const auto taken = tag.take_log();
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_NE(std::find(taken->begin(), taken->end(), "apdu FFCA000000 04517A2C3B4D809000"),
              taken->end());
    EXPECT_TRUE(tag.log().value().empty());
}

TEST_F(VirtualReader, ARefusedLineAmongRequestsSentTogetherLeavesTheRepliesInStep) {
    constexpr std::string_view LINES[] = {"no-such-command", "profile ntag215", "status"};
    const auto replies = tag.request_together(LINES);
    ASSERT_FALSE(replies);
    EXPECT_NE(replies.error().find("unknown command 'no-such-command'"), std::string::npos)
        << replies.error();
    // The replies to the lines after the refused one were read, not left for the next request.
    const auto dump = tag.dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_EQ(dump->size(), 540u) << "NTAG215: 135 pages of 4 bytes";
}

TEST_F(VirtualReader, RemoveAndInsertAreSeenByPcscWhenTheyReturn) {
    ASSERT_TRUE(tag.remove());
    EXPECT_EQ(pcsc.connect(reader), static_cast<LONG>(SCARD_E_NO_SMARTCARD));
    ASSERT_TRUE(tag.set_uid(hex_bytes("04112233445566")));
    ASSERT_TRUE(tag.insert());
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFCA000000")), hex_bytes("041122334455669000"));
}

TEST_F(VirtualReader, RemovalFaultBreaksTheExchangeAndTheTagComesBack) {
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    ASSERT_TRUE(tag.fault_remove(2));
    EXPECT_TRUE(pcsc.transmit(hex_bytes("FFCA000000")));
    // vpcd turns the lost card into an empty answer, then into failures.
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFB0000410")), Apdu{});
    LONG result = 0;
    EXPECT_FALSE(pcsc.transmit(hex_bytes("FFB0000410"), &result));
    EXPECT_EQ(result, static_cast<LONG>(SCARD_E_NOT_TRANSACTED));
    pcsc.disconnect();
    const auto log = tag.log().value();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].command, "FF B0 00 04 10");
    EXPECT_EQ(log[1].response, "-");
    // Straight back: pcscd must still see the new card.
    ASSERT_TRUE(tag.insert());
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFCA000000")), hex_bytes("04517A2C3B4D809000"));
}

TEST_F(VirtualReader, StatusWordAndShortReadFaultsPassThroughPcsc) {
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    ASSERT_TRUE(tag.fault_status_word(1, 0x6A82));
    ASSERT_TRUE(tag.fault_short_read(2, 4));
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFB0000410")), hex_bytes("6A82"));
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFB0000410")), hex_bytes("0300FE009000"));
}

TEST_F(VirtualReader, NewAtrMeansANewCardForPcsc) {
    ASSERT_TRUE(tag.set_profile("classic1k"));
    ASSERT_EQ(pcsc.connect(reader), SCARD_S_SUCCESS);
    const Apdu atr = pcsc.atr();
    ASSERT_EQ(atr.size(), 20u);
    EXPECT_EQ(atr[14], 0x01);
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFB0000410")), hex_bytes("6982"));
}

TEST(VirtualReaderPair, SecondReaderHasItsOwnTag) {
    if (environment_value("VIRTUAL_TAG_CONTROL_1").empty()) {
        GTEST_SKIP() << "run with --second-reader";
    }
    ControlClient first = control_from_environment();
    ControlClient second = control_from_environment("VIRTUAL_TAG_CONTROL_1");
    ASSERT_TRUE(first.remove());
    ASSERT_TRUE(second.set_profile("ultralight"));
    ASSERT_TRUE(second.set_uid(hex_bytes("04010203040506")));
    ASSERT_TRUE(second.insert());
    PcscCard pcsc;
    EXPECT_EQ(pcsc.connect(environment_value("VIRTUAL_READER_NAME")),
              static_cast<LONG>(SCARD_E_NO_SMARTCARD));
    ASSERT_EQ(pcsc.connect(environment_value("VIRTUAL_READER_NAME_1")), SCARD_S_SUCCESS);
    EXPECT_EQ(pcsc.transmit(hex_bytes("FFCA000000")), hex_bytes("040102030405069000"));
    ASSERT_TRUE(second.remove());
}

}  // namespace
}  // namespace tapquill::e2e
