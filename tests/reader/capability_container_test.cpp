/*
 * Decodes hand-written capability containers and checks the three facts drawn from them: whether
 * the tag is formatted, its capacity and whether it can be written. The rows vary one byte at a
 * time to show that each fact depends on its own byte.
 */
#include "reader/capability_container.h"

#include <gtest/gtest.h>

namespace tapquill::reader {
namespace {

TEST(CapabilityContainer, ReadsMagicSizeAndTheLowAccessBitsOfFourBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool formatted;
        std::size_t capacity;
        bool writable;
    };
    // The size byte counts units of eight bytes: 0x12 is 18, so 144 bytes, and 0xFF gives 2040. A
    // wrong magic clears only `formatted`; capacity and write access are still decoded.
    const Case cases[] = {
        {"NTAG213", {0xE1, 0x10, 0x12, 0x00}, true, 144, true},
        {"only E1 is the magic", {0xE2, 0x10, 0x12, 0x00}, false, 144, true},
        {"largest size byte", {0xE1, 0x10, 0xFF, 0x00}, true, 2040, true},
        {"read access bits are not looked at", {0xE1, 0x10, 0x06, 0xF0}, true, 48, true},
        {"any write access bit locks", {0xE1, 0x10, 0x06, 0x01}, true, 48, false},
        {"locked", {0xE1, 0x10, 0x3E, 0x0F}, true, 496, false},
        {"bytes after the fourth are ignored",
         {0xE1, 0x10, 0x6D, 0x00, 0xE2, 0x0F},
         true,
         872,
         true},
    };
    for (const auto& c : cases) {
        const auto cc = decode_capability_container(c.bytes);
        ASSERT_TRUE(cc.has_value()) << c.name;
        EXPECT_EQ(cc->formatted, c.formatted) << c.name;
        EXPECT_EQ(cc->capacity(), c.capacity) << c.name;
        EXPECT_EQ(cc->writable, c.writable) << c.name;
    }
}

// Short input gives no value at all, which differs from four bytes with a wrong magic, where a
// value with `formatted` false is returned.
TEST(CapabilityContainer, NeedsFourBytes) {
    EXPECT_FALSE(decode_capability_container(Bytes{0xE1, 0x10, 0x12}).has_value());
    EXPECT_FALSE(decode_capability_container(Bytes{}).has_value());
}

}  // namespace
}  // namespace tapquill::reader
