// The window's small ImGui widgets that ImGui 1.86 lacks or that the panel draws more than once:
// text helpers, fixed gaps, the hyperlink, the status row and the sized button.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "link_opener.h"
#include "view_model.h"

namespace tapquill::desktop {

[[nodiscard]] ImVec4 to_imvec4(Rgba colour);
[[nodiscard]] Rgba to_rgba(const ImVec4& colour);

void text(std::string_view value);
// In the style's dimmed text colour.
void weak_text(std::string_view value);
// Wrapped at the right edge of the window, in the text colour or the one given.
void wrapped_text(std::string_view value);
void wrapped_text(std::string_view value, const ImVec4& colour);

// A fixed vertical gap of exactly `points` between the previous item and the next one.
void space(float points);

// A wrapped label in the link colour of the look that opens `url` with `links` when clicked.
void hyperlink(const std::string& label, const std::string& url, bool dark_mode, LinkOpener& links);

// A frame across the available width holding a dot in `colour` and the label in the text colour.
void status_row(Rgba colour, const std::string& label);

// A button BUTTON_HEIGHT high and at least `min_width` wide; a disabled one is never clicked.
[[nodiscard]] bool sized_button(const std::string& label, float min_width, bool enabled);

}  // namespace tapquill::desktop
