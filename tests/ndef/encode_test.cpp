/*
 * Pins down the exact bytes produced when a content is encoded as a record and when a message is
 * wrapped in a TLV. Tables cover the ordinary forms and the sizes at which a length field changes
 * width. The prefix tests check the shared URI_PREFIXES table and then run its entries through the
 * encoder, so table index and emitted code must agree. One test chains encode_record into
 * wrap_tlv, as a caller writing a tag would.
 */
#include "ndef/encode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support.h"

namespace tapquill::ndef {
namespace {

using testing::bytes_of;
using testing::concat;
using testing::hex;

struct EncodeCase {
    std::string name;
    Content content;
    Bytes expected;
};

// The suite is instantiated without a name generator, so its tests are only numbered. Printing the
// row name ties a failure to its row.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeRecord : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRecord, GivesTheExpectedBytes) {
    EXPECT_EQ(encode_record(GetParam().content), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRecord,
    ::testing::Values(
        EncodeCase{"text", Text{"Hi"}, hex("D1 01 05 54 02 65 6E 48 69")},
        EncodeCase{"empty_text", Text{""}, hex("D1 01 03 54 02 65 6E")},
        EncodeCase{"tel", Url{"tel:123"}, hex("D1 01 04 55 05 31 32 33")},
        EncodeCase{"longest_urn", Url{"urn:nfc:sn"}, hex("D1 01 03 55 23 73 6E")},
        EncodeCase{"https_www", Url{"https://www.shop.test"},
                   concat(hex("D1 01 0A 55 02"), bytes_of("shop.test"))},
        EncodeCase{"www_case_differs", Url{"https://WWW.Shop.Test"},
                   concat(hex("D1 01 0E 55 04"), bytes_of("WWW.Shop.Test"))},
        EncodeCase{"scheme_case_differs", Url{"HTTPS://SHOP.TEST"},
                   concat(hex("D1 01 12 55 00"), bytes_of("HTTPS://SHOP.TEST"))},
        EncodeCase{"prefix_only", Url{"mailto:"}, hex("D1 01 01 55 06")},
        EncodeCase{"epc_id", Url{"urn:epc:id:x"}, concat(hex("D1 01 02 55 1E"), bytes_of("x"))},
        EncodeCase{"ftp_ftp", Url{"ftp://ftp.x"}, concat(hex("D1 01 02 55 08"), bytes_of("x"))},
        EncodeCase{"text_252", Text{std::string(252, 'a')},
                   concat(hex("D1 01 FF 54 02 65 6E"), Bytes(252, 'a'))},
        EncodeCase{"text_253", Text{std::string(253, 'a')},
                   concat(hex("C1 01 00 00 01 00 54 02 65 6E"), Bytes(253, 'a'))},
        EncodeCase{"text_300", Text{std::string(300, 'b')},
                   concat(hex("C1 01 00 00 01 2F 54 02 65 6E"), Bytes(300, 'b'))},
        EncodeCase{"url_long", Url{"https://" + std::string(255, 'c')},
                   concat(hex("C1 01 00 00 01 00 55 04"), Bytes(255, 'c'))}));

TEST(UriPrefixes, HoldTheThirtySixDistinctStandardCodes) {
    EXPECT_EQ(URI_PREFIXES[0x00], "");
    EXPECT_EQ(URI_PREFIXES[0x01], "http://www.");
    EXPECT_EQ(URI_PREFIXES[0x07], "ftp://anonymous:anonymous@");
    EXPECT_EQ(URI_PREFIXES[0x13], "urn:");
    EXPECT_EQ(URI_PREFIXES[0x1D], "file://");
    EXPECT_EQ(URI_PREFIXES[0x23], "urn:nfc:");
    // A set drops duplicates, so equal sizes mean that no prefix occurs twice.
    const std::set<std::string_view> distinct(URI_PREFIXES.begin(), URI_PREFIXES.end());
    EXPECT_EQ(distinct.size(), URI_PREFIXES.size());
}

TEST(UriPrefixes, EveryCodeIsChosenForItsOwnPrefix) {
    // Starts at 1 because entry 0 is the empty prefix, the code used when nothing can be
    // shortened.
    for (std::size_t code = 1; code < URI_PREFIXES.size(); ++code) {
        const Bytes record = encode_record(Url{std::string(URI_PREFIXES[code]) + "rest"});
        // 4 bytes up to and including the type, 1 code byte and 4 bytes of "rest" make 9. A
        // shorter prefix match would leave more text and a larger record. The check also guards
        // the indexing below.
        ASSERT_EQ(record.size(), 9U) << code;
        EXPECT_EQ(record[4], code) << URI_PREFIXES[code];
        EXPECT_EQ(Bytes(record.begin() + 5, record.end()), bytes_of("rest"));
    }
}

struct WrapCase {
    std::string name;
    Bytes message;
    Bytes header;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class WrapTlv : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTlv, PutsTheLengthFormBeforeTheMessageAndATerminatorAfter) {
    const WrapCase& c = GetParam();
    Bytes expected = concat(c.header, c.message);
    // The terminator is appended here, so the rows list only the header and the message.
    expected.push_back(0xFE);
    EXPECT_EQ(wrap_tlv(c.message), expected);
}

// One length byte serves up to 254 (FE). FF announces the long form, so 255 already needs it: FF,
// then two bytes with the high one first. For 310, which is 0x0136, that gives FF 01 36.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTlv,
    ::testing::Values(WrapCase{"empty", {}, hex("03 00")},
                      WrapCase{"hi", hex("D1 01 05 54 02 65 6E 48 69"), hex("03 09")},
                      WrapCase{"one_byte_254", Bytes(254, 0x11), hex("03 FE")},
                      WrapCase{"three_bytes_255", Bytes(255, 0x22), hex("03 FF 00 FF")},
                      WrapCase{"three_bytes_310", Bytes(310, 0x33), hex("03 FF 01 36")},
                      WrapCase{"largest_length", Bytes(0xFFFF, 0x44), hex("03 FF FF FF")}));

TEST(WrapTlv, WrapsATextOf300BytesIn315Bytes) {
    // The payload is 1 + 2 + 300 = 303 bytes and the record header 7, so the message has 310. With
    // 4 bytes of TLV header and 1 terminator the total is 315.
    const Bytes tlv = wrap_tlv(encode_record(Text{std::string(300, 'b')}));
    ASSERT_EQ(tlv.size(), 315U);
    EXPECT_EQ(Bytes(tlv.begin(), tlv.begin() + 4), hex("03 FF 01 36"));
    EXPECT_EQ(tlv.back(), 0xFE);
}

TEST(WrapTlv, SaturatesTheLengthOfAMessageTooLongForAnyTag) {
    // 0x10000 is one more than two bytes can express. The length field stays at FF FF, yet the
    // whole message is still written, so the size is the message plus 4 header bytes and 1
    // terminator.
    const Bytes tlv = wrap_tlv(Bytes(0x10000, 0x55));
    EXPECT_EQ(tlv.size(), 0x10000U + 5);
    EXPECT_EQ(Bytes(tlv.begin(), tlv.begin() + 4), hex("03 FF FF FF"));
}

}  // namespace
}  // namespace tapquill::ndef
