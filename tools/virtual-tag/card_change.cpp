/*
 * Turns an action into an ordered list of wanted card states, steps through it, and words the
 * error for a step that runs out of time.
 */
#include "card_change.h"

#include <utility>

namespace tapquill::virtual_tag {

namespace {

std::vector<bool> targets_of(Action action) {
    switch (action) {
        case Action::insert:
            return {true};
        case Action::remove:
            return {false};
        default:
            return {false, true};
    }
}

}  // namespace

CardChange::CardChange(Action action, std::size_t client, std::vector<std::string> reply,
                       Clock::time_point deadline)
    : client_(client),
      targets_(targets_of(action)),
      reply_(std::move(reply)),
      deadline_(deadline) {}

bool CardChange::next_step() {
    // step_ stays on the last state, so wants_present() keeps a valid index. For a swap, {false,
    // true}, the first call moves to true and the second returns false.
    if (step_ + 1 >= targets_.size()) {
        return false;
    }
    ++step_;
    return true;
}

std::vector<std::string> CardChange::timeout_reply(bool link_open) const {
    const bool present = wants_present();
    const std::string what = present ? "present" : "absent";
    return {"error timed out: the reader did not show the card " + what +
            (present && !link_open ? " (vpcd did not accept the connection)" : "")};
}

}  // namespace tapquill::virtual_tag
