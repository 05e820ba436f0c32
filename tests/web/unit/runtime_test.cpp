/*
 * Shows that exceptions thrown by posted handlers leave the I/O context running, and that a
 * blocking job in progress meanwhile can still deliver its result.
 */
#include "runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>

namespace tapquill::web {
namespace {

namespace asio = boost::asio;

TEST(Runtime, AHandlerThatThrowsEndsOnlyItselfWhileAJobInThePoolRunsToItsEnd) {
    Runtime runtime{1, 1};
    asio::io_context& io = runtime.next_io_context();
    std::promise<void> job_running;
    std::promise<void> go_on;
    std::promise<int> job_outcome;
    asio::post(runtime.blocking(), [&] {
        job_running.set_value();
        go_on.get_future().wait();
        // The outcome goes back to the I/O thread, as a job's does.
        asio::post(io, [&] { job_outcome.set_value(42); });
    });
    // The job must be under way before the throwing handlers are posted.
    job_running.get_future().wait();

    asio::post(io, [] { throw std::length_error("field value too large"); });
    // An exception not derived from std::exception has to be survived too.
    asio::post(io, [] { throw 7; });
    std::promise<void> later;
    asio::post(io, [&later] { later.set_value(); });
    later.get_future().get();

    go_on.set_value();
    EXPECT_EQ(job_outcome.get_future().get(), 42);
}

}  // namespace
}  // namespace tapquill::web
