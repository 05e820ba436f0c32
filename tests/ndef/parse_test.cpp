/*
 * Tests the reading side: find_ndef_tlv locates the message in tag memory, and parse_records turns
 * that message into a list of kind and value pairs. Table rows state the exact outcome for
 * well-formed, odd and cut-off data, and loops add the full range of prefix codes, the cuts of a
 * message and random bytes. Table rows, cuts and random data are first copied into an ExactBuffer.
 * Results of the scan point into that buffer, so it has to outlive them.
 */
#include "ndef/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ndef/encode.h"
#include "test_support.h"

namespace tapquill::ndef {
namespace {

using testing::bytes_of;
using testing::concat;
using testing::hex;

// Holds bytes in an allocation of exactly their size, so that the address
// sanitizer reports any read past the end of what was given.
class ExactBuffer {
  public:
    explicit ExactBuffer(const Bytes& bytes)
        : size_(bytes.size()), data_(std::make_unique<std::uint8_t[]>(bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    // The view does not own the bytes and is valid only while this object lives, so the tests keep
    // the buffer in a named local.
    ByteView view() const { return {data_.get(), size_}; }

  private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// ---- find_ndef_tlv ----

struct Found {
    // Offset and end are counted from the start of the scanned data. End is one past the last
    // message byte and leaves out the terminator: 03 00 FE gives offset 2, length 0 and end 2.
    std::size_t offset;
    std::size_t length;
    std::size_t end;
};

// A row describes one of three outcomes: an error, no NDEF TLV, or a TLV at a given place. The
// helpers below fill in the unused fields so that each row names its outcome.
struct ScanCase {
    std::string name;
    Bytes data;
    std::optional<Found> found;  // nullopt with an empty error: none
    std::string error;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

ScanCase none(std::string name, Bytes data) {
    return {std::move(name), std::move(data), {}, ""};
}
ScanCase found(std::string name, Bytes data, Found f) {
    return {std::move(name), std::move(data), f, ""};
}
// The error text must not be empty, because the test uses it to tell this outcome from "none".
ScanCase fails(std::string name, Bytes data, std::string error) {
    return {std::move(name), std::move(data), {}, std::move(error)};
}

// The record the encoder gives for Text "Hi", used here as a ready-made message of nine bytes.
const Bytes NINE = hex("D1 01 05 54 02 65 6E 48 69");

class FindNdefTlv : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FindNdefTlv, GivesTheExpectedOutcome) {
    const ScanCase& c = GetParam();
    const ExactBuffer buffer(c.data);
    const auto result = find_ndef_tlv(buffer.view());
    // Error rows have an empty found as well, so the error has to be looked at before found.
    if (!c.error.empty()) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        return;
    }
    // The result has two layers: the outer one holds a value or an error, the inner one tells
    // whether an NDEF TLV was present.
    ASSERT_TRUE(result.has_value()) << result.error();
    if (!c.found) {
        EXPECT_FALSE(result->has_value());
        return;
    }
    ASSERT_TRUE(result->has_value());
    // The first dereference opens the outer result, the second the optional inside it. Both were
    // asserted above, so neither is empty here.
    const NdefTlv& tlv = **result;
    // The message is a view of the scanned bytes, not a copy.
    EXPECT_EQ(tlv.message.data(), buffer.view().data() + c.found->offset);
    EXPECT_EQ(tlv.message.size(), c.found->length);
    EXPECT_EQ(tlv.end, c.found->end);
}

// In after_lock_control the first block takes 5 bytes (type, length 3, 3 of data). The 03 09 that
// follows puts the message at offset 7, and 7 + 9 gives end 16. A 00 is one byte without a length.
// The long form is accepted even for small lengths, as in FF 00 05. Running past the end is an
// error only for the NDEF TLV itself; a skipped block that does so just ends the search with none.
// Only the first NDEF TLV is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindNdefTlv,
    ::testing::Values(
        none("empty", {}), none("zeros", Bytes(16, 0)),
        found("empty_message", hex("03 00 FE"), {2, 0, 2}),
        found("after_nulls", hex("00 00 03 00 FE"), {4, 0, 4}),
        found("after_lock_control", concat(concat(hex("01 03 A0 0C 34 03 09"), NINE), hex("FE")),
              {7, 9, 16}),
        found("no_terminator_needed", concat(hex("03 09"), NINE), {2, 9, 11}),
        none("terminator_first", hex("FE 03 05 01 02 03 04 05")),
        fails("lone_type", hex("03"), "truncated TLV"),
        fails("type_after_nulls", hex("00 00 01"), "truncated TLV"),
        fails("cut_long_length", hex("03 FF 00"), "truncated TLV length"),
        fails("cut_long_length_at_escape", hex("03 FF"), "truncated TLV length"),
        found("long_form_small_length", hex("03 FF 00 05 01 02 03 04 05"), {4, 5, 9}),
        found("long_form_254", concat(hex("03 FF 00 FE"), Bytes(254, 7)), {4, 254, 258}),
        fails("runs_past_end", hex("03 0A 01 02 03 04 05"), "NDEF TLV runs past end of tag"),
        fails("long_form_runs_past_end", concat(hex("03 FF FF FF"), Bytes(100, 1)),
              "NDEF TLV runs past end of tag"),
        none("skipped_block_runs_past_end", hex("01 20 01 02 03")),
        none("skipped_long_block_runs_past_end", hex("FD FF 10 00 01")),
        fails("cut_after_skipped_block", hex("02 01 00 03"), "truncated TLV"),
        found("first_of_two", hex("03 01 AA 03 02 BB CC FE"), {2, 1, 3}),
        found("length_FE_is_a_length", concat(hex("03 FE"), Bytes(254, 0xFE)), {2, 254, 256})));

// ---- parse_records ----

struct ParseCase {
    std::string name;
    Bytes message;
    std::vector<RecordView> records;  // expected when error is empty
    std::string error;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

ParseCase gives(std::string name, Bytes message, std::vector<RecordView> records) {
    return {std::move(name), std::move(message), std::move(records), ""};
}
// Malformed messages share a single error text, so the rows need only a name and the bytes.
ParseCase truncated(std::string name, Bytes message) {
    return {std::move(name), std::move(message), {}, "NDEF record truncated"};
}

class ParseRecords : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRecords, GivesTheExpectedRecords) {
    const ParseCase& c = GetParam();
    const ExactBuffer buffer(c.message);
    const auto result = parse_records(buffer.view());
    // The error decides the branch, not the record list, because an empty list is also a valid
    // result for an empty message.
    if (!c.error.empty()) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    } else {
        // ASSERT leaves the test here on failure, since dereferencing a result that holds an error
        // is undefined.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.records);
    }
}

// UTF-8 form of U+FFFD, which the decoder puts in place of bytes it cannot decode.
const std::string FFFD = "\xEF\xBF\xBD";

// A text status byte holds the language length in its low six bits and the UTF-16 flag in its top
// bit, so 82 means two language bytes and then UTF-16, while 42 reads like 02. A language length
// beyond the payload gives empty text, not an error. In id_skipped the two id bytes 69 64 stand
// between type and payload and must be stepped over. Records without a decoded form show their
// kind and payload size. Only a MIME type starting with lowercase "text/" has its payload shown as
// text.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseRecords,
    ::testing::Values(
        gives("empty", {}, {}), gives("text", NINE, {{"Text", "Hi"}}),
        gives("text_then_url", hex("91 01 05 54 02 65 6E 48 69 51 01 04 55 05 31 32 33"),
              {{"Text", "Hi"}, {"URL", "tel:123"}}),
        gives("bytes_after_last_ignored", hex("D1 01 04 55 05 31 32 33 FF FF 00"),
              {{"URL", "tel:123"}}),
        gives("url_code_above_table", hex("D1 01 03 55 24 41 42"), {{"URL", "AB"}}),
        gives("url_code_FF", hex("D1 01 02 55 FF 41"), {{"URL", "A"}}),
        gives("url_empty_value", hex("D1 01 01 55 00"), {{"URL", ""}}),
        gives("url_last_code", concat(hex("D1 01 03 55 23"), bytes_of("sn")),
              {{"URL", "urn:nfc:sn"}}),
        gives("url_invalid_rest", hex("D1 01 03 55 04 C3 28"), {{"URL", "https://" + FFFD + "("}}),
        gives("text_empty_payload", hex("D1 01 00 54"), {{"TNF 1", "0 bytes"}}),
        gives("url_empty_payload", hex("D1 01 00 55"), {{"TNF 1", "0 bytes"}}),
        gives("language_longer_than_payload", hex("D1 01 02 54 05 65"), {{"Text", ""}}),
        gives("language_fills_payload", hex("D1 01 03 54 02 65 6E"), {{"Text", ""}}),
        gives("status_bit6_ignored", hex("D1 01 05 54 42 65 6E 48 69"), {{"Text", "Hi"}}),
        gives("utf16", hex("D1 01 07 54 82 65 6E 00 48 00 69"), {{"Text", "Hi"}}),
        gives("utf16_odd_byte", hex("D1 01 08 54 82 65 6E 00 48 00 69 00"), {{"Text", "Hi"}}),
        gives("utf16_lone_surrogate", hex("D1 01 05 54 80 D8 00 00 41"), {{"Text", FFFD + "A"}}),
        gives("utf16_bom_kept", hex("D1 01 05 54 80 FE FF 00 41"),
              {{"Text",
                "\xEF\xBB\xBF"
                "A"}}),
        gives("utf8_invalid_text", hex("D1 01 06 54 02 65 6E 61 FF 62"),
              {{"Text", "a" + FFFD + "b"}}),
        gives("mime_text", hex("D2 0A 03 74 65 78 74 2F 70 6C 61 69 6E 61 62 63"),
              {{"MIME text/plain", "abc"}}),
        gives("mime_other",
              concat(concat(hex("D2 10 03"), bytes_of("application/json")), hex("61 62 63")),
              {{"MIME application/json", "3 bytes"}}),
        gives("mime_capital_text",
              concat(concat(hex("D2 0A 01"), bytes_of("Text/plain")), hex("61")),
              {{"MIME Text/plain", "1 bytes"}}),
        gives("mime_bare_text_slash",
              concat(concat(hex("D2 05 02"), bytes_of("text/")), hex("C3 A9")),
              {{"MIME text/", "\xC3\xA9"}}),
        gives("mime_text_prefix_only", concat(concat(hex("D2 04 01"), bytes_of("text")), hex("61")),
              {{"MIME text", "1 bytes"}}),
        gives("smart_poster", concat(hex("D1 02 0C 53 70"), Bytes(12, 0)),
              {{"Smart poster", "12 bytes"}}),
        gives("smart_poster_case", concat(hex("D1 02 01 53 50"), Bytes(1, 0)),
              {{"TNF 1", "1 bytes"}}),
        gives("lowercase_t", hex("D1 01 01 74 00"), {{"TNF 1", "1 bytes"}}),
        gives("type_T_too_long", hex("D1 02 01 54 54 00"), {{"TNF 1", "1 bytes"}}),
        gives("empty", hex("D0 00 00"), {{"Empty", ""}}),
        gives("empty_with_payload", hex("D0 00 02 01 02"), {{"Empty", ""}}),
        gives("tnf3", hex("D3 01 02 55 01 02"), {{"TNF 3", "2 bytes"}}),
        gives("external",
              concat(concat(hex("D4 0E 03"), bytes_of("example.com:ab")), hex("00 01 02")),
              {{"External example.com:ab", "3 bytes"}}),
        gives("external_invalid_type", hex("D4 02 00 61 FF"), {{"External a" + FFFD, "0 bytes"}}),
        gives("tnf5", hex("D5 00 01 00"), {{"TNF 5", "1 bytes"}}),
        gives("tnf6", hex("D6 00 00"), {{"TNF 6", "0 bytes"}}),
        gives("tnf7", hex("D7 00 00"), {{"TNF 7", "0 bytes"}}),
        gives("id_skipped", hex("D9 01 04 02 55 69 64 05 31 32 33"), {{"URL", "tel:123"}}),
        gives("four_byte_length", hex("C1 01 00 00 00 03 54 02 65 6E"), {{"Text", ""}}),
        gives("chunks_each_a_record", hex("B1 01 01 54 02 71 00 00 00 00 00"),
              {{"Text", ""}, {"TNF 1", "0 bytes"}})));

// The no_me row is a complete record that differs from NINE only in its first byte, 91 for D1;
// without the end flag another record is expected. In largest_payload_length the 7 header bytes
// plus 0xFFFFFFFF would wrap to 6 in 32-bit arithmetic and seem to fit the 10 bytes given, so the
// length check must not overflow.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseRecords,
    ::testing::Values(truncated("flags_only", hex("D1")),
                      truncated("long_header_cut", hex("C1 01 00 00")),
                      truncated("short_header_cut", hex("D1 01")),
                      truncated("payload_cut", hex("D1 01 09 54 02")),
                      truncated("type_cut", hex("D1 02 00 53")),
                      truncated("id_length_missing", hex("D9 01 00")),
                      truncated("id_cut", hex("D9 01 00 02 55 69")),
                      truncated("no_me", hex("91 01 05 54 02 65 6E 48 69")),
                      truncated("second_record_cut", hex("91 01 05 54 02 65 6E 48 69 51 01")),
                      truncated("largest_payload_length", hex("C1 01 FF FF FF FF 54 02 65 6E")),
                      truncated("largest_lengths_with_id", hex("C9 FF FF FF FF FF FF 00"))));

