#include "runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <boost/asio/post.hpp>

namespace tapquill::web {
namespace {

TEST(Runtime, AHandlerThatThrowsEndsOnlyItselfAndTheThreadGoesOnServing) {
    Runtime runtime{1, 1};
    asio::io_context& io = runtime.next_io_context();
    asio::post(io, [] { throw std::length_error("field value too large"); });
    asio::post(io, [] { throw 7; });
    std::promise<void> later;
    asio::post(io, [&later] { later.set_value(); });
    later.get_future().get();

    std::promise<int> job;
    asio::post(runtime.blocking(), [&job] { job.set_value(42); });
    EXPECT_EQ(job.get_future().get(), 42);
}

}  // namespace
}  // namespace tapquill::web
