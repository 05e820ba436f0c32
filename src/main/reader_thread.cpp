#include "reader_thread.h"

#include <optional>
#include <utility>

namespace tapquill::desktop {

TagOperations library_operations() {
    return TagOperations{
        .poll_status = [](reader::TagCache& cache) { return reader::poll_status(cache); },
        .read_tag = [](reader::TagCache& cache) { return reader::read_tag(cache); },
        .program_tag = [](reader::TagCache& cache,
                          std::string_view text) { return reader::program_tag(cache, text); },
    };
}

JobResult run_job(ReaderJob job, reader::TagCache& cache, const TagOperations& operations) {
    if (std::holds_alternative<ReadJob>(job)) {
        auto tag = operations.read_tag(cache);
        if (tag) {
            return ReadResult{std::move(*tag)};
        }
        return FailedResult{std::move(tag.error())};
    }
    // The job and its text end with this scope, right after the call.
    const auto program = std::get<ProgramJob>(std::move(job));
    auto report = operations.program_tag(cache, program.text);
    if (report) {
        return WroteResult{std::move(*report)};
    }
    return FailedResult{std::move(report.error())};
}

void reader_thread(JobReceiver jobs, std::shared_ptr<SharedCell> shared, RepaintRequest repaint,
                   TagOperations operations) {
    reader::TagCache cache;
    for (;;) {
        // A wait that runs out still polls; only a closed and empty channel ends the thread.
        const auto deadline = std::chrono::steady_clock::now() + JOB_WAIT;
        auto received = jobs.receive_until(deadline);
        if (std::holds_alternative<ChannelClosed>(received)) {
            return;
        }
        std::optional<JobResult> result;
        if (auto* job = std::get_if<ReaderJob>(&received)) {
            result = run_job(std::move(*job), cache, operations);
        }
        // Polled after every pass, failed jobs included.
        auto status = operations.poll_status(cache);
        // Only values are moved and compared under the lock, never a library call.
        bool changed = false;
        {
            std::lock_guard lock(shared->mutex);
            changed = publish_pass(shared->state, std::move(result), std::move(status));
        }
        // Outside the lock, so that the next frame's snapshot does not wait for the request.
        if (changed) {
            repaint();
        }
    }
}

}  // namespace tapquill::desktop
