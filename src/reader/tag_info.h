// What the tag library knows of the card on the reader.
// A plain value: copies are deep, so a cached record never shares storage.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ndef/bytes.h"
#include "ndef/content.h"

namespace tapquill::reader {

using ndef::RecordView;

struct TagInfo {
    std::string uid;   // uppercase hex bytes joined by ":"
    std::string kind;  // "NFC Type 2 (NTAG213)", "MIFARE Classic 1K", ...
    bool formatted = false;
    std::optional<std::size_t> capacity;  // data-area size in bytes
    std::optional<std::size_t> used;      // bytes from page 4 to the end of the NDEF message
    bool writable = false;
    std::vector<RecordView> records;
    std::optional<std::string> note;
    Bytes raw;  // header pages 0-3, then the data area, 4 bytes a page
    bool read_failed = false;

    bool operator==(const TagInfo&) const = default;
};

}  // namespace tapquill::reader
