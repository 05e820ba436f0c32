/*
 * Runs program_tag against a fake PC/SC layer and checks its report or error text, the exact
 * commands sent, the tag memory left behind and the TagCache. A test sets up a fake reader and
 * card, arms failures or fixed answers by call number, then makes its call with a cache. Those
 * numbers rest on one order of transmits: GET UID, capability container, page 4 emptied, the other
 * pages, page 4 again, read-back. Changing that order in program_tag shifts the numbers in the
 * failure tests too. A successful write empties the cache; a refused or failed one leaves it as it
 * was.
 */
#include "reader/program.h"

#include <gtest/gtest.h>

#include <functional>

#include "reader/connection.h"
#include "reader_fixture.h"

namespace tapquill::reader {
namespace {

using fake_pcsc::Fn;

const std::string UID_TEXT = "04:A2:3B:1C:5D:80:00";

// The kind "cached" is a marker that no read of the fake tags yields, so equality with a second
// cached_record() shows that program_tag neither cleared nor refilled the cache.
TagInfo cached_record() {
    TagInfo info;
    info.uid = UID_TEXT;
    info.kind = "cached";
    return info;
}

// Counts the commands whose second byte is 0xD6, the instruction byte update_cmd uses. The size
// test comes first so that a one-byte command is never indexed past its end; the bool then adds 0
// or 1.
std::size_t updates_sent() {
    std::size_t n = 0;
    for (const Bytes& c : fake_pcsc::commands()) {
        n += c.size() > 1 && c[1] == 0xD6;
    }
    return n;
}

class ProgramTest : public ReaderTest {};

TEST_F(ProgramTest, WritesPageFourEmptyFirstThenTheRestThenPageFourAndReadsBack) {
    const auto r = fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    TagCache cache = cached_record();
    auto report = program_tag(cache, "  a\n");
    ASSERT_TRUE(report.has_value()) << report.error();
    // The white space around "a" is trimmed before encoding. The TLV takes 11 bytes, and the
    // report gives 12 because it counts the padding that fills the third page.
    EXPECT_EQ(*report, (ProgramReport{UID_TEXT, {"Text", "a"}, 12, 144}));
    // The cache has to go: the UID stays the same after a write, so a kept record would go on
    // being served with the old content.
    EXPECT_FALSE(cache.has_value());

    // 03 08 | D1 01 04 54 02 65 6E 61 | FE, padded with one zero byte.
    EXPECT_EQ(fake_pcsc::commands(),
              (std::vector<Bytes>{GET_UID, read_cmd(3), update_cmd(4, {0x03, 0x00, 0xFE, 0x00}),
                                  update_cmd(5, {0x04, 0x54, 0x02, 0x65}),
                                  update_cmd(6, {0x6E, 0x61, 0xFE, 0x00}),
                                  update_cmd(4, {0x03, 0x08, 0xD1, 0x01}), read_cmd(4)}));
    // One transmit comes before the status call and six after it: GET UID has to succeed before
    // the card is classified. Disconnect comes before release_context.
    EXPECT_EQ(fake_pcsc::functions(),
              (std::vector<Fn>{Fn::establish_context, Fn::list_readers, Fn::list_readers,
                               Fn::get_status_change, Fn::connect, Fn::transmit, Fn::status,
                               Fn::transmit, Fn::transmit, Fn::transmit, Fn::transmit, Fn::transmit,
                               Fn::transmit, Fn::disconnect, Fn::release_context}));
    // Pages hold 4 bytes, so page 4 starts at byte 16 and the three written pages end before byte
    // 28.
    const Bytes mem = fake_pcsc::memory(r);
    EXPECT_EQ(Bytes(mem.begin() + 16, mem.begin() + 28),
              (Bytes{0x03, 0x08, 0xD1, 0x01, 0x04, 0x54, 0x02, 0x65, 0x6E, 0x61, 0xFE, 0x00}));
}

TEST_F(ProgramTest, ATlvAsLongAsTheCapacityFitsAndOneByteMoreDoesNot) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    TagCache cache;
    // A Text record of n characters makes a TLV of n + 10 bytes.
    auto fits = program_tag(cache, std::string(134, 'x'));
    ASSERT_TRUE(fits.has_value()) << fits.error();
    EXPECT_EQ(fits->bytes, 144u);
    EXPECT_EQ(fits->capacity, 144u);
    // The size is checked before padding: the message says 145, not the 148 bytes that whole pages
    // would take.
    EXPECT_EQ(program_tag(cache, std::string(135, 'x')),
              std::unexpected(std::string("Too long: needs 145 bytes, this tag holds 144.")));
}

// The first poll caches a record without content under this UID. Programming must drop it, or the
// second poll would find the same UID and answer with the empty record.
TEST_F(ProgramTest, TheNextPollReadsTheNewContent) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    TagCache cache;
    (void)poll_status(cache);
    ASSERT_TRUE(cache.has_value());
    EXPECT_TRUE(cache->records.empty());
    ASSERT_TRUE(program_tag(cache, "www.shop.test").has_value());
    const ReaderStatus status = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(status));
    EXPECT_EQ(std::get<Card>(status).tag.records,
              (std::vector<RecordView>{{"URL", "https://www.shop.test"}}));
}

