// Telling a Type 2 tag from other cards by the ATR, and reading a tag into a TagInfo:
// capability container, data area and decoded NDEF records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ndef/bytes.h"
#include "reader/connection.h"
#include "reader/tag_info.h"

namespace tapquill::reader {

inline constexpr std::string_view UNSUPPORTED_CARD_NOTE =
    "Only NTAG21x / MIFARE Ultralight (NFC Type 2) tags can be programmed.";

// The name of a card that is no Type 2 tag; no value for a Type 2 tag.
[[nodiscard]] std::optional<std::string> identify_card(ByteView atr);

// "NFC Type 2" with the chip named by the capability container's size byte, when known.
[[nodiscard]] std::string type2_kind(std::uint8_t cc2);

// The ATR from the card status; empty when the status cannot be read.
[[nodiscard]] Bytes card_atr(const CardHandle& card);

// Never fails as a whole: problems are reported in note and read_failed. The card stays
// connected.
[[nodiscard]] TagInfo inspect_tag(const CardHandle& card, std::string uid);

}  // namespace tapquill::reader
