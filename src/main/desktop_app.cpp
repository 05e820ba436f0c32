/*
 * Connects the UI thread to the reader thread through a mutex-guarded state and a job channel,
 * both created by start_desktop_app. take_snapshot copies the state out for a frame, and
 * dispatch_action sends a chosen action back as a job.
 */
#include "desktop_app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace tapquill::desktop {

FrameSnapshot take_snapshot(SharedCell& shared, std::string& input) {
    std::lock_guard lock(shared.mutex);
    auto& state = shared.state;
    if (state.fill_text) {
        input = std::move(*state.fill_text);
        // Emptied after the move, so later frames do not overwrite what the user types.
        state.fill_text.reset();
    }
    return FrameSnapshot{state.status, state.busy, state.last_result};
}

Dispatch dispatch_action(SharedCell& shared, PendingAction action, const std::string& input,
                         JobSender& tx) {
    if (action == PendingAction::none) {
        return Dispatch::nothing;
    }
    std::lock_guard lock(shared.mutex);
    if (shared.state.busy != PendingAction::none) {
        return Dispatch::dropped_busy;
    }
    shared.state.busy = action;
    shared.state.last_result.reset();
    ReaderJob job =
        action == PendingAction::read ? ReaderJob{ReadJob{}} : ReaderJob{ProgramJob{input}};
    // send takes the channel's mutex inside the state's; receive_until has released the channel's
    // before the reader thread publishes, so the two cannot deadlock.
    return tx.send(std::move(job)) ? Dispatch::sent : Dispatch::dropped_closed;
}

DesktopApp start_desktop_app(RepaintRequest repaint, TagOperations operations) {
    auto shared = std::make_shared<SharedCell>();
    auto [tx, rx] = make_channel<ReaderJob>();
    try {
        // The thread holds its own reference to the state and may outlive the app; destroying tx
        // closes the channel and lets it end.
        std::thread(reader_thread, std::move(rx), shared, std::move(repaint), std::move(operations))
            .detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
    return DesktopApp{std::move(tx), std::string(), std::move(shared)};
}

}  // namespace tapquill::desktop
