// The read-side operations of the tag library and the caller's tag cache.
// Each operation opens and releases its own PC/SC connection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "reader/tag_info.h"

namespace tapquill::reader {

// The tag last read; owned by the caller, updated only by the library's operations.
using TagCache = std::optional<TagInfo>;

struct NoReader {
    std::string message;
    bool operator==(const NoReader&) const = default;
};
struct NoCard {
    std::string reader;
    bool operator==(const NoCard&) const = default;
};
struct Card {
    std::string reader;
    TagInfo tag;
    bool operator==(const Card&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

// What the reader shows now; the variants keep this order.
using ReaderStatus = std::variant<NoReader, NoCard, Card, Error>;

[[nodiscard]] ReaderStatus poll_status(TagCache& cache);

[[nodiscard]] std::expected<TagInfo, std::string> read_tag(TagCache& cache);

// The message of a failed connect (NoReader or Error).
[[nodiscard]] std::string status_message(ReaderStatus status);

}  // namespace tapquill::reader
