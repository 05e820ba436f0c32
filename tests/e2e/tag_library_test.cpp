// The tag library through the real PC/SC stack: pcscd, vpcd and the virtual tag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client.h"
#include "environment.h"
#include "hex_bytes.h"
#include "reader/program.h"
#include "reader/status.h"
#include "virtual_tag_control.h"

namespace tapquill::e2e {
namespace {

using reader::Card;
using reader::NoCard;
using reader::NoReader;
using reader::ReaderStatus;
using reader::TagCache;
using reader::TagInfo;
using test_support::control_from_environment;
using test_support::environment_value;
using virtual_tag::ControlClient;
using virtual_tag::hex_bytes;

constexpr char NO_READER_MESSAGE[] = "No NFC reader found. Is the reader plugged in?";
// The same UID in two spellings: as the control client gets it and as the library reports it.
constexpr char DEFAULT_UID[] = "04517A2C3B4D80";
constexpr char DEFAULT_UID_TEXT[] = "04:51:7A:2C:3B:4D:80";

// A cached record that no real read produces, to see the cache left alone.
TagInfo cached_marker() {
    TagInfo info;
    info.uid = "cached";
    return info;
}

// The NDEF TLV of one short well-known record, padded to whole pages; built
// here byte by byte so that the library's encoder is checked, not reused.
Bytes page_image(char type, std::uint8_t first_payload_byte, std::string_view rest) {
    // The zero keeps a place for the payload length, which is known only once the text has been
    // added.
    Bytes record{0xD1, 0x01, 0x00, static_cast<std::uint8_t>(type), first_payload_byte};
    // A text payload has its language code before the text; the 0x02 that text_image passes is the
    // length of "en".
    if (type == 'T') {
        record.push_back('e');
        record.push_back('n');
    }
    record.insert(record.end(), rest.begin(), rest.end());
    // The four bytes in front of the payload do not count. For the text "Hi" the record has 9
    // bytes, so this becomes 5.
    record[2] = static_cast<std::uint8_t>(record.size() - 4);
    // Two bytes of TLV head and one terminator come on top of the record, and the sum is rounded
    // up to whole 4-byte pages: 9 bytes give (9 + 3 + 3) / 4 * 4 = 12. Bytes behind the terminator
    // stay zero.
    Bytes image((record.size() + 3 + 3) / 4 * 4, 0x00);
    image[0] = 0x03;
    // One byte holds the length, so this helper serves records of up to 254 bytes. The value 255
    // announces the longer form, which the 857-character case builds by hand.
    image[1] = static_cast<std::uint8_t>(record.size());
    std::copy(record.begin(), record.end(), image.begin() + 2);
    image[2 + record.size()] = 0xFE;
    return image;
}

Bytes text_image(std::string_view text) {
    return page_image('T', 0x02, text);
}

std::string page_hex(std::size_t page) {
    return virtual_tag::to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(page)});
}

