/*
 * Draws the window with ImGui and turns clicks and keys into jobs. create_app() must run first,
 * with an ImGui context current: it starts the app, installs the fonts and sets the style. Each
 * update() then takes one snapshot of the shared state, main_panel() draws from that snapshot, and
 * the action the input row returns is dispatched once the panel is drawn. frame_log_line() reads
 * the shared state again under its mutex, so it can already show a newer status than the frame on
 * screen.
 */
#include "ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "widgets.h"

namespace tapquill::desktop {

namespace {

constexpr float BODY_SIZE = 15.0f;
constexpr float HEADING_SIZE = 21.0f;
constexpr float MONOSPACE_SIZE = 14.0f;
// Upper limit of the dump's height; a shorter dump gets a smaller area.
constexpr float RAW_AREA_HEIGHT = 160.0f;

// ImGui rasterises only what it is asked for: Latin, Greek, Cyrillic, Thai, the punctuation of
// the texts (U+2014, U+2026), arrows, the check mark U+2714 and the replacement character.
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x0E00, 0x0E7F,
    0x2000, 0x206F, 0x2190, 0x21FF, 0x2714, 0x2714, 0xFFFD, 0xFFFD, 0,
};

// A negative amount darkens. The sum is clamped before it is narrowed to a byte, so it cannot
// wrap: 0xF6 (246) plus 24 is 270 and becomes 255. Alpha is kept.
Rgba lighter(Rgba colour, int amount) {
    const auto up = [amount](std::uint8_t c) {
        return static_cast<std::uint8_t>(std::clamp(c + amount, 0, 255));
    };
    return {up(colour.r), up(colour.g), up(colour.b), colour.a};
}

// Builds one ImGui font from all keys of a family. The first key makes the font and the later ones
// are merged into it, so they supply the glyphs it lacks. The result is null when the family is
// not defined or has no keys; a key without an entry in font_data throws from at().
ImFont* add_family(ImFontAtlas& atlas, const FontDefinitions& definitions, FontFamily family,
                   float size) {
    ImFont* font = nullptr;
    const auto keys = definitions.families.find(family);
    if (keys == definitions.families.end()) {
        return font;
    }
    for (const auto& key : keys->second) {
        ImFontConfig config;
        // Merging goes into the font added last, so the keys of one family must be added in a row,
        // with no other font between them.
        config.MergeMode = font != nullptr;
        config.SizePixels = size;
        // Built-in fonts live as long as the process and read fonts stay in WindowLook, which
        // outlives every use of the atlas's input data: the atlas must free neither.
        config.FontDataOwnedByAtlas = false;
        const ByteView bytes = font_bytes(definitions.font_data.at(key));
        // ImGui only reads the data; its parameter is not const because it can own it.
        ImFont* added =
            atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                       static_cast<int>(bytes.size()), size, &config, GLYPH_RANGES);
        if (font == nullptr) {
            font = added;
        }
    }
    return font;
}

UiFonts install_fonts(const FontDefinitions& definitions) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Clearing drops the fonts already in the atlas, so an ImFont pointer taken before this call
    // must not be used after it.
    atlas.Clear();
    UiFonts fonts;
    // The first font added is ImGui's default for everything not pushed explicitly.
    fonts.body = add_family(atlas, definitions, FontFamily::proportional, BODY_SIZE);
    fonts.heading = add_family(atlas, definitions, FontFamily::proportional, HEADING_SIZE);
    fonts.monospace = add_family(atlas, definitions, FontFamily::monospace, MONOSPACE_SIZE);
    fonts.strong = add_family(atlas, definitions, FontFamily::strong, BODY_SIZE);
    return fonts;
}

void record_row(const ndef::RecordView& record, DesktopWindow& window) {
    text(record.kind + ":");
    ImGui::SameLine();
    // Other URL records, such as a mailto: address, are drawn as plain text.
    if (is_web_link(record)) {
        hyperlink(record.value, record.value, window.look.dark_mode, window.links);
    } else {
        wrapped_text(record.value);
    }
}

void content_cell(const TagInfo& tag, const Palette& palette, DesktopWindow& window) {
    switch (content_body(tag)) {
        case ContentBody::records:
            for (const auto& record : tag.records) {
                // Gives each record an ID scope of its own, so that two records with the same
                // value do not share widget ids.
                ImGui::PushID(&record);
                record_row(record, window);
                ImGui::PopID();
            }
            break;
        case ContentBody::empty_label:
            text("empty");
            break;
        case ContentBody::nothing:
            break;
    }
    // Drawn below whichever body was chosen, so a tag with neither records nor the empty label can
    // still show its note.
    if (tag.note) {
        wrapped_text(*tag.note, to_imvec4(palette.amber));
    }
}

