#include "card_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pcsc_reading.h"

namespace tapquill::virtual_tag {
namespace {

CardChange change_of(Action action) {
    return CardChange(action, 7, {"ok"}, Clock::time_point{});
}

TEST(CardChange, EachActionPassesThroughItsCardStatesInOrder) {
    const std::pair<Action, std::vector<bool>> cases[] = {
        {Action::insert, {true}},
        {Action::remove, {false}},
        {Action::swap, {false, true}},
    };
    for (const auto& [action, expected] : cases) {
        CardChange change = change_of(action);
        std::vector<bool> states = {change.wants_present()};
        while (change.next_step()) {
            states.push_back(change.wants_present());
        }
        EXPECT_EQ(states, expected) << static_cast<int>(action);
        EXPECT_EQ(change.client(), 7u);
    }
}

struct TimeoutCase {
    Action action;
    std::size_t steps_done;
    bool link_open;
    std::string reply;
};

TEST(CardChange, ATimeoutSaysWhichStateTheReaderNeverShowed) {
    const std::string absent = "error timed out: the reader did not show the card absent";
    const std::string present = "error timed out: the reader did not show the card present";
    const std::string refused = present + " (vpcd did not accept the connection)";
    const TimeoutCase cases[] = {
        {Action::insert, 0, true, present}, {Action::insert, 0, false, refused},
        {Action::remove, 0, false, absent}, {Action::remove, 0, true, absent},
        {Action::swap, 0, false, absent},   {Action::swap, 1, false, refused},
    };
    for (const TimeoutCase& c : cases) {
        CardChange change = change_of(c.action);
        for (std::size_t i = 0; i < c.steps_done; ++i) {
            ASSERT_TRUE(change.next_step());
        }
        EXPECT_EQ(change.timeout_reply(c.link_open), std::vector<std::string>{c.reply})
            << static_cast<int>(c.action) << " step " << c.steps_done;
    }
}

struct SightingCase {
    std::string_view name;
    std::optional<ReaderReading> seen;  // the last reading that showed our card
    ReaderReading now;
    bool removal;
};

TEST(CardSighting, AnEmptyReaderIsARemovalOnlyOncePcscdHasCountedIt) {
    const SightingCase cases[] = {
        {"never seen present", std::nullopt, {false, 3, 1}, true},
        {"count unchanged: pcscd has not polled", ReaderReading{true, 3, 1}, {false, 3, 1}, false},
        {"count moved on", ReaderReading{true, 3, 1}, {false, 4, 1}, true},
        {"a new pcscd counting from zero again", ReaderReading{true, 3, 1}, {false, 3, 2}, true},
        {"card still shown", ReaderReading{true, 3, 1}, {true, 5, 1}, false},
    };
    for (const SightingCase& c : cases) {
        CardSighting sighting;
        if (c.seen) {
            sighting.saw_present(*c.seen);
        }
        EXPECT_EQ(sighting.shows_removal(c.now), c.removal) << c.name;
    }
}

struct InsertionCase {
    std::string_view name;
    std::optional<ReaderReading> empty;  // the last reading that showed the reader empty
    ReaderReading now;
    bool insertion;
};

TEST(CardSighting, APresentReaderIsTheCardBackOnlyOncePcscdHasCountedIt) {
    const InsertionCase cases[] = {
        {"reader never seen empty", std::nullopt, {true, 4, 1}, true},
        {"count of the empty reader: pcscd has not counted the card yet",
         ReaderReading{false, 4, 1},
         {true, 4, 1},
         false},
        {"count moved on", ReaderReading{false, 4, 1}, {true, 5, 1}, true},
        {"a new pcscd counting from zero again", ReaderReading{false, 4, 1}, {true, 4, 2}, true},
        {"reader still empty", ReaderReading{false, 4, 1}, {false, 5, 1}, false},
    };
    for (const InsertionCase& c : cases) {
        CardSighting sighting;
        if (c.empty) {
            sighting.saw_empty(*c.empty);
        }
        EXPECT_EQ(sighting.shows_insertion(c.now), c.insertion) << c.name;
    }
}

// The readings the emulator gets around a card taken away mid-command: an insert
// ends at the first reading that counts as the card, and that reading is its sighting.
TEST(CardSighting, AReadingBeforePcscdCountsTheCardLeavesTheNextEmptyReaderUnjudged) {
    CardSighting sighting;
    sighting.saw_present({true, 71, 1});
    ASSERT_TRUE(sighting.shows_removal({false, 72, 1}));
    sighting.saw_empty({false, 72, 1});
    // Shown present but not yet counted, then counted.
    for (const ReaderReading& reading : {ReaderReading{true, 72, 1}, ReaderReading{true, 73, 1}}) {
        if (sighting.shows_insertion(reading)) {
            sighting.saw_present(reading);
            break;
        }
    }
    // A failed reset empties the reader without a count: pcscd's poll has not run,
    // and bringing the card back now would leave the reader empty for good.
    EXPECT_FALSE(sighting.shows_removal({false, 73, 1}));
    EXPECT_TRUE(sighting.shows_removal({false, 74, 1}));
}

}  // namespace
}  // namespace tapquill::virtual_tag