// Gives each test a known tag on reader 0, an empty cache and no NFC_READER setting. A test calls
// the library and then compares commands() and dump() with what should have reached the tag.
class TagLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!environment_value("VIRTUAL_READER_NO_PCSCD").empty()) {
            GTEST_SKIP() << "needs pcscd";
        }
        ::unsetenv("NFC_READER");
        // With no filter set, a card on the second reader could be chosen too, so it is taken off
        // first.
        if (!environment_value("VIRTUAL_TAG_CONTROL_1").empty()) {
            second_.emplace(control_from_environment("VIRTUAL_TAG_CONTROL_1"));
            ASSERT_TRUE(second_->remove());
        }
        put("ntag213");
    }

    // A filter set by one test would otherwise stay in the environment for later tests in the same
    // process.
    void TearDown() override { ::unsetenv("NFC_READER"); }

    // A factory-fresh tag of `profile` with the default UID on reader 0.
    void put(std::string_view profile) {
        ASSERT_TRUE(tag.clear_faults());
        ASSERT_TRUE(tag.set_profile(profile));
        ASSERT_TRUE(tag.set_uid(hex_bytes(DEFAULT_UID)));
        ASSERT_TRUE(tag.insert());
        // Cleared last, so that commands() starts with what the library sends. An ASSERT that
        // fails in here ends put, not the test that called it.
        ASSERT_TRUE(tag.clear_log());
    }

    // Returns the commands since the last clearing and clears the log again, so each call covers
    // just the steps since the one before. An error is recorded as a failure and gives an empty
    // list, because ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> commands() {
        auto list = tag.commands();
        EXPECT_TRUE(list) << list.error();
        EXPECT_TRUE(tag.clear_log());
        return list ? *list : std::vector<std::string>{};
    }

    // The image starts at page 0, so the data area from page 4 on begins at byte 16.
    Bytes dump() {
        auto image = tag.dump();
        EXPECT_TRUE(image) << image.error();
        return image ? *image : Bytes{};
    }

    // The data area a read of `capacity` bytes sends its commands for.
    static std::vector<std::string> full_read(std::size_t capacity) {
        // First the UID, then the 16 header bytes from page 0, then 16 bytes for every four pages.
        // For 144 bytes the loop runs over pages 4, 8 and so on to 36, which makes 9 reads and 11
        // commands in all.
        std::vector<std::string> sequence{"FF CA 00 00 00", "FF B0 00 00 10"};
        for (std::size_t page = 4; (page - 4) * 4 < capacity; page += 4) {
            sequence.push_back("FF B0 00 " + page_hex(page) + " 10");
        }
        return sequence;
    }

    ControlClient tag = control_from_environment("VIRTUAL_TAG_CONTROL");
    // Empty unless the environment names a second control; TwoReaders skips its tests on that
    // ground.
    std::optional<ControlClient> second_;
    TagCache cache;
};

TEST_F(TagLibrary, PollReadsANewTagOnceThenAnswersFromTheCache) {
    const Bytes url = page_image('U', 0x04, "example.com/a");
    ASSERT_TRUE(tag.poke(4, url));
    ASSERT_TRUE(tag.clear_log());

    const ReaderStatus first = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(first));
    const Card& card = std::get<Card>(first);
    EXPECT_EQ(card.reader, environment_value("VIRTUAL_READER_NAME"));
    EXPECT_EQ(card.tag.uid, DEFAULT_UID_TEXT);
    EXPECT_EQ(card.tag.kind, "NFC Type 2 (NTAG213)");
    ASSERT_EQ(card.tag.records.size(), 1u);
    EXPECT_EQ(card.tag.records[0], (reader::RecordView{"URL", "https://example.com/a"}));
    // The record has 18 bytes here, so 20 are in use.
    EXPECT_EQ(card.tag.used, url[1] + 2u);  // type, length and message; no terminator
    EXPECT_EQ(commands(), full_read(144));
    ASSERT_TRUE(cache);
    EXPECT_EQ(*cache, card.tag);

    // An unchanged UID is enough to reuse the cached tag, so a single command goes out. The
    // commands() call above has cleared the log, which keeps the first read out of this count.
    EXPECT_EQ(poll_status(cache), first);
    EXPECT_EQ(commands(), std::vector<std::string>{"FF CA 00 00 00"});

    // Another UID has to cause a full read, although the reader was never seen empty in between.
    ASSERT_TRUE(tag.set_uid(hex_bytes("04112233445566")));
    const ReaderStatus other = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(other));
    EXPECT_EQ(std::get<Card>(other).tag.uid, "04:11:22:33:44:55:66");
    EXPECT_EQ(commands(), full_read(144));
    EXPECT_EQ(cache->uid, "04:11:22:33:44:55:66");

    ASSERT_TRUE(tag.remove());
    // An empty reader drops the cached tag without a single command to it.
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoCard{environment_value("VIRTUAL_READER_NAME")}));
    EXPECT_FALSE(cache);
    EXPECT_EQ(commands(), std::vector<std::string>{});
}

