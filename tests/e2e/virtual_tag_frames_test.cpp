#include "vpcd_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hex_bytes.h"

namespace tapquill::virtual_tag {
namespace {

// The frames one buffer gives back, as hex joined by '|'.
std::string joined(const std::vector<Bytes>& frames) {
    std::string text;
    for (const Bytes& frame : frames) {
        if (!text.empty()) {
            text += '|';
        }
        text += to_hex(frame);
    }
    return text;
}

struct Step {
    std::string chunk;   // hex of the bytes that arrive
    std::string frames;  // what the buffer gives back after them
};

struct CutCase {
    std::string_view name;
    std::vector<Step> steps;
};

TEST(VpcdFrames, ABufferGivesBackWholeFramesHoweverTheBytesArrive) {
    const std::string page_of_bytes(0x100 * 2, 'A');
    const CutCase cases[] = {
        {"two frames in one read", {{"000104 0002FFCA", "04|FFCA"}}},
        {"header and payload cut apart, then an empty frame",
         {{"00", ""}, {"03FF", ""}, {"CA00 00", "FFCA00"}, {"00", ""}}},
        {"a length above 255",
         {{"0100" + page_of_bytes.substr(0, 200), ""},
          {page_of_bytes.substr(200) + "0001", page_of_bytes},
          {"02", "02"}}},
    };
    for (const CutCase& c : cases) {
        FrameBuffer buffer;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            buffer.append(hex_bytes(c.steps[i].chunk));
            EXPECT_EQ(joined(buffer.take_frames()), c.steps[i].frames)
                << c.name << ", read " << i + 1;
        }
    }
}

TEST(VpcdFrames, EveryPayloadLengthUpToTheLimitComesBackWhole) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{0x100},
                                   std::size_t{0x1234}, MAX_FRAME_PAYLOAD}) {
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) {
            payload[i] = static_cast<std::uint8_t>(i * 7);
        }
        const auto frame = encode_frame(payload);
        ASSERT_TRUE(frame) << size;
        ASSERT_EQ(frame->size(), size + FRAME_HEADER_SIZE) << size;
        EXPECT_EQ((*frame)[0], size >> 8) << size;
        EXPECT_EQ((*frame)[1], size & 0xFF) << size;
        FrameBuffer buffer;
        buffer.append(*frame);
        const std::vector<Bytes> frames = buffer.take_frames();
        ASSERT_EQ(frames.size(), 1u) << size;
        EXPECT_EQ(frames[0], payload) << size;
    }
    EXPECT_FALSE(encode_frame(Bytes(MAX_FRAME_PAYLOAD + 1)));
}

}  // namespace
}  // namespace tapquill::virtual_tag
