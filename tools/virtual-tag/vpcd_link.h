// The TCP connection to vpcd for one reader slot: connecting, reading frames
// and sending answers. What each outcome means for the card is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fd.h"
#include "ndef/bytes.h"
#include "vpcd_frames.h"

namespace tapquill::virtual_tag {

class VpcdLink {
  public:
    // False when vpcd does not take the connection now.
    [[nodiscard]] bool connect(const std::string& host, std::uint16_t port);
    void close();
    [[nodiscard]] bool open() const { return fd_.valid(); }
    [[nodiscard]] int fd() const { return fd_.get(); }

    struct Received {
        enum class Status {
            frames,   // read something; `frames` are the ones it completed
            drained,  // nothing more to read now
            closed,   // vpcd went away
        };
        Status status = Status::drained;
        std::vector<Bytes> frames;
    };
    // One read of what vpcd has sent.
    [[nodiscard]] Received receive();

    enum class Sent {
        sent,
        too_long,  // no frame holds the payload; nothing was sent
        stalled,   // vpcd took nothing for a second
        closed,
    };
    // Sends `payload` as one frame, waiting while vpcd's side is full.
    [[nodiscard]] Sent send(ByteView payload);

  private:
    Fd fd_;
    FrameBuffer in_;
};

}  // namespace tapquill::virtual_tag