// One row of the refusal table. The setup runs right after a reset of the fake, and message is the
// whole expected error, not a part of it.
struct Refusal {
    const char* name;
    std::function<void()> setup;
    std::string text;
    std::string message;
};

// The rows follow the order of the checks. Two of them break two rules at once to pin that order:
// an unformatted, locked tag is reported as unformatted, and a locked tag with too long a text as
// locked.
TEST_F(ProgramTest, RefusesAtTheFirstFailedCheckWithoutWritingOrTouchingTheCache) {
    // Returns a setup step that builds an NTAG213 with the given capability container bytes 0, 2
    // and 3. The inner lambda captures by value because it runs later, from the table loop, when
    // these parameters are gone.
    const auto tag_with = [](std::uint8_t cc0, std::uint8_t cc2, std::uint8_t cc3) {
        return [=] {
            fake_pcsc::Card card = fake_pcsc::ntag213();
            card.memory = fake_pcsc::type2_memory(card.uid, cc2, {}, cc3, cc0);
            fake_pcsc::add_reader("Desk PICC 0", card);
        };
    };
    const auto tag = tag_with(0xE1, 0x12, 0x00);
    // With 10 bytes of overhead this makes a TLV of 210 bytes, over the 144 that a size byte of
    // 0x12 stands for (18 * 8).
    const std::string too_long(200, 'x');
    const std::vector<Refusal> rows = {
        {"white space only", tag, " \t\xC2\xA0\xE3\x80\x80", "Enter a URL or some text first."},
        {"no reader", [] {}, "a", "No NFC reader found. Is the reader plugged in?"},
        {"service error", [] { fake_pcsc::fail(Fn::establish_context, 1, SCARD_E_NO_MEMORY); }, "a",
         "PC/SC: Not enough memory available to complete this command"},
        {"no card", [] { fake_pcsc::add_reader("Desk PICC 0"); }, "a",
         "No tag on the reader. Place a tag on the reader and press Program again."},
        {"uid rejected",
         [=] {
             tag();
             fake_pcsc::answer(1, {0x6A, 0x81});
         },
         "a", "Tag rejected the command (status 6A81)."},
        {"mifare classic", [] { fake_pcsc::add_reader("R", fake_pcsc::mifare_classic_1k()); }, "a",
         "MIFARE Classic 1K is not supported. Use an NTAG21x / MIFARE Ultralight tag."},
        {"status unreadable",
         [=] {
             tag();
             // When the status call fails, the card is refused as an ISO 14443-4 card rather than
             // with a PC/SC error.
             fake_pcsc::fail(Fn::status, 1, SCARD_W_REMOVED_CARD);
         },
         "a",
         "ISO 14443-4 card (e.g. DESFire, bank card or phone) is not supported. Use an NTAG21x / "
         "MIFARE Ultralight tag."},
        {"cc read fails",
         [=] {
             tag();
             fake_pcsc::answer(2, {0x63, 0x00});
         },
         "a", "Tag rejected the command (status 6300)."},
        {"cc of 3 bytes",
         [=] {
             tag();
             // The status bytes report success, so only the length of the data, one byte short of
             // a container, can cause this refusal.
             fake_pcsc::answer(2, with_ok({0xE1, 0x10, 0x12}));
         },
         "a", "Could not read the capability container."},
        {"not formatted and locked", tag_with(0x00, 0x12, 0x0F), "a",
         "Tag is not NDEF formatted (no capability container)."},
        {"locked and too long", tag_with(0xE1, 0x12, 0x03), too_long, "Tag is locked (read-only)."},
        {"too long", tag_with(0xE1, 0x12, 0xF0), too_long,
         "Too long: needs 210 bytes, this tag holds 144."},
    };
    for (const auto& row : rows) {
        fake_pcsc::reset();
        row.setup();
        TagCache cache = cached_record();
        EXPECT_EQ(program_tag(cache, row.text), std::unexpected(row.message)) << row.name;
        EXPECT_EQ(updates_sent(), 0u) << row.name;
        EXPECT_EQ(cache, cached_record()) << row.name;
        // Checked for each row, because the reset at the top of the loop starts a fresh fake and
        // TearDown sees just the last one.
        EXPECT_EQ(fake_pcsc::resource_faults(), "") << row.name;
        EXPECT_EQ(fake_pcsc::open_contexts(), 0) << row.name;
    }
    fake_pcsc::reset();
    TagCache cache;
    (void)program_tag(cache, "   ");
    // Blank text is refused before any PC/SC function is called, even the one that opens a
    // context.
    EXPECT_TRUE(fake_pcsc::calls().empty());
}

