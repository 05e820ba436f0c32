#include "ndef/parse.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ndef/content.h"
#include "ndef/encode.h"
#include "test_support.h"

namespace tapquill::ndef {
namespace {

// Writing a content and reading the TLV back (alone, and inside zero-padded tag
// memory) must give the summary of that content and the TLV's used length.
void expect_round_trip(const Content& content) {
    const Bytes tlv = wrap_tlv(encode_record(content));
    const RecordView expected = record_summary(content);
    Bytes memory = tlv;
    memory.resize((tlv.size() + 3) / 4 * 4 + 16, 0x00);
    for (const Bytes& data : {tlv, memory}) {
        const auto found = find_ndef_tlv(data);
        ASSERT_TRUE(found.has_value()) << found.error();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->end, tlv.size() - 1);
        const auto records = parse_records((*found)->message);
        ASSERT_TRUE(records.has_value()) << records.error();
        ASSERT_EQ(records->size(), 1U);
        EXPECT_EQ(records->front(), expected);
    }
}

// Pieces of typed input: ASCII, Latin, Thai (with combining marks), CJK,
// characters outside the BMP, and inner white space.
constexpr std::array<std::string_view, 14> PIECES = {
    "a",
    "Z",
    "7",
    "/",
    "?q=1&r=%20",
    "\xC3\xA9",
    "\xC3\x9F",
    "\xE0\xB8\x81",
    "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
    "\xE0\xB8\xB1\xE0\xB9\x89",
    "\xE6\xBC\xA2",
    "\xF0\x9F\x98\x80",
    " ",
    "\xE3\x80\x80",
};

// A text of exactly `length` bytes from random pieces, filled up with ASCII.
std::string random_text(std::mt19937& random, std::size_t length) {
    std::string text;
    while (true) {
        const std::string_view piece = PIECES[random() % PIECES.size()];
        if (text.size() + piece.size() > length) {
            break;
        }
        text += piece;
    }
    while (text.size() < length) {
        text.push_back(static_cast<char>('a' + random() % 26));
    }
    return text;
}

// Byte lengths around the one-byte limits of the record payload (252/253) and
// of the TLV length (message 254/255), and far beyond them.
std::size_t random_length(std::mt19937& random) {
    switch (random() % 4) {
        case 0:
            return random() % 40;
        case 1:
            return 240 + random() % 24;
        default:
            return random() % 900;
    }
}

TEST(RoundTrip, ClassifiedInputsReadBackAsTheirSummary) {
    std::mt19937 random(7252);
    constexpr std::array<std::string_view, 6> SURROUNDINGS = {
        "", " ", "\t\n", "\xC2\xA0", "\xE3\x80\x80 ", "\xE2\x80\xA9"};
    for (int round = 0; round < 3000; ++round) {
        std::string core;
        switch (random() % 3) {
            case 0:  // a link with one of the table's prefixes
                core = std::string(URI_PREFIXES[random() % URI_PREFIXES.size()]) + "x" +
                       random_text(random, random_length(random));
                break;
            case 1:  // a "www." link, given https:// by the classifier
                core = "www.";
                core += random_text(random, random_length(random));
                break;
            default:
                core = "T";
                core += random_text(random, random_length(random));
        }
        std::string input{SURROUNDINGS[random() % SURROUNDINGS.size()]};
        input += core;
        input += SURROUNDINGS[random() % SURROUNDINGS.size()];
        SCOPED_TRACE(input);
        expect_round_trip(classify_input(input));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(RoundTrip, EveryPrefixAndLengthLimitReadsBack) {
    std::mt19937 random(2040);
    for (const std::string_view prefix : URI_PREFIXES) {
        for (std::size_t length = 0; length < 270; ++length) {
            SCOPED_TRACE(std::string(prefix) + " length " + std::to_string(length));
            expect_round_trip(Url{std::string(prefix) + random_text(random, length)});
        }
    }
    for (std::size_t length = 0; length < 900; ++length) {
        SCOPED_TRACE("text length " + std::to_string(length));
        expect_round_trip(Text{random_text(random, length)});
    }
}

}  // namespace
}  // namespace tapquill::ndef
