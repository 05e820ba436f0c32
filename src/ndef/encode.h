// Encoding of one NDEF record (URI or Text) and its NDEF Message TLV.
// Pure: no I/O, no state, no failure.
#pragma once

#include <array>
#include <string_view>

#include "ndef/bytes.h"
#include "ndef/content.h"

namespace tapquill::ndef {

// The NFC Forum URI identifier codes 0x00 to 0x23.
extern const std::array<std::string_view, 36> URI_PREFIXES;

[[nodiscard]] Bytes encode_record(const Content& content);

[[nodiscard]] Bytes wrap_tlv(ByteView message);

}  // namespace tapquill::ndef
