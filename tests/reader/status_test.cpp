/*
 * Checks what poll_status and read_tag return and what they leave in the TagCache, using a fake
 * PC/SC layer. Both send GET UID first. A poll compares that UID with the cached one and reads the
 * tag only if they differ, while read_tag reads again even on a match. A poll that finds no
 * service, reader or card empties the cache, so a tag put back is read in full. Call numbers given
 * to the fake count from its last reset, across several polls, so inserting a call in a test
 * shifts the later ones.
 */
#include "reader/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "reader/connection.h"
#include "reader/inspect.h"
#include "reader_fixture.h"

namespace tapquill::reader {
namespace {

using fake_pcsc::Fn;

const Bytes URI_TLV = {0x03, 0x0E, 0xD1, 0x01, 0x0A, 0x55, 0x02, 's', 'h',
                       'o',  'p',  '.',  't',  'e',  's',  't',  0xFE};
const std::string UID_TEXT = "04:A2:3B:1C:5D:80:00";
const std::string NO_READER(NO_READER_MESSAGE);

// A record that a poll must never serve for the tags of these tests.
TagInfo stale(std::string uid) {
    TagInfo info;
    info.uid = std::move(uid);
    info.kind = "stale";
    return info;
}

enum class Op { poll, read };
// What the cache must hold after the operation: nothing, exactly the record it held before, or a
// record freshly read from the tag.
enum class CacheAfter { empty, unchanged, new_record };

// One row of the cache table. An empty cached_uid means that the operation starts with an empty
// cache; otherwise it starts with a stale record of that UID.
struct CacheRow {
    const char* name;
    Op op;
    std::function<void()> setup;
    std::string cached_uid;
    CacheAfter after;
};

class StatusTest : public ReaderTest {};

// Covers both operations, since they treat the cache differently: without a reader or card a poll
// empties it, while read_tag keeps it. Once the UID is known, a failed read empties it in both.
TEST_F(StatusTest, EachOutcomeLeavesTheCacheAsTheTableSays) {
    const auto tag = [] { fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV)); };
    const auto failing_tag = [] {
        fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
        // Transmit 1 is GET UID and 2 the header read, so the tag disappears at the first
        // data-area read, when its UID is already known.
        fake_pcsc::fail(Fn::transmit, 3, SCARD_W_REMOVED_CARD);
    };
    const auto uid_rejected = [] {
        fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
        // GET UID itself is refused, so there is no UID to compare and both operations leave the
        // cache alone.
        fake_pcsc::answer(1, {0x63, 0x00});
    };
    const std::vector<CacheRow> rows = {
        {"poll, no service", Op::poll,
         [] { fake_pcsc::fail(Fn::establish_context, 1, SCARD_E_NO_SERVICE); }, UID_TEXT,
         CacheAfter::empty},
        {"poll, error", Op::poll, [] { fake_pcsc::fail(Fn::establish_context, 1, 0x5); }, UID_TEXT,
         CacheAfter::empty},
        {"poll, no reader", Op::poll, [] {}, UID_TEXT, CacheAfter::empty},
        {"poll, no card", Op::poll, [] { fake_pcsc::add_reader("Desk PICC 0"); }, UID_TEXT,
         CacheAfter::empty},
        {"poll, uid fails", Op::poll, uid_rejected, "01", CacheAfter::unchanged},
        {"poll, same uid", Op::poll, tag, UID_TEXT, CacheAfter::unchanged},
        {"poll, other uid", Op::poll, tag, "01", CacheAfter::new_record},
        {"poll, empty cache", Op::poll, tag, "", CacheAfter::new_record},
        {"poll, other uid, read fails", Op::poll, failing_tag, "01", CacheAfter::empty},
        {"read, no reader", Op::read, [] {}, UID_TEXT, CacheAfter::unchanged},
        {"read, no card", Op::read, [] { fake_pcsc::add_reader("Desk PICC 0"); }, UID_TEXT,
         CacheAfter::unchanged},
        {"read, uid fails", Op::read, uid_rejected, UID_TEXT, CacheAfter::unchanged},
        {"read, same uid is read again", Op::read, tag, UID_TEXT, CacheAfter::new_record},
        {"read, read fails", Op::read, failing_tag, UID_TEXT, CacheAfter::empty},
    };
    for (const auto& row : rows) {
        fake_pcsc::reset();
        row.setup();
        TagCache cache;
        if (!row.cached_uid.empty()) {
            cache = stale(row.cached_uid);
        }
        // Copied before the call, because the operation changes the cache in place.
        const TagCache before = cache;
        if (row.op == Op::poll) {
            (void)poll_status(cache);
        } else {
            (void)read_tag(cache);
        }
        switch (row.after) {
            case CacheAfter::empty:
                EXPECT_FALSE(cache.has_value()) << row.name;
                break;
            case CacheAfter::unchanged:
                EXPECT_EQ(cache, before) << row.name;
                break;
            case CacheAfter::new_record:
                // ASSERT rather than EXPECT, since the next lines dereference the cache; a failure
                // here ends the test and skips the remaining rows.
                ASSERT_TRUE(cache.has_value()) << row.name;
                EXPECT_EQ(cache->uid, UID_TEXT) << row.name;
                // The UID alone would not prove a new read: in the "same uid" row the stale record
                // carries it too. A stale record has no records, so the URL can only come from the
                // tag.
                EXPECT_EQ(cache->records,
                          (std::vector<RecordView>{{"URL", "https://www.shop.test"}}))
                    << row.name;
                break;
        }
        EXPECT_EQ(fake_pcsc::resource_faults(), "") << row.name;
        EXPECT_EQ(fake_pcsc::open_contexts(), 0) << row.name;
    }
}