TEST_F(TagLibrary, FailedReadEmptiesTheCacheAndTheNextPollReadsAgain) {
    ASSERT_TRUE(tag.fault_status_word(4, 0x6A82));  // the data area's second READ
    const ReaderStatus failed = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(failed));
    EXPECT_TRUE(std::get<Card>(failed).tag.read_failed);
    EXPECT_EQ(std::get<Card>(failed).tag.note, "Tag rejected the command (status 6A82).");
    // A failed read still yields a Card with its note, but is not kept. From the cache, the next
    // poll would go on showing the failure after asking for the UID alone.
    EXPECT_FALSE(cache);
    ASSERT_TRUE(tag.clear_log());
    const ReaderStatus again = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(again));
    EXPECT_FALSE(std::get<Card>(again).tag.read_failed);
    EXPECT_EQ(commands(), full_read(144));

    ASSERT_TRUE(tag.fault_short_read(3, 8));  // the first READ of the data area
    const auto read = read_tag(cache);
    ASSERT_TRUE(read) << read.error();
    // What came is appended and the next READ still starts 4 pages on.
    const Bytes image = dump();
    // The short answer brings 8 bytes, so the reads go on until 144 have come: image bytes 16 to
    // 23, then 32 to 167. Bytes 24 to 31 are absent, and the last 8 come from behind the data
    // area, which ends at byte 159.
    ASSERT_EQ(read->raw.size(), 16u + 144u);
    EXPECT_TRUE(std::equal(read->raw.begin() + 16, read->raw.begin() + 24, image.begin() + 16));
    EXPECT_TRUE(std::equal(read->raw.begin() + 24, read->raw.end(), image.begin() + 32));
}

// What read_tag has to report for a newly put tag of the profile. capacity must be set when
// formatted is true, as the test then dereferences it.
struct ProfileCase {
    std::string_view profile;
    std::string_view kind;
    bool formatted;
    std::optional<std::size_t> capacity;
    bool writable;
    std::optional<std::string> note;
};

TEST_F(TagLibrary, ReadTagNamesAndReadsEveryProfile) {
    const std::string classic_note =
        "Only NTAG21x / MIFARE Ultralight (NFC Type 2) tags can be programmed.";
    const ProfileCase cases[] = {
        {"ntag213", "NFC Type 2 (NTAG213)", true, 144, true, std::nullopt},
        {"ntag215", "NFC Type 2 (NTAG215)", true, 496, true, std::nullopt},
        {"ntag216", "NFC Type 2 (NTAG216)", true, 872, true, std::nullopt},
        {"ultralight", "NFC Type 2 (MIFARE Ultralight)", true, 48, true, std::nullopt},
        {"ultralight-ev1", "NFC Type 2 (Ultralight EV1)", true, 128, true, std::nullopt},
        {"unformatted", "NFC Type 2", false, std::nullopt, true, "Tag is not NDEF formatted."},
        {"read-only", "NFC Type 2 (NTAG213)", true, 144, false, "Tag is locked (read-only)."},
        {"classic1k", "MIFARE Classic 1K", false, std::nullopt, false, classic_note},
        {"classic4k", "MIFARE Classic 4K", false, std::nullopt, false, classic_note},
        {"iso14443-4", "ISO 14443-4 card (e.g. DESFire, bank card or phone)", false, std::nullopt,
         false, classic_note},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        put(c.profile);
        // The profiles share one UID, so the tag that the previous case left in the cache would
        // match. read_tag has to read anew each time to name the right kind.
        const auto info = read_tag(cache);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->kind, c.kind);
        EXPECT_EQ(info->formatted, c.formatted);
        EXPECT_EQ(info->capacity, c.capacity);
        EXPECT_EQ(info->writable, c.writable);
        EXPECT_EQ(info->note, c.note);
        EXPECT_FALSE(info->read_failed);
        EXPECT_TRUE(info->records.empty());
        EXPECT_EQ(cache, info.value());
        // raw is the header and the data area exactly as the tag holds them.
        const Bytes image = dump();
        // A card without an image leaves raw empty. An unformatted tag gives the header alone, 16
        // bytes, and an ntag213 gives 16 + 144 = 160.
        const std::size_t header = image.empty() ? 0 : 16;
        const std::size_t data = c.formatted ? *c.capacity : 0;
        ASSERT_EQ(info->raw.size(), header + data);
        EXPECT_TRUE(std::equal(info->raw.begin(), info->raw.end(), image.begin()));
        // For these cards the library stops after asking for the UID.
        if (image.empty()) {
            EXPECT_EQ(commands(), std::vector<std::string>{"FF CA 00 00 00"});
        }
    }
}

