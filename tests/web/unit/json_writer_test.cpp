/*
 * Compares the text the JSON writers append with the exact text expected, so field order, missing
 * spaces and the spelling of null are part of the check. Small helpers give the status, tag and
 * error writers an empty buffer and return it filled; the record and report writers are called
 * directly. String escaping is tested through the error writer with a table of cases, and a last
 * test shows that strings in nested objects are escaped alike.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sample_tags.h"

namespace tapquill::web {
namespace {

using reader::Card;
using reader::Error;
using reader::NoCard;
using reader::NoReader;
using reader::ProgramReport;
using reader::RecordView;
using reader::TagInfo;

std::string status_json(const reader::ReaderStatus& status) {
    std::string out;
    write_status_json(status, out);
    return out;
}

std::string tag_json(const TagInfo& tag) {
    std::string out;
    write_tag_info_json(tag, out);
    return out;
}

std::string error_json(std::string message) {
    std::string out;
    write_error_json(ErrorBody{std::move(message)}, out);
    return out;
}

// Keeps kind, formatted, capacity and writable from ready_ntag213(). The test that spells out the
// whole object relies on them being "NFC Type 2 (NTAG213)", true, 144 and true, so a change to the
// shared sample shows up there.
TagInfo ntag213() {
    TagInfo tag = test_support::ready_ntag213();
    tag.uid = "04:A2:2B:1A:6F:61:80";
    tag.used = 20;
    tag.records = {{"URL", "https://example.com/"}, {"Text", "hi"}};
    tag.note = "Locked pages";
    // 0xFF must come out as 255, not as -1 or as a character.
    tag.raw = {0x04, 0xFF, 0x00, 0x10};
    return tag;
}

TEST(JsonWriterTest, WritesEachStatusVariantWithStateFirst) {
    EXPECT_EQ(
        status_json(NoReader{"No NFC reader found. Is the reader plugged in?"}),
        R"({"state":"no_reader","message":"No NFC reader found. Is the reader plugged in?"})");
    EXPECT_EQ(status_json(NoCard{"ACS ACR122U PICC Interface 00 00"}),
              R"({"state":"no_card","reader":"ACS ACR122U PICC Interface 00 00"})");
    EXPECT_EQ(status_json(Error{"PC/SC: Service not available."}),
              R"j({"state":"error","message":"PC/SC: Service not available."})j");
}

TEST(JsonWriterTest, NestsTheTagInfoObjectUnderTagOfACardStatus) {
    // Only uid and kind are set; the rest shows the defaults, with unset optionals as null. The
    // tag object closes before the status object, hence the two braces at the end.
    TagInfo tag;
    tag.uid = "04:01";
    tag.kind = "MIFARE Classic 1K";
    EXPECT_EQ(status_json(Card{"Reader 0", tag}),
              R"({"state":"card","reader":"Reader 0","tag":{"uid":"04:01",)"
              R"("kind":"MIFARE Classic 1K","formatted":false,"capacity":null,"used":null,)"
              R"("writable":false,"records":[],"note":null,"raw":[],"read_failed":false}})");
}

TEST(JsonWriterTest, WritesEveryTagInfoFieldInOrder) {
    // The j delimiter is needed here: the kind ends in a parenthesis followed by a quote, which
    // would end a plain raw string early.
    EXPECT_EQ(tag_json(ntag213()),
              R"j({"uid":"04:A2:2B:1A:6F:61:80","kind":"NFC Type 2 (NTAG213)",)j"
              R"("formatted":true,"capacity":144,"used":20,"writable":true,)"
              R"("records":[{"kind":"URL","value":"https://example.com/"},)"
              R"({"kind":"Text","value":"hi"}],"note":"Locked pages",)"
              R"("raw":[4,255,0,16],"read_failed":false})");
}

TEST(JsonWriterTest, WritesMissingOptionalsAsNullAndEmptyListsAsEmptyArrays) {
    TagInfo tag;
    tag.read_failed = true;
    EXPECT_EQ(tag_json(tag),
              R"({"uid":"","kind":"","formatted":false,"capacity":null,"used":null,)"
              R"("writable":false,"records":[],"note":null,"raw":[],"read_failed":true})");
}

TEST(JsonWriterTest, WritesZeroCountsAsZeroNotNull) {
    TagInfo tag;
    // An optional that holds 0 or an empty text is present. A writer that tested the value instead
    // of its presence would write null for these.
    tag.capacity = 0;
    tag.used = 0;
    tag.note = "";
    tag.raw = {0x00};
    const std::string json = tag_json(tag);
    EXPECT_NE(json.find(R"("capacity":0,"used":0,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("note":"","raw":[0],)"), std::string::npos) << json;
}

TEST(JsonWriterTest, WritesRecordAndProgramReport) {
    std::string record;
    write_record_json(RecordView{"MIME text/plain", "hello"}, record);
    EXPECT_EQ(record, R"({"kind":"MIME text/plain","value":"hello"})");

    std::string report;
    write_program_result_json(ProgramReport{"04:A2", {"URL", "https://example.com"}, 20, 144},
                              report);
    EXPECT_EQ(report, R"({"uid":"04:A2","record":{"kind":"URL","value":"https://example.com"},)"
                      R"("bytes":20,"capacity":144})");
}

TEST(JsonWriterTest, WritesTheWholeRangeOfSizes) {
    // 2^64 - 1 needs all twenty digits. A detour through a signed type would give -1, and one
    // through double would round it.
    constexpr std::size_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    std::string report;
    write_program_result_json(ProgramReport{"", {"Empty", ""}, 0, LARGEST}, report);
    EXPECT_EQ(report, R"({"uid":"","record":{"kind":"Empty","value":""},)"
                      R"("bytes":0,"capacity":18446744073709551615})");
}

TEST(JsonWriterTest, AppendsAfterWhatTheBufferHolds) {
    // The writer adds to the buffer and does not clear it, so a caller that reuses one has to
    // empty it first.
    std::string out = "prefix";
    write_error_json(ErrorBody{"x"}, out);
    EXPECT_EQ(out, R"(prefix{"error":"x"})");
}

// message is the raw input; written is what must stand between the quotes of the error value. The
// test adds the surrounding object itself.
struct EscapeCase {
    std::string_view message;
    std::string_view written;
};

class StringEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapeTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const std::string expected = "{\"error\":\"" + std::string(GetParam().written) + "\"}";
    EXPECT_EQ(error_json(std::string(GetParam().message)), expected);
}

constexpr EscapeCase ESCAPE_CASES[] = {
    {"plain", "plain"},
    {"say \"hi\"", R"(say \"hi\")"},
    {"C:\\tags", R"(C:\\tags)"},
    {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
    {std::string_view("\0", 1), R"(\u0000)"},
    {"\x01", R"(\u0001)"},
    {"\x0b", R"(\u000b)"},
    {"\x1b[0m", R"(\u001b[0m)"},
    {"\x1f", R"(\u001f)"},
    {"a/b", "a/b"},
    {"\x7f", "\x7f"},
    {"em \xe2\x80\x94 dash", "em \xe2\x80\x94 dash"},
    {"\xe0\xb8\x97\xe0\xb8\xa2", "\xe0\xb8\x97\xe0\xb8\xa2"},
    {"Tag communication failed (6A 82).\nKeep\tstill",
     R"j(Tag communication failed (6A 82).\nKeep\tstill)j"},
};

INSTANTIATE_TEST_SUITE_P(Strings, StringEscapeTest, testing::ValuesIn(ESCAPE_CASES));

TEST(JsonWriterTest, EscapesKeysAndValuesOfNestedObjectsTheSameWay) {
    TagInfo tag;
    tag.uid = "\"";
    tag.records = {{"\\", "\x01"}};
    tag.note = "\t";
    EXPECT_EQ(status_json(NoCard{"Reader \"A\"\\\t"}),
              R"({"state":"no_card","reader":"Reader \"A\"\\\t"})");
    const std::string json = tag_json(tag);
    EXPECT_NE(json.find(R"("uid":"\"")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("records":[{"kind":"\\","value":"\u0001"}])"), std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("note":"\t")"), std::string::npos) << json;
}

}  // namespace
}  // namespace tapquill::web
