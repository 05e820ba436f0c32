// The ImGui side of the window: the app creator and the per-frame update that draws the main
// panel from a snapshot. What is shown is decided in view_model.h; this file only draws it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_app.h"
#include "fonts.h"
#include "link_opener.h"
#include "view_model.h"

struct ImFont;

namespace tapquill::desktop {

struct UiFonts {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
    ImFont* strong = nullptr;
};

// How the window looks: the dark-mode flag of the style and the installed fonts (their bytes
// stay here for the life of the font atlas).
struct WindowLook {
    bool dark_mode = true;
    FontDefinitions definitions;
    UiFonts fonts;
};

// The app with what only the window side needs.
struct DesktopWindow {
    explicit DesktopWindow(DesktopApp desktop_app) : app(std::move(desktop_app)) {}

    DesktopApp app;
    WindowLook look;
    LinkOpener links;
    bool raw_section_open = false;  // as the last frame drew it, for the frame log
};

// What the runner hands to the creator.
struct CreationContext {
    RepaintRequest repaint;
    bool dark_mode = true;
};

// The input events of one frame that the frame update looks at.
struct FrameInput {
    std::vector<KeyEvent> keys;
};

// Applies the dark or light style with the window's spacing.
void apply_style(bool dark_mode);

// Installs the fonts into the current ImGui context, starts the reader thread.
[[nodiscard]] std::unique_ptr<DesktopWindow> create_app(
    const CreationContext& context, TagOperations operations = library_operations());

void update(DesktopWindow& window, const FrameInput& input);

// One line describing the frame for the optional diagnostic frame log.
[[nodiscard]] std::string frame_log_line(DesktopWindow& window);

}  // namespace tapquill::desktop
