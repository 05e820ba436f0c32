// The fixture of the reader tests: a fresh fake PC/SC and no NFC_READER for every test, and
// at the end of every test the check that each context and card was released exactly once.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "environment.h"
#include "fake_pcsc.h"

namespace tapquill::reader {

class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_pcsc::reset();
        test_support::unset_environment("NFC_READER");
    }
    void TearDown() override {
        EXPECT_EQ(fake_pcsc::resource_faults(), "");
        EXPECT_EQ(fake_pcsc::open_contexts(), 0);
        EXPECT_EQ(fake_pcsc::open_cards(), 0);
    }
};

inline const Bytes GET_UID = {0xFF, 0xCA, 0x00, 0x00, 0x00};
inline Bytes read_cmd(std::uint8_t page) {
    return {0xFF, 0xB0, 0x00, page, 0x10};
}
inline Bytes update_cmd(std::uint8_t page, Bytes data) {
    data.insert(data.begin(), {0xFF, 0xD6, 0x00, page, 0x04});
    return data;
}
inline Bytes with_ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

}  // namespace tapquill::reader
