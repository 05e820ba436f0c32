// The tag library against a misbehaving card on the real PC/SC stack: a tag taken away before
// each command of a programming run, garbled answers at each command, and ATRs of every length.
#include "support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "hex.h"
#include "reader/program.h"
#include "reader/status.h"

namespace tapquill::reliability {
namespace {

using reader::Card;
using reader::NoCard;
using reader::TagCache;
using reader::TagInfo;
using virtual_tag::to_hex;

// Polls, reads and programs a scripted card and checks after each fault that the answer is a
// documented one, that the cache was kept, filled or emptied as the step demands, and that the tag
// never holds a mixed message. The fixture's control link sets up the card and its faults, while
// the reader functions reach the same card over PC/SC. The fault loops work out how many commands
// a healthy run sends, then aim one fault at each number in turn. Before a fault is set, the state
// that the previous round may have changed is put back, so rounds do not depend on each other.
constexpr std::string_view ONLY_TYPE2_NOTE =
    "Only NTAG21x / MIFARE Ultralight (NFC Type 2) tags can be programmed.";
constexpr std::string_view ISO_CARD = "ISO 14443-4 card (e.g. DESFire, bank card or phone)";
// An empty NDEF TLV (type 03, length 00), the terminator FE and a zero byte: one whole page, so a
// single page write turns any old message into a blank one.
const Bytes BLANK_FIRST_PAGE = {0x03, 0x00, 0xFE, 0x00};

// A TagInfo that inspect_tag can build: a known kind, a documented note, and read_failed
// exactly when that note is a failure.
void expect_documented_row(const TagInfo& tag) {
    // A kind outside the Type 2 family has no list to check against here; it passes when putting
    // it into the "is not supported" template gives a documented message.
    const bool type2 = tag.kind.starts_with("NFC Type 2");
    EXPECT_TRUE(type2 || is_documented_message(tag.kind + " is not supported. Use an NTAG21x / "
                                                          "MIFARE Ultralight tag."))
        << tag.kind;
    if (!tag.note) {
        EXPECT_FALSE(tag.read_failed);
        return;
    }
    // These three notes describe the tag's own condition, so the read behind them succeeded. Any
    // other note has to be a documented failure text and must come with read_failed set.
    const bool informative = *tag.note == ONLY_TYPE2_NOTE ||
                             *tag.note == "Tag is not NDEF formatted." ||
                             *tag.note == "Tag is locked (read-only).";
    EXPECT_TRUE(informative || is_documented_message(*tag.note)) << *tag.note;
    EXPECT_EQ(tag.read_failed, !informative) << *tag.note;
}

class TagFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        // Faults go first, so that one left armed cannot strike the steps after it; the log is
        // cleared last, so that it starts with the test's own commands.
        control_ok(tag_, "fault clear");
        control_ok(tag_, "profile ntag213");
        control_ok(tag_, "insert");
        control_ok(tag_, "clear-log");
    }
    void TearDown() override {
        // A test can end with a fault armed, the tag removed or a foreign ATR set, also when an
        // assertion cut it short.
        control_ok(tag_, "fault clear");
        control_ok(tag_, "profile ntag213");
        control_ok(tag_, "insert");
    }

    Bytes dump() {
        auto memory = tag_.dump();
        // EXPECT, because ASSERT can only return from a void function. After a failed dump the
        // test goes on with an empty image, so callers that index into the area must check its
        // size first.
        EXPECT_TRUE(memory) << memory.error();
        return memory ? *memory : Bytes{};
    }

    void put_data_area(const Bytes& area) { control_ok(tag_, "poke 4 " + to_hex(area)); }

    // The number of commands one run of `operation` sends to a healthy tag.
    template <class Operation>
    std::size_t commands_of(Operation operation) {
        // Without this, commands from earlier operations would be counted too and the loops would
        // aim faults at numbers the operation never reaches.
        control_ok(tag_, "clear-log");
        operation();
        const auto commands = tag_.commands();
        EXPECT_TRUE(commands) << commands.error();
        return commands ? commands->size() : 0;
    }

    ControlClient tag_ = control_from_environment();
};

