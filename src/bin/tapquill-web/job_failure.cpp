/*
 * Joins a common prefix carrying the job's number with the way the job ended.
 */
#include "job_failure.h"

#include "debug_text.h"

namespace tapquill::web {
namespace {

std::string task_prefix(JobId id) {
    return "internal error: task " + std::to_string(id);
}

}  // namespace

std::string panicked_failure(JobId id, std::optional<std::string_view> message) {
    // An empty message is not a missing one: it is still shown, as a pair of quotes.
    if (!message) {
        return task_prefix(id) + " panicked";
    }
    return task_prefix(id) + " panicked with message " + debug_quoted(*message);
}

std::string cancelled_failure(JobId id) {
    return task_prefix(id) + " was cancelled";
}

}  // namespace tapquill::web
