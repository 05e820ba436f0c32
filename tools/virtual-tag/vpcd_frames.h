// The frames of the vpcd link: a 2-byte big-endian length, then the payload.
// Pure, so that the cutting of a byte stream into frames is tested without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ndef/bytes.h"

namespace tapquill::virtual_tag {

inline constexpr std::size_t FRAME_HEADER_SIZE = 2;
inline constexpr std::size_t MAX_FRAME_PAYLOAD = 0xFFFF;

// One-byte payloads from vpcd; longer ones are command APDUs.
inline constexpr std::uint8_t VPCD_POWER_OFF = 0x00;
inline constexpr std::uint8_t VPCD_POWER_ON = 0x01;
inline constexpr std::uint8_t VPCD_RESET = 0x02;
inline constexpr std::uint8_t VPCD_GET_ATR = 0x04;

// The frame that carries `payload`; nothing when it is too long for a frame.
[[nodiscard]] std::optional<Bytes> encode_frame(ByteView payload);

// Bytes as they arrive from vpcd, given back as whole frames.
class FrameBuffer {
  public:
    void append(ByteView bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
    // The payloads of the frames completed so far, in order; a partial frame stays.
    [[nodiscard]] std::vector<Bytes> take_frames();
    void clear() { pending_.clear(); }

  private:
    Bytes pending_;
};

}  // namespace tapquill::virtual_tag