TEST_F(TagFaults, TagTakenAwayBeforeEachCommandOfAFillingWrite) {
    TagCache cache;
    ASSERT_TRUE(reader::program_tag(cache, "https://example.org/previous"));
    // A successful programming run leaves the cache empty, so a read has to fill it; only then
    // does the later comparison show that a failed run kept it.
    ASSERT_TRUE(reader::read_tag(cache));
    const TagCache cached = cache;
    const Bytes previous = data_area(dump());
    const auto previous_records = decoded_records(previous);
    ASSERT_TRUE(previous_records);

    // 144 bytes are the whole NTAG213 data area (0x12 × 8), so the run writes all 36 pages and the
    // image can be compared with the area byte for byte.
    const std::string text = text_filling(144);
    const Bytes image = write_image(text);
    ASSERT_EQ(image.size(), 144u);
    const auto new_records = decoded_records(image);
    ASSERT_TRUE(new_records);
    const std::size_t pages = image.size() / 4;
    // GET UID, CC read, page 4 blank, pages 5.., page 4, then the read-back.
    const std::size_t last_write = 2 + pages + 1;
    // One read-back command covers up to 16 bytes, rounded up. With 36 pages the last write is
    // command 2 + 36 + 1 = 39, and the read-back adds (144 + 15) / 16 = 9, giving 48 commands.
    const std::size_t commands = last_write + (image.size() + 15) / 16;

    for (std::size_t n = 1; n <= commands; ++n) {
        SCOPED_TRACE("tag taken away before command " + std::to_string(n));
        // The round before may have left a half-written area, and the checks below compare the
        // untouched pages with the previous message.
        ASSERT_NO_FATAL_FAILURE(put_data_area(previous));
        cache = cached;
        ASSERT_NO_FATAL_FAILURE(control_ok(tag_, "fault remove " + std::to_string(n)));
        const auto result = reader::program_tag(cache, text);
        ASSERT_FALSE(result);
        // vpcd answers a command whose card went away with no bytes at all; a real reader
        // fails the transmit instead.
        EXPECT_TRUE(is_communication_failure(result.error()) ||
                    result.error() == "Reader returned a short response.")
            << result.error();
        EXPECT_EQ(cache, cached);

        // The tag has to be back before it is inspected; its memory keeps what was written up to
        // the removal.
        ASSERT_NO_FATAL_FAILURE(control_ok(tag_, "insert"));
        const Bytes area = data_area(dump());
        ASSERT_EQ(area.size(), image.size());
        if (n <= 3) {
            EXPECT_EQ(area, previous) << "nothing may be written yet";
        } else if (n <= last_write) {
            // Page 4 blank, the pages written so far new, the rest untouched.
            const auto written_end = static_cast<std::ptrdiff_t>(4 * (n - 3));
            // Command n itself never reaches the tag. For n = 10, commands 4 to 9 wrote pages 5 to
            // 10, so written_end is 28 and bytes 4 to 27 are new. At n = 4 the new range is empty;
            // at n = 39 it reaches byte 144 and the untouched range is empty.
            EXPECT_EQ(Bytes(area.begin(), area.begin() + 4), BLANK_FIRST_PAGE);
            EXPECT_EQ(Bytes(area.begin() + 4, area.begin() + written_end),
                      Bytes(image.begin() + 4, image.begin() + written_end));
            EXPECT_EQ(Bytes(area.begin() + written_end, area.end()),
                      Bytes(previous.begin() + written_end, previous.end()));
        } else {
            EXPECT_EQ(area, image) << "the write was complete before the read-back";
        }
        // Whatever the step: the old message, the blank one, or the new one; never a third.
        if (!std::equal(BLANK_FIRST_PAGE.begin(), BLANK_FIRST_PAGE.end(), area.begin())) {
            const auto records = decoded_records(area);
            EXPECT_TRUE(records == previous_records || records == new_records)
                << "the data area reads as another message: " << to_hex(area, " ");
        }
    }
}

struct Garble {
    std::string_view line;         // the fault command, with N where the command number goes
    std::string_view rejected_as;  // the exact message when the fault decides it, else empty
};

// An empty rejected_as leaves the outcome open: the operation may succeed or fail, as long as its
// result and the cache agree with the rules each test checks.
const std::vector<Garble> GARBLES = {
    {"sw N 6A82", "Tag rejected the command (status 6A82)."},
    {"sw N 6300", "Tag rejected the command (status 6300)."},
    {"sw N 9000", ""},  // success without data: a short UID, a header of no bytes
    // No "short N 0": vpcd does not answer a command that gets an empty frame back, so the
    // PC/SC call blocks; an empty answer is what a tag taken away
    // mid-command gives, and that case runs above.
    {"short N 1", "Reader returned a short response."},
    {"short N 2", ""},
    {"read N 0", ""},
    {"read N 3", ""},
    {"read N 15", ""},
};

std::string fault_line(std::string_view pattern, std::size_t n) {
    std::string line = "fault " + std::string(pattern);
    // Replaces the first capital N only, so a pattern needs exactly one, ahead of any other use of
    // the letter: "sw N 6A82" with n = 12 becomes "fault sw 12 6A82". A pattern without one makes
    // replace throw.
    line.replace(line.find('N'), 1, std::to_string(n));
    return line;
}

