// The unbounded first-in-first-out channel that carries jobs from the UI to the reader thread.
// One sending and one receiving end; dropping the sending end closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace tapquill::desktop {

// The deadline passed with an empty queue while the sender was still there; a later call may yet
// deliver a value.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
// The sender is gone and the queue is drained, so no value can follow.
struct ChannelClosed {
    bool operator==(const ChannelClosed&) const = default;
};

namespace detail {
// Owned jointly by both ends and freed with the last of them; the mutex guards the queue and both
// flags.
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Sender(Sender&&) noexcept = default;
    // Not defaulted: the channel held so far must be closed first, or its receiver would never
    // learn that its sender is gone.
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False when the receiving end is gone; the value is dropped then.
    bool send(T value) {
        // A moved-from sender has no core and reports failure like a closed channel.
        if (!core_) {
            return false;
        }
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) {
                return false;
            }
            core_->queue.push_back(std::move(value));
        }
        core_->arrived.notify_one();
        return true;
    }

  private:
    void close() noexcept {
        if (!core_) {
            return;
        }
        {
            std::lock_guard lock(core_->mutex);
            // Set under the mutex, or a receiver between its check and its wait could miss the
            // notification and sleep until the deadline.
            core_->sender_alive = false;
        }
        core_->arrived.notify_one();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
  public:
    using Received = std::variant<T, TimedOut, ChannelClosed>;

    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        // The core is null after a move. Nobody needs waking here, since send does not wait for
        // the receiver but checks the flag.
        if (core_) {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
        }
    }

    // A waiting value is taken at once; jobs sent before the close are still delivered.
    Received receive_until(std::chrono::steady_clock::time_point deadline) {
        // Needs a receiver that has not been moved from, as core_ is used unchecked.
        std::unique_lock lock(core_->mutex);
        const bool ready = core_->arrived.wait_until(
            lock, deadline, [&] { return !core_->queue.empty() || !core_->sender_alive; });
        // Tested before the closed case: after two sends and a close, two calls return the values
        // and the third gives ChannelClosed.
        if (!core_->queue.empty()) {
            T value = std::move(core_->queue.front());
            core_->queue.pop_front();
            return value;
        }
        if (ready) {
            return ChannelClosed{};
        }
        return TimedOut{};
    }

  private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tapquill::desktop
