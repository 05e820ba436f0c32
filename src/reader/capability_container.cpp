/*
 * Turns the first four bytes of a tag's capability container into the fields its callers need.
 */
#include "reader/capability_container.h"

namespace tapquill::reader {
namespace {

constexpr std::uint8_t NDEF_MAGIC = 0xE1;
constexpr std::uint8_t WRITE_ACCESS_MASK = 0x0F;

}  // namespace

std::optional<CapabilityContainer> decode_capability_container(ByteView bytes) {
    if (bytes.size() < CAPABILITY_CONTAINER_SIZE) {
        return std::nullopt;
    }
    // A CC3 of 0xF0 still counts as writable, because the mask drops the high four bits.
    return CapabilityContainer{
        .formatted = bytes[0] == NDEF_MAGIC,
        .size_byte = bytes[2],
        .writable = (bytes[3] & WRITE_ACCESS_MASK) == 0,
    };
}

}  // namespace tapquill::reader