// The steps share one fake and one cache, and each builds on the calls made before it.
TEST_F(StatusTest, PollReturnsTheStatusOfEachOutcome) {
    TagCache cache;
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoReader{NO_READER}));

    // The poll above used the first establish_context, so the second one belongs to the next poll.
    fake_pcsc::fail(Fn::establish_context, 2, SCARD_F_COMM_ERROR);
    EXPECT_EQ(poll_status(cache),
              ReaderStatus(Error{"PC/SC: An internal communications error has been detected"}));

    const auto r = fake_pcsc::add_reader("Desk PICC 0");
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoCard{"Desk PICC 0"}));

    fake_pcsc::insert_card(r, fake_pcsc::ntag213(URI_TLV));
    // Still the first transmit of the test, as no earlier poll found a card. A card that refuses
    // GET UID is shown as no card, not as an error.
    fake_pcsc::answer(1, {0x6A, 0x81});
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoCard{"Desk PICC 0"}));

    // Transmit 1 went to the refused GET UID. This poll sends GET UID as 2 and the header read as
    // 3, which makes the first data-area read 4.
    fake_pcsc::fail(Fn::transmit, 4, SCARD_W_REMOVED_CARD);  // the first data-area read
    const ReaderStatus failed = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(failed));
    // A read that breaks off still counts as a card on the reader, with read_failed set. The
    // record is not cached, so the next poll tries again.
    EXPECT_TRUE(std::get<Card>(failed).tag.read_failed);
    EXPECT_EQ(std::get<Card>(failed).reader, "Desk PICC 0");
    EXPECT_FALSE(cache.has_value());
}

TEST_F(StatusTest, ACachedPollSendsGetUidAndNothingElse) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    TagCache cache;
    const ReaderStatus first = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(first));
    // Nine reads of 16 bytes cover the 144 bytes of the data area.
    EXPECT_EQ(fake_pcsc::commands().size(), 11u);  // GET UID, header, 9 data-area reads
    EXPECT_EQ(fake_pcsc::commands().front(), GET_UID);

    // Resets the command log and the call counts but keeps the cache, so the new reader holds what
    // looks like the same tag.
    fake_pcsc::reset();
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    const ReaderStatus second = poll_status(cache);
    EXPECT_EQ(second, first);
    EXPECT_EQ(fake_pcsc::commands(), std::vector<Bytes>{GET_UID});
    // The kind of card comes from the cached record, so a cached poll does not ask for the card
    // status.
    EXPECT_EQ(fake_pcsc::count(Fn::status), 0u);
    EXPECT_EQ(fake_pcsc::functions(),
              (std::vector<Fn>{Fn::establish_context, Fn::list_readers, Fn::list_readers,
                               Fn::get_status_change, Fn::connect, Fn::transmit, Fn::disconnect,
                               Fn::release_context}));
}

