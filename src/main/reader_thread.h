// The background thread that does all reader work of the desktop program: it waits for a job,
// runs it, polls the status and publishes everything into the shared state.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "job_channel.h"
#include "shared_state.h"

namespace tapquill::desktop {

using JobSender = Sender<ReaderJob>;
using JobReceiver = Receiver<ReaderJob>;

inline constexpr std::chrono::milliseconds JOB_WAIT{500};

// The three library operations the thread calls. The program uses the tag library's own; the
// indirection lets a test script statuses that no reader stack can produce.
struct TagOperations {
    std::function<ReaderStatus(reader::TagCache&)> poll_status;
    std::function<std::expected<TagInfo, std::string>(reader::TagCache&)> read_tag;
    std::function<std::expected<ProgramReport, std::string>(reader::TagCache&, std::string_view)>
        program_tag;
};

[[nodiscard]] TagOperations library_operations();

// Asks the window for a frame; callable from any thread.
using RepaintRequest = std::function<void()>;

// Returns when the job channel is closed and empty.
void reader_thread(JobReceiver jobs, std::shared_ptr<SharedCell> shared, RepaintRequest repaint,
                   TagOperations operations = library_operations());

[[nodiscard]] JobResult run_job(ReaderJob job, reader::TagCache& cache,
                                const TagOperations& operations);

}  // namespace tapquill::desktop
