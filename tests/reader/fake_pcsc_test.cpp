/*
 * Tests the simulated PC/SC service itself by calling the SCard functions directly, as the reader
 * code does through its own wrappers. The tests cover the reader list, the memory of a simulated
 * Type 2 tag, the record of unbalanced releases, and failures injected by call number. Simulated
 * state is shared by all calls, so it is reset before each test, and resource_faults() has to be
 * read after the releases it is meant to judge.
 */
#include "fake_pcsc.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tapquill {
namespace {

using fake_pcsc::Fn;

class FakePcscTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_pcsc::reset(); }

    SCARDCONTEXT establish() {
        SCARDCONTEXT context = 0;
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context),
                  SCARD_S_SUCCESS);
        return context;
    }
    SCARDHANDLE connect_to(SCARDCONTEXT context, const char* name) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        // The 3 is SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, so either protocol may be chosen.
        EXPECT_EQ(SCardConnect(context, name, SCARD_SHARE_SHARED, 3, &card, &protocol),
                  SCARD_S_SUCCESS);
        return card;
    }
    Bytes exchange(SCARDHANDLE card, Bytes command) {
        BYTE buffer[300] = {};
        // Goes in as the buffer size and comes back as the number of bytes received, with the two
        // status bytes included.
        DWORD length = sizeof buffer;
        EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, command.data(),
                                static_cast<DWORD>(command.size()), nullptr, buffer, &length),
                  SCARD_S_SUCCESS);
        return Bytes(buffer, buffer + length);
    }
};

TEST_F(FakePcscTest, ListsRawNamesAsAMultiString) {
    fake_pcsc::add_reader("A\xFF");
    fake_pcsc::add_reader("B");
    const SCARDCONTEXT context = establish();
    DWORD length = 0;
    ASSERT_EQ(SCardListReaders(context, nullptr, nullptr, &length), SCARD_S_SUCCESS);
    // Each name takes a closing NUL and the list one more: 3 bytes for "A\xFF", 2 for "B" and 1 at
    // the end.
    EXPECT_EQ(length, 6u);
    char small[5];
    DWORD small_length = sizeof small;
    EXPECT_EQ(SCardListReaders(context, nullptr, small, &small_length),
              SCARD_E_INSUFFICIENT_BUFFER);
    char names[6];
    ASSERT_EQ(SCardListReaders(context, nullptr, names, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(names, 6), std::string("A\xFF\0B\0\0", 6));
    fake_pcsc::reset();
    const SCARDCONTEXT other = establish();
    EXPECT_EQ(SCardListReaders(other, nullptr, nullptr, &length), SCARD_E_NO_READERS_AVAILABLE);
    SCardReleaseContext(other);
}

TEST_F(FakePcscTest, EmulatesAType2TagAndKeepsItsWrites) {
    // A size byte of 0 leaves the tag with its four header pages, 16 bytes, so page 4 is the first
    // that does not exist.
    const auto r = fake_pcsc::add_reader("R", fake_pcsc::type2_tag(0x00));
    const SCARDCONTEXT context = establish();
    const SCARDHANDLE card = connect_to(context, "R");
    EXPECT_EQ(exchange(card, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{0x04, 0xA2, 0x3B, 0x1C, 0x5D, 0x80, 0x00, 0x90, 0x00}));
    // Page 3 accepts the write, but the size byte 0x06 in it does not enlarge the memory: the
    // write to page 4 that follows is still refused.
    EXPECT_EQ(exchange(card, {0xFF, 0xD6, 0x00, 0x03, 0x04, 0xE1, 0x10, 0x06, 0x0F}),
              (Bytes{0x90, 0x00}));
    EXPECT_EQ(exchange(card, {0xFF, 0xD6, 0x00, 0x04, 0x04, 1, 2, 3, 4}), (Bytes{0x6A, 0x82}));
    // Four pages of memory: a read from page 2 wraps around to pages 0 and 1.
    const Bytes mem = fake_pcsc::memory(r);
    Bytes expected(mem.begin() + 8, mem.end());
    expected.insert(expected.end(), mem.begin(), mem.begin() + 8);
    expected.insert(expected.end(), {0x90, 0x00});
    EXPECT_EQ(exchange(card, {0xFF, 0xB0, 0x00, 0x02, 0x10}), expected);
    EXPECT_EQ(exchange(card, {0xFF, 0xB0, 0x00, 0x04, 0x10}), (Bytes{0x6A, 0x82}));
    // A command whose class byte is not 0xFF gets 6E 00, the status for an unsupported class.
    EXPECT_EQ(exchange(card, {0x00, 0xA4, 0x04, 0x00}), (Bytes{0x6E, 0x00}));
    EXPECT_EQ(Bytes(mem.begin() + 12, mem.end()), (Bytes{0xE1, 0x10, 0x06, 0x0F}));
    SCardDisconnect(card, SCARD_RESET_CARD);
    SCardReleaseContext(context);
    EXPECT_EQ(fake_pcsc::resource_faults(), "");
}

// Commits four faults on purpose: one context is never released before the check, the other is
// released while its card is still open, and the card is disconnected twice, the first time with
// SCARD_LEAVE_CARD, which is 0, instead of a reset.
TEST_F(FakePcscTest, ReportsEveryReleaseFault) {
    fake_pcsc::add_reader("R", fake_pcsc::ntag213());
    const SCARDCONTEXT leaked = establish();
    const SCARDCONTEXT context = establish();
    const SCARDHANDLE card = connect_to(context, "R");
    SCardReleaseContext(context);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_RESET_CARD);
    const std::string faults = fake_pcsc::resource_faults();
    EXPECT_NE(faults.find("released 0 times"), std::string::npos) << faults;
    EXPECT_NE(faults.find("disconnected 2 times"), std::string::npos) << faults;
    EXPECT_NE(faults.find("disposition 0"), std::string::npos) << faults;
    EXPECT_NE(faults.find("after its context was released"), std::string::npos) << faults;
    EXPECT_EQ(fake_pcsc::open_contexts(), 1);
    // Released only after the faults were read, so that the leak could be seen.
    SCardReleaseContext(leaked);
}

