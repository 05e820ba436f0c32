/*
 * Runs jobs through run_locked_job, which executes them on a thread pool under the shared cache's
 * mutex and hands the outcome back to a coroutine on the I/O context. The test's own thread drives
 * that context, so the coroutine side advances only while a test runs or polls it. Covered endings
 * are a returned value, a thrown exception and a job dropped by a stopped pool. The last test
 * checks the identifiers that tell jobs apart in failure texts.
 */
#include "jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "task_text.h"

namespace tapquill::web {
namespace {

namespace asio = boost::asio;

using tapquill::test_support::IsTaskText;

// One I/O thread (the test's) and a small blocking pool, as in the service.
class LockedJobs : public testing::Test {
  protected:
    // Runs the job through run_locked_job from a coroutine on the I/O context.
    template <class Job>
    auto run(Job job) {
        using Outcome = JobOutcome<std::invoke_result_t<Job&, reader::TagCache&>>;
        // Empty until the coroutine resumes with the result. The lambda may capture it by
        // reference because io_.run() returns only after the coroutine has finished.
        std::optional<Outcome> outcome;
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                outcome = co_await run_locked_job(pool_.get_executor(), cache_, std::move(job));
            },
            rethrow);
        io_.run();
        // run() leaves the context stopped once it is out of work. Without restart() a second
        // run() in the same test would return at once and its outcome would stay empty.
        io_.restart();
        return std::move(*outcome);
    }

    // Completion handler for co_spawn: an exception that escapes the coroutine leaves through
    // io_.run() and fails the test instead of being lost.
    static void rethrow(const std::exception_ptr& failure) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    static reader::TagInfo tag(std::string uid) {
        reader::TagInfo info;
        info.uid = std::move(uid);
        return info;
    }

    // Members are destroyed in reverse order, so the pool joins its threads while the context that
    // receives the outcomes still exists.
    asio::io_context io_;
    // Four threads, so jobs could overlap if the mutex did not keep them apart.
    asio::thread_pool pool_{4};
    SharedTagCache cache_ = make_shared_tag_cache();
};

TEST_F(LockedJobs, YieldTheJobResultFromAPoolThreadWithTheGuardedCache) {
    cache_->cache = tag("04:A2");
    const auto io_thread = std::this_thread::get_id();
    auto outcome = run([&](reader::TagCache& cache) {
        EXPECT_NE(std::this_thread::get_id(), io_thread);
        EXPECT_FALSE(cache_->mutex.try_lock()) << "the job runs under the lock";
        cache = tag("04:B3");
        // The outcome nests two results: the outer one tells whether the job ended normally, the
        // inner one is the job's own expected. Here the outer holds a value and the inner an
        // error.
        return std::expected<int, std::string>{std::unexpect, "No tag on the reader."};
    });
    ASSERT_TRUE(outcome.has_value()) << "a library message is a result, not a job failure";
    EXPECT_EQ(outcome->error(), "No tag on the reader.");
    EXPECT_EQ(cache_->cache->uid, "04:B3");
    EXPECT_TRUE(cache_->mutex.try_lock()) << "released once the outcome arrives";
    // The successful try_lock above took the mutex, and a mutex must not be destroyed while it is
    // locked.
    cache_->mutex.unlock();
}