// record is the input as the library stores it and reads it back. image is what has to stand from
// page 4 on, padding included, and its size is the byte count in the report.
struct WriteCase {
    std::string_view profile;
    std::string_view input;
    reader::RecordView record;
    Bytes image;
    std::size_t capacity;
};

TEST_F(TagLibrary, ProgramWritesExactlyTheImageOnEveryNtag) {
    // 857 characters: a TLV of exactly 872 bytes, the whole data area.
    const std::string long_text(857, 'x');
    // The payload is 1 + 2 + 857 = 860 bytes (0x035C), and 7 bytes of record header make it 867
    // (0x0363). With 4 bytes of TLV head and the terminator that gives 872, so no byte of padding
    // is left.
    const std::uint8_t long_head[] = {0x03, 0xFF, 0x03, 0x63, 0xC1, 0x01, 0x00,
                                      0x00, 0x03, 0x5C, 0x54, 0x02, 'e',  'n'};
    Bytes long_image(sizeof(long_head) + long_text.size() + 1, 'x');
    std::copy(std::begin(long_head), std::end(long_head), long_image.begin());
    long_image.back() = 0xFE;
    const WriteCase cases[] = {
        {"ntag213",
         "Hello, Tapquill",
         {"Text", "Hello, Tapquill"},
         text_image("Hello, Tapquill"),
         144},
        {"ntag213",
         "https://example.com/tapquill",
         {"URL", "https://example.com/tapquill"},
         page_image('U', 0x04, "example.com/tapquill"),
         144},
        {"ntag215",
         "  www.tapquill.test  ",
         {"URL", "https://www.tapquill.test"},
         page_image('U', 0x02, "tapquill.test"),
         496},
        {"ntag215",
         "Grüße aus Köln",
         {"Text", "Grüße aus Köln"},
         text_image("Grüße aus Köln"),
         496},
        {"ntag216",
         "tel:+4912345",
         {"URL", "tel:+4912345"},
         page_image('U', 0x05, "+4912345"),
         872},
        {"ntag216", long_text, {"Text", long_text}, long_image, 872},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.record.value.substr(0, 40));
        put(c.profile);
        // This fills the cache, so that finding it empty after programming is the work of
        // program_tag.
        ASSERT_TRUE(poll_status(cache).index() == 2);
        ASSERT_TRUE(tag.clear_log());
        const Bytes before = dump();

        const auto report = program_tag(cache, c.input);
        ASSERT_TRUE(report) << report.error();
        // The UID is the same in every case, so the cached tag can still be that of the previous
        // profile. The capacity expected here has to come from the tag on the reader.
        EXPECT_EQ(*report,
                  (reader::ProgramReport{DEFAULT_UID_TEXT, c.record, c.image.size(), c.capacity}));
        EXPECT_FALSE(cache);

        // Programming may change nothing but the image: the 16 header bytes and whatever lies
        // behind the image must stay as they were.
        Bytes expected = before;
        std::copy(c.image.begin(), c.image.end(), expected.begin() + 16);
        EXPECT_EQ(dump(), expected);

        // With the cache empty this poll has to read the tag, so the record compared below is the
        // stored one.
        const ReaderStatus after = poll_status(cache);
        ASSERT_TRUE(std::holds_alternative<Card>(after));
        ASSERT_EQ(std::get<Card>(after).tag.records.size(), 1u);
        EXPECT_EQ(std::get<Card>(after).tag.records[0], c.record);
    }
}

TEST_F(TagLibrary, ProgramSendsPageFourEmptyFirstAndRealLast) {
    ASSERT_TRUE(tag.clear_log());
    const auto report = program_tag(cache, "Hi");
    ASSERT_TRUE(report) << report.error();
    const Bytes image = text_image("Hi");
    ASSERT_EQ(image.size(), 12u);
    // The expected write of one page. The image begins at page 4, so page 5 takes the bytes at
    // offset 4 and page 6 those at offset 8.
    auto write = [&](std::size_t page, std::size_t offset) {
        return "FF D6 00 " + page_hex(page) + " 04 " +
               virtual_tag::to_hex(ByteView(image).subspan(offset, 4), " ");
    };
    // After the UID and a read from page 3, page 4 gets an empty message. Pages 5 and 6 follow,
    // and page 4 takes its real bytes only when the rest is in place, so that a break in between
    // leaves an empty message and not a half-written one. The last command reads the written pages
    // back.
    EXPECT_EQ(commands(), (std::vector<std::string>{"FF CA 00 00 00", "FF B0 00 03 10",
                                                    "FF D6 00 04 04 03 00 FE 00", write(5, 4),
                                                    write(6, 8), write(4, 0), "FF B0 00 04 10"}));
}