TEST_F(StatusTest, ATagTakenAwayAndPutBackIsReadAgainInFull) {
    const auto r = fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    TagCache cache;
    (void)poll_status(cache);
    fake_pcsc::remove_card(r);
    // This poll between removal and return is what clears the cache. Without it the same UID would
    // match and the last poll would send just GET UID.
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoCard{"Desk PICC 0"}));
    EXPECT_FALSE(cache.has_value());
    fake_pcsc::insert_card(r, fake_pcsc::ntag213(URI_TLV));
    // The log keeps growing within a test, so the count is taken as a difference.
    const auto before = fake_pcsc::commands().size();
    (void)poll_status(cache);
    EXPECT_EQ(fake_pcsc::commands().size() - before, 11u);
}

TEST_F(StatusTest, AReplacedTagIsReadAndReplacesTheCachedRecord) {
    const auto r = fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    TagCache cache;
    (void)poll_status(cache);
    // The new card takes the place of the old one with no poll in between, so the UID alone tells
    // the two apart.
    fake_pcsc::insert_card(r, fake_pcsc::ntag213({}, Bytes{0x04, 0x01}));
    const ReaderStatus next = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(next));
    EXPECT_EQ(std::get<Card>(next).tag.uid, "04:01");
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(*cache, std::get<Card>(next).tag);
    EXPECT_TRUE(cache->records.empty());
}

TEST_F(StatusTest, ReadTagMessages) {
    TagCache cache;
    EXPECT_EQ(read_tag(cache), std::unexpected(NO_READER));

    const auto r = fake_pcsc::add_reader("Desk PICC 0");
    EXPECT_EQ(read_tag(cache), std::unexpected(std::string(
                                   "No tag on the reader. Place a tag on the reader and press "
                                   "Read again.")));

    fake_pcsc::insert_card(r, fake_pcsc::ntag213(URI_TLV));
    fake_pcsc::answer(1, {0x6A, 0x81});
    EXPECT_EQ(read_tag(cache),
              std::unexpected(std::string("Tag rejected the command (status 6A81).")));

    // The TLV is complete with its three bytes, but the record inside announces a payload of 9
    // bytes and has none. The decoder's message reaches the caller unchanged.
    fake_pcsc::insert_card(r, fake_pcsc::ntag213(Bytes{0x03, 0x03, 0xD1, 0x01, 0x09}));
    EXPECT_EQ(read_tag(cache), std::unexpected(std::string("NDEF record truncated")));

    fake_pcsc::insert_card(r, fake_pcsc::mifare_classic_1k());
    // An unsupported card is a result, not an error: read_tag returns its kind with a note and
    // caches that record too.
    auto classic = read_tag(cache);
    ASSERT_TRUE(classic.has_value());
    EXPECT_EQ(classic->kind, "MIFARE Classic 1K");
    EXPECT_EQ(classic->note, std::string(UNSUPPORTED_CARD_NOTE));
    EXPECT_EQ(cache, *classic);
}

TEST_F(StatusTest, StatusMessageTakesTheConnectFailureText) {
    EXPECT_EQ(status_message(NoReader{"No reader matches"}), "No reader matches");
    EXPECT_EQ(status_message(Error{"PC/SC: x"}), "PC/SC: x");
}

TEST_F(StatusTest, RunsOnAnotherThread) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    TagCache cache;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            (void)poll_status(cache);
        }
    });
    // Joining first makes the worker's writes to the cache visible here. The first poll fills the
    // cache and the two after it find the same UID.
    worker.join();
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->uid, UID_TEXT);
}

TEST_F(StatusTest, AnExceptionInsideAnOperationReleasesTheCardAndTheContext) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213(URI_TLV));
    // Transmit 2 is the header read. The stale UID "01" differs from the tag's, so the poll gets
    // past the comparison and reaches it.
    fake_pcsc::throw_at(Fn::transmit, 2, "reader driver crashed");
    TagCache cache = stale("01");
    EXPECT_THROW((void)poll_status(cache), std::runtime_error);
    // Unlike a read that fails with a PC/SC code, an exception leaves the cache as it was.
    // TearDown then checks that the card and the context were released.
    EXPECT_EQ(cache, stale("01"));
}

}  // namespace
}  // namespace tapquill::reader
