/*
 * Draws the panel frame by frame without a window and checks what it shows for given states. The
 * fixture creates the app with a poll that waits on HeldPoll, so the status, action and result
 * that a test writes stay in place while frames() draws them. Tests write the shared state under
 * its mutex and release it before drawing. TearDown lets the poll go before it destroys the
 * window.
 */
#include "ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sample_tags.h"

namespace tapquill::desktop {
namespace {

using test_support::full_ntag213;

// Holds the reader thread in its first poll, so that the test alone writes the shared state.
struct HeldPoll {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;

    // The flag changes under the mutex, so a waiting poll cannot miss it between its check and its
    // sleep; the notification may follow after the unlock.
    void open() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
};

// Draws the real panel without a window or a GPU, as ImGui's null example does.
class HeadlessPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings, so no run depends on
        // an earlier one.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(560.0f, 390.0f);
        io.DeltaTime = 1.0f / 60.0f;
        TagOperations operations = library_operations();
        // The lambda holds its own shared_ptr, so the mutex and the condition variable live as
        // long as the poll can still use them.
        operations.poll_status = [held = held_](reader::TagCache&) -> ReaderStatus {
            std::unique_lock lock(held->mutex);
            held->released.wait(lock, [&] { return held->release; });
            return reader::NoReader{"released"};
        };
        window_ = create_app(CreationContext{.repaint = [] {}, .dark_mode = dark_mode()},
                             std::move(operations));
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // ImGui expects a built font atlas before the first frame; asking for the pixels builds
        // it, as no renderer does so here.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    void TearDown() override {
        // Destroying the window first could mean waiting for a thread that still sits in the held
        // poll. The ImGui context goes last, after the window that draws with it.
        held_->open();
        window_.reset();
        ImGui::DestroyContext();
    }

    // Called from SetUp and not from a constructor, so the override in a derived fixture takes
    // effect.
    virtual bool dark_mode() const { return true; }

    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            ImGui::NewFrame();
            update(*window_, FrameInput{});
            ImGui::Render();
        }
    }

    void set(std::optional<ReaderStatus> status, PendingAction busy,
             std::optional<JobResult> result) {
        std::lock_guard lock(window_->app.shared->mutex);
        window_->app.shared->state.status = std::move(status);
        window_->app.shared->state.busy = busy;
        window_->app.shared->state.last_result = std::move(result);
    }

    std::shared_ptr<HeldPoll> held_ = std::make_shared<HeldPoll>();
    std::unique_ptr<DesktopWindow> window_;
};

TEST_F(HeadlessPanelTest, DrawsEveryStateWithBalancedImGuiStacks) {
    const std::vector<std::optional<ReaderStatus>> statuses = {std::nullopt,
                                                               reader::NoReader{"No reader."},
                                                               reader::NoCard{"R"},
                                                               reader::Card{"R", full_ntag213()},
                                                               reader::Card{"R", TagInfo{}},
                                                               reader::Error{"PC/SC"}};
    const std::vector<std::optional<JobResult>> results = {
        std::nullopt, FailedResult{"No tag."}, ReadResult{full_ntag213()},
        WroteResult{ProgramReport{"04", {"URL", "https://x"}, 24, 144}}};
    for (const auto& status : statuses) {
        for (const auto busy : {PendingAction::none, PendingAction::read, PendingAction::program}) {
            for (const auto& result : results) {
                set(status, busy, result);
                // 6 statuses, 3 actions and 4 results give 72 combinations, so 144 frames in all.
                frames(2);
            }
        }
    }
    // ImGui checks the balance of every stack at the end of a frame; reaching here without
    // an assertion, and with the panel window alive, is the point.
    EXPECT_NE(ImGui::FindWindowByName("Tapquill"), nullptr);
}

TEST_F(HeadlessPanelTest, TheRawMemorySectionStartsCollapsed) {
    set(reader::Card{"R", full_ntag213()}, PendingAction::none, std::nullopt);
    frames(3);
    ImGuiWindow* panel = ImGui::FindWindowByName("Tapquill");
    ASSERT_NE(panel, nullptr);
    // ImGui keeps the open flag of a header under its ID in the window's storage; the default of 0
    // also covers a flag that was never stored. An ID that starts at ### does not depend on the
    // visible title.
    EXPECT_EQ(panel->StateStorage.GetInt(panel->GetID("###raw"), 0), 0);
    EXPECT_EQ(ImGui::FindWindowByName("Tapquill/raw_area_"), nullptr);
}

TEST_F(HeadlessPanelTest, FillTextReplacesTheFieldAtTheNextFrame) {
    window_->app.input = "typed";
    {
        // The lock ends with this block, since the frame drawn next has to read the same state.
        std::lock_guard lock(window_->app.shared->mutex);
        window_->app.shared->state.fill_text = "https://from.tag";
    }
    frames(1);
    EXPECT_EQ(window_->app.input, "https://from.tag");
}

class LightHeadlessPanelTest : public HeadlessPanelTest {
  protected:
    bool dark_mode() const override { return false; }
};

TEST_F(LightHeadlessPanelTest, TheLightLookDrawsToo) {
    set(reader::Card{"R", full_ntag213()}, PendingAction::none, FailedResult{"x"});
    frames(2);
    EXPECT_FALSE(window_->look.dark_mode);
    const ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    EXPECT_GT(background.x, 0.5f);
}

}  // namespace
}  // namespace tapquill::desktop