TEST_F(FakePcscTest, InjectsByCallNumberAndRecordsEveryCall) {
    const auto r = fake_pcsc::add_reader("R", fake_pcsc::ntag213());
    fake_pcsc::fail(Fn::establish_context, 1, SCARD_E_NO_SERVICE);
    fake_pcsc::throw_at(Fn::establish_context, 2, "boom");
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(0, nullptr, nullptr, &context), SCARD_E_NO_SERVICE);
    EXPECT_THROW(SCardEstablishContext(0, nullptr, nullptr, &context), std::runtime_error);
    // This is the third establish call; the first two were used up by the injected failure and the
    // exception.
    context = establish();
    const SCARDHANDLE card = connect_to(context, "R");
    fake_pcsc::answer(1, {0x01, 0x90, 0x00});
    // The hook runs before the second transmit is answered, so the card vanishes between two
    // exchanges and that call returns the removal code.
    fake_pcsc::before(Fn::transmit, 2, [r] { fake_pcsc::remove_card(r); });
    EXPECT_EQ(exchange(card, {0xFF, 0xCA, 0x00, 0x00, 0x00}), (Bytes{0x01, 0x90, 0x00}));
    BYTE buffer[16];
    DWORD length = sizeof buffer;
    const Bytes get_uid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    EXPECT_EQ(SCardTransmit(card, SCARD_PCI_T1, get_uid.data(), 5, nullptr, buffer, &length),
              SCARD_W_REMOVED_CARD);
    SCardDisconnect(card, SCARD_RESET_CARD);
    SCardReleaseContext(context);
    const auto calls = fake_pcsc::calls();
    // Three establish calls, one connect, two transmits, one disconnect and one release. Calls
    // that failed or threw are recorded too, so index 1 is the exception and index 5 the transmit
    // to the removed card.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_TRUE(calls[1].threw);
    EXPECT_EQ(calls[4].command, get_uid);
    EXPECT_EQ(calls[4].pci_protocol, static_cast<unsigned long>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(calls[5].result, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(fake_pcsc::commands(), (std::vector<Bytes>{get_uid, get_uid}));
}

}  // namespace
}  // namespace tapquill
