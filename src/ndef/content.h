// Typed input classified as a link or a text, and the kind/value view of a record.
// Pure: no I/O, no state, no failure.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tapquill::ndef {

// A typed input to be written as a well-known URI record.
struct Url {
    std::string text;
    bool operator==(const Url&) const = default;
};

// A typed input to be written as a well-known Text record in language "en".
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};

using Content = std::variant<Url, Text>;

// The kinds of the two records this system writes, as shown and sent in JSON.
inline constexpr std::string_view TEXT_KIND = "Text";
inline constexpr std::string_view URL_KIND = "URL";

// One NDEF record as two texts, for display and JSON.
struct RecordView {
    std::string kind;
    std::string value;
    bool operator==(const RecordView&) const = default;
};

// True for the characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// The UTF-8 text without leading and trailing White_Space characters.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

[[nodiscard]] Content classify_input(std::string_view input);

[[nodiscard]] RecordView record_summary(const Content& content);

}  // namespace tapquill::ndef
