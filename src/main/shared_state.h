// The record that the UI thread and the reader thread share, and the values that pass through it.
// One mutex guards every field; the publishing rules of the reader thread are pure functions here.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ndef/content.h"
#include "reader/program.h"
#include "reader/status.h"
#include "reader/tag_info.h"

namespace tapquill::desktop {

using reader::ProgramReport;
using reader::ReaderStatus;
using reader::TagInfo;

// What the UI asks of the reader thread.
struct ReadJob {
    bool operator==(const ReadJob&) const = default;
};
struct ProgramJob {
    std::string text;  // the field's content as typed; the library trims it
    bool operator==(const ProgramJob&) const = default;
};
using ReaderJob = std::variant<ReadJob, ProgramJob>;

// The outcome of one job.
struct ReadResult {
    TagInfo tag;
    bool operator==(const ReadResult&) const = default;
};
struct WroteResult {
    ProgramReport report;
    bool operator==(const WroteResult&) const = default;
};
struct FailedResult {
    std::string message;  // the library's message, unchanged
    bool operator==(const FailedResult&) const = default;
};
using JobResult = std::variant<ReadResult, WroteResult, FailedResult>;

// The job in flight, or the job that the input row asked for in one frame.
enum class PendingAction { read, program, none };

struct SharedState {
    std::optional<JobResult> last_result;
    std::optional<std::string> fill_text;
    std::optional<ReaderStatus> status;  // none until the first poll is published
    PendingAction busy = PendingAction::none;
};

// SharedState behind its one mutex. std::mutex has no poisoned state: a thread that unwinds
// while holding a std::lock_guard releases the lock on the way, and the next locker uses the
// state as that thread left it, with nothing to clear.
struct SharedCell {
    std::mutex mutex;
    SharedState state;
};

// Every field counts, a single raw byte included.
[[nodiscard]] bool same_status(const ReaderStatus& a, const ReaderStatus& b);

// True for the two kinds whose value a Read puts into the input field, compared case-sensitively.
[[nodiscard]] bool is_text_or_url(const ndef::RecordView& record);

// The text that a Read puts into the input field: the first record's value when that record
// is a Text or URL record, otherwise none.
[[nodiscard]] std::optional<std::string> fill_text_for(const TagInfo& tag);

// Stores one pass of the reader thread into the state; true when the window needs a repaint.
// job_result is none for a pass whose wait ran out.
[[nodiscard]] bool publish_pass(SharedState& state, std::optional<JobResult> job_result,
                                ReaderStatus status);

}  // namespace tapquill::desktop