struct RefusalCase {
    std::string_view profile;
    std::string input;
    std::string message;
};

TEST_F(TagLibrary, RefusedProgrammingWritesNothing) {
    // 200 characters need 207 bytes of record and 3 for the rest of the TLV, so 210. In the same
    // way 42 characters need 52, which is 4 more than an ultralight holds.
    const RefusalCase cases[] = {
        {"ntag213", std::string(200, 'a'), "Too long: needs 210 bytes, this tag holds 144."},
        {"ultralight", std::string(42, 'a'), "Too long: needs 52 bytes, this tag holds 48."},
        {"read-only", "https://example.com", "Tag is locked (read-only)."},
        {"unformatted", "https://example.com",
         "Tag is not NDEF formatted (no capability container)."},
        {"classic1k", "https://example.com",
         "MIFARE Classic 1K is not supported. Use an NTAG21x / MIFARE Ultralight tag."},
        {"iso14443-4", "hello",
         "ISO 14443-4 card (e.g. DESFire, bank card or phone) is not supported. Use an NTAG21x / "
         "MIFARE Ultralight tag."},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.profile);
        put(c.profile);
        // The marker would be gone if a refused call emptied or refilled the cache.
        cache = cached_marker();
        const Bytes before = dump();
        const auto report = program_tag(cache, c.input);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.message);
        EXPECT_EQ(dump(), before);
        // Reading before the refusal is allowed; a command that starts with FF D6 is a write.
        for (const std::string& command : commands()) {
            EXPECT_FALSE(command.starts_with("FF D6")) << command;
        }
        EXPECT_EQ(cache->uid, "cached");
    }

    ASSERT_TRUE(tag.remove());
    // The marker from the last case is still in the cache and has to outlast both calls without a
    // tag.
    const auto no_tag = program_tag(cache, "hello");
    ASSERT_FALSE(no_tag);
    EXPECT_EQ(no_tag.error(),
              "No tag on the reader. Place a tag on the reader and press Program again.");
    const auto no_read = read_tag(cache);
    ASSERT_FALSE(no_read);
    EXPECT_EQ(no_read.error(),
              "No tag on the reader. Place a tag on the reader and press Read again.");
    EXPECT_EQ(cache->uid, "cached");
}

TEST_F(TagLibrary, TagTakenAwayWhileWritingLeavesAnEmptyMessageInPageFour) {
    const std::string text = "Tapquill removal test";
    const Bytes image = text_image(text);
    // The fault below strikes at page 6, so the image has to reach it: 12 bytes cover pages 4 to
    // 6. This text gives 32.
    ASSERT_GE(image.size(), 12u);
    ASSERT_TRUE(std::holds_alternative<Card>(poll_status(cache)));
    // Kept for comparison: a successful write empties the cache, while this failed one leaves it
    // as it was.
    const TagCache cached = cache;
    const Bytes before = dump();
    ASSERT_TRUE(tag.fault_remove_before_write(6));

    const auto report = program_tag(cache, text);
    ASSERT_FALSE(report);
    // vpcd hands the lost card to the application as an empty answer.
    EXPECT_EQ(report.error(), "Reader returned a short response.");
    EXPECT_EQ(cache, cached);

    const Bytes after = dump();
    ASSERT_EQ(after.size(), before.size());
    // Page 4 holds the empty message and page 5 its real bytes; from page 6 on nothing has
    // changed.
    EXPECT_EQ(Bytes(after.begin() + 16, after.begin() + 20), hex_bytes("0300FE00"));
    EXPECT_EQ(Bytes(after.begin() + 20, after.begin() + 24),
              Bytes(image.begin() + 4, image.begin() + 8));
    EXPECT_TRUE(std::equal(after.begin() + 24, after.end(), before.begin() + 24));
    const std::vector<std::string> sent = commands();
    ASSERT_FALSE(sent.empty());
    // The lost write is the last command, so page 4 never got its real bytes.
    EXPECT_TRUE(sent.back().starts_with("FF D6 00 06 04")) << sent.back();

    ASSERT_TRUE(tag.insert());
    const auto read = read_tag(cache);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->used, 2u);  // an empty NDEF message
}

