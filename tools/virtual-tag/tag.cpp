/*
 * Plays a card as a PC/SC reader presents it: a profile fixes the layout and the ATR, the
 * constructor builds the factory memory from it, and answer() turns each command into data and a
 * status word. For Type 2 tags memory_ holds the truth about the UID and the lock bits, so a load,
 * poke or write to those bytes changes how later commands behave. The other families have no page
 * memory and keep their UID in uid_. Writes through answer() obey the locks; load and poke do not.
 */
#include "tag.h"

#include <algorithm>

namespace tapquill::virtual_tag {

namespace {

constexpr std::size_t PAGE_SIZE = 4;
constexpr std::size_t READ_SIZE = 16;
// Below this page each page from 3 on has its own lock bit in bytes 10 and 11; from here on the
// dynamic lock bytes decide, one bit for a group of pages.
constexpr std::size_t FIRST_DYNAMIC_PAGE = 16;

// Every profile is NDEF formatted unless its CC says otherwise; page 4 then
// holds an empty NDEF message, as NXP ships formatted tags.
const std::vector<Profile> ALL_PROFILES = {
    {"ntag213",
     "NTAG213, 45 pages, 144-byte data area",
     Family::type2,
     45,
     0x28,
     2,
     {0xE1, 0x10, 0x12, 0x00}},
    {"ntag215",
     "NTAG215, 135 pages, 496-byte data area",
     Family::type2,
     135,
     0x82,
     16,
     {0xE1, 0x10, 0x3E, 0x00}},
    {"ntag216",
     "NTAG216, 231 pages, 872-byte data area",
     Family::type2,
     231,
     0xE2,
     16,
     {0xE1, 0x10, 0x6D, 0x00}},
    {"ultralight",
     "MIFARE Ultralight (MF0ICU1), 16 pages, 48-byte data area",
     Family::type2,
     16,
     16,
     0,
     {0xE1, 0x10, 0x06, 0x00}},
    {"ultralight-ev1",
     "MIFARE Ultralight EV1 (MF0UL21), 41 pages, 128-byte data area",
     Family::type2,
     41,
     0x24,
     2,
     {0xE1, 0x10, 0x10, 0x00}},
    {"unformatted",
     "NTAG213 layout with an empty capability container",
     Family::type2,
     45,
     0x28,
     2,
     {0x00, 0x00, 0x00, 0x00}},
    {"read-only",
     "NTAG213 with CC3 0F and every lock bit set",
     Family::type2,
     45,
     0x28,
     2,
     {0xE1, 0x10, 0x12, 0x0F},
     true},
    {"classic1k",
     "MIFARE Classic 1K (ATR card name 00 01)",
     Family::classic,
     0,
     0,
     0,
     {},
     false,
     0x01},
    {"classic4k",
     "MIFARE Classic 4K (ATR card name 00 02)",
     Family::classic,
     0,
     0,
     0,
     {},
     false,
     0x02},
    {"iso14443-4", "ISO 14443-4 card (ATR 3B 81 80 01 80 80)", Family::iso14443_4},
};

Bytes status(std::uint8_t sw1, std::uint8_t sw2) {
    return {sw1, sw2};
}

Bytes with_status(Bytes data, std::uint8_t sw1, std::uint8_t sw2) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

// Fills zeroed memory in layers: UID pages, CC in page 3, the NDEF area, configuration, then
// locks. The profile needs at least 5 pages, and `uid` 7 bytes, or the UID pages stay zero.
Bytes factory_image(const Profile& profile, ByteView uid) {
    Bytes memory(profile.pages * PAGE_SIZE, 0x00);
    write_uid_pages(memory, uid);
    std::copy(profile.cc.begin(), profile.cc.end(), memory.begin() + 12);
    if (profile.cc[0] == 0xE1) {
        // An NDEF TLV (03) of length 0 and the terminator FE; the last byte only fills the page.
        constexpr std::array<std::uint8_t, 4> EMPTY_NDEF{0x03, 0x00, 0xFE, 0x00};
        std::copy(EMPTY_NDEF.begin(), EMPTY_NDEF.end(), memory.begin() + 16);
    }
    // Configuration pages as they leave the factory: RFUI BD after the dynamic
    // lock bytes, AUTH0 FF (no password protection); PWD reads back as zero.
    if (profile.config_page + 5 <= profile.pages) {
        // The block takes five pages: on ntag213 0x28 + 5 is exactly 45. The plain ultralight
        // would need 21 of its 16 pages, so it gets none.
        const std::size_t base = profile.config_page * PAGE_SIZE;
        memory[base + 3] = 0xBD;
        memory[base + 4] = profile.pages == 41 ? 0x00 : 0x04;  // EV1 MOD / NTAG MIRROR
        memory[base + 7] = 0xFF;
        memory[base + 9] = 0x05;
    }
    if (profile.locked) {
        memory[10] = 0xFF;
        memory[11] = 0xFF;
        // Without dynamic lock bytes config_page can be the end of memory, as on the 16-page
        // ultralight, so this test also keeps the fill inside the image. Three bytes are filled,
        // which leaves the BD after them alone.
        if (profile.pages_per_lock_bit > 0) {
            const std::size_t base = profile.config_page * PAGE_SIZE;
            std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(base), 3, 0xFF);
        }
    }
    return memory;
}

Bytes family_atr(const Profile& profile) {
    if (profile.family == Family::iso14443_4) {
        // The final 80 is the check byte, 81 ^ 80 ^ 01 ^ 80, written out because nothing here
        // varies.
        return {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
    }
    return storage_card_atr(profile.atr_card_name);
}

}  // namespace

// P1 is the high byte, so P1 01 P2 02 is page 258. The result can lie past the memory, and both
// callers compare it with the page count before use.
std::size_t addressed_page(ByteView command) {
    return std::size_t{command[2]} << 8 | command[3];
}

const std::vector<Profile>& profiles() {
    return ALL_PROFILES;
}

// The match is exact. The pointer leads into the static table, so a Tag can hold on to it.
const Profile* find_profile(std::string_view name) {
    for (const Profile& profile : ALL_PROFILES) {
        if (profile.name == name) {
            return &profile;
        }
    }
    return nullptr;
}

std::uint8_t atr_check_byte(ByteView atr_without_check) {
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr_without_check.size(); ++i) {
        check ^= atr_without_check[i];
    }
    return check;
}

