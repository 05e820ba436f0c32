/*
 * Checks how one reader is picked from a list of names, and how names are recognised as SAM or
 * preferred readers. The choice is tested as an index into the list, with and without a filter;
 * the two name checks behind its ranking are tested on their own.
 */
#include "reader/reader_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tapquill::reader {
namespace {

struct ChoiceCase {
    const char* name;
    std::vector<std::string> readers;
    // Parallel to `readers` by index; it may be shorter, and a reader without an entry counts as
    // having no card.
    std::vector<bool> present;
    std::optional<std::string> filter;
    std::optional<std::size_t> chosen;
};

TEST(ChooseReader, FollowsFilterThenSamThenPreferenceThenCard) {
    // A filter takes the first name that contains it, ignoring case, and looks at neither SAM
    // names nor cards: "desk" gives 0 though the card is in reader 1. Without one, SAM readers
    // drop out, a preferred name beats a card, a card beats none, and the lowest index settles a
    // tie.
    const std::vector<ChoiceCase> cases = {
        {"picc before sam", {"Desk PICC 0", "Desk SAM 0"}, {false, false}, {}, 0},
        {"filter ignores sam rule", {"Desk PICC 0", "Desk SAM 0"}, {false, false}, "SAM", 1},
        {"filter ignores cards", {"Desk PICC 0", "Desk SAM 0"}, {false, true}, "desk", 0},
        {"sam skipped", {"Desk SAM 0", "Plain Reader 1"}, {true, false}, {}, 1},
        {"card decides", {"Plain Reader A", "Plain Reader B"}, {false, true}, {}, 1},
        {"preferred beats card", {"Plain Reader A", "Desk PICC 1"}, {true, false}, {}, 1},
        {"equal keys, lowest index", {"Desk PICC 0", "Desk CL 1"}, {true, true}, {}, 0},
        {"only sam readers", {"Desk SAM 0", "Other sam"}, {true, true}, {}, std::nullopt},
        {"empty list", {}, {}, {}, std::nullopt},
        {"empty list with filter", {}, {}, "x", std::nullopt},
        {"no match", {"Desk PICC 0"}, {true}, "Acr", std::nullopt},
        {"blanks are part of the filter", {"Desk PICC 0", "A B"}, {false, false}, " B", 1},
        {"blanks must occur", {"Desk PICC 0"}, {false}, " PICC 0 ", std::nullopt},
        {"unicode lowercase",
         {"Plain",
          "\xC3\x84"
          "CR 1"},
         {false, false},
         "\xC3\xA4"
         "cr",
         1},
        {"missing flags are clear", {"Plain A", "Plain B"}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_reader(c.readers, c.present, c.filter), c.chosen) << c.name;
    }
}

TEST(ReaderWords, SamAndPreferredNames) {
    struct Case {
        const char* name;
        bool sam;
        bool preferred;
    };
    // "SAM" and "CL" count only as whole words: an underscore, hyphen, bracket or dash ends a
    // word, a letter or digit of any script does not. "NFC" may be followed directly by letters.
    // Some literals are split because a hex escape would otherwise swallow the following A or 0 as
    // another digit.
    const Case cases[] = {
        {"Desk SAM 0", true, false},
        {"Reader_SAM 0", true, false},
        {"Reader-SAM 0", true, false},
        {"x (sam)", true, false},
        {"Sam", true, false},
        {"Samsung Reader 0", false, false},
        {"SAM2 Reader", false, false},
        {"NFCReader 0", false, true},
        {"ACS PICC", false, true},
        {"Contactless 1", false, true},
        {"CL-Reader 0", false, true},
        {"Classic Reader 0", false, false},
        {"Reader CL2", false, false},
        {"Plain", false, false},
        {"\xCE\xA3"
         "AM",
         false, false},
        {"SAM\xC2\xB2", false, false},      // ² is No
        {"SAM\xE2\x85\xA0", false, false},  // Ⅰ is Nl
        {"SAM\xD9\xA3", false, false},      // Arabic-Indic three is Nd
        {"SAM\xE2\x80\x94"
         "0",
         true, false},  // an em dash separates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_sam_reader(c.name), c.sam) << c.name;
        EXPECT_EQ(is_preferred_reader(c.name), c.preferred) << c.name;
    }
}

}  // namespace
}  // namespace tapquill::reader
