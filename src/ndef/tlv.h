// The TLV blocks of a Type 2 tag's data area, as far as the codec writes and reads them.
// Header-only constants, shared by the encoder, the scanner and the programming run.
#pragma once

#include <cstdint>

namespace tapquill::ndef {

inline constexpr std::uint8_t TLV_NULL = 0x00;  // one byte, no length, no value
inline constexpr std::uint8_t TLV_NDEF = 0x03;  // the NDEF Message TLV
inline constexpr std::uint8_t TLV_TERMINATOR = 0xFE;

// A length byte of 0xFF announces the three-byte form: two bytes big-endian follow.
inline constexpr std::uint8_t TLV_LENGTH_ESCAPE = 0xFF;
inline constexpr std::uint8_t TLV_SHORT_LENGTH_MAX = 0xFE;

}  // namespace tapquill::ndef
