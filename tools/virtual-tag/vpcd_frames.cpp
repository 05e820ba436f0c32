/*
 * Puts the length header on outgoing payloads and cuts incoming bytes at those headers, holding an
 * unfinished frame until later bytes complete it.
 */
#include "vpcd_frames.h"

namespace tapquill::virtual_tag {

std::optional<Bytes> encode_frame(ByteView payload) {
    if (payload.size() > MAX_FRAME_PAYLOAD) {
        return std::nullopt;
    }
    Bytes frame;
    frame.reserve(payload.size() + FRAME_HEADER_SIZE);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<Bytes> FrameBuffer::take_frames() {
    std::vector<Bytes> frames;
    std::size_t offset = 0;
    while (pending_.size() - offset >= FRAME_HEADER_SIZE) {
        // With 00 01 04 00 05 FF pending, the first frame is the single byte 04; the next
        // announces 5 bytes and has 1, so its three bytes stay. A length of 0 gives an empty
        // payload.
        const std::size_t length = std::size_t{pending_[offset]} << 8 | pending_[offset + 1];
        const std::size_t start = offset + FRAME_HEADER_SIZE;
        if (pending_.size() - start < length) {
            break;
        }
        frames.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(start),
                            pending_.begin() + static_cast<std::ptrdiff_t>(start + length));
        offset = start + length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

}  // namespace tapquill::virtual_tag
