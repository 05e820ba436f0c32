// The service's runtime: I/O threads that serve connections, and the pool for blocking jobs.
// Each I/O thread runs its own io_context; connections are spread over them in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "jobs.h"

namespace tapquill::web {

class Runtime {
  public:
    // One I/O thread per processor by default, at least one. Throws std::system_error when a
    // thread cannot be started.
    explicit Runtime(std::size_t io_threads = default_io_threads(),
                     std::size_t blocking_threads = DEFAULT_BLOCKING_THREADS);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The io_context for the next connection.
    [[nodiscard]] boost::asio::io_context& next_io_context();
    [[nodiscard]] BlockingPool blocking() { return pool_.get_executor(); }
    [[nodiscard]] std::size_t io_threads() const { return contexts_.size(); }
    // Stops the I/O threads and waits for them; the io_contexts and the connections they hold
    // stay until the runtime is destroyed.
    void stop_io_threads();

    [[nodiscard]] static std::size_t default_io_threads();

  private:
    // Jobs wait for the one reader lock in their pool thread, so more threads than a few
    // only queue there; a queued job still runs once a thread is free.
    static constexpr std::size_t DEFAULT_BLOCKING_THREADS = 8;

    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<WorkGuard> guards_;
    std::vector<std::jthread> threads_;
    // Declared after the contexts: it is joined first, and a job it drops still completes
    // on a live context.
    boost::asio::thread_pool pool_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace tapquill::web
