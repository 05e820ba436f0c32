// The capability container of a Type 2 tag (page 3): whether the tag is NDEF formatted, the
// size of its data area and whether it may be written. Pure; read by inspection and programming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ndef/bytes.h"

namespace tapquill::reader {

inline constexpr std::uint8_t CAPABILITY_CONTAINER_PAGE = 3;
inline constexpr std::size_t CAPABILITY_CONTAINER_SIZE = 4;

struct CapabilityContainer {
    bool formatted = false;      // CC0 is the NDEF magic number E1
    std::uint8_t size_byte = 0;  // CC2: the data area in units of 8 bytes; it also names the chip
    bool writable = false;       // the write-access bits of CC3 (its low four) are 0

    [[nodiscard]] std::size_t capacity() const { return std::size_t{size_byte} * 8; }
};

// From the bytes CC0 to CC3 at the start of bytes (more may follow); none when fewer were read.
[[nodiscard]] std::optional<CapabilityContainer> decode_capability_container(ByteView bytes);

}  // namespace tapquill::reader
