// The native shell of the window: a GLFW window with an OpenGL 3 context and ImGui on it, run
// as a loop that sleeps until an event or a repaint request arrives.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ui.h"

namespace tapquill::desktop {

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

using AppCreator = std::function<std::unique_ptr<DesktopWindow>(const CreationContext&)>;

// Opens the window, calls the creator once and runs frames until the window is closed.
[[nodiscard]] std::expected<void, std::string> run_native(const std::string& app_name,
                                                          const WindowOptions& options,
                                                          const AppCreator& create);

}  // namespace tapquill::desktop
