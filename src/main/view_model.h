// What the window shows, as pure functions of one frame's snapshot: texts, colours, enabled
// states and the action of the input row. The ImGui layer only draws what these return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared_state.h"

namespace tapquill::desktop {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

struct Palette {
    Rgba green;
    Rgba amber;
    Rgba red;
    Rgba blue;
    bool operator==(const Palette&) const = default;
};

[[nodiscard]] Palette palette_for(bool dark_mode);

struct ColouredText {
    Rgba colour;
    std::string text;
    bool operator==(const ColouredText&) const = default;
};

[[nodiscard]] bool tag_present(const std::optional<ReaderStatus>& status);
[[nodiscard]] bool ready_to_program(const TagInfo& tag);
[[nodiscard]] bool ready_to_program(const std::optional<ReaderStatus>& status);

// weak is the style's dimmed text colour, used before the first poll.
[[nodiscard]] ColouredText status_line(const std::optional<ReaderStatus>& status,
                                       const Palette& palette, Rgba weak);

// --- tag details ---

[[nodiscard]] std::string memory_text(const TagInfo& tag);

// A URL record whose value starts with "http" is shown as a link that opens in the browser.
[[nodiscard]] bool is_web_link(const ndef::RecordView& record);

// What the Content cell holds above the note.
enum class ContentBody { records, empty_label, nothing };
[[nodiscard]] ContentBody content_body(const TagInfo& tag);

[[nodiscard]] std::string raw_section_title(const TagInfo& tag);
// The dump lines of the raw memory joined by line feeds, page 0 first.
[[nodiscard]] std::string hex_dump_text(const TagInfo& tag);

// --- input row ---

inline constexpr float FIELD_HEIGHT = 30.0f;
inline constexpr float READ_BUTTON_WIDTH = 80.0f;
inline constexpr float PROGRAM_BUTTON_WIDTH = 110.0f;
inline constexpr float BUTTON_HEIGHT = 30.0f;
inline constexpr const char* INPUT_HINT = "https://example.com or any text";

[[nodiscard]] float field_width(float available_width, float item_spacing);
[[nodiscard]] std::string read_button_label(PendingAction busy);
[[nodiscard]] std::string program_button_label(PendingAction busy);
[[nodiscard]] bool read_enabled(PendingAction busy, bool tag_is_present);
[[nodiscard]] bool program_enabled(PendingAction busy, bool ready);

enum class Key { enter, keypad_enter, other };
// One key event of a frame: a press (auto-repeats included) or a release.
struct KeyEvent {
    Key key = Key::other;
    bool pressed = false;
};

template <class Events>
[[nodiscard]] bool enter_pressed(const Events& events) {
    for (const KeyEvent& event : events) {
        if (event.pressed && (event.key == Key::enter || event.key == Key::keypad_enter)) {
            return true;
        }
    }
    return false;
}

// What the input row draws and reacts to in one frame.
struct InputRowSnapshot {
    PendingAction busy = PendingAction::none;
    bool tag_present = false;
    bool ready = false;
    Rgba blue;
    bool enter = false;  // enter_pressed of this frame
};

[[nodiscard]] InputRowSnapshot input_row_snapshot(const std::optional<ReaderStatus>& status,
                                                  PendingAction busy, const Palette& palette,
                                                  bool enter);

struct RowTriggers {
    bool field_lost_focus = false;
    bool enter = false;  // enter_pressed of this frame
    bool read_clicked = false;
    bool program_clicked = false;
};

struct RowOutcome {
    PendingAction action = PendingAction::none;
    bool refocus_field = false;
    bool operator==(const RowOutcome&) const = default;
};

// Enter, then Read, then Program: the last trigger that fires decides.
[[nodiscard]] RowOutcome row_outcome(const RowTriggers& triggers, bool ready);

// --- result line ---

[[nodiscard]] std::optional<ColouredText> result_line(const std::optional<JobResult>& result,
                                                      const Palette& palette);

inline constexpr const char* HELP_TEXT =
    "Links (https://, www., tel:, mailto:, geo: \u2026) are written as a link, anything else as "
    "plain text. Read puts the tag's content into the field, so you can copy it to another tag.";

// True when the desktop asks for a dark look; dark when it says nothing.
[[nodiscard]] bool prefers_dark(const char* gtk_theme);

}  // namespace tapquill::desktop
