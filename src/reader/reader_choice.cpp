/*
 * Picks a reader by name and card presence. choose_reader takes the first filter match if a filter
 * is given, otherwise it drops names holding a SAM word and scores the rest. Names are compared
 * after Unicode lowercasing, either by substring or by whole words split at characters that are
 * neither alphabetic nor numbers. No state is kept between calls.
 */
#include "reader/reader_choice.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "ndef/utf.h"

namespace tapquill::reader {
namespace {

constexpr std::string_view SAM_WORD = "sam";
constexpr std::string_view CONTACTLESS_WORD = "cl";
constexpr std::array<std::string_view, 3> CONTACTLESS_PARTS = {"picc", "contactless", "nfc"};

bool is_word_character(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The words of a name, each lowercased alone.
std::vector<std::string> lowercase_words(std::string_view name) {
    const std::string text = ndef::decode_utf8_lossy(name);
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::int32_t word_start = -1;
    while (i < length) {
        // U8_NEXT moves i past the character, so the offset of its first byte is kept here for the
        // cut.
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        const bool inside = c >= 0 && is_word_character(c);
        if (inside && word_start < 0) {
            word_start = start;
        } else if (!inside && word_start >= 0) {
            words.push_back(lowercase(text.substr(word_start, start - word_start)));
            word_start = -1;
        }
    }
    // A word that runs to the end of the name has no separator after it to close it.
    if (word_start >= 0) {
        words.push_back(lowercase(text.substr(word_start)));
    }
    return words;
}

bool has_word(std::string_view name, std::string_view word) {
    for (const std::string& w : lowercase_words(name)) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string lowercase(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::optional<std::string> reader_filter(const char* value) {
    if (value == nullptr || *value == '\0' || !ndef::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

bool is_sam_reader(std::string_view name) {
    return has_word(name, SAM_WORD);
}

// The short cl is tried as a whole word only, since as a substring it would also match a name
// containing clip.
bool is_preferred_reader(std::string_view name) {
    const std::string lower = lowercase(name);
    for (std::string_view part : CONTACTLESS_PARTS) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return has_word(name, CONTACTLESS_WORD);
}

std::optional<std::size_t> choose_reader(std::span<const std::string> names,
                                         const std::vector<bool>& present,
                                         const std::optional<std::string>& filter) {
    // A filter that matches no name gives no reader; the scoring below is not a fallback.
    if (filter) {
        const std::string wanted = lowercase(*filter);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (lowercase(names[i]).find(wanted) != std::string::npos) {
                return i;
            }
        }
        return std::nullopt;
    }
    // The key: preferred first, card presence second; a tie keeps the lower index.
    std::optional<std::size_t> best;
    // Below the lowest key, 0, so that a plain reader without a card can still be chosen.
    int best_key = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (is_sam_reader(names[i])) {
            continue;
        }
        const bool has_card = i < present.size() && present[i];
        // Keys run from 0 to 3: a preferred reader without a card (2) beats another reader with
        // one (1).
        const int key = (is_preferred_reader(names[i]) ? 2 : 0) + (has_card ? 1 : 0);
        if (key > best_key) {
            best = i;
            best_key = key;
        }
    }
    return best;
}

}  // namespace tapquill::reader