// 8F announces 15 historical bytes, the 80 at index 4 up to the last zero. The check byte depends
// on the card name and is computed last: name 01 gives 6A, name 03 gives 68.
Bytes storage_card_atr(std::uint8_t card_name) {
    Bytes atr{0x3B, 0x8F, 0x80, 0x01, 0x80,      0x4F, 0x0C, 0xA0, 0x00, 0x00,
              0x03, 0x06, 0x03, 0x00, card_name, 0x00, 0x00, 0x00, 0x00};
    atr.push_back(atr_check_byte(atr));
    return atr;
}

// Input of the wrong size changes nothing and is not reported, so callers check the length first.
// Bytes 10 and 11 are left alone, which keeps the static locks when only the UID changes.
void write_uid_pages(Bytes& memory, ByteView uid) {
    if (memory.size() < 12 || uid.size() != 7) {
        return;
    }
    // Cascade tag 88 enters BCC0, as in NXP's double-size UIDs.
    memory[0] = uid[0];
    memory[1] = uid[1];
    memory[2] = uid[2];
    // For the UID 04 51 7A 2C 3B 4D 80 this is 88 ^ 04 ^ 51 ^ 7A = A7, and BCC1 in byte 8 is 2C ^
    // 3B ^ 4D ^ 80 = DA.
    memory[3] = static_cast<std::uint8_t>(0x88 ^ uid[0] ^ uid[1] ^ uid[2]);
    std::copy(uid.begin() + 3, uid.end(), memory.begin() + 4);
    memory[8] = static_cast<std::uint8_t>(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
    memory[9] = 0x48;  // NXP internal byte
}

Bytes default_uid(Family family) {
    switch (family) {
        case Family::type2:
            return {0x04, 0x51, 0x7A, 0x2C, 0x3B, 0x4D, 0x80};
        case Family::classic:
            return {0xA1, 0xB2, 0xC3, 0xD4};
        case Family::iso14443_4:
            return {0x08, 0xD1, 0xE2, 0xF3};
    }
    return {};
}

// Cannot report a bad UID: one of the wrong length is replaced by the family's default. The
// profile is kept by address and must outlive the tag.
Tag::Tag(const Profile& profile, ByteView uid)
    : profile_(&profile), uid_(uid.begin(), uid.end()), atr_(family_atr(profile)) {
    if (profile.family == Family::type2) {
        if (uid_.size() != 7) {
            uid_ = default_uid(Family::type2);
        }
        memory_ = factory_image(profile, uid_);
    } else if (uid_.size() != 4 && uid_.size() != 7) {
        uid_ = default_uid(profile.family);
    }
}

// Byte 3 is skipped because BCC0 sits between the two parts of the UID.
Bytes Tag::uid() const {
    if (profile_->family != Family::type2) {
        return uid_;
    }
    return {memory_[0], memory_[1], memory_[2], memory_[4], memory_[5], memory_[6], memory_[7]};
}

std::expected<void, std::string> Tag::set_atr(ByteView atr) {
    if (atr.size() > 33) {
        return std::unexpected("an ATR holds at most 33 bytes");
    }
    atr_.assign(atr.begin(), atr.end());
    return {};
}

std::expected<void, std::string> Tag::set_uid(ByteView uid) {
    if (profile_->family == Family::type2) {
        if (uid.size() != 7) {
            return std::unexpected("a Type 2 tag has a 7-byte UID");
        }
        // uid() reads these pages, so uid_ needs no update here.
        write_uid_pages(memory_, uid);
        return {};
    }
    if (uid.size() != 4 && uid.size() != 7) {
        return std::unexpected("the UID must have 4 or 7 bytes");
    }
    uid_.assign(uid.begin(), uid.end());
    return {};
}

// The size of memory_ never changes. Cards without page memory accept only an empty image.
std::expected<void, std::string> Tag::load(ByteView image) {
    if (image.size() != memory_.size()) {
        return std::unexpected("the image must have " + std::to_string(memory_.size()) +
                               " bytes, not " + std::to_string(image.size()));
    }
    std::copy(image.begin(), image.end(), memory_.begin());
    return {};
}

std::expected<void, std::string> Tag::poke(std::size_t first_page, ByteView bytes) {
    if (bytes.size() % PAGE_SIZE != 0 || bytes.empty()) {
        return std::unexpected("poke takes whole pages of 4 bytes");
    }
    const std::size_t pages = bytes.size() / PAGE_SIZE;
    // The first test keeps the subtraction from wrapping, and subtracting instead of adding keeps
    // a huge first_page from overflowing past the check.
    if (first_page >= profile_->pages || pages > profile_->pages - first_page) {
        return std::unexpected("pages past the end of the memory");
    }
    std::copy(bytes.begin(), bytes.end(),
              memory_.begin() + static_cast<std::ptrdiff_t>(first_page * PAGE_SIZE));
    return {};
}

// Meant for Type 2 tags, since the lock bytes are looked up in memory_. Pages from config_page on
// count as unlocked, the dynamic lock page among them.
bool Tag::page_locked(std::size_t page) const {
    if (page < 2) {
        return true;  // serial number pages are read-only in silicon
    }
    if (page == 2) {
        return false;  // lock bytes: writing only sets bits
    }
    if (page < FIRST_DYNAMIC_PAGE) {
        // Page 5 is bit 5 of byte 10; page 12 is bit 4 of byte 11.
        const std::size_t bit = page < 8 ? page : page - 8;
        const std::uint8_t lock_byte = page < 8 ? memory_[10] : memory_[11];
        return ((lock_byte >> bit) & 1U) != 0;
    }
    if (page >= profile_->config_page || profile_->pages_per_lock_bit == 0) {
        return false;
    }
    // On ntag213, with 2 pages to a bit, page 20 gives bit 2 of the first lock byte, and page 39
    // gives bit 11, which is bit 3 of the second.
    const std::size_t bit = (page - FIRST_DYNAMIC_PAGE) / profile_->pages_per_lock_bit;
    if (bit >= 16) {
        return false;
    }
    const std::uint8_t lock_byte = memory_[profile_->config_page * PAGE_SIZE + bit / 8];
    return ((lock_byte >> (bit % 8)) & 1U) != 0;
}

// Checks length, class and instruction in that order. The handlers rely on the 4 header bytes
// being there and index them without a test of their own.
Bytes Tag::answer(ByteView command) {
    if (command.size() < 4) {
        return status(0x67, 0x00);
    }
    if (command[0] != CLA_STORAGE) {
        return status(0x6E, 0x00);
    }
    switch (command[1]) {
        case INS_GET_DATA:
            return get_uid(command);
        case INS_READ_BINARY:
            return read_binary(command);
        case INS_UPDATE_BINARY:
            return update_binary(command);
        default:
            return status(0x6D, 0x00);
    }
}

Bytes Tag::get_uid(ByteView command) const {
    if (command[2] != 0x00 || command[3] != 0x00) {
        return status(0x6A, 0x81);
    }
    if (command.size() > 5) {
        return status(0x67, 0x00);
    }
    Bytes uid_bytes = uid();
    // A missing or zero Le asks for the whole UID. With a 7-byte UID, Le 4 gets 6C 07, the length
    // to ask for, and Le 16 gets all 7 bytes with the warning 62 82.
    const std::size_t le = command.size() == 5 ? command[4] : 0;
    if (le == 0 || le == uid_bytes.size()) {
        return with_status(std::move(uid_bytes), 0x90, 0x00);
    }
    if (le < uid_bytes.size()) {
        return status(0x6C, static_cast<std::uint8_t>(uid_bytes.size()));
    }
    return with_status(std::move(uid_bytes), 0x62, 0x82);
}

Bytes Tag::read_binary(ByteView command) const {
    if (profile_->family == Family::classic) {
        return status(0x69, 0x82);  // no key was loaded and authenticated
    }
    if (profile_->family != Family::type2) {
        return status(0x6A, 0x81);
    }
    if (command.size() != 5) {
        return status(0x67, 0x00);
    }
    const std::size_t page = addressed_page(command);
    if (page >= profile_->pages) {
        return status(0x6A, 0x82);
    }
    // Le 0 means a full 16 bytes; a longer request gets 6C 10 and no data.
    const std::size_t le = command[4] == 0 ? READ_SIZE : command[4];
    if (le > READ_SIZE) {
        return status(0x6C, static_cast<std::uint8_t>(READ_SIZE));
    }
    // Like the tag's own READ, a read that runs past the last page rolls over to page 0.
    Bytes data(le);
    // On ntag213, 16 bytes from page 44 are bytes 176 to 179, then bytes 0 to 11.
    for (std::size_t i = 0; i < le; ++i) {
        data[i] = memory_[(page * PAGE_SIZE + i) % memory_.size()];
    }
    return with_status(std::move(data), 0x90, 0x00);
}

Bytes Tag::update_binary(ByteView command) {
    if (profile_->family == Family::classic) {
        return status(0x69, 0x82);
    }
    if (profile_->family != Family::type2) {
        return status(0x6A, 0x81);
    }
    // The size is tested before command[4] is read. Together the tests leave one valid form: 9
    // bytes, with Lc 4 and one page of data.
    if (command.size() < 5 || command.size() != 5 + std::size_t{command[4]} ||
        command[4] != PAGE_SIZE) {
        return status(0x67, 0x00);
    }
    const std::size_t page = addressed_page(command);
    if (page >= profile_->pages) {
        return status(0x6A, 0x82);
    }
    if (page_locked(page)) {
        return status(0x63, 0x00);  // the tag answered NAK
    }
    ByteView data = command.subspan(5, PAGE_SIZE);
    const std::size_t base = page * PAGE_SIZE;
    // Only the lock bits can change here: the first two data bytes are dropped, which protects
    // BCC1 and the internal byte. Bits are ORed in, so no command can unlock a page again.
    if (page == 2) {
        memory_[10] |= data[2];
        memory_[11] |= data[3];
    } else if (page == 3) {
        for (std::size_t i = 0; i < PAGE_SIZE; ++i) {
            memory_[base + i] |= data[i];  // one-time programmable: bits only ever get set
        }
    } else if (page == profile_->config_page && profile_->pages_per_lock_bit > 0) {
        // The fourth byte keeps its value, whatever the command carries for it.
        for (std::size_t i = 0; i < 3; ++i) {
            memory_[base + i] |= data[i];
        }
    } else {
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(base));
    }
    return status(0x90, 0x00);
}

}  // namespace tapquill::virtual_tag
