/*
 * Pins the wording for failed jobs: a panic message is quoted and escaped, a missing one is left
 * out, and an empty one still appears as a pair of quotes.
 */
#include "job_failure.h"

#include <gtest/gtest.h>

namespace tapquill::web {
namespace {

TEST(JobFailureTexts, NameTheJobAndHowItEnded) {
    EXPECT_EQ(panicked_failure(7, "reader \"gone\"\n"),
              R"(internal error: task 7 panicked with message "reader \"gone\"\n")");
    // The largest 64-bit identifier, 2^64 - 1, must print unsigned and in full.
    EXPECT_EQ(panicked_failure(18446744073709551615ULL, std::nullopt),
              "internal error: task 18446744073709551615 panicked");
    EXPECT_EQ(panicked_failure(3, ""), R"(internal error: task 3 panicked with message "")");
    EXPECT_EQ(cancelled_failure(12), "internal error: task 12 was cancelled");
}

}  // namespace
}  // namespace tapquill::web
