/*
 * Checks single exchanges, page writes and memory reads against a simulated PC/SC service,
 * comparing both the returned value and the commands that reached the tag. A test connects to a
 * simulated card, schedules answers or failures by transmit call number, then calls the function
 * under test. Those numbers count from 1 and include exchanges made earlier in the same test, so
 * adding one shifts the later ones. Failures come back as message strings in std::expected and are
 * compared word for word.
 */
#include "reader/commands.h"

#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace tapquill::reader {
namespace {

using fake_pcsc::Fn;

class CommandsTest : public ReaderTest {
  protected:
    // A connected tag; dropped by the test before TearDown checks the releases.
    Connection connect_to(fake_pcsc::Card card) {
        reader_ = fake_pcsc::add_reader("Desk PICC 0", std::move(card));
        auto connection = connect();
        EXPECT_TRUE(connection && connection->card_handle);
        return std::move(*connection);
    }
    std::size_t reader_ = 0;
};

// The last two bytes of an answer are the status word, and what precedes them is data. 90 01 and
// the swapped 00 90 are both rejected, and data before an error status is dropped, as 01 6A 82
// shows. The 264 bytes of 0x90 still fit the receive buffer, so they fail by their status 9090,
// not by their length.
TEST_F(CommandsTest, TransmitChecksLengthAndStatusWord) {
    struct Case {
        Bytes answer;
        std::expected<Bytes, std::string> result;
    };
    const std::vector<Case> cases = {
        {{0x90, 0x00}, Bytes{}},
        {{0x04, 0x11, 0x22, 0x33, 0x90, 0x00}, Bytes{0x04, 0x11, 0x22, 0x33}},
        {{0x90}, std::unexpected("Reader returned a short response.")},
        {{}, std::unexpected("Reader returned a short response.")},
        {{0x01, 0x6A, 0x82}, std::unexpected("Tag rejected the command (status 6A82).")},
        {{0x63, 0x00}, std::unexpected("Tag rejected the command (status 6300).")},
        {{0x90, 0x01}, std::unexpected("Tag rejected the command (status 9001).")},
        {{0x00, 0x90}, std::unexpected("Tag rejected the command (status 0090).")},
        {Bytes(264, 0x90), std::unexpected("Tag rejected the command (status 9090).")},
    };
    Connection connection = connect_to(fake_pcsc::ntag213());
    unsigned call = 0;
    for (const auto& c : cases) {
        fake_pcsc::answer(++call, c.answer);
        EXPECT_EQ(transmit(*connection.card_handle, GET_UID), c.result) << call;
    }
}

TEST_F(CommandsTest, TransmitWordsAFailedExchange) {
    Connection connection = connect_to(fake_pcsc::ntag213());
    fake_pcsc::fail(Fn::transmit, 1, SCARD_W_REMOVED_CARD);
    fake_pcsc::fail(Fn::transmit, 2, 0x42);
    EXPECT_EQ(transmit(*connection.card_handle, GET_UID),
              std::unexpected("Tag communication failed (The smart card has been removed, so "
                              "further communication is not possible). Keep the tag still on the "
                              "reader."));
    EXPECT_EQ(transmit(*connection.card_handle, GET_UID),
              std::unexpected("Tag communication failed (An internal error has been detected, "
                              "but the source is unknown). Keep the tag still on the reader."));
}

TEST_F(CommandsTest, AnAnswerLongerThanTheBufferIsAFailureNotAnOverrun) {
    Connection connection = connect_to(fake_pcsc::ntag213());
    // One byte more than the 264 accepted above, so the exchange itself fails and no status word
    // is judged.
    fake_pcsc::answer(1, Bytes(265, 0x00));
    EXPECT_EQ(transmit(*connection.card_handle, GET_UID),
              std::unexpected("Tag communication failed (The data buffer to receive returned "
                              "data is too small for the returned data). Keep the tag still on "
                              "the reader."));
}

TEST_F(CommandsTest, SendsTheControlBlockOfTheActiveProtocol) {
    for (DWORD protocol :
         {DWORD{SCARD_PROTOCOL_T0}, DWORD{SCARD_PROTOCOL_T1}, DWORD{SCARD_PROTOCOL_RAW}}) {
        fake_pcsc::reset();
        fake_pcsc::Card card = fake_pcsc::ntag213();
        card.protocol = protocol;
        {
            // The inner scope drops the connection before the next round calls reset().
            Connection connection = connect_to(card);
            EXPECT_EQ(transmit(*connection.card_handle, GET_UID), fake_pcsc::DEFAULT_UID);
        }
        const auto calls = fake_pcsc::calls();
        const auto sent = std::find_if(calls.begin(), calls.end(),
                                       [](const auto& c) { return c.fn == Fn::transmit; });
        ASSERT_NE(sent, calls.end());
        EXPECT_EQ(sent->pci_protocol, protocol);
        EXPECT_FALSE(sent->recv_pci_given);
    }
}

TEST_F(CommandsTest, WritePageSendsOneUpdateBinaryWithinTheByteRange) {
    Connection connection = connect_to(fake_pcsc::type2_tag(0xFF));
    const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_TRUE(write_page(*connection.card_handle, 255, data).has_value());
    // Page 256 does not fit the one-byte page number and is refused before anything is sent, so
    // the list below holds page 255 alone and the next transmit is call 2.
    EXPECT_EQ(write_page(*connection.card_handle, 256, data),
              std::unexpected("Page number out of range."));
    EXPECT_EQ(fake_pcsc::commands(), (std::vector<Bytes>{update_cmd(0xFF, data)}));
    fake_pcsc::fail(Fn::transmit, 2, SCARD_W_REMOVED_CARD);
    EXPECT_FALSE(write_page(*connection.card_handle, 5, data).has_value());
}

// A read returns 16 bytes, so n bytes take n / 16 commands rounded up: 17 needs 2, and 992 needs
// 62, the last from page 4 + 4 * 61 = 248. Beyond 992 a 63rd read goes out from page 252, and the
// result is still the error, with no data returned.
TEST_F(CommandsTest, ReadMemorySendsOneCommandPerFourPagesUpToPage252) {
    struct Case {
        std::size_t n;
        std::size_t commands;
        bool too_large;
    };
    const Case cases[] = {{0, 0, false},    {16, 1, false},  {17, 2, false},
                          {992, 62, false}, {993, 63, true}, {1008, 63, true}};
    for (const auto& c : cases) {
        fake_pcsc::reset();
        Connection connection = connect_to(fake_pcsc::type2_tag(0xFF));
        const Bytes mem = fake_pcsc::memory(reader_);
        auto result = read_memory(*connection.card_handle, c.n);
        const auto sent = fake_pcsc::commands();
        ASSERT_EQ(sent.size(), c.commands) << c.n;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i], read_cmd(static_cast<std::uint8_t>(4 + 4 * i)));
        }
        if (c.too_large) {
            EXPECT_EQ(result, std::unexpected("Tag memory too large.")) << c.n;
        } else {
            EXPECT_EQ(result, Bytes(mem.begin() + 16, mem.begin() + 16 + c.n)) << c.n;
        }
    }
}