class TwoReaders : public TagLibrary {
  protected:
    void SetUp() override {
        TagLibrary::SetUp();
        // A skip in the base SetUp returns only to this function, with second_ still empty, so
        // this check covers that case too.
        if (!second_) {
            GTEST_SKIP() << "run with --second-reader";
        }
    }
    ReaderStatus poll_with(const char* filter) {
        ::setenv("NFC_READER", filter, 1);
        // A cache of its own keeps each answer free of the tag found by an earlier poll.
        // NFC_READER stays set after the call.
        TagCache fresh;
        return poll_status(fresh);
    }
};

TEST_F(TwoReaders, NfcReaderChoosesBetweenTheVirtualReaders) {
    const std::string first = environment_value("VIRTUAL_READER_NAME");
    const std::string second = environment_value("VIRTUAL_READER_NAME_1");
    ASSERT_TRUE(tag.remove());
    ASSERT_TRUE(second_->set_profile("ultralight"));
    ASSERT_TRUE(second_->set_uid(hex_bytes("04010203040506")));
    ASSERT_TRUE(second_->insert());

    // No filter: neither name marks a contactless reader, so the card decides.
    ReaderStatus status = poll_status(cache);
    ASSERT_TRUE(std::holds_alternative<Card>(status));
    EXPECT_EQ(std::get<Card>(status).reader, second);
    EXPECT_EQ(std::get<Card>(status).tag.kind, "NFC Type 2 (MIFARE Ultralight)");

    // The filter holds even when the chosen reader is empty and the other one has a card. "PCD"
    // here and "virtual pcd" below both find their reader, so case does not matter.
    EXPECT_EQ(poll_with("PCD 00 00"), ReaderStatus(NoCard{first}));
    status = poll_with("virtual pcd 00 01");
    ASSERT_TRUE(std::holds_alternative<Card>(status));
    EXPECT_EQ(std::get<Card>(status).tag.uid, "04:01:02:03:04:05:06");
    EXPECT_EQ(poll_with("nope"), ReaderStatus(NoReader{"No reader matches NFC_READER=\"nope\" "
                                                       "(found: " +
                                                       first + ", " + second + ")."}));

    // Both with a card: the first reader.
    ASSERT_TRUE(tag.insert());
    ::unsetenv("NFC_READER");
    TagCache fresh;
    status = poll_status(fresh);
    ASSERT_TRUE(std::holds_alternative<Card>(status));
    EXPECT_EQ(std::get<Card>(status).reader, first);

    ::setenv("NFC_READER", "00 01", 1);
    ASSERT_TRUE(tag.clear_log());
    // fresh holds the tag of the first reader at this point, but the filter decides: the report
    // has to name the UID on the second one.
    const auto report = program_tag(fresh, "https://two.example");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->uid, "04:01:02:03:04:05:06");
    EXPECT_EQ(commands(), std::vector<std::string>{});  // reader 0 got nothing
}

// Run with --no-pcscd: PC/SC has no service at all.
TEST(NoService, EveryOperationReportsNoReader) {
    if (environment_value("VIRTUAL_READER_NO_PCSCD").empty()) {
        GTEST_SKIP() << "run with --no-pcscd";
    }
    TagCache cache = cached_marker();
    EXPECT_EQ(poll_status(cache), ReaderStatus(NoReader{NO_READER_MESSAGE}));
    EXPECT_FALSE(cache);
    // The poll emptied the cache, so the marker is put back to show that a failed read leaves it
    // alone.
    cache = cached_marker();
    const auto read = read_tag(cache);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), NO_READER_MESSAGE);
    EXPECT_EQ(cache->uid, "cached");
    const auto report = program_tag(cache, "hello");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), NO_READER_MESSAGE);
}

}  // namespace
}  // namespace tapquill::e2e
