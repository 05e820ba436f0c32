// The memory that program bodies being read may hold at one time, shared by all connections:
// a body takes its share before the first byte is read and gives it back when its request ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "answers.h"
#include "body_intake.h"

namespace tapquill::web {

// Room for 32 bodies of the limit at once.
inline constexpr std::uint64_t BODY_BUDGET = 32 * BODY_LIMIT;

class BodyBudget {
  public:
    // Held while the body is read and its request is served; gives its bytes back when dropped.
    class Share {
      public:
        Share(Share&& other) noexcept;
        Share& operator=(Share&&) = delete;
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

      private:
        friend class BodyBudget;
        struct Pool;
        Share(std::shared_ptr<Pool> pool, std::uint64_t bytes)
            : pool_(std::move(pool)), bytes_(bytes) {}

        std::shared_ptr<Pool> pool_;
        std::uint64_t bytes_;
    };

    explicit BodyBudget(std::uint64_t bytes = BODY_BUDGET);

    // A share of `bytes`, or nothing while the bodies being read leave too little room.
    [[nodiscard]] std::optional<Share> take(std::uint64_t bytes) const;
    // The bytes all shares hold now.
    [[nodiscard]] std::uint64_t held() const;

  private:
    std::shared_ptr<Share::Pool> pool_;
};

// What a body needs of the budget: its declared length, or the limit when it is chunked.
[[nodiscard]] std::uint64_t body_share(std::optional<std::uint64_t> content_length);

// The refusal of a body that finds the budget spent: 503.
[[nodiscard]] Response body_budget_refusal();

}  // namespace tapquill::web
