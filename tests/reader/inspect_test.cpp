/*
 * Checks how a card is named from its ATR and its size byte, and how inspect_tag() turns a tag
 * into one record. Inspection goes in stages: the ATR, the 16-byte header, the data area, the TLV
 * scan and the record decoding. A stage that fails ends the inspection but keeps what was learned
 * before it, and the expected records are built up the same way. The number of commands sent shows
 * at which stage the work stopped.
 */
#include "reader/inspect.h"

#include <gtest/gtest.h>

#include <functional>

#include "reader/commands.h"
#include "reader_fixture.h"

namespace tapquill::reader {
namespace {

using fake_pcsc::Fn;

// The name given to a card whose ATR does not have the storage card form, including an empty ATR.
const std::string ISO = "ISO 14443-4 card (e.g. DESFire, bank card or phone)";

// nullopt means that the card may be treated as a Type 2 tag, which holds for card names 0003 and
// 003A. The name is in bytes 13 and 14, so an ATR of 15 bytes is enough and one of 14 is not. Both
// bytes count: 0103 ends in 03 but is no Type 2 tag. Byte 12 may differ, while a change in byte 0
// or 11 makes the ATR unrecognised.
TEST(IdentifyCard, NamesEveryCardThatIsNoType2Tag) {
    const Bytes type2 = fake_pcsc::storage_card_atr(0x00, 0x03);
    Bytes bad_rid = type2;
    bad_rid[11] = 0x07;
    Bytes bad_start = type2;
    bad_start[0] = 0x3F;
    Bytes other_standard = type2;
    other_standard[12] = 0x11;  // not examined
    struct Case {
        Bytes atr;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {type2, std::nullopt},
        {fake_pcsc::storage_card_atr(0x00, 0x3A), std::nullopt},
        {Bytes(type2.begin(), type2.begin() + 15), std::nullopt},
        {other_standard, std::nullopt},
        {fake_pcsc::storage_card_atr(0x00, 0x01), "MIFARE Classic 1K"},
        {fake_pcsc::storage_card_atr(0x00, 0x02), "MIFARE Classic 4K"},
        {fake_pcsc::storage_card_atr(0x00, 0x26), "MIFARE Mini"},
        {fake_pcsc::storage_card_atr(0x00, 0x00), "storage card type 0000"},
        {fake_pcsc::storage_card_atr(0x00, 0xFF), "storage card type 00FF"},
        {fake_pcsc::storage_card_atr(0x01, 0x03), "storage card type 0103"},
        {fake_pcsc::storage_card_atr(0xAB, 0x3A), "storage card type AB3A"},
        {Bytes(type2.begin(), type2.begin() + 14), ISO},
        {Bytes{}, ISO},
        {bad_rid, ISO},
        {bad_start, ISO},
        {Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}, ISO},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(identify_card(cases[i].atr), cases[i].name) << i;
    }
}

TEST(Type2Kind, NamesTheKnownChipsByCc2Alone) {
    EXPECT_EQ(type2_kind(0x06), "NFC Type 2 (MIFARE Ultralight)");
    EXPECT_EQ(type2_kind(0x10), "NFC Type 2 (Ultralight EV1)");
    EXPECT_EQ(type2_kind(0x12), "NFC Type 2 (NTAG213)");
    EXPECT_EQ(type2_kind(0x3E), "NFC Type 2 (NTAG215)");
    EXPECT_EQ(type2_kind(0x6D), "NFC Type 2 (NTAG216)");
    // A size byte that belongs to no known chip still gives the general name.
    EXPECT_EQ(type2_kind(0x20), "NFC Type 2");
}

// A URI record for 'https://www.shop.test' in a lone NDEF TLV.
const Bytes URI_TLV = {0x03, 0x0E, 0xD1, 0x01, 0x0A, 0x55, 0x02, 's', 'h',
                       'o',  'p',  '.',  't',  'e',  's',  't',  0xFE};

// Pages 0 to 3, which the first read command returns.
Bytes header_of(const fake_pcsc::Card& card) {
    return Bytes(card.memory.begin(), card.memory.begin() + 16);
}

// The card is placed on the reader first, then inject schedules the failures, and expected
// receives the same card so that it can copy from its memory. An empty inject means that nothing
// is disturbed, and commands includes the header read.
struct Row {
    const char* name;
    fake_pcsc::Card card;
    std::function<void()> inject;
    std::function<TagInfo(const fake_pcsc::Card&)> expected;
    std::size_t commands;
};

TagInfo base(std::string kind) {
    TagInfo info;
    // Differs from the cards' own UID on purpose of the comparison: it is the text handed to
    // inspect_tag(), which must appear in the record unchanged.
    info.uid = "04:A2";
    info.kind = std::move(kind);
    return info;
}

TagInfo formatted(const fake_pcsc::Card& card, std::string kind, bool writable = true) {
    TagInfo info = base(std::move(kind));
    info.formatted = true;
    info.writable = writable;
    // Byte 14 is the third byte of page 3 and gives the data area in units of 8 bytes: 0x12 is 18
    // * 8 = 144.
    info.capacity = std::size_t{card.memory[14]} * 8;
    info.raw = card.memory;
    return info;
}

class InspectTagTest : public ReaderTest {};

TEST_F(InspectTagTest, BuildsTheRecordOfEveryRow) {
    const fake_pcsc::Card classic = fake_pcsc::mifare_classic_1k();
    const fake_pcsc::Card ntag = fake_pcsc::ntag213(URI_TLV);
    const fake_pcsc::Card locked =
        fake_pcsc::type2_tag(0x12, URI_TLV, fake_pcsc::DEFAULT_UID, 0x0F);
    fake_pcsc::Card unformatted = fake_pcsc::ntag213();
    // Without the marker byte the tag is not NDEF formatted, but its size byte still names the
    // chip. The 0x0F in byte 15 must not bring in the note about a locked tag.
    unformatted.memory[12] = 0x00;
    unformatted.memory[15] = 0x0F;
    // The TLV announces 0x10 = 16 bytes after its own 2, which makes 18, but a size byte of 0x02
    // gives a data area of 16.
    const Bytes runs_past = {0x03, 0x10, 0xD1, 0x01};
    // The TLV itself is whole, but its record announces 9 payload bytes and just 1 follows the
    // type byte.
    const Bytes bad_record = {0x03, 0x05, 0xD1, 0x01, 0x09, 0x54, 0x02, 0xFE};
    const std::string removed =
        "Tag communication failed (The smart card has been removed, so further communication "
        "is not possible). Keep the tag still on the reader.";

    // A complete inspection sends one command for the header and one for each 16 bytes of data: 1
    // + 144 / 16 = 10 for size byte 0x12, and 1 + 256 / 16 = 17 for 0x20.
    std::vector<Row> rows = {
        {"named card", classic, nullptr,
         [](const auto&) {
             TagInfo i = base("MIFARE Classic 1K");
             i.note = std::string(UNSUPPORTED_CARD_NOTE);
             return i;
         },
         0},
        {"status unreadable", ntag, [] { fake_pcsc::fail(Fn::status, 1, SCARD_E_INVALID_HANDLE); },
         [](const auto&) {
             // The tag is an NTAG213, but without a status there is no ATR to judge by, so it is
             // named as an ISO card and no command is sent.
             TagInfo i = base(ISO);
             i.note = std::string(UNSUPPORTED_CARD_NOTE);
             return i;
         },
         0},
        {"header read fails", ntag, [] { fake_pcsc::fail(Fn::transmit, 1, SCARD_W_REMOVED_CARD); },
         [&](const auto&) {
             TagInfo i = base("NFC Type 2");
             i.note = removed;
             i.read_failed = true;
             return i;
         },
         1},
        {"header short", ntag, [] { fake_pcsc::answer(1, with_ok(Bytes(15, 0xE1))); },
         [](const auto&) {
             TagInfo i = base("NFC Type 2");
             i.note = "Could not read the capability container.";
             // The incomplete header is still kept for display.
             i.raw = Bytes(15, 0xE1);
             i.read_failed = true;
             return i;
         },
         1},
        {"not formatted", unformatted, nullptr,
         [](const auto& card) {
             TagInfo i = base("NFC Type 2 (NTAG213)");
             i.note = "Tag is not NDEF formatted.";
             i.raw = header_of(card);
             return i;
         },
         1},
        {"data area read fails", locked,
         [] { fake_pcsc::fail(Fn::transmit, 3, SCARD_W_REMOVED_CARD); },
         [&](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2 (NTAG213)", false);
             // Call 3 is the second read of the data area. The 16 bytes read before it are
             // dropped, so raw falls back to the header, and the failure takes the place of the
             // note about the lock.
             i.raw = header_of(card);
             i.note = removed;
             i.read_failed = true;
             return i;
         },
         3},
        {"tlv scan fails", fake_pcsc::type2_tag(0x02, runs_past), nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2");
             i.note = "NDEF TLV runs past end of tag";
             i.read_failed = true;
             return i;
         },
         2},
        {"no ndef tlv", fake_pcsc::type2_tag(0x20, Bytes{0x00, 0xFE, 0x03, 0x00}), nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2");
             // The terminator 0xFE ends the scan, so the 0x03 behind it is not taken for a
             // message.
             i.used = 0;
             return i;
         },
         17},
        {"records decoded", ntag, nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2 (NTAG213)");
             // The 2 bytes of TLV type and length plus 14 of message; the terminator is not
             // counted.
             i.used = 16;
             i.records = {{"URL", "https://www.shop.test"}};
             return i;
         },
         10},
        {"locked, records decoded", locked, nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2 (NTAG213)", false);
             i.used = 16;
             i.records = {{"URL", "https://www.shop.test"}};
             i.note = "Tag is locked (read-only).";
             return i;
         },
         10},
        {"records fail to decode", fake_pcsc::ntag213(bad_record), nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2 (NTAG213)");
             // 2 + 5 bytes: the space in use is known from the TLV even though its content cannot
             // be decoded.
             i.used = 7;
             i.note = "NDEF record truncated";
             i.read_failed = true;
             return i;
         },
         10},
        {"capacity 0", fake_pcsc::type2_tag(0x00), nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2");
             i.used = 0;
             return i;
         },
         1},
        {"capacity beyond the page numbers", fake_pcsc::type2_tag(0xFF), nullptr,
         [](const auto& card) {
             TagInfo i = formatted(card, "NFC Type 2");
             i.raw = header_of(card);
             // The header read and 63 data reads go out before the page numbers run out, hence 64
             // commands.
             i.note = "Tag memory too large.";
             i.read_failed = true;
             return i;
         },
         64},
    };
    for (const Row& row : rows) {
        // Comes before the injection, because a reset afterwards would clear it.
        fake_pcsc::reset();
        fake_pcsc::add_reader("Desk PICC 0", row.card);
        if (row.inject) {
            row.inject();
        }
        {
            // The scope ends the connection so that the release check below sees the card and
            // context already given back.
            auto connection = connect();
            ASSERT_TRUE(connection && connection->card_handle) << row.name;
            EXPECT_EQ(inspect_tag(*connection->card_handle, "04:A2"), row.expected(row.card))
                << row.name;
        }
        const auto sent = fake_pcsc::commands();
        EXPECT_EQ(sent.size(), row.commands) << row.name;
        if (!sent.empty()) {
            EXPECT_EQ(sent[0], read_cmd(0)) << row.name;
        }
        EXPECT_EQ(fake_pcsc::resource_faults(), "") << row.name;
    }
}

}  // namespace
}  // namespace tapquill::reader
