// The web service's one shared state: the tag cache behind the process-wide reader lock.
// Only blocking jobs lock it (see jobs.h); handlers merely pass references around.
#pragma once

#include <memory>
#include <mutex>

#include "reader/status.h"

namespace tapquill::web {

struct GuardedTagCache {
    // std::mutex has no poisoned state: a job that throws under the lock releases it as it
    // unwinds, and the next job uses the cache as the failed one left it.
    std::mutex mutex;
    reader::TagCache cache;
};

using SharedTagCache = std::shared_ptr<GuardedTagCache>;

[[nodiscard]] inline SharedTagCache make_shared_tag_cache() {
    return std::make_shared<GuardedTagCache>();
}

}  // namespace tapquill::web
