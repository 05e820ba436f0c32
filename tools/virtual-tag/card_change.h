// An insert, remove or swap as the I/O loop carries it out: the card states it
// passes through in order, and the reply once the last one shows or time runs out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "emulator.h"

namespace tapquill::virtual_tag {

using Clock = std::chrono::steady_clock;

class CardChange {
  public:
    // `action` is insert, remove or swap (a remove, then an insert); `reply`
    // goes to `client` once the reader shows the last state.
    CardChange(Action action, std::size_t client, std::vector<std::string> reply,
               Clock::time_point deadline);

    [[nodiscard]] std::size_t client() const { return client_; }
    [[nodiscard]] const std::vector<std::string>& reply() const { return reply_; }

    // Whether this step wants the card on the reader.
    [[nodiscard]] bool wants_present() const { return targets_[step_]; }
    // Moves past a step whose state the reader shows; false after the last.
    [[nodiscard]] bool next_step();

    [[nodiscard]] bool expired(Clock::time_point now) const { return now >= deadline_; }
    // The reply when the deadline passes in this step; `link_open` tells a
    // card that vpcd never took from one pcscd did not show.
    [[nodiscard]] std::vector<std::string> timeout_reply(bool link_open) const;

  private:
    std::size_t client_;
    std::vector<bool> targets_;  // true = present
    std::size_t step_ = 0;
    std::vector<std::string> reply_;
    Clock::time_point deadline_;
};

}  // namespace tapquill::virtual_tag
