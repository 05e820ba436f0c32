/*
 * Drives connect() against the fake PC/SC and checks the calls it makes, the reader it settles on
 * and the status it returns when a step fails. A test first adds readers and may arrange a
 * failure, an exception or a raw reader list, then connects and inspects the outcome together with
 * the number of contexts and cards still open. The fake and the NFC_READER variable are
 * process-wide state, so the fixture resets both before each test, and tests that loop over rows
 * reset the fake themselves.
 */
#include "reader/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "reader_fixture.h"

namespace tapquill::reader {
namespace {

using fake_pcsc::Fn;

TEST(SplitReaderList, StopsAtTheFirstEmptyNameOrTheEnd) {
    using V = std::vector<std::string>;
    // The lengths are given because a string_view made from a bare literal would stop at the first
    // NUL and lose the rest of the list.
    EXPECT_EQ(split_reader_list(std::string_view("A\0B\0\0", 5)), (V{"A", "B"}));
    EXPECT_EQ(split_reader_list(std::string_view("A\0\0B\0\0", 6)), (V{"A"}));
    EXPECT_EQ(split_reader_list(std::string_view("A\0B", 3)), (V{"A", "B"}));
    EXPECT_EQ(split_reader_list(std::string_view("\0A\0", 3)), V{});
    EXPECT_EQ(split_reader_list(""), V{});
}

class ConnectTest : public ReaderTest {};

// The sequence of calls is fixed: the names are listed twice, once to learn the size and once to
// fill the buffer, then the card states are read before one reader is chosen. The SAM reader is
// listed first and also holds a card, yet the second one is connected.
TEST_F(ConnectTest, OpensListsSnapshotsAndConnectsSharedByTheListedBytes) {
    fake_pcsc::add_reader("Desk SAM 0", fake_pcsc::ntag213());
    fake_pcsc::add_reader("Caf\xE9 PICC 1", fake_pcsc::ntag213());
    {
        // The connection lives only in this block, so that its disconnect and the release of the
        // context are already recorded when the calls are read below.
        auto connection = connect();
        ASSERT_TRUE(connection.has_value());
        // The name for display is decoded lossily, so the lone byte E9 becomes U+FFFD. The
        // platform must still be given the listed bytes unchanged, as checked on the connect call
        // below, or it would not know the reader.
        EXPECT_EQ(connection->reader_name, "Caf\xEF\xBF\xBD PICC 1");
        EXPECT_TRUE(connection->card_handle.has_value());
    }
    const auto calls = fake_pcsc::calls();
    EXPECT_EQ(
        fake_pcsc::functions(),
        (std::vector<Fn>{Fn::establish_context, Fn::list_readers, Fn::list_readers,
                         Fn::get_status_change, Fn::connect, Fn::disconnect, Fn::release_context}));
    // The indices into `calls` follow the list of functions just checked: 0 establishes, 1 and 2
    // list, 3 takes the snapshot, 4 connects and 5 disconnects.
    EXPECT_EQ(calls[0].scope, static_cast<DWORD>(SCARD_SCOPE_USER));
    EXPECT_FALSE(calls[1].buffer_given);
    EXPECT_TRUE(calls[2].buffer_given);
    // With a timeout of zero the status call returns at once with the present states instead of
    // waiting for a change.
    EXPECT_EQ(calls[3].timeout, 0u);
    EXPECT_EQ(calls[3].readers, (std::vector<std::string>{"Desk SAM 0", "Caf\xE9 PICC 1"}));
    EXPECT_EQ(calls[4].reader, "Caf\xE9 PICC 1");
    EXPECT_EQ(calls[4].share_mode, static_cast<DWORD>(SCARD_SHARE_SHARED));
    EXPECT_EQ(calls[4].preferred_protocols,
              static_cast<DWORD>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
    EXPECT_EQ(calls[5].disposition, static_cast<DWORD>(SCARD_RESET_CARD));
}

TEST_F(ConnectTest, ReleasesTheContextBeforeReturningWithoutACard) {
    fake_pcsc::add_reader("Plain Reader 0");
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Plain Reader 0");
    EXPECT_FALSE(connection->card_handle.has_value());
    // `connection` is still alive here, so the context must have been released inside connect()
    // and not by a destructor.
    EXPECT_EQ(fake_pcsc::open_contexts(), 0);
}

TEST_F(ConnectTest, CardHandleKeepsTheContextUntilItIsDroppedAndMovesWithoutADoubleRelease) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(fake_pcsc::open_contexts(), 1);
    // The optional still holds a value after this, namely a moved-from handle. Resetting it on the
    // next line must release nothing, which the count of one open card shows.
    CardHandle moved = std::move(*connection->card_handle);
    connection->card_handle.reset();
    EXPECT_EQ(fake_pcsc::open_cards(), 1);
    CardHandle target = std::move(moved);
    EXPECT_EQ(fake_pcsc::open_cards(), 1);
    // Moving a handle onto itself must keep the card; an assignment that released its own card
    // first would leave the count at 0. The fixture then checks that the single release happens at
    // the end of the test.
    target = std::move(target);
    EXPECT_EQ(fake_pcsc::open_cards(), 1);
}

struct FailureCase {
    const char* name;
    Fn fn;
    // Counts the calls of `fn` from 1. For list_readers, 1 is the size query and 2 the call that
    // fills the buffer.
    unsigned call;
    LONG code;
    ReaderStatus expected;
};

const std::string NO_READER(NO_READER_MESSAGE);

// A missing service and missing readers end in NoReader, whichever step reports them. Other codes
// become an Error, with the prefix "PC/SC: " before the connect step and "Connecting to the tag
// failed: " at it. Codes outside the known ranges, such as 0x12345, get the text for an unknown
// source.
TEST_F(ConnectTest, MapsEachFailureCodeOfEachStep) {
    const std::vector<FailureCase> cases = {
        {"no service", Fn::establish_context, 1, SCARD_E_NO_SERVICE, NoReader{NO_READER}},
        {"service stopped", Fn::establish_context, 1, SCARD_E_SERVICE_STOPPED, NoReader{NO_READER}},
        {"no readers at establish", Fn::establish_context, 1, SCARD_E_NO_READERS_AVAILABLE,
         NoReader{NO_READER}},
        {"establish, other", Fn::establish_context, 1, SCARD_F_INTERNAL_ERROR,
         Error{"PC/SC: An internal consistency check failed"}},
        {"establish, outside ranges", Fn::establish_context, 1, 0x12345,
         Error{"PC/SC: An internal error has been detected, but the source is unknown"}},
        {"size query, no readers", Fn::list_readers, 1, SCARD_E_NO_READERS_AVAILABLE,
         NoReader{NO_READER}},
        {"size query, no service", Fn::list_readers, 1, SCARD_E_NO_SERVICE, NoReader{NO_READER}},
        {"size query, service stopped", Fn::list_readers, 1, SCARD_E_SERVICE_STOPPED,
         NoReader{NO_READER}},
        {"size query, other", Fn::list_readers, 1, SCARD_E_INVALID_HANDLE,
         Error{"PC/SC: The supplied handle was invalid"}},
        {"listing, readers gone", Fn::list_readers, 2, SCARD_E_NO_READERS_AVAILABLE,
         NoReader{NO_READER}},
        {"listing, service stopped", Fn::list_readers, 2, SCARD_E_SERVICE_STOPPED,
         NoReader{NO_READER}},
        {"listing, grown in between", Fn::list_readers, 2, SCARD_E_INSUFFICIENT_BUFFER,
         Error{"PC/SC: The data buffer to receive returned data is too small for the returned "
               "data"}},
        {"unplugged", Fn::connect, 1, SCARD_E_UNKNOWN_READER, NoReader{NO_READER}},
        {"unavailable", Fn::connect, 1, SCARD_E_READER_UNAVAILABLE, NoReader{NO_READER}},
        {"held exclusively", Fn::connect, 1, SCARD_E_SHARING_VIOLATION,
         Error{"Connecting to the tag failed: The smart card cannot be accessed because of other "
               "connections outstanding"}},
        {"connect, outside ranges", Fn::connect, 1, 0x7FFF,
         Error{"Connecting to the tag failed: An internal error has been detected, but the "
               "source is unknown"}},
    };
    for (const auto& c : cases) {
        fake_pcsc::reset();
        fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
        fake_pcsc::fail(c.fn, c.call, c.code);
        auto connection = connect();
        ASSERT_FALSE(connection.has_value()) << c.name;
        EXPECT_EQ(connection.error(), c.expected) << c.name;
        // The fixture makes its check only once, after the last row, so every row has to be
        // checked here before the next reset.
        EXPECT_EQ(fake_pcsc::resource_faults(), "") << c.name;
        EXPECT_EQ(fake_pcsc::open_contexts(), 0) << c.name;
    }
}

// A card that is absent or does not answer is no failure of the reader: the result has a value and
// names the reader, but holds no card.
TEST_F(ConnectTest, UnusableCardsGiveAConnectionWithoutCard) {
    // The last entry is SCARD_W_REMOVED_CARD once more, as the negative number -2146434967. Where
    // LONG has 64 bits this differs from the positive form, yet it must be treated alike.
    for (LONG code : {SCARD_E_NO_SMARTCARD, SCARD_W_UNRESPONSIVE_CARD, SCARD_W_UNPOWERED_CARD,
                      SCARD_W_RESET_CARD, SCARD_W_REMOVED_CARD,
                      // winscard's LONG is signed 32 bits: the same code, sign-extended
                      static_cast<LONG>(static_cast<std::int32_t>(0x80100069))}) {
        fake_pcsc::reset();
        fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
        fake_pcsc::fail(Fn::connect, 1, code);
        auto connection = connect();
        ASSERT_TRUE(connection.has_value()) << std::hex << code;
        EXPECT_EQ(connection->reader_name, "Desk PICC 0");
        EXPECT_FALSE(connection->card_handle.has_value());
        EXPECT_EQ(fake_pcsc::open_contexts(), 0);
    }
}

// A failed status call does not end connect(); all readers just count as empty. Only B holds a
// card, so a working snapshot would have led to B, while without flags the two names rank equal
// and the first one wins.
TEST_F(ConnectTest, FailedSnapshotLeavesEveryFlagClear) {
    fake_pcsc::add_reader("Plain Reader A");
    fake_pcsc::add_reader("Plain Reader B", fake_pcsc::ntag213());
    fake_pcsc::fail(Fn::get_status_change, 1, SCARD_E_TIMEOUT);
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Plain Reader A");
}

TEST_F(ConnectTest, OnlyThePresentBitCounts) {
    const auto a = fake_pcsc::add_reader("Plain Reader A", fake_pcsc::ntag213());
    fake_pcsc::add_reader("Plain Reader B", fake_pcsc::ntag213());
    // Reader A reports every state bit but the present one. Taking any non-zero state for a card
    // would choose A.
    fake_pcsc::set_event_state(a, ~static_cast<DWORD>(SCARD_STATE_PRESENT));
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Plain Reader B");
}

// With a filter set, even an empty list of readers gives the filter's message and not the general
// one. The filter is quoted with its blanks, and reader names that are not valid UTF-8 appear with
// U+FFFD.
TEST_F(ConnectTest, FilterMessagesNameTheFilterAndEveryReader) {
    struct Case {
        const char* filter;
        std::vector<std::string> readers;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"x", {}, "No reader matches NFC_READER=\"x\" (found: )."},
        {"Acr",
         {"Desk PICC 0", "Desk SAM 0"},
         "No reader matches NFC_READER=\"Acr\" (found: Desk PICC 0, Desk SAM 0)."},
        {" PICC 0 ",
         {"Desk PICC 0"},
         "No reader matches NFC_READER=\" PICC 0 \" (found: Desk PICC 0)."},
        {"z", {"Bad \xFF"}, "No reader matches NFC_READER=\"z\" (found: Bad \xEF\xBF\xBD)."},
    };
    for (const auto& c : cases) {
        fake_pcsc::reset();
        for (const auto& name : c.readers) {
            fake_pcsc::add_reader(name, fake_pcsc::ntag213());
        }
        test_support::set_environment("NFC_READER", c.filter);
        auto connection = connect();
        ASSERT_FALSE(connection.has_value()) << c.filter;
        EXPECT_EQ(connection.error(), ReaderStatus(NoReader{c.message}));
    }
}

TEST_F(ConnectTest, EmptyOrInvalidFilterMeansNoFilterAndIsReadAtEveryCall) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    fake_pcsc::add_reader("Desk SAM 0", fake_pcsc::ntag213());
    // The last two values are not valid UTF-8: FF never occurs in it, and C3 lacks its second
    // byte.
    for (const char* value : {"", "\xFF", "\xC3"}) {
        test_support::set_environment("NFC_READER", value);
        auto connection = connect();
        ASSERT_TRUE(connection.has_value());
        EXPECT_EQ(connection->reader_name, "Desk PICC 0");
    }
    // The SAM reader can be reached only through a filter, so this result shows that the new value
    // was read, and that case is ignored.
    test_support::set_environment("NFC_READER", "sam");
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Desk SAM 0");
    test_support::unset_environment("NFC_READER");
    // connect() runs before the assignment, so the new connection is made while the earlier one
    // still exists.
    connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Desk PICC 0");
}

TEST_F(ConnectTest, NoReaderWithoutAFilter) {
    auto connection = connect();
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), ReaderStatus(NoReader{NO_READER}));
    // The search ends before any attempt to connect.
    EXPECT_EQ(fake_pcsc::count(Fn::connect), 0u);
}

TEST_F(ConnectTest, MalformedListWithoutFinalNulStillGivesItsName) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    // The raw list ends right after the name, without the NUL that closes a name or the second one
    // that closes the list.
    fake_pcsc::set_reader_list("Desk PICC 0");
    auto connection = connect();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->reader_name, "Desk PICC 0");
    EXPECT_TRUE(connection->card_handle.has_value());
}

// The exception arrives when the context is already established but no card is held, so unwinding
// has to release the context.
TEST_F(ConnectTest, AnExceptionFromThePlatformStillReleasesTheContext) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    fake_pcsc::throw_at(Fn::connect, 1, "service crashed");
    EXPECT_THROW((void)connect(), std::runtime_error);
    EXPECT_EQ(fake_pcsc::open_contexts(), 0);
}

}  // namespace
}  // namespace tapquill::reader
