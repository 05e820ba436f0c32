// The card behind the virtual reader: tag profiles, memory and the answers a
// PC/SC part 3 contactless reader gives to its class FF commands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ndef/bytes.h"

namespace tapquill::virtual_tag {

enum class Family {
    type2,       // NTAG21x and MIFARE Ultralight: page memory through READ / UPDATE BINARY
    classic,     // MIFARE Classic: needs authentication, which this reader is never given
    iso14443_4,  // ISO-DEP card: no storage-card commands at all
};

struct Profile {
    std::string_view name;
    std::string_view description;
    Family family = Family::type2;
    std::size_t pages = 0;               // whole memory, configuration pages included
    std::size_t config_page = 0;         // first page after user memory (dynamic lock page on NTAG)
    std::size_t pages_per_lock_bit = 0;  // dynamic lock granularity; 0 = no dynamic lock bytes
    std::array<std::uint8_t, 4> cc{};
    bool locked = false;                // all lock bits set in the factory image
    std::uint8_t atr_card_name = 0x03;  // ATR byte 14 of the storage-card ATR
};

// The class FF commands of a PC/SC part 3 reader that storage cards answer.
inline constexpr std::uint8_t CLA_STORAGE = 0xFF;
inline constexpr std::uint8_t INS_GET_DATA = 0xCA;
inline constexpr std::uint8_t INS_READ_BINARY = 0xB0;
inline constexpr std::uint8_t INS_UPDATE_BINARY = 0xD6;

// The page that READ or UPDATE BINARY `command` starts at (P1 P2); it has at
// least 4 bytes.
[[nodiscard]] std::size_t addressed_page(ByteView command);

[[nodiscard]] const std::vector<Profile>& profiles();
[[nodiscard]] const Profile* find_profile(std::string_view name);

// Storage-card ATR of PC/SC part 3 with card name 00 `card_name`, check byte included.
[[nodiscard]] Bytes storage_card_atr(std::uint8_t card_name);

// XOR of every ATR byte after TS: the TCK that ends `atr_without_check`.
[[nodiscard]] std::uint8_t atr_check_byte(ByteView atr_without_check);

// A 7-byte NXP UID laid out in pages 0-2 with both BCC bytes.
void write_uid_pages(Bytes& memory, ByteView uid);

class Tag {
  public:
    // `uid` must be 7 bytes for Type 2 tags and 4 or 7 bytes otherwise.
    Tag(const Profile& profile, ByteView uid);

    [[nodiscard]] const Profile& profile() const { return *profile_; }
    [[nodiscard]] Bytes uid() const;
    [[nodiscard]] const Bytes& atr() const { return atr_; }
    [[nodiscard]] const Bytes& memory() const { return memory_; }

    [[nodiscard]] std::expected<void, std::string> set_uid(ByteView uid);
    // Any ATR, the empty one included, up to the 33 bytes that PC/SC can hold.
    [[nodiscard]] std::expected<void, std::string> set_atr(ByteView atr);
    // The whole image: exactly pages × 4 bytes.
    [[nodiscard]] std::expected<void, std::string> load(ByteView image);
    // Sets pages from `first_page` on, ignoring every lock (test set-up).
    [[nodiscard]] std::expected<void, std::string> poke(std::size_t first_page, ByteView bytes);

    // One command APDU in, the response APDU (data + SW1 SW2) out. Total.
    [[nodiscard]] Bytes answer(ByteView command);

    [[nodiscard]] bool page_locked(std::size_t page) const;

  private:
    Bytes get_uid(ByteView command) const;
    Bytes read_binary(ByteView command) const;
    Bytes update_binary(ByteView command);

    const Profile* profile_;
    Bytes uid_;  // for cards without page memory
    Bytes memory_;
    Bytes atr_;
};

[[nodiscard]] Bytes default_uid(Family family);

}  // namespace tapquill::virtual_tag