TEST(ParseRecords, DecodesEveryUriPrefixCode) {
    // Runs past the table to the largest byte value, since codes without an entry must decode too,
    // with nothing put before the rest.
    for (std::size_t code = 0; code <= 0xFF; ++code) {
        // The payload length of 3 covers the code byte and the two letters pushed below, and must
        // change along with them.
        Bytes record = hex("D1 01 03 55");
        record.push_back(static_cast<std::uint8_t>(code));
        record.push_back('x');
        record.push_back('y');
        const auto result = parse_records(record);
        ASSERT_TRUE(result.has_value()) << code;
        // The table is indexed only after the range check; for higher codes the expected prefix is
        // empty.
        const std::string prefix(code < URI_PREFIXES.size() ? URI_PREFIXES[code] : "");
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(*result, (std::vector<RecordView>{{"URL", prefix + "xy"}})) << code;
    }
}

// Every strict prefix of a well-formed message is cut inside a record or at a
// record without ME: each must give the message, never part of the list.
TEST(ParseRecords, EveryCutOfAMessageIsTruncated) {
    // Three records of 12, 16 and 11 bytes: a text with an id, a MIME text and a link with a
    // four-byte length. Cuts at 12 and 28 fall exactly between records, where only the missing end
    // flag shows that something is lost.
    const Bytes message =
        hex("99 01 05 02 54 69 64 02 65 6E 48 69 12 0A 03 74 65 78 74 2F 70 6C 61 69 6E 61 62 63 "
            "41 01 00 00 00 04 55 05 31 32 33");
    // The uncut message has to parse, otherwise the failures below would prove nothing about
    // cutting.
    ASSERT_TRUE(parse_records(message).has_value());
    // Starts at 1 because an empty message is valid and gives an empty list.
    for (std::size_t n = 1; n < message.size(); ++n) {
        const ExactBuffer buffer(Bytes(message.begin(), message.begin() + n));
        const auto result = parse_records(buffer.view());
        // error() may only be called on a result without a value, so this has to stop the test
        // first.
        ASSERT_FALSE(result.has_value()) << n;
        EXPECT_EQ(result.error(), "NDEF record truncated") << n;
    }
}