void tag_grid(const TagInfo& tag, const Palette& palette, DesktopWindow& window) {
    // Starts a row and leaves the cursor in the second column: whatever is drawn next becomes the
    // value of that name.
    const auto name_cell = [](const char* name) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        weak_text(name);
        ImGui::TableSetColumnIndex(1);
    };
    name_cell("UID");
    ImGui::PushFont(window.look.fonts.monospace);
    text(tag.uid);
    ImGui::PopFont();
    name_cell("Type");
    wrapped_text(tag.kind);
    name_cell("Memory");
    text(memory_text(tag));
    name_cell("Content");
    // The group makes the records and the note a single layout item, however many lines
    // content_cell() draws.
    ImGui::BeginGroup();
    content_cell(tag, palette, window);
    ImGui::EndGroup();
}

// The dump is built once per frame by the open section, which also sizes its area by it.
void hex_dump_label(const std::string& dump) {
    text(dump);
}

void raw_memory_section(const TagInfo& tag, DesktopWindow& window) {
    // "###raw" keys the open state to the fixed id, whatever the title says.
    const std::string title = raw_section_title(tag) + "###raw";
    if (!ImGui::CollapsingHeader(title.c_str())) {
        return;
    }
    // Reached only while the header is open; update() resets the flag before each frame.
    window.raw_section_open = true;
    ImGui::Indent();
    ImGui::PushFont(window.look.fonts.monospace);
    const std::string dump = hex_dump_text(tag);
    // Measured with the monospace font already pushed, because the size depends on the current
    // font. At 14 pixels a line, 5 lines give 70 + 1 = 71; 20 lines would give 281, are limited to
    // 160 and scroll inside the child.
    const float height = std::min(RAW_AREA_HEIGHT, ImGui::CalcTextSize(dump.c_str()).y + 1.0f);
    if (ImGui::BeginChild("raw_area", ImVec2(0.0f, height))) {
        hex_dump_label(dump);
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false. EndTable in
    // tag_details() is different: it may follow only a BeginTable that returned true.
    ImGui::EndChild();
    ImGui::PopFont();
    ImGui::Unindent();
}

void tag_details(const TagInfo& tag, const Palette& palette, DesktopWindow& window) {
    // Columns 14 apart and rows 3 apart: half of each on both sides of a cell.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7.0f, 1.5f));
    if (ImGui::BeginTable("tag", 2, ImGuiTableFlags_NoPadOuterX)) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
        tag_grid(tag, palette, window);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (!tag.raw.empty()) {
        raw_memory_section(tag, window);
    }
}

// Draws the field and both buttons, and collects what happened to them in triggers; row_outcome()
// alone decides which action follows. The field edits input in place, so the caller sees this
// frame's typing as soon as the function returns.
PendingAction input_row(std::string& input, const InputRowSnapshot& row, const UiFonts& fonts) {
    const ImGuiStyle& style = ImGui::GetStyle();
    RowTriggers triggers;
    triggers.enter = row.enter;

    // A frame is as high as the font plus the padding above and below, so half of the difference
    // on each side brings the field to FIELD_HEIGHT. A font larger than that gets no padding
    // instead of a negative one.
    ImGui::PushStyleVar(
        ImGuiStyleVar_FramePadding,
        ImVec2(style.FramePadding.x, std::max((FIELD_HEIGHT - ImGui::GetFontSize()) / 2.0f, 0.0f)));
    ImGui::SetNextItemWidth(field_width(ImGui::GetContentRegionAvail().x, style.ItemSpacing.x));
    ImGui::InputTextWithHint("##input", INPUT_HINT, &input);
    ImGui::PopStyleVar();
    // Asks about the item drawn last, so it has to stay between the field and the Read button.
    triggers.field_lost_focus = ImGui::IsItemDeactivated();
    if (triggers.field_lost_focus && row.enter) {
        // Enter ends the editing; this gives the keyboard back to the field. The offset -1 means
        // the item drawn last, so the call must come before the buttons.
        ImGui::SetKeyboardFocusHere(-1);
    }

    ImGui::SameLine();
    triggers.read_clicked = sized_button(read_button_label(row.busy), READ_BUTTON_WIDTH,
                                         read_enabled(row.busy, row.tag_present));

    ImGui::SameLine();
    // Four colours are pushed here for the Program button alone, and the count in PopStyleColor
    // must match them. Hovering lightens the blue by 24 per channel, pressing darkens it by 24.
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(row.blue));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(lighter(row.blue, 24)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imvec4(lighter(row.blue, -24)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
    ImGui::PushFont(fonts.strong);
    triggers.program_clicked = sized_button(program_button_label(row.busy), PROGRAM_BUTTON_WIDTH,
                                            program_enabled(row.busy, row.ready));
    ImGui::PopFont();
    ImGui::PopStyleColor(4);

    return row_outcome(triggers, row.ready).action;
}

void main_panel(const FrameSnapshot& snapshot, DesktopWindow& window, const FrameInput& input) {
    const Palette palette = palette_for(window.look.dark_mode);
    space(4.0f);
    ImGui::PushFont(window.look.fonts.heading);
    text("Tapquill");
    ImGui::PopFont();
    space(8.0f);

    // Taken from the current style, so the text shown before the first poll follows the dark or
    // light theme.
    const Rgba weak = to_rgba(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    const auto line = status_line(snapshot.status, palette, weak);
    status_row(line.colour, line.text);
    if (snapshot.status) {
        if (const auto* card = std::get_if<reader::Card>(&*snapshot.status)) {
            space(4.0f);
            tag_details(card->tag, palette, window);
        }
    }

    space(14.0f);
    // The action is only remembered here. The help and result lines below are still drawn from the
    // same snapshot before it is dispatched.
    const PendingAction action = input_row(
        window.app.input,
        input_row_snapshot(snapshot.status, snapshot.busy, palette, enter_pressed(input.keys)),
        window.look.fonts);

    space(4.0f);
    wrapped_text(HELP_TEXT, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));

    space(8.0f);
    if (const auto result = result_line(snapshot.last_result, palette)) {
        wrapped_text(result->text, to_imvec4(result->colour));
    }

    // Runs in every frame, also with PendingAction::none, and passes the field's text as it stands
    // after this frame's edits.
    dispatch_action(*window.app.shared, action, window.app.input, window.app.tx);
}

}  // namespace

// The StyleColors calls set only colours; the spacing and rounding below are the same for both
// themes.
void apply_style(bool dark_mode) {
    if (dark_mode) {
        ImGui::StyleColorsDark();
    } else {
        ImGui::StyleColorsLight();
    }
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(8.0f, 8.0f);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.ItemSpacing = ImVec2(8.0f, 3.0f);
    style.FrameRounding = 3.0f;
    style.FramePadding = ImVec2(6.0f, 3.0f);
}

std::unique_ptr<DesktopWindow> create_app(const CreationContext& context,
                                          TagOperations operations) {
    auto window =
        std::make_unique<DesktopWindow>(start_desktop_app(context.repaint, std::move(operations)));
    window->look.dark_mode = context.dark_mode;
    // Filled in place and completed before install_fonts(): the atlas keeps pointers to the font
    // bytes, so a local set of definitions, or one changed later, could leave it with dangling
    // pointers.
    window->look.definitions = default_font_definitions();
    // When none of the paths yields a font, the window starts with the default definitions alone.
    if (auto bytes = read_first_font(FALLBACK_FONT_PATHS)) {
        add_fallback_font(window->look.definitions, std::move(*bytes));
    }
    window->look.fonts = install_fonts(window->look.definitions);
    apply_style(context.dark_mode);
    return window;
}

void update(DesktopWindow& window, const FrameInput& input) {
    window.links.reap();
    window.raw_section_open = false;
    // The reader thread may publish while the frame is drawn; with one snapshot, the status,
    // buttons and result line all show the same moment.
    const FrameSnapshot snapshot = take_snapshot(*window.app.shared, window.app.input);

    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.WorkPos);
    ImGui::SetNextWindowSize(viewport.WorkSize);
    // NoDecoration includes NoScrollbar, which is why that bit is taken out again in the call to
    // Begin.
    constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    // The panel window is the central panel and its vertical scroll area at once: it keeps the
    // panel's full size and scrolls when the content is taller.
    if (ImGui::Begin("Tapquill", nullptr, PANEL & ~ImGuiWindowFlags_NoScrollbar)) {
        main_panel(snapshot, window, input);
    }
    // Needed whatever Begin returned.
    ImGui::End();
}

// Builds one line of tab-separated name=value pairs. Before the first poll it starts with
// "status=Looking for a reader…", and result stays empty until a job has ended.
std::string frame_log_line(DesktopWindow& window) {
    std::string status;
    std::string result;
    {
        // The reader thread writes these fields under the same mutex. The texts are copied out, so
        // the lock is released before the line is put together.
        std::lock_guard lock(window.app.shared->mutex);
        const auto& state = window.app.shared->state;
        const Palette palette = palette_for(window.look.dark_mode);
        // Only the text is used, so the weak colour can be any value.
        status = status_line(state.status, palette, Rgba{}).text;
        if (const auto line = result_line(state.last_result, palette)) {
            result = line->text;
        }
    }
    // Set while the field has the keyboard: keys sent after this line reach it as edits.
    const bool field_active = ImGui::GetIO().WantTextInput;
    return "status=" + status + "\tinput=" + window.app.input + "\tresult=" + result +
           "\traw=" + (window.raw_section_open ? "open" : "closed") +
           "\tfield=" + (field_active ? "active" : "idle");
}

}  // namespace tapquill::desktop
