/*
 * Checks the rules for comparing, publishing and using the shared desktop state. same_status
 * decides whether two statuses differ, publish_pass stores the outcome of one pass and returns
 * whether a repaint is due, and fill_text_for picks the text that a tag puts into the input field.
 * The tests use a local SharedState without a lock, as no second thread takes part.
 */
#include "shared_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sample_tags.h"

namespace tapquill::desktop {
namespace {

// No note, so that an empty one is a change; raw bytes of zero, so that a one is.
TagInfo sample_tag() {
    TagInfo tag = test_support::ready_ntag213();
    tag.used = 10;
    tag.records = {{"URL", "https://example.com"}};
    tag.raw = Bytes(16, 0x00);
    return tag;
}

TEST(SameStatus, EveryFieldOfTheTagCounts) {
    const ReaderStatus base = reader::Card{"R", sample_tag()};
    // Each change alters one thing in a card that starts out equal to base, so a field that
    // same_status skipped would show up under its index.
    const std::vector<std::function<void(reader::Card&)>> changes = {
        [](reader::Card& c) { c.reader.assign(1, 'S'); },  // GCC 12: -Wrestrict on = "S"
        [](reader::Card& c) { c.tag.uid = "04:A3"; },
        [](reader::Card& c) { c.tag.kind = "MIFARE Classic 1K"; },
        [](reader::Card& c) { c.tag.formatted = false; },
        [](reader::Card& c) { c.tag.capacity.reset(); },
        [](reader::Card& c) { c.tag.used = 11; },
        [](reader::Card& c) { c.tag.writable = false; },
        [](reader::Card& c) { c.tag.records[0].kind = "Text"; },
        [](reader::Card& c) { c.tag.records[0].value += "/"; },
        [](reader::Card& c) {
            c.tag.records.push_back({"Text", ""});
        },
        [](reader::Card& c) { c.tag.note = ""; },
        [](reader::Card& c) { c.tag.raw[15] = 0x01; },
        [](reader::Card& c) { c.tag.raw.push_back(0x00); },
        [](reader::Card& c) { c.tag.read_failed = true; },
    };
    // Without this check, a same_status that always returned false would pass the loop below.
    EXPECT_TRUE(same_status(base, base));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A new copy for each change keeps them apart; on a shared copy an earlier difference
        // would hide a field that is not compared.
        auto changed = std::get<reader::Card>(base);
        changes[i](changed);
        EXPECT_FALSE(same_status(base, changed)) << "change " << i;
    }
}

TEST(SameStatus, VariantAndMessageCount) {
    EXPECT_TRUE(same_status(reader::NoReader{"m"}, reader::NoReader{"m"}));
    EXPECT_FALSE(same_status(reader::NoReader{"m"}, reader::Error{"m"}));
    EXPECT_FALSE(same_status(reader::Error{"m"}, reader::Error{"n"}));
    EXPECT_FALSE(same_status(reader::NoCard{"R"}, reader::NoCard{"S"}));
}

TEST(PublishPass, APassWithoutAJobReplacesTheStatusAndReportsOnlyAChange) {
    SharedState state;
    // A new state holds no status, so the first NoCard is a change and the same value again is
    // not.
    EXPECT_TRUE(publish_pass(state, std::nullopt, reader::NoCard{"R"}));
    EXPECT_FALSE(publish_pass(state, std::nullopt, reader::NoCard{"R"}));
    state.fill_text = "untouched";
    EXPECT_TRUE(publish_pass(state, std::nullopt, reader::NoReader{"gone"}));
    EXPECT_EQ(state.status, (std::optional<ReaderStatus>{reader::NoReader{"gone"}}));
    EXPECT_EQ(state.fill_text, "untouched");
}

TEST(PublishPass, AJobAlwaysRepaintsAndClearsBusy) {
    SharedState state;
    state.status = reader::NoCard{"R"};
    state.busy = PendingAction::program;
    state.fill_text = "untouched";
    // The status equals the stored one, so the true comes from the job alone. A failed job leaves
    // fill_text as it was.
    EXPECT_TRUE(publish_pass(state, FailedResult{"No tag."}, reader::NoCard{"R"}));
    EXPECT_EQ(state.busy, PendingAction::none);
    EXPECT_EQ(state.fill_text, "untouched");
    EXPECT_EQ(state.last_result, (std::optional<JobResult>{FailedResult{"No tag."}}));
}

TEST(FillText, OnlyAFirstTextOrUrlRecordFillsTheField) {
    auto tag = sample_tag();
    EXPECT_EQ(fill_text_for(tag), "https://example.com");
    tag.records = {{"Text", ""}};
    EXPECT_EQ(fill_text_for(tag), std::optional<std::string>(""));
    // The kind is compared with its case, so "text" does not count as "Text".
    tag.records = {{"text", "lower"}};
    EXPECT_EQ(fill_text_for(tag), std::nullopt);
    // The first record decides: the URL behind the smart poster is not taken.
    tag.records = {{"Smart poster", "20 bytes"}, {"URL", "https://a"}};
    EXPECT_EQ(fill_text_for(tag), std::nullopt);
    tag.records.clear();
    EXPECT_EQ(fill_text_for(tag), std::nullopt);
}

}  // namespace
}  // namespace tapquill::desktop