// Random bytes never read outside the data (checked by the sanitizers) and give
// either a value or one of the four messages.
TEST(Scanning, RandomBytesGiveAValueOrOneOfTheMessages) {
    const std::set<std::string> scan_messages = {"truncated TLV", "truncated TLV length",
                                                 "NDEF TLV runs past end of tag"};
    // A fixed seed gives the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(20261221);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 47, so empty data occurs as well.
        const std::size_t n = random() % 48;
        Bytes data(n);
        for (auto& b : data) {
            // Lean towards the bytes that steer the scan.
            const unsigned pick = random() % 8;
            // 03, FF and 00 each get one chance in eight, and the other five are plain random
            // bytes. They start an NDEF TLV, announce a long length and act as one-byte filler, so
            // more rounds get past the first byte of the scan.
            b = pick == 0   ? 0x03
                : pick == 1 ? 0xFF
                : pick == 2 ? 0x00
                            : static_cast<std::uint8_t>(random());
        }
        const ExactBuffer buffer(data);
        const auto scanned = find_ndef_tlv(buffer.view());
        if (!scanned.has_value()) {
            EXPECT_TRUE(scan_messages.contains(scanned.error())) << scanned.error();
        } else if (scanned->has_value()) {
            // End may equal n, because a TLV is accepted without a terminator after it.
            EXPECT_LE((*scanned)->end, n);
            const auto records = parse_records((*scanned)->message);
            if (!records.has_value()) {
                EXPECT_EQ(records.error(), "NDEF record truncated");
            }
        }
        // The raw data goes to the parser too, so it also gets input in rounds where the scan
        // finds no message.
        const auto parsed = parse_records(buffer.view());
        if (!parsed.has_value()) {
            EXPECT_EQ(parsed.error(), "NDEF record truncated");
        }
    }
}

}  // namespace
}  // namespace tapquill::ndef
