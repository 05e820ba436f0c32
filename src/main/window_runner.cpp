#include "window_runner.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace tapquill::desktop {

namespace {

// ImGui needs a few frames after an input to settle hover, focus and layout.
constexpr int SETTLE_FRAMES = 3;

std::string last_glfw_error;

void remember_glfw_error(int /*code*/, const char* description) {
    last_glfw_error = description != nullptr ? description : "unknown GLFW error";
}

std::string glfw_failure(const char* what) {
    return std::string(what) + (last_glfw_error.empty() ? "" : ": " + last_glfw_error);
}

// Lets the reader thread ask for a frame only while GLFW is alive: the runner withdraws the
// permission before it terminates GLFW, and a request never races with the teardown. The
// request is marked before the loop is woken, so that the loop can tell it from other wake-ups.
struct RepaintGate {
    std::mutex mutex;
    bool open = true;
    std::atomic<bool> requested = false;

    void request() {
        std::lock_guard lock(mutex);
        if (open) {
            requested = true;
            glfwPostEmptyEvent();
        }
    }
    bool take_request() { return requested.exchange(false); }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

// ImGui 1.86 reads key state once per frame, so a press and its release inside one batch of
// events would be lost. Keys and characters are queued and fed in order, at most one change
// per key per frame; what is left is fed in the following frames. A modifier changes only at
// the start of a frame: Ctrl released in the frame that presses A would lose Ctrl+A.
struct QueuedInput {
    bool is_char = false;
    int key = 0;
    int scancode = 0;
    int action = 0;
    int mods = 0;
    unsigned codepoint = 0;
};

struct RunnerState {
    std::deque<QueuedInput> queue;
    unsigned long events = 0;  // every callback counts, so the loop knows input came
};

RunnerState& runner_of(GLFWwindow* window) {
    return *static_cast<RunnerState*>(glfwGetWindowUserPointer(window));
}

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto& state = runner_of(window);
    state.queue.push_back({.key = key, .scancode = scancode, .action = action, .mods = mods});
    ++state.events;
}

void on_char(GLFWwindow* window, unsigned codepoint) {
    auto& state = runner_of(window);
    state.queue.push_back({.is_char = true, .codepoint = codepoint});
    ++state.events;
}

void count_event(GLFWwindow* window) {
    ++runner_of(window).events;
}

void install_activity_callbacks(GLFWwindow* window) {
    // Installed before ImGui's, which chain to them.
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { count_event(w); });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { count_event(w); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { count_event(w); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { count_event(w); });
    // Not used by ImGui's backend.
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { count_event(w); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { count_event(w); });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { count_event(w); });
    glfwSetWindowRefreshCallback(window, count_event);
}

Key key_of(int glfw_key) {
    switch (glfw_key) {
        case GLFW_KEY_ENTER:
            return Key::enter;
        case GLFW_KEY_KP_ENTER:
            return Key::keypad_enter;
        default:
            return Key::other;
    }
}

bool is_modifier(int glfw_key) {
    return glfw_key >= GLFW_KEY_LEFT_SHIFT && glfw_key <= GLFW_KEY_RIGHT_SUPER;
}

// Feeds this frame's share of the queue to ImGui and returns its key events.
std::vector<KeyEvent> feed_queued_input(GLFWwindow* window, RunnerState& state) {
    std::vector<KeyEvent> keys;
    std::set<int> changed;
    bool fed_chars = false;
    while (!state.queue.empty()) {
        const QueuedInput& input = state.queue.front();
        if (input.is_char) {
            if (!changed.empty()) {
                break;  // typed after a key change: keep the order across frames
            }
            ImGui_ImplGlfw_CharCallback(window, input.codepoint);
            fed_chars = true;
        } else {
            if (fed_chars || changed.contains(input.key) ||
                (is_modifier(input.key) && !changed.empty())) {
                break;
            }
            changed.insert(input.key);
            ImGui_ImplGlfw_KeyCallback(window, input.key, input.scancode, input.action, input.mods);
            keys.push_back({key_of(input.key), input.action != GLFW_RELEASE});
        }
        state.queue.pop_front();
    }
    return keys;
}

class FrameLog {
  public:
    FrameLog() {
        const char* path = std::getenv("TAPQUILL_FRAME_LOG");
        if (path != nullptr && *path != '\0') {
            file_ = std::fopen(path, "a");
        }
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;
    ~FrameLog() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    void write(DesktopWindow& window) {
        if (file_ == nullptr) {
            return;
        }
        ++frames_;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        std::fprintf(file_, "frame %lu %lld %s\n", frames_, static_cast<long long>(ms),
                     frame_log_line(window).c_str());
        std::fflush(file_);
    }
    // The window has drawn all it was given and sleeps until the next event. A wake-up that
    // draws nothing goes back to the same sleep: one line per sleep, none per such wake-up.
    void write_idle() {
        if (file_ == nullptr || idle_after_ == frames_) {
            return;
        }
        idle_after_ = frames_;
        std::fprintf(file_, "idle after frame %lu\n", frames_);
        std::fflush(file_);
    }

  private:
    std::FILE* file_ = nullptr;
    unsigned long frames_ = 0;
    unsigned long idle_after_ = 0;  // the frame the last idle line followed
};

void render_frame(GLFWwindow* window, DesktopWindow& app, const FrameInput& input) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    update(app, input);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 background = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void frame_loop(GLFWwindow* window, RunnerState& state, RepaintGate& repaint, DesktopWindow& app) {
    FrameLog log;
    int frames_left = SETTLE_FRAMES;  // the first frames show the window at all
    while (!glfwWindowShouldClose(window)) {
        const unsigned long before = state.events;
        const bool settling = frames_left > 0 || !state.queue.empty();
        if (settling) {
            glfwPollEvents();
        } else {
            // Sleeps until input, a window event or the reader thread's repaint request.
            log.write_idle();
            glfwWaitEvents();
        }
        const bool repaint_requested = repaint.take_request();
        if (state.events != before || repaint_requested) {
            frames_left = SETTLE_FRAMES;
        } else if (!settling) {
            // Woken by a message that changes nothing (Wine's mouse-tracking timer fires every
            // 400 ms while the pointer is over the window): nothing to draw.
            continue;
        }
        FrameInput input{feed_queued_input(window, state)};
        render_frame(window, app, input);
        log.write(app);
        --frames_left;
    }
}

bool prefers_dark_desktop() {
    return prefers_dark(std::getenv("GTK_THEME"));
}

}  // namespace

std::expected<void, std::string> run_native(const std::string& app_name,
                                            const WindowOptions& options,
                                            const AppCreator& create) {
    glfwSetErrorCallback(remember_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        return std::unexpected(glfw_failure("the window system is not available"));
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_name.c_str());
    GLFWwindow* window =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        auto failure = glfw_failure("the window could not be opened");
        glfwTerminate();
        return std::unexpected(std::move(failure));
    }
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    RunnerState state;
    glfwSetWindowUserPointer(window, &state);
    install_activity_callbacks(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would need frames while idle
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);

    std::expected<void, std::string> outcome;
    auto gate = std::make_shared<RepaintGate>();
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
        outcome = std::unexpected(std::string("OpenGL 3 is not available"));
    } else {
        auto app = create(CreationContext{.repaint = [gate] { gate->request(); },
                                          .dark_mode = prefers_dark_desktop()});
        frame_loop(window, state, *gate, *app);
        // Dropping the app closes the job channel, which ends the reader thread.
        app.reset();
        ImGui_ImplOpenGL3_Shutdown();
    }
    gate->close();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return outcome;
}

}  // namespace tapquill::desktop
