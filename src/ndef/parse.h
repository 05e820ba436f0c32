// Finding the NDEF Message TLV in a Type 2 tag's data area and decoding its records.
// Pure; every length inside the data is checked before a byte is read.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ndef/bytes.h"
#include "ndef/content.h"

namespace tapquill::ndef {

// The V field of the first NDEF Message TLV, borrowed from the scanned data,
// and the offset just past it.
struct NdefTlv {
    ByteView message;
    std::size_t end = 0;
};

// No value inside the expected: no NDEF Message TLV before a terminator or the end.
[[nodiscard]] std::expected<std::optional<NdefTlv>, std::string> find_ndef_tlv(ByteView data);

[[nodiscard]] std::expected<std::vector<RecordView>, std::string> parse_records(ByteView message);

}  // namespace tapquill::ndef