// Counterpart of the three-byte row above: a read that returns fewer than 16 bytes is accepted
// once the whole container is there.
TEST_F(ProgramTest, ACapabilityContainerOfFourBytesIsEnough) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    fake_pcsc::answer(2, with_ok({0xE1, 0x10, 0x12, 0x00}));
    TagCache cache;
    EXPECT_TRUE(program_tag(cache, "a").has_value());
}

TEST_F(ProgramTest, AFailedWriteStopsAtOnceAndLeavesTheEmptyMessageInPageFour) {
    const auto r = fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    // transmit 1 GET UID, 2 CC, 3 page 4, 4 page 5, 5 page 6: the tag goes away there.
    fake_pcsc::fail(Fn::transmit, 5, SCARD_W_REMOVED_CARD);
    TagCache cache = cached_record();
    EXPECT_EQ(program_tag(cache, "a"),
              std::unexpected(std::string(
                  "Tag communication failed (The smart card has been removed, so further "
                  "communication is not possible). Keep the tag still on the reader.")));
    // The failed write is transmit 5, so there is no retry and no attempt to restore page 4.
    EXPECT_EQ(fake_pcsc::count(Fn::transmit), 5u);
    EXPECT_EQ(cache, cached_record());
    // Page 5 already holds new data, but the zero length in page 4 makes the tag read as an empty
    // message instead of half a record.
    const Bytes mem = fake_pcsc::memory(r);
    EXPECT_EQ(Bytes(mem.begin() + 16, mem.begin() + 24),
              (Bytes{0x03, 0x00, 0xFE, 0x00, 0x04, 0x54, 0x02, 0x65}));
}

TEST_F(ProgramTest, VerificationComparesEveryByteOfTheImage) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    // The read-back (transmit 7) differs only in the padding byte.
    fake_pcsc::answer(7, with_ok({0x03, 0x08, 0xD1, 0x01, 0x04, 0x54, 0x02, 0x65, 0x6E, 0x61, 0xFE,
                                  0x01, 0, 0, 0, 0}));
    // The image fills 12 bytes and the read returns 16, so the last four zeros of the answer lie
    // outside the comparison; the 0x01 before them is byte 12 of the image.
    TagCache cache = cached_record();
    EXPECT_EQ(program_tag(cache, "a"),
              std::unexpected(std::string(
                  "Verification failed: the tag content does not match what was written.")));
    EXPECT_EQ(cache, cached_record());
}

TEST_F(ProgramTest, AFailedReadBackGivesItsMessage) {
    fake_pcsc::add_reader("Desk PICC 0", fake_pcsc::ntag213());
    // Transmit 7 is the read-back. The pages are already written by then, yet the caller gets the
    // card's status and not the mismatch text.
    fake_pcsc::answer(7, {0x6A, 0x82});
    TagCache cache = cached_record();
    EXPECT_EQ(program_tag(cache, "a"),
              std::unexpected(std::string("Tag rejected the command (status 6A82).")));
    EXPECT_EQ(cache, cached_record());
}

}  // namespace
}  // namespace tapquill::reader
