#include "shared_state.h"

#include <utility>

namespace tapquill::desktop {

bool same_status(const ReaderStatus& a, const ReaderStatus& b) {
    // The defaulted comparisons of the status variants, TagInfo and RecordView cover every
    // field, optional ones (both absent, or both present and equal) and the raw bytes.
    return a == b;
}

bool is_text_or_url(const ndef::RecordView& record) {
    return record.kind == ndef::TEXT_KIND || record.kind == ndef::URL_KIND;
}

std::optional<std::string> fill_text_for(const TagInfo& tag) {
    if (tag.records.empty()) {
        return std::nullopt;
    }
    const auto& first = tag.records.front();
    if (is_text_or_url(first)) {
        return first.value;
    }
    return std::nullopt;
}

bool publish_pass(SharedState& state, std::optional<JobResult> job_result, ReaderStatus status) {
    if (!job_result) {
        const bool changed = !state.status || !same_status(*state.status, status);
        state.status = std::move(status);
        return changed;
    }
    if (const auto* read = std::get_if<ReadResult>(&*job_result)) {
        state.fill_text = fill_text_for(read->tag);
    }
    state.last_result = std::move(job_result);
    state.busy = PendingAction::none;
    state.status = std::move(status);
    return true;
}

}  // namespace tapquill::desktop
