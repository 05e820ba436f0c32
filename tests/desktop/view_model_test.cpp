/*
 * Checks the functions that turn reader statuses, tags and job results into what the panel shows:
 * colours, texts, button labels, enabled flags and the action that the input row triggers. They
 * take and return plain values, so the tests need neither ImGui nor a reader. Many tests start
 * from ready_ntag213, a formatted, writable tag without records or a note, and change just the
 * fields under test.
 */
#include "view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_tags.h"

namespace tapquill::desktop {
namespace {

using reader::Card;
using reader::Error;
using reader::NoCard;
using reader::NoReader;
using test_support::ready_ntag213;

const Palette DARK = palette_for(true);
const Palette LIGHT = palette_for(false);
// The weak colour is passed in by the caller and is not part of the palette. It equals none of the
// palette's colours, so a mix-up would show.
constexpr Rgba WEAK{0x80, 0x80, 0x80};

TEST(Palette, HoldsTheFourColoursOfEachMode) {
    EXPECT_EQ(
        DARK,
        (Palette{{0x22, 0xC5, 0x5E}, {0xFB, 0xBF, 0x24}, {0xF8, 0x71, 0x71}, {0x3B, 0x82, 0xF6}}));
    EXPECT_EQ(
        LIGHT,
        (Palette{{0x15, 0x80, 0x3D}, {0xB4, 0x53, 0x09}, {0xB9, 0x1C, 0x1C}, {0x25, 0x63, 0xEB}}));
}

// Each of the four copies breaks a single condition, so each condition has to refuse on its own.
TEST(ReadyToProgram, NeedsFormattedWritableCapacityAndNoNote) {
    EXPECT_TRUE(ready_to_program(ready_ntag213()));
    auto unformatted = ready_ntag213();
    unformatted.formatted = false;
    auto locked = ready_ntag213();
    locked.writable = false;
    auto no_capacity = ready_ntag213();
    no_capacity.capacity.reset();
    auto noted = ready_ntag213();
    noted.note = "Capability container unreadable.";
    for (const auto& tag : {unformatted, locked, no_capacity, noted}) {
        EXPECT_FALSE(ready_to_program(tag));
        const std::optional<ReaderStatus> status = Card{"R", tag};
        // A tag that cannot be programmed still counts as present.
        EXPECT_TRUE(tag_present(status));
        EXPECT_FALSE(ready_to_program(status));
    }
    EXPECT_FALSE(ready_to_program(std::optional<ReaderStatus>{}));
    EXPECT_FALSE(tag_present(std::optional<ReaderStatus>{NoCard{"R"}}));
}

TEST(StatusLine, ColourAndTextPerStatus) {
    auto not_ready = ready_ntag213();
    // The note alone turns the line from green to amber; the text stays the same.
    not_ready.note = "x";
    struct Case {
        std::optional<ReaderStatus> status;
        ColouredText expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {WEAK, "Looking for a reader\u2026"}},
        {NoReader{"No NFC reader found."}, {DARK.red, "No NFC reader found."}},
        {NoCard{"ACS ACR122U"}, {DARK.amber, "ACS ACR122U \u2014 place a tag on the reader"}},
        {Card{"ACS ACR122U", ready_ntag213()}, {DARK.green, "ACS ACR122U \u2014 tag present"}},
        {Card{"ACS ACR122U", not_ready}, {DARK.amber, "ACS ACR122U \u2014 tag present"}},
        {Error{"PC/SC: failure"}, {DARK.red, "PC/SC: failure"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_line(c.status, DARK, WEAK), c.expected) << c.expected.text;
    }
}

TEST(MemoryText, UsedOfCapacityWithReadOnlySuffix) {
    auto tag = ready_ntag213();
    EXPECT_EQ(memory_text(tag), "0 of 144 bytes used");
    tag.used = 23;
    tag.writable = false;
    EXPECT_EQ(memory_text(tag), "23 of 144 bytes used, read-only");
    // An unknown count becomes a question mark, but an unknown capacity replaces the whole line
    // with a dash, even though used is known and the tag is still read-only from above.
    tag.used.reset();
    EXPECT_EQ(memory_text(tag), "? of 144 bytes used, read-only");
    tag.capacity.reset();
    tag.used = 5;
    EXPECT_EQ(memory_text(tag), "\u2014");
}

TEST(ContentCell, RecordsThenEmptyOnlyForAReadableFormattedTag) {
    auto tag = ready_ntag213();
    EXPECT_EQ(content_body(tag), ContentBody::empty_label);
    tag.read_failed = true;
    EXPECT_EQ(content_body(tag), ContentBody::nothing);
    tag.read_failed = false;
    tag.formatted = false;
    EXPECT_EQ(content_body(tag), ContentBody::nothing);
    // formatted is still false here, so records are shown whatever that flag says.
    tag.records = {{"Text", "hi"}};
    EXPECT_EQ(content_body(tag), ContentBody::records);
}

TEST(ContentCell, OnlyHttpUrlRecordsAreLinks) {
    EXPECT_TRUE(is_web_link({"URL", "https://example.com"}));
    // The value is matched by the prefix "http", with its case: "http" alone passes, "htt" is too
    // short and "HTTPS:" does not match. The kind has to be URL as well.
    EXPECT_TRUE(is_web_link({"URL", "http"}));
    EXPECT_FALSE(is_web_link({"URL", "htt"}));
    EXPECT_FALSE(is_web_link({"URL", "tel:+4912345"}));
    EXPECT_FALSE(is_web_link({"URL", "HTTPS://EXAMPLE.COM"}));
    EXPECT_FALSE(is_web_link({"Text", "https://example.com"}));
}

TEST(RawMemory, TitleCountsWholePagesAndDumpJoinsLines) {
    auto tag = ready_ntag213();
    // 18 bytes are four pages of 4 bytes and 2 left over, which the title does not count.
    tag.raw = Bytes(18, 0x41);
    EXPECT_EQ(raw_section_title(tag), "Raw memory (4 pages)");
    tag.raw = {0x04, 0xA2, 0x3B, 0x1C, 0x03, 0x0B, 0xD1, 0x01};
    // Each line holds the page number in three columns, four hex bytes and their characters, with
    // a dot for the unprintable ones; 3B is the semicolon. The line break stands between lines,
    // with none at the end.
    EXPECT_EQ(hex_dump_text(tag), "  0  04 A2 3B 1C  ..;.\n  1  03 0B D1 01  ....");
    tag.raw.clear();
    EXPECT_EQ(hex_dump_text(tag), "");
}

TEST(InputRow, FieldWidthLeavesRoomForBothButtons) {
    // The buttons take 80 + 110 and the two gaps 8 each, which leaves 338 of 544.
    EXPECT_FLOAT_EQ(field_width(544.0f, 8.0f), 544.0f - 80.0f - 110.0f - 16.0f);
}

TEST(InputRow, LabelsAndEnabledStatesFollowBusy) {
    struct Case {
        PendingAction busy;
        bool present;
        bool ready;
        const char* read_label;
        const char* program_label;
        bool read_on;
        bool program_on;
    };
    // A running action of either kind disables both buttons, even with a ready tag. When idle,
    // Read needs a tag and Program needs a ready one.
    const std::vector<Case> cases = {
        {PendingAction::none, false, false, "Read", "Program", false, false},
        {PendingAction::none, true, false, "Read", "Program", true, false},
        {PendingAction::none, true, true, "Read", "Program", true, true},
        {PendingAction::read, true, true, "Reading\u2026", "Program", false, false},
        {PendingAction::program, true, true, "Read", "Programming\u2026", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_button_label(c.busy), c.read_label);
        EXPECT_EQ(program_button_label(c.busy), c.program_label);
        EXPECT_EQ(read_enabled(c.busy, c.present), c.read_on);
        EXPECT_EQ(program_enabled(c.busy, c.ready), c.program_on);
    }
}

TEST(InputRow, EnterNeedsAPressNotARelease) {
    EXPECT_TRUE(enter_pressed(std::vector<KeyEvent>{{Key::other, true}, {Key::enter, true}}));
    EXPECT_TRUE(enter_pressed(std::vector<KeyEvent>{{Key::keypad_enter, true}}));
    // The release of Enter and the press of another key in the same list must not add up to a
    // press of Enter.
    EXPECT_FALSE(enter_pressed(std::vector<KeyEvent>{{Key::enter, false}, {Key::other, true}}));
    EXPECT_FALSE(enter_pressed(std::vector<KeyEvent>{}));
}

TEST(InputRow, EnterReadProgramPrecedence) {
    using A = PendingAction;
    struct Case {
        RowTriggers triggers;
        bool ready;
        RowOutcome expected;
    };
    // A click on Program wins over one on Read, and a click on Read wins over Enter. Enter counts
    // only together with the field losing focus; the second member of the outcome is then true,
    // whether or not the tag is ready. A click on Program is passed on without regard to ready.
    // Members that a case leaves out keep their defaults.
    const std::vector<Case> cases = {
        {{.field_lost_focus = true, .enter = true}, true, {A::program, true}},
        {{.field_lost_focus = true, .enter = true}, false, {A::none, true}},
        {{.field_lost_focus = false, .enter = true}, true, {A::none, false}},
        {{.field_lost_focus = true, .enter = false}, true, {A::none, false}},
        {{.read_clicked = true}, true, {A::read, false}},
        {{.field_lost_focus = true, .enter = true, .read_clicked = true}, true, {A::read, true}},
        {{.read_clicked = true, .program_clicked = true}, true, {A::program, false}},
        {{.program_clicked = true}, false, {A::program, false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(row_outcome(cases[i].triggers, cases[i].ready), cases[i].expected) << i;
    }
}

TEST(ResultLine, NothingWithoutAResult) {
    EXPECT_EQ(result_line(std::nullopt, DARK), std::nullopt);
}

TEST(ResultLine, ColourAndTextPerResult) {
    ProgramReport report{"04:A2", {"URL", "https://example.com"}, 24, 144};
    auto text_tag = ready_ntag213();
    text_tag.records = {{"Text", ""}};
    auto two_links = ready_ntag213();
    two_links.records = {{"URL", "https://a"}, {"Text", "b"}};
    auto noted_links = two_links;
    noted_links.note = "Locked.";
    auto poster = ready_ntag213();
    // The first record decides here as it does in fill_text_for, so a URL in second place gets no
    // copy hint.
    poster.records = {{"Smart poster", "12 bytes"}, {"URL", "https://a"}};
    auto empty = ready_ntag213();
    auto uid_only = ready_ntag213();
    // Apart from kind and note this is the same tag as empty, yet the line loses its tick and
    // turns amber.
    uid_only.kind = "MIFARE Classic 1K";
    uid_only.note = "Not a Type 2 tag.";
    const std::string uid = "04:A2:3B:1C:5D:80:00";
    const std::string copy_hint =
        ". The first one is now in the field: put another tag on and press Program to copy it.";
    struct Case {
        JobResult result;
        ColouredText expected;
    };
    const std::vector<Case> cases = {
        {FailedResult{"No tag on the reader."}, {DARK.red, "No tag on the reader."}},
        {WroteResult{report},
         {DARK.green, "\u2714 Wrote URL: https://example.com (24 of 144 bytes, verified)"}},
        {ReadResult{text_tag}, {DARK.green, "\u2714 Read " + uid + ": 1 record" + copy_hint}},
        {ReadResult{two_links}, {DARK.green, "\u2714 Read " + uid + ": 2 records" + copy_hint}},
        {ReadResult{noted_links}, {DARK.amber, "\u2714 Read " + uid + ": 2 records" + copy_hint}},
        {ReadResult{poster},
         {DARK.green, "\u2714 Read " + uid + ": 2 record(s), none of them a link or text."}},
        {ReadResult{empty}, {DARK.green, "\u2714 Read " + uid + ": the tag is empty."}},
        {ReadResult{uid_only},
         {DARK.amber, "Read " + uid + " (MIFARE Classic 1K): UID only, no NDEF content."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(result_line(c.result, DARK), c.expected) << c.expected.text;
    }
}

TEST(DarkMode, DarkUnlessTheDesktopNamesALightTheme) {
    EXPECT_TRUE(prefers_dark(nullptr));
    EXPECT_TRUE(prefers_dark(""));
    // "dark" counts after a colon as well as after a hyphen. A missing theme name means dark too,
    // so only a name without that word gives the light look.
    EXPECT_TRUE(prefers_dark("Adwaita:dark"));
    EXPECT_TRUE(prefers_dark("Adwaita-dark"));
    EXPECT_FALSE(prefers_dark("Adwaita"));
}

}  // namespace
}  // namespace tapquill::desktop
