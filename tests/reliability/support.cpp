/*
 * Turns raw evidence from the service and the virtual tag into values that the reliability tests
 * can compare. Log lines are first cut into sessions, and each session is then matched command by
 * command against the sequences a poll, an inspection or a program run may produce. Expected tag
 * content comes from the ndef codec, while error messages are held against a closed list of
 * wordings. Apart from one gtest helper, the functions report a mismatch through their return
 * value and leave the failure to the caller. They keep no state between calls.
 */
#include "support.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

#include "hex.h"
#include "ndef/encode.h"
#include "ndef/hex.h"
#include "ndef/parse.h"
#include "ndef/utf.h"
#include "reader/scard_error.h"

namespace tapquill::reliability {
namespace {

constexpr std::string_view GET_UID = "FFCA000000";
// Writes an empty NDEF TLV and a terminator to page 4, so that a tag taken away in the middle of a
// program run reads as empty instead of half written.
constexpr std::string_view FIRST_PAGE_BLANK = "FFD60004040300FE00";

// One read fetches 16 bytes, which is four pages: page 4 gives FFB0000410. The page has to fit in
// one byte.
std::string read_command(std::size_t page) {
    return "FFB000" + virtual_tag::to_hex(Bytes{static_cast<std::uint8_t>(page)}) + "10";
}

// Page 5 gives FFD6000504. These ten characters are followed by eight hex digits of page data,
// which is where the offset 10 and the length 18 in classify_session come from.
std::string update_prefix(std::size_t page) {
    return "FFD600" + virtual_tag::to_hex(Bytes{static_cast<std::uint8_t>(page)}) + "04";
}

// Searches the code range for one whose text matches, as a message carries only the text and not
// the code.
bool is_scard_text(std::string_view text) {
    for (std::uint32_t code = 0x80100001; code <= 0x80100072; ++code) {
        if (reader::scard_error_text(code) == text) {
            return true;
        }
    }
    return false;
}

bool is_decimal(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts an empty string, unlike is_decimal, so callers check the length themselves.
bool is_upper_hex(std::string_view text) {
    return text.find_first_not_of(ndef::UPPER_HEX_DIGITS) == std::string_view::npos;
}

bool is_card_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> CARD_NAMES = {
        "ISO 14443-4 card (e.g. DESFire, bank card or phone)", "MIFARE Classic 1K",
        "MIFARE Classic 4K", "MIFARE Mini"};
    for (std::string_view known : CARD_NAMES) {
        if (name == known) {
            return true;
        }
    }
    constexpr std::string_view STORAGE = "storage card type ";
    return name.starts_with(STORAGE) && name.size() == STORAGE.size() + 4 &&
           is_upper_hex(name.substr(STORAGE.size()));
}

// "PREFIX middle SUFFIX" with a middle that `accept` takes.
template <class Accept>
bool framed(std::string_view message, std::string_view prefix, std::string_view suffix,
            Accept accept) {
    // The length test comes first: it stops prefix and suffix from sharing characters and keeps
    // the subtraction for the middle from wrapping around.
    return message.size() >= prefix.size() + suffix.size() && message.starts_with(prefix) &&
           message.ends_with(suffix) &&
           accept(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
}

// Looks at the first four characters only and ignores what follows; fewer than four, or a non-hex
// digit, give nullopt.
std::optional<char32_t> hex4(std::string_view text) {
    if (text.size() < 4) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (const char c : text.substr(0, 4)) {
        const int digit = ndef::hex_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

}  // namespace

// ASSERT_TRUE returns from this helper only. The calling test is marked as failed but runs on.
void control_ok(ControlClient& tag, std::string_view line) {
    const auto reply = tag.request(line);
    ASSERT_TRUE(reply) << line << ": " << reply.error();
}

Bytes data_area(const Bytes& memory) {
    if (memory.size() < 16) {
        return {};
    }
    // Byte 14 is the size field of the capability container, in units of 8 bytes: 18 stands for
    // 144 bytes, so the area is bytes 16 to 159. The end is clamped to what the dump holds.
    const std::size_t capacity = std::size_t{memory[14]} * 8;
    const std::size_t end = std::min(memory.size(), 16 + capacity);
    return Bytes(memory.begin() + 16, memory.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes write_image(std::string_view text) {
    const ndef::Content content = ndef::classify_input(ndef::trim_white_space(text));
    Bytes image = ndef::wrap_tlv(ndef::encode_record(content));
    // Writes go out in whole pages of four bytes, so a TLV of 13 bytes is padded with zeros to 16.
    image.resize((image.size() + 3) / 4 * 4, 0);
    return image;
}

// Tries growing texts until the TLV, before any page padding, has exactly the wanted length.
// Returns an empty string if none of up to 4095 letters does.
std::string text_filling(std::size_t image_length) {
    for (std::size_t n = 1; n < 4096; ++n) {
        std::string text(n, 'q');
        // Ends in a non-blank so that trimming keeps it; varied so a shifted copy shows.
        for (std::size_t i = 0; i < n; ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const ndef::Content content = ndef::Text{text};
        if (ndef::wrap_tlv(ndef::encode_record(content)).size() == image_length) {
            return text;
        }
    }
    return {};
}

std::optional<std::vector<ndef::RecordView>> decoded_records(ByteView area) {
    const auto tlv = ndef::find_ndef_tlv(area);
    // The outer check catches a malformed area, the inner one an area without an NDEF TLV. Callers
    // see nullopt for both, as for records that cannot be parsed.
    if (!tlv || !*tlv) {
        return std::nullopt;
    }
    auto records = ndef::parse_records((*tlv)->message);
    if (!records) {
        return std::nullopt;
    }
    return std::move(*records);
}

bool is_communication_failure(std::string_view message) {
    return framed(message, "Tag communication failed (", "). Keep the tag still on the reader.",
                  is_scard_text);
}

// Fixed messages must match in full. Those with a variable part must have the right frame and a
// plausible middle, so new wording in the service fails the tests until it is added here.
bool is_documented_message(std::string_view message) {
    static constexpr std::array<std::string_view, 16> FIXED_MESSAGES = {
        "Reader returned a short response.",
        "Could not read the capability container.",
        "Tag memory too large.",
        "Verification failed: the tag content does not match what was written.",
        "Tag is not NDEF formatted (no capability container).",
        "Tag is not NDEF formatted.",
        "Tag is locked (read-only).",
        "No tag on the reader. Place a tag on the reader and press Read again.",
        "No tag on the reader. Place a tag on the reader and press Program again.",
        "No NFC reader found. Is the reader plugged in?",
        "Enter a URL or some text first.",
        "Page number out of range.",
        "truncated TLV",
        "truncated TLV length",
        "NDEF TLV runs past end of tag",
        "NDEF record truncated",
    };
    for (std::string_view text : FIXED_MESSAGES) {
        if (message == text) {
            return true;
        }
    }
    if (is_communication_failure(message)) {
        return true;
    }
    if (framed(message, "Tag rejected the command (status ", ").",
               [](std::string_view sw) { return sw.size() == 4 && is_upper_hex(sw); })) {
        return true;
    }
    if (framed(message, "PC/SC: ", "", is_scard_text) ||
        framed(message, "Connecting to the tag failed: ", "", is_scard_text)) {
        return true;
    }
    if (framed(message, "", " is not supported. Use an NTAG21x / MIFARE Ultralight tag.",
               is_card_name)) {
        return true;
    }
    // For "Too long: needs 150 bytes, this tag holds 144." the middle is split at the fixed words,
    // and 150 and 144 must both be decimal.
    return framed(message, "Too long: needs ", ".", [](std::string_view middle) {
        constexpr std::string_view BETWEEN = " bytes, this tag holds ";
        const std::size_t at = middle.find(BETWEEN);
        return at != std::string_view::npos && is_decimal(middle.substr(0, at)) &&
               is_decimal(middle.substr(at + BETWEEN.size()));
    });
}

// Any event line ends the current session, and lines of other kinds are skipped. Events in a row
// yield no empty sessions.
std::vector<CardSession> card_sessions(const std::vector<std::string>& log_lines) {
    std::vector<CardSession> sessions;
    CardSession current;
    auto close_session = [&] {
        if (!current.commands.empty()) {
            sessions.push_back(std::move(current));
        }
        current = {};
    };
    for (const std::string& line : log_lines) {
        if (line.starts_with("apdu ")) {
            // The command runs from offset 5 to the next space; without one, the rest of the line
            // is taken.
            const std::size_t end = line.find(' ', 5);
            current.commands.push_back(line.substr(5, end - 5));
        } else if (line.starts_with("event ")) {
            close_session();
        }
    }
    // The log may end without a closing event, and the last session still counts.
    close_session();
    return sessions;
}

// Accepts only complete sequences with nothing before, between or after their commands. Two
// operations mixed on the card therefore come out as invalid, with the reason and all commands.
SessionShape classify_session(const CardSession& session, std::size_t capacity) {
    using Kind = SessionShape::Kind;
    const auto& c = session.commands;
    auto invalid = [&](std::string why) {
        std::string all;
        for (const std::string& command : c) {
            all += " " + command;
        }
        return SessionShape{Kind::invalid, {}, why + ":" + all};
    };
    auto reads_from_4 = [&](std::size_t first, std::size_t bytes) {
        // Rounds up to whole reads: 144 bytes need nine, from pages 4, 8 and so on to 36. The
        // exact size check also rejects surplus commands.
        const std::size_t count = (bytes + 15) / 16;
        if (c.size() != first + count) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (c[first + i] != read_command(4 + 4 * i)) {
                return false;
            }
        }
        return true;
    };
    if (c.empty() || c[0] != GET_UID) {
        return invalid("does not start with GET UID");
    }
    if (c.size() == 1) {
        return {Kind::cached_poll, {}, {}};
    }
    if (c[1] == read_command(0)) {
        return reads_from_4(2, capacity) ? SessionShape{Kind::inspection, {}, {}}
                                         : invalid("not one whole inspection");
    }
    if (c[1] != read_command(3)) {
        return invalid("second command is neither a header nor a CC read");
    }
    // A program run that stops after reading the capability container has written nothing, which
    // is how a refusal looks on the card.
    if (c.size() == 2) {
        return {Kind::program_refused, {}, {}};
    }
    if (c[2] != FIRST_PAGE_BLANK) {
        return invalid("the first write is not 03 00 FE 00 to page 4");
    }
    // Reserves room for page 4, whose real content arrives last and is copied in after the loop.
    Bytes image(4, 0);
    std::size_t i = 3;
    // Pages must follow each other without a gap. The first command that is not a write to the
    // next page ends the loop and has to be the final write to page 4.
    for (std::size_t page = 5; i < c.size() && c[i].starts_with(update_prefix(page)); ++page, ++i) {
        const auto data = virtual_tag::parse_hex(c[i].substr(10));
        if (!data || data->size() != 4) {
            return invalid("bad UPDATE BINARY");
        }
        image.insert(image.end(), data->begin(), data->end());
    }
    if (i >= c.size() || !c[i].starts_with(update_prefix(4)) || c[i].size() != 18) {
        return invalid("page 4 is not written last");
    }
    const auto first = virtual_tag::parse_hex(c[i].substr(10));
    std::copy(first->begin(), first->end(), image.begin());
    // For an image of 20 bytes, commands 3 to 6 write pages 5 to 8, command 7 writes page 4, and
    // commands 8 and 9 must read everything back.
    if (!reads_from_4(i + 1, image.size())) {
        return invalid("not one read-back of the image");
    }
    return {Kind::program_written, std::move(image), {}};
}

// Finds the first place where the key is directly followed by a string value, at any depth and
// without spaces around the colon. Quotes inside values are escaped, so user text cannot imitate a
// key. A missing member, a value of another type or an unterminated string gives nullopt.
std::optional<std::string> json_string_member(std::string_view json, std::string_view key) {
    const std::string opening = "\"" + std::string(key) + "\":\"";
    const std::size_t at = json.find(opening);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = at + opening.size(); i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= json.size()) {
            return std::nullopt;
        }
        switch (json[i]) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'u': {
                auto code = hex4(json.substr(i + 1));
                if (!code) {
                    return std::nullopt;
                }
                // Leaves the index on the last hex digit; the loop's own increment moves past it.
                i += 4;
                // Joins a surrogate pair into one code point: D83D and DE42 give 0x10000 + 0xF400
                // + 0x242 = 0x1F642. The second escape is six characters long and is skipped as a
                // whole.
                if (*code >= 0xD800 && *code < 0xDC00 && json.substr(i + 1, 2) == "\\u") {
                    if (auto low = hex4(json.substr(i + 3)); low && *low >= 0xDC00) {
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                        i += 6;
                    }
                }
                ndef::append_utf8(value, *code);
                break;
            }
            default:
                value += json[i];
                break;
        }
    }
    return std::nullopt;
}

// Raises the soft limit to the hard one for the whole process, then asks again, so the result is
// what is really in force even if the raise was refused.
std::size_t raise_open_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tapquill::reliability