TEST_F(TagFaults, GarbledAnswersAtEachCommandOfAPoll) {
    TagCache cache;
    const std::size_t commands = commands_of([&] { (void)reader::poll_status(cache); });
    // GET UID, the capability container read and nine 16-byte reads of the 144-byte area: 11
    // commands.
    ASSERT_EQ(commands, 2u + 144 / 16);
    for (const Garble& garble : GARBLES) {
        for (std::size_t n = 1; n <= commands; ++n) {
            SCOPED_TRACE(fault_line(garble.line, n));
            // The count was taken with an empty cache, so each round starts with one too;
            // otherwise command n might not be sent at all.
            cache.reset();
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, fault_line(garble.line, n)));
            const reader::ReaderStatus status = reader::poll_status(cache);
            // Cleared before the checks, because the continue and ASSERT exits below would
            // otherwise leave an unused fault armed for the next round.
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, "fault clear"));
            if (std::holds_alternative<NoCard>(status)) {
                EXPECT_EQ(n, 1u) << "only a failed GET UID shows an empty reader";
                EXPECT_FALSE(cache);
                continue;
            }
            const auto* card = std::get_if<Card>(&status);
            ASSERT_NE(card, nullptr) << "status variant " << status.index();
            expect_documented_row(card->tag);
            if (card->tag.read_failed) {
                EXPECT_FALSE(cache) << "a failed read is never cached";
            } else {
                EXPECT_EQ(cache, card->tag);
            }
            // Command 1 is left out because a rejected GET UID shows as NoCard, which carries no
            // note to compare.
            if (!garble.rejected_as.empty() && n > 1) {
                EXPECT_EQ(card->tag.note, std::string(garble.rejected_as));
            }
        }
    }
}

TEST_F(TagFaults, GarbledAnswersAtEachCommandOfARead) {
    TagCache cache;
    const std::size_t commands = commands_of([&] { (void)reader::read_tag(cache); });
    ASSERT_EQ(commands, 2u + 144 / 16);
    const TagCache good = cache;
    // The lambda drops the read's result, so this is where a failed healthy read shows. The cache
    // must be filled, or finding it empty after a fault would prove nothing.
    ASSERT_TRUE(good);
    for (const Garble& garble : GARBLES) {
        for (std::size_t n = 1; n <= commands; ++n) {
            SCOPED_TRACE(fault_line(garble.line, n));
            // Starting from a filled cache separates the two failures checked below: the cache
            // survives a failed GET UID but is emptied by a failure at any later command.
            cache = good;
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, fault_line(garble.line, n)));
            const auto result = reader::read_tag(cache);
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, "fault clear"));
            if (result) {
                expect_documented_row(*result);
                EXPECT_FALSE(result->read_failed);
                EXPECT_EQ(cache, *result);
                continue;
            }
            EXPECT_TRUE(is_documented_message(result.error())) << result.error();
            if (!garble.rejected_as.empty()) {
                EXPECT_EQ(result.error(), garble.rejected_as);
            }
            if (n == 1) {
                EXPECT_EQ(cache, good) << "a failed GET UID leaves the cache alone";
            } else {
                EXPECT_FALSE(cache) << "a failed read empties the cache";
            }
        }
    }
}

TEST_F(TagFaults, GarbledAnswersAtEachCommandOfAProgrammingRun) {
    TagCache cache;
    const std::string text = "garbled run";
    // Taken before the counted run writes to the tag, so that each round can program over the same
    // old content.
    const Bytes previous = data_area(dump());
    // The ASSERT inside the lambda only leaves the lambda; the count check that follows still
    // runs.
    const std::size_t commands =
        commands_of([&] { ASSERT_TRUE(reader::program_tag(cache, text)); });
    const std::size_t pages = write_image(text).size() / 4;
    // For an image of 6 pages, for example, this is 2 + 6 + 1 commands up to the last write and
    // (24 + 15) / 16 = 2 for the read-back, 11 in all.
    ASSERT_EQ(commands, 2 + pages + 1 + (pages * 4 + 15) / 16);
    ASSERT_TRUE(reader::read_tag(cache));
    const TagCache good = cache;
    for (const Garble& garble : GARBLES) {
        for (std::size_t n = 1; n <= commands; ++n) {
            SCOPED_TRACE(fault_line(garble.line, n));
            ASSERT_NO_FATAL_FAILURE(put_data_area(previous));
            cache = good;
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, fault_line(garble.line, n)));
            const auto result = reader::program_tag(cache, text);
            ASSERT_NO_FATAL_FAILURE(control_ok(tag_, "fault clear"));
            if (result) {
                EXPECT_EQ(result->record.value, text);
                EXPECT_FALSE(cache) << "a verified write empties the cache";
                // Success is only acceptable for a fault with an open outcome; a rejected command
                // must never end in a verified write.
                EXPECT_TRUE(garble.rejected_as.empty());
                continue;
            }
            EXPECT_TRUE(is_documented_message(result.error())) << result.error();
            EXPECT_EQ(cache, good) << "a failed run leaves the cache alone";
            if (!garble.rejected_as.empty()) {
                EXPECT_EQ(result.error(), garble.rejected_as);
            }
        }
    }
}

