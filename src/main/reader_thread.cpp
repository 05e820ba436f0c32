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
        // 1-2. Wait for a job until the deadline; a closed and empty channel ends the thread.
        const auto deadline = std::chrono::steady_clock::now() + JOB_WAIT;
        auto received = jobs.receive_until(deadline);
        if (std::holds_alternative<ChannelClosed>(received)) {
            return;
        }
        // 3. Run the job, if one came.
        std::optional<JobResult> result;
        if (auto* job = std::get_if<ReaderJob>(&received)) {
            result = run_job(std::move(*job), cache, operations);
        }
        // 4. Poll after every pass, failed jobs included.
        auto status = operations.poll_status(cache);
        // 5-6. Publish under the lock; only values are moved and compared there.
        bool changed = false;
        {
            std::lock_guard lock(shared->mutex);
            changed = publish_pass(shared->state, std::move(result), std::move(status));
        }
        // 7. The repaint request is made without the lock.
        if (changed) {
            repaint();
        }
    }
}

}  // namespace tapquill::desktop
