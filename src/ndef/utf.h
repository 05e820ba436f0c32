// UTF-8 for untrusted bytes: checking it, decoding with one U+FFFD per maximal invalid
// subpart, and writing one code point. Used for record contents, reader names and request bodies.
#pragma once

#include <string>
#include <string_view>

#include "ndef/bytes.h"

namespace tapquill::ndef {

// Appends the UTF-8 form of a Unicode scalar value (the caller has checked it is one).
void append_utf8(std::string& out, char32_t c);

// Shortest forms only, no surrogates, nothing above U+10FFFF: the rule of ICU's U8_NEXT.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

[[nodiscard]] std::string decode_utf8_lossy(ByteView bytes);
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Big-endian 16-bit units; an odd last byte is dropped; no byte-order mark is honoured.
[[nodiscard]] std::string decode_utf16be_lossy(ByteView bytes);

}  // namespace tapquill::ndef
