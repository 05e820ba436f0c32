/*
 * Hands out job identifiers from one atomic counter, starting at 1.
 */
#include "jobs.h"

namespace tapquill::web {

JobId next_job_id() {
    static std::atomic<JobId> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tapquill::web
