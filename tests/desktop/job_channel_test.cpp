/*
 * Checks the channel that carries jobs to the reader thread: values arrive in order, a wait ends
 * at its deadline, on a value or on closing, and either end notices that the other is gone. Timing
 * limits are loose, so that a slow machine does not fail them.
 */
#include "job_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tapquill::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(JobChannel, AWaitingValueIsTakenAtOnceInOrder) {
    auto [tx, rx] = make_channel<std::string>();
    ASSERT_TRUE(tx.send("first"));
    ASSERT_TRUE(tx.send("second"));
    const auto far = Clock::now() + 10s;
    EXPECT_EQ(std::get<std::string>(rx.receive_until(far)), "first");
    EXPECT_EQ(std::get<std::string>(rx.receive_until(far)), "second");
    // Both values were taken within a second of setting the 10 s deadline, so neither receive sat
    // out its wait.
    EXPECT_LT(Clock::now(), far - 9s);
}

TEST(JobChannel, TheDeadlinePassingGivesTimedOut) {
    auto [tx, rx] = make_channel<int>();
    const auto start = Clock::now();
    EXPECT_TRUE(std::holds_alternative<TimedOut>(rx.receive_until(start + 50ms)));
    EXPECT_GE(Clock::now(), start + 50ms);
}

TEST(JobChannel, AValueSentDuringTheWaitEndsIt) {
    auto [tx, rx] = make_channel<int>();
    std::thread sender([&tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(7);
    });
    const auto start = Clock::now();
    EXPECT_EQ(std::get<int>(rx.receive_until(start + 10s)), 7);
    // The value comes after about 20 ms; a receiver that slept until its deadline would need 10 s.
    EXPECT_LT(Clock::now(), start + 5s);
    sender.join();
}

TEST(JobChannel, DroppingTheSenderClosesItAfterTheLastValue) {
    auto [tx, rx] = make_channel<int>();
    tx.send(1);
    { auto gone = std::move(tx); }
    const auto far = Clock::now() + 10s;
    // A value sent before the close is still delivered; only the next receive reports the closed
    // channel.
    EXPECT_EQ(std::get<int>(rx.receive_until(far)), 1);
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.receive_until(far)));
    EXPECT_LT(Clock::now(), far - 9s);
}

TEST(JobChannel, ClosingWakesAWaitingReceiver) {
    auto [tx, rx] = make_channel<int>();
    std::thread closer([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        // Moving the sender into a local destroys it when the lambda returns, while the receiver
        // is already waiting.
        auto gone = std::move(sender);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(rx.receive_until(start + 10s)));
    EXPECT_LT(Clock::now(), start + 5s);
    closer.join();
}

TEST(JobChannel, SendingFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace tapquill::desktop
