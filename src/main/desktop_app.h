// The app object of the window and the two places where the UI thread meets the shared state:
// the snapshot at the start of a frame and the dispatch of a job at its end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "reader_thread.h"
#include "shared_state.h"

namespace tapquill::desktop {

struct DesktopApp {
    JobSender tx;
    std::string input;
    std::shared_ptr<SharedCell> shared;
};

// One frame's copy of the shared state; a Card's TagInfo is copied deeply.
struct FrameSnapshot {
    std::optional<ReaderStatus> status;
    PendingAction busy = PendingAction::none;
    std::optional<JobResult> last_result;
};

// Takes fill_text into input (dropping what was typed) and copies the rest.
[[nodiscard]] FrameSnapshot take_snapshot(SharedCell& shared, std::string& input);

enum class Dispatch { nothing, sent, dropped_busy, dropped_closed };

// Marks the job busy, clears the last result and sends it, all under the lock, so that the
// reader thread cannot publish its result before the busy marker is set. A busy state drops
// the action; a gone reader thread drops the job but leaves the marker set.
Dispatch dispatch_action(SharedCell& shared, PendingAction action, const std::string& input,
                         JobSender& tx);

// Creates the shared state and the channel, starts the detached reader thread and returns the
// app. A thread that cannot be started stops the program with "failed to spawn thread".
[[nodiscard]] DesktopApp start_desktop_app(RepaintRequest repaint,
                                           TagOperations operations = library_operations());

}  // namespace tapquill::desktop
