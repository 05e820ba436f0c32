#include "runtime.h"

#include <algorithm>

namespace tapquill::web {
namespace {

namespace asio = boost::asio;

// A handler that throws loses only its own operation: the connection it belongs to is
// destroyed with it, and the thread goes on running the others.
void run_until_stopped(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
        }
    }
}

}  // namespace

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads) : pool_(blocking_threads) {
    io_threads = std::max<std::size_t>(io_threads, 1);
    for (std::size_t i = 0; i < io_threads; ++i) {
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    for (auto& context : contexts_) {
        threads_.emplace_back([&io = *context] { run_until_stopped(io); });
    }
}

Runtime::~Runtime() {
    pool_.join();
    stop_io_threads();
}

void Runtime::stop_io_threads() {
    for (auto& context : contexts_) {
        context->stop();
    }
    threads_.clear();
}

asio::io_context& Runtime::next_io_context() {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
    return *contexts_[index];
}

std::size_t Runtime::default_io_threads() {
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace tapquill::web
