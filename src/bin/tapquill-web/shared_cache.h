// The web service's one shared state: the tag cache behind the process-wide reader lock.
// Only blocking jobs lock it (see jobs.h); handlers merely pass references around.
#pragma once

#include <memory>
#include <mutex>

#include "reader/status.h"

namespace tapquill::web {

struct GuardedTagCache {
    std::mutex mutex;
    // Set when a job ended abnormally while holding the lock. Deliberately never read: the
    // cache keeps whatever the failed operation left, and the next job uses it as it is.
    bool poisoned = false;
    reader::TagCache cache;
};

using SharedTagCache = std::shared_ptr<GuardedTagCache>;

[[nodiscard]] inline SharedTagCache make_shared_tag_cache() {
    return std::make_shared<GuardedTagCache>();
}

}  // namespace tapquill::web
