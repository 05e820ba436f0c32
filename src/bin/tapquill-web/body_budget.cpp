/*
 * Tracks the bytes reserved for request bodies in one atomic counter, which the budget, its copies
 * and its shares reach through a shared pointer. Taking a share raises the counter and destroying
 * the share lowers it.
 */
#include "body_budget.h"

#include <atomic>
#include <utility>

namespace tapquill::web {

namespace http = boost::beast::http;

struct BodyBudget::Share::Pool {
    explicit Pool(std::uint64_t bytes) : total(bytes) {}
    const std::uint64_t total;
    std::atomic<std::uint64_t> held{0};
};

// The source is left without a pool, so its destructor skips the subtraction and the bytes go back
// once.
BodyBudget::Share::Share(Share&& other) noexcept
    : pool_(std::move(other.pool_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Share::~Share() {
    if (pool_) {
        pool_->held.fetch_sub(bytes_, std::memory_order_relaxed);
    }
}

BodyBudget::BodyBudget(std::uint64_t bytes) : pool_(std::make_shared<Share::Pool>(bytes)) {}

std::optional<BodyBudget::Share> BodyBudget::take(std::uint64_t bytes) const {
    std::uint64_t held = pool_->held.load(std::memory_order_relaxed);
    do {
        // Comparing with the total first keeps the subtraction from wrapping: with total 100 and
        // held 70, 30 bytes fit and 31 do not.
        if (bytes > pool_->total || held > pool_->total - bytes) {
            return std::nullopt;
        }
    } while (!pool_->held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return Share{pool_, bytes};
}

std::uint64_t BodyBudget::held() const {
    return pool_->held.load(std::memory_order_relaxed);
}

std::uint64_t body_share(std::optional<std::uint64_t> content_length) {
    return content_length ? *content_length : BODY_LIMIT;
}

Response body_budget_refusal() {
    return plain_text_answer(
        http::status::service_unavailable,
        "Failed to buffer the request body: too many request bodies are being read; try again");
}

}  // namespace tapquill::web
