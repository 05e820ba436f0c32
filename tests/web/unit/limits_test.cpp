/*
 * Checks the bounds on open connections and buffered bodies: raising the process's descriptor
 * limit, deriving a connection cap from such a limit, and sharing out a fixed number of body
 * bytes. The descriptor test lowers the real soft limit of the test process and puts it back
 * before its final checks.
 */
#include "descriptors.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "body_budget.h"

namespace tapquill::web {
namespace {

#ifndef _WIN32
TEST(DescriptorLimit, IsRaisedToTheHardLimit) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // A hard limit below 64 would make the setrlimit call below fail, as the soft limit may not
    // exceed it.
    if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 64) {
        GTEST_SKIP() << "no finite hard limit to raise to";
    }
    rlimit lowered = original;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto limit = raise_descriptor_limit();
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(limit, std::optional<std::uint64_t>{original.rlim_max});
}
#endif

TEST(ConnectionCap, LeavesTheServicesOwnAndTheCardsDescriptorsFree) {
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t io_threads;
        std::size_t cap;
    };
    // The cap is the limit less 16, less 3 for each I/O thread, less CARD_DESCRIPTORS. Sixteen
    // threads take 48, so 100 descriptors leave 36 before the card's share, and the expected 4
    // fits a share of 32. With 64 nothing would be left, and the cap stops at 1.
    const std::vector<Case> cases = {
        {1024, 1, 1024 - 16 - 3 - CARD_DESCRIPTORS},
        {1024, 16, 1024 - 16 - 48 - CARD_DESCRIPTORS},
        {1'048'576, 16, 1'048'576 - 16 - 48 - CARD_DESCRIPTORS},
        {100, 16, 4},
        {64, 16, 1},  // never none: the service still answers, one connection at a time
        {std::nullopt, 16, UNLIMITED_CONNECTION_CAP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connection_cap(c.limit, c.io_threads), c.cap)
            << c.limit.value_or(0) << " descriptors, " << c.io_threads << " I/O threads";
    }
}

TEST(BodyBudget, GivesSharesUntilSpentAndTakesThemBackWhenDropped) {
    const BodyBudget budget{100};
    auto first = budget.take(60);
    ASSERT_TRUE(first);
    // 60 + 41 is one byte over the budget, while 60 + 40 fills it exactly.
    EXPECT_FALSE(budget.take(41));
    auto second = budget.take(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.held(), 100U);
    EXPECT_FALSE(budget.take(1));
    EXPECT_TRUE(budget.take(0));
    first.reset();
    EXPECT_EQ(budget.held(), 40U);
    // The share left behind in second holds nothing after the move, so its reset gives no bytes
    // back.
    auto moved = std::move(*second);
    second.reset();
    EXPECT_EQ(budget.held(), 40U) << "a moved share still holds its bytes";
    EXPECT_FALSE(budget.take(101));
    EXPECT_FALSE(BodyBudget{10}.take(UINT64_MAX));
}

TEST(BodyBudget, SharesTakenFromManyThreadsNeverExceedIt) {
    const BodyBudget budget{BODY_LIMIT * 4};
    std::atomic<std::uint64_t> most{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (auto share = budget.take(BODY_LIMIT)) {
                    std::uint64_t seen = most.load();
                    const std::uint64_t now = budget.held();
                    // A failed exchange reloads seen, so the loop ends once most holds at least
                    // now, whichever thread stored it.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                }
            }
        });
    }
    // Destroying the jthreads joins them, so both totals are read after the last share is gone.
    threads.clear();
    EXPECT_LE(most.load(), BODY_LIMIT * 4);
    EXPECT_EQ(budget.held(), 0U);
}

}  // namespace
}  // namespace tapquill::web
