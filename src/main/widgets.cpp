#include "widgets.h"

#include <algorithm>
#include <cstdint>

namespace tapquill::desktop {

namespace {

constexpr float STATUS_MARGIN = 6.0f;
constexpr float STATUS_DOT = 10.0f;

}  // namespace

ImVec4 to_imvec4(Rgba colour) {
    return {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f};
}

Rgba to_rgba(const ImVec4& colour) {
    const auto channel = [](float value) {
        return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    return {channel(colour.x), channel(colour.y), channel(colour.z), channel(colour.w)};
}

void text(std::string_view value) {
    ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

void weak_text(std::string_view value) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text(value);
    ImGui::PopStyleColor();
}

void wrapped_text(std::string_view value) {
    ImGui::PushTextWrapPos(0.0f);
    text(value);
    ImGui::PopTextWrapPos();
}

void wrapped_text(std::string_view value, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped_text(value);
    ImGui::PopStyleColor();
}

void space(float points) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    ImGui::Dummy(ImVec2(0.0f, std::max(points - spacing, 0.0f)));
}

// ImGui 1.86 has no link widget: a label in the link colour with a hand cursor, underlined
// while hovered.
void hyperlink(const std::string& label, const std::string& url, bool dark_mode,
               LinkOpener& links) {
    const ImVec4 colour =
        dark_mode ? ImVec4(0.35f, 0.65f, 1.0f, 1.0f) : ImVec4(0.0f, 0.33f, 0.8f, 1.0f);
    wrapped_text(label, colour);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(colour));
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        links.open(url);
    }
}

void status_row(Rgba colour, const std::string& label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float line = ImGui::GetTextLineHeight();
    const float row = std::max(STATUS_DOT, line);
    const ImVec2 bottom_right(top_left.x + width, top_left.y + row + 2.0f * STATUS_MARGIN);
    // The frame and its contents are painted; the Dummy is the one item that takes the space
    // and senses hovering only.
    ImGui::Dummy(ImVec2(width, bottom_right.y - top_left.y));
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    draw.AddRect(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
    const float dot_x = top_left.x + STATUS_MARGIN;
    const float row_y = top_left.y + STATUS_MARGIN;
    draw.AddCircleFilled(ImVec2(dot_x + STATUS_DOT / 2.0f, row_y + row / 2.0f), STATUS_DOT / 2.0f,
                         ImGui::GetColorU32(to_imvec4(colour)));
    const ImVec2 text_pos(dot_x + STATUS_DOT + style.ItemSpacing.x, row_y + (row - line) / 2.0f);
    draw.PushClipRect(top_left, ImVec2(bottom_right.x - STATUS_MARGIN, bottom_right.y), true);
    draw.AddText(text_pos, ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
    draw.PopClipRect();
}

bool sized_button(const std::string& label, float min_width, bool enabled) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width =
        std::max(min_width, ImGui::CalcTextSize(label.c_str()).x + 2.0f * style.FramePadding.x);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(width, BUTTON_HEIGHT));
    ImGui::EndDisabled();
    return clicked;
}

}  // namespace tapquill::desktop