TEST_F(CommandsTest, ReadMemoryAppendsShortAnswersAndDropsEverythingOnAFailure) {
    fake_pcsc::Card card = fake_pcsc::ntag213();
    // Answers a read with 8 bytes instead of 16, each holding the requested page number, so the
    // result shows which read a byte came from.
    card.responder = [](ByteView command) -> std::optional<Bytes> {
        if (command.size() == 5 && command[1] == 0xB0) {
            return with_ok(Bytes(8, command[3]));
        }
        return std::nullopt;
    };
    Connection connection = connect_to(card);
    // The start page advances by four even after a short answer, so the second read asks for page
    // 8, not 6. Its 8 bytes are cut to 4 to give 12.
    EXPECT_EQ(read_memory(*connection.card_handle, 12),
              (Bytes{4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8}));
    EXPECT_EQ(fake_pcsc::commands(), (std::vector<Bytes>{read_cmd(4), read_cmd(8)}));

    // Calls 1 and 2 belong to the read above and call 3 succeeds, so failing call 4 shows that
    // bytes already collected are discarded.
    fake_pcsc::answer(4, {0x6A, 0x82});
    EXPECT_EQ(read_memory(*connection.card_handle, 32),
              std::unexpected("Tag rejected the command (status 6A82)."));
}

TEST(UidText, UppercaseHexJoinedByColons) {
    EXPECT_EQ(uid_text(Bytes{0x04, 0xA2, 0x3B, 0x1C, 0x5D, 0x80, 0x00}), "04:A2:3B:1C:5D:80:00");
    EXPECT_EQ(uid_text(Bytes{0x0A}), "0A");
    EXPECT_EQ(uid_text(Bytes{}), "");
    EXPECT_EQ(uid_text(Bytes{0xFF, 0xEF}), "FF:EF");
}

}  // namespace
}  // namespace tapquill::reader
