/*
 * Checks the two steps by which the window's frame code meets the reader thread, without a window
 * or a thread. take_snapshot copies the shared state out and moves a pending fill text into the
 * input field; dispatch_action turns a button press into a job on the channel. The tests set the
 * shared state directly, call one step, then look at the state and at what reached the receiving
 * end.
 */
#include "desktop_app.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tapquill::desktop {
namespace {

using namespace std::chrono_literals;

class FrameFlowTest : public ::testing::Test {
  protected:
    SharedCell shared_;
    std::pair<JobSender, JobReceiver> channel_ = make_channel<ReaderJob>();

    // Takes the next job, or no value when none arrives within 10 ms or the channel is closed. The
    // short wait lets a test show that nothing was sent without slowing the suite much.
    std::optional<ReaderJob> next_job() {
        auto received = channel_.second.receive_until(std::chrono::steady_clock::now() + 10ms);
        if (auto* job = std::get_if<ReaderJob>(&received)) {
            return std::move(*job);
        }
        return std::nullopt;
    }
};

TEST_F(FrameFlowTest, SnapshotTakesFillTextIntoTheFieldOnce) {
    shared_.state.fill_text = "from the tag";
    shared_.state.status = reader::NoCard{"R"};
    shared_.state.busy = PendingAction::read;
    std::string input = "typed";
    const auto snapshot = take_snapshot(shared_, input);
    EXPECT_EQ(input, "from the tag");
    EXPECT_FALSE(shared_.state.fill_text.has_value());
    EXPECT_EQ(snapshot.status, shared_.state.status);
    EXPECT_EQ(snapshot.busy, PendingAction::read);

    // The fill text was used up by the first snapshot, so the second must leave the user's later
    // edit alone.
    input = "edited";
    (void)take_snapshot(shared_, input);
    EXPECT_EQ(input, "edited");
}

TEST_F(FrameFlowTest, SnapshotTakesAnEmptyFillTextToo) {
    // An empty string is still a value: it clears the field, unlike an absent fill text, which
    // leaves the typed text in place.
    shared_.state.fill_text = "";
    std::string input = "typed";
    (void)take_snapshot(shared_, input);
    EXPECT_EQ(input, "");
}

TEST_F(FrameFlowTest, DispatchMarksBusyClearsTheResultAndSendsTheUntrimmedText) {
    shared_.state.last_result = FailedResult{"old"};
    EXPECT_EQ(
        dispatch_action(shared_, PendingAction::program, "  https://x.example ", channel_.first),
        Dispatch::sent);
    EXPECT_EQ(shared_.state.busy, PendingAction::program);
    EXPECT_FALSE(shared_.state.last_result.has_value());
    // The spaces around the address must survive, as trimming is left to the programming step.
    EXPECT_EQ(next_job(), (std::optional<ReaderJob>{ProgramJob{"  https://x.example "}}));
}

TEST_F(FrameFlowTest, DispatchOfReadSendsARead) {
    EXPECT_EQ(dispatch_action(shared_, PendingAction::read, "ignored", channel_.first),
              Dispatch::sent);
    EXPECT_EQ(shared_.state.busy, PendingAction::read);
    EXPECT_EQ(next_job(), (std::optional<ReaderJob>{ReadJob{}}));
}

TEST_F(FrameFlowTest, WhileBusyTheActionIsDroppedAndTheResultKept) {
    shared_.state.busy = PendingAction::read;
    shared_.state.last_result = FailedResult{"keep"};
    // A different action from the running one is used, so that an overwritten busy mark would
    // show.
    EXPECT_EQ(dispatch_action(shared_, PendingAction::program, "x", channel_.first),
              Dispatch::dropped_busy);
    EXPECT_EQ(shared_.state.busy, PendingAction::read);
    EXPECT_EQ(shared_.state.last_result, (std::optional<JobResult>{FailedResult{"keep"}}));
    EXPECT_EQ(next_job(), std::nullopt);
}

TEST_F(FrameFlowTest, NoActionTouchesNothing) {
    shared_.state.last_result = FailedResult{"keep"};
    EXPECT_EQ(dispatch_action(shared_, PendingAction::none, "x", channel_.first),
              Dispatch::nothing);
    EXPECT_TRUE(shared_.state.last_result.has_value());
    EXPECT_EQ(next_job(), std::nullopt);
}

TEST_F(FrameFlowTest, AGoneReaderThreadLeavesTheButtonsDisabledForGood) {
    { auto gone = std::move(channel_.second); }
    shared_.state.last_result = FailedResult{"old"};
    EXPECT_EQ(dispatch_action(shared_, PendingAction::read, "", channel_.first),
              Dispatch::dropped_closed);
    // The busy mark is set although the send failed. With the receiver gone no job can finish and
    // clear it, which is what keeps the buttons disabled.
    EXPECT_EQ(shared_.state.busy, PendingAction::read);
    EXPECT_FALSE(shared_.state.last_result.has_value());
}

}  // namespace
}  // namespace tapquill::desktop