// The first `length` bytes of a Type 2 tag's storage-card ATR, extended to 33 bytes.
Bytes type2_atr_prefix(std::size_t length) {
    // The real ATR has 20 bytes; the loop appends 0x11, 0x22 up to 0xDD, 13 bytes that reach 33
    // without b wrapping. Cutting comes last, so a length below 20 gives a true prefix, and a
    // length above 33 would be filled with zeros.
    Bytes atr = virtual_tag::parse_hex("3B8F8001804F0CA0000003060300030000000068").value();
    for (std::uint8_t b = 0x11; atr.size() < 33; b = static_cast<std::uint8_t>(b + 0x11)) {
        atr.push_back(b);
    }
    atr.resize(length);
    return atr;
}

TEST_F(TagFaults, AtrOfEveryLength) {
    // The fixed seed gives the same ATRs in each run, so a failure can be repeated.
    std::mt19937 random(20240617);
    for (std::size_t length = 0; length <= 33; ++length) {
        for (int variant = 0; variant < 2; ++variant) {
            Bytes atr = type2_atr_prefix(length);
            if (variant == 1) {
                if (length == 0) {
                    continue;
                }
                // Byte 0 keeps its 0x3B, so the ATR still begins like a real one; with length 1
                // nothing is left to randomise.
                for (std::size_t i = 1; i < atr.size(); ++i) {
                    atr[i] = static_cast<std::uint8_t>(random());
                }
            }
            SCOPED_TRACE("ATR " + (atr.empty() ? std::string("(empty)") : to_hex(atr, " ")));
            const auto set = tag_.request("atr " + (atr.empty() ? "none" : to_hex(atr)));
            // An empty ATR is a card pcscd never shows: the insert half of the swap times out.
            if (length > 0) {
                ASSERT_TRUE(set) << set.error();
            }

            // Poll, read and program share one cache and run in this order, so the kind seen by
            // the poll can be compared with that of the read before anything is written.
            TagCache cache;
            const reader::ReaderStatus status = reader::poll_status(cache);
            const auto read = reader::read_tag(cache);
            const auto program = reader::program_tag(cache, "atr");
            if (const auto* error = std::get_if<reader::Error>(&status)) {
                EXPECT_TRUE(is_documented_message(error->message)) << error->message;
                continue;
            }
            if (std::holds_alternative<NoCard>(status)) {
                EXPECT_EQ(length, 0u) << "a card with an ATR is on the reader";
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error(),
                          "No tag on the reader. Place a tag on the reader and press Read again.");
                ASSERT_FALSE(program);
                EXPECT_EQ(program.error(),
                          "No tag on the reader. Place a tag on the reader and "
                          "press Program again.");
                continue;
            }
            const auto* card = std::get_if<Card>(&status);
            ASSERT_NE(card, nullptr) << "status variant " << status.index();
            expect_documented_row(card->tag);
            // Reading an unsupported card still succeeds, with a row that names its kind and a
            // note; only programming it is an error.
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->kind, card->tag.kind);
            // Fifteen bytes are the shortest prefix that includes both card name bytes, 13 and 14.
            // At length 14 the last one is missing and the card counts as an ISO card.
            if (variant == 0 && length >= 15) {
                EXPECT_EQ(card->tag.kind, "NFC Type 2 (NTAG213)");
                EXPECT_TRUE(program) << program.error();
                continue;
            }
            if (length < 15 || variant == 1) {
                // Only the bytes 0-14 decide; random ones never match the fixed start.
                EXPECT_EQ(card->tag.kind, ISO_CARD);
                EXPECT_EQ(card->tag.note, std::string(ONLY_TYPE2_NOTE));
                ASSERT_FALSE(program);
                EXPECT_EQ(program.error(), std::string(ISO_CARD) +
                                               " is not supported. Use an NTAG21x / MIFARE "
                                               "Ultralight tag.");
            }
        }
    }
}

}  // namespace
}  // namespace tapquill::reliability
