// Which reader an operation talks to: the NFC_READER filter, else no SAM readers, contactless
// readers first, then one with a card. Pure: the caller lists the readers and reads the variable.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapquill::reader {

// The index of the chosen name. A filter matches a substring, case-insensitively, and ignores
// the SAM rule and card presence; a missing present flag counts as clear.
[[nodiscard]] std::optional<std::size_t> choose_reader(std::span<const std::string> names,
                                                       const std::vector<bool>& present,
                                                       const std::optional<std::string>& filter);

[[nodiscard]] bool is_sam_reader(std::string_view name);
[[nodiscard]] bool is_preferred_reader(std::string_view name);

// The Unicode default lowercase mapping of a whole UTF-8 text.
[[nodiscard]] std::string lowercase(std::string_view text);

// The filter that a value of NFC_READER gives: none when unset (null), empty or not valid
// UTF-8; otherwise the value exactly as set.
[[nodiscard]] std::optional<std::string> reader_filter(const char* value);

}  // namespace tapquill::reader