TEST_F(LockedJobs, AnExceptionWithATextBecomesAPanickedFailureAndTheLockStaysUsable) {
    auto failed = run([](reader::TagCache& cache) -> int {
        cache = tag("half-written");
        // The quotes, line feed and tab must come out escaped in the failure text.
        throw std::runtime_error("reader \"ACS\"\n\tgone");
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().text,
                IsTaskText(R"(internal error: task )",
                           R"( panicked with message "reader \"ACS\"\n\tgone")"));

    // The next job locks the mutex as usual and finds what the failed one left.
    auto next = run([](reader::TagCache& cache) { return cache->uid; });
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, "half-written");
}

TEST_F(LockedJobs, AnExceptionWithoutATextIsAPanicWithoutMessage) {
    // An int is not a std::exception, so there is no what() to quote and the text ends after
    // "panicked".
    auto failed = run([](reader::TagCache&) -> int { throw 42; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().text, IsTaskText(R"(internal error: task )", R"( panicked)"));
}

TEST_F(LockedJobs, EveryJobGetsItsOwnIdentifier) {
    auto throw_and_name = [](reader::TagCache&) -> int { throw std::runtime_error("x"); };
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        texts.push_back(run(throw_and_name).error().text);
    }
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_NE(texts[1], texts[2]);
    EXPECT_NE(texts[0], texts[2]);
}

TEST_F(LockedJobs, RunOneAtATimeWhileTheIoThreadGoesOn) {
    constexpr int JOBS = 8;
    std::atomic<int> active{0};
    std::atomic<int> most_active{0};
    std::atomic<int> io_ticks{0};
    // A plain int is enough: the coroutines and tick both run on the one thread inside io_.run().
    // The atomics are for what the pool threads touch or what is counted beside them.
    int finished = 0;
    for (int i = 0; i < JOBS; ++i) {
        asio::co_spawn(
            io_,
            [&]() -> asio::awaitable<void> {
                auto outcome =
                    co_await run_locked_job(pool_.get_executor(), cache_, [&](reader::TagCache&) {
                        const int now = ++active;
                        most_active = std::max(most_active.load(), now);
                        // Keeps the job open long enough that another one, if the lock let it in,
                        // would raise active to 2.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        --active;
                        return 0;
                    });
                EXPECT_TRUE(outcome.has_value());
                ++finished;
            },
            rethrow);
    }
    // Work posted to the I/O thread meanwhile is not held up behind the jobs.
    std::function<void()> tick = [&] {
        // The increment comes first, so each call counts, the last one too. The bound of 1000 ends
        // the reposting even if jobs are still running.
        if (++io_ticks < 1000 && finished < JOBS) {
            asio::post(io_, tick);
        }
    };
    asio::post(io_, tick);
    io_.run();
    EXPECT_EQ(finished, JOBS);
    EXPECT_EQ(most_active, 1);
    EXPECT_GT(io_ticks, 1);
}

TEST_F(LockedJobs, AJobHoldingTheLockDoesNotBlockTheIoThread) {
    // The job waits for a signal that only the I/O thread can give: if waiting for the job
    // blocked that thread, the signal would never come.
    std::promise<void> signal;
    auto signalled = signal.get_future();
    std::optional<JobOutcome<bool>> outcome;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            outcome = co_await run_locked_job(pool_.get_executor(), cache_, [&](reader::TagCache&) {
                // After 30 seconds without the signal the job returns false, so a blocked I/O
                // thread shows as a failed check and not as a hang.
                return signalled.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            });
        },
        rethrow);
    asio::post(io_, [&] { signal.set_value(); });
    io_.run();
    ASSERT_TRUE(outcome && outcome->has_value());
    // The first dereference reaches the outcome, the second the bool the job returned.
    EXPECT_TRUE(**outcome);
}

TEST(DroppedJob, CompletesAsCancelled) {
    asio::io_context io;
    std::optional<JobOutcome<int>> outcome;
    {
        // Leaving this scope destroys the pool, with any job still queued in it, before io.run()
        // below collects the outcome.
        asio::thread_pool pool{1};
        pool.stop();  // a stopped pool drops what it is given without running it
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome = co_await run_locked_job(pool.get_executor(), make_shared_tag_cache(),
                                                  [](reader::TagCache&) { return 1; });
            },
            asio::detached);
        // poll() runs what is ready and returns, without waiting for the outcome as run() could.
        io.poll();  // the job reaches the pool
        pool.join();
    }
    io.run();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_THAT(outcome->error().text, IsTaskText(R"(internal error: task )", R"( was cancelled)"));
}

TEST(JobIds, AreUniqueAcrossThreads) {
    // Each thread appends only to its own list, so no lock is needed, and the outer vector keeps
    // its size, so the references stay valid.
    std::vector<std::vector<JobId>> seen(4);
    {
        // The jthreads join at the end of this scope, before the lists are read.
        std::vector<std::jthread> threads;
        for (auto& ids : seen) {
            threads.emplace_back([&ids] {
                for (int i = 0; i < 1000; ++i) {
                    ids.push_back(next_job_id());
                }
            });
        }
    }
    std::vector<JobId> all;
    for (const auto& ids : seen) {
        all.insert(all.end(), ids.begin(), ids.end());
    }
    // Sorting puts equal identifiers side by side, so one adjacent_find over the 4000 values finds
    // a duplicate between any two threads.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace tapquill::web
