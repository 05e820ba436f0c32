/*
 * Decides what the window shows: it turns the reader status, the tag and the last job result into
 * texts, colours and enabled flags. The functions work on their arguments alone, without ImGui
 * calls or locks, so they can be called on a snapshot or on state the caller has locked.
 * card_tag() is the common way from a status to its tag, and ready_to_program() decides both the
 * colour of the status line and whether Program is enabled.
 */
#include "view_model.h"

#include <string_view>

#include "ndef/content.h"
#include "reader/hex_dump.h"

namespace tapquill::desktop {

namespace {

constexpr std::string_view DASH = " \u2014 ";
constexpr std::string_view CHECK = "\u2714 ";

// Null before the first poll and for a status without a card. The pointer leads into the caller's
// status and is valid only while that object lives unchanged.
const TagInfo* card_tag(const std::optional<ReaderStatus>& status) {
    if (!status) {
        return nullptr;
    }
    if (const auto* card = std::get_if<reader::Card>(&*status)) {
        return &card->tag;
    }
    return nullptr;
}

std::string read_result_text(const TagInfo& tag) {
    const std::string head = std::string(CHECK) + "Read " + tag.uid + ": ";
    const auto count = tag.records.size();
    if (count == 0) {
        // No check mark here: result_line() shows a tag with a note in amber, not as a full
        // success.
        if (tag.note) {
            return "Read " + tag.uid + " (" + tag.kind + "): UID only, no NDEF content.";
        }
        return head + "the tag is empty.";
    }
    // The same test as in fill_text_for(), so the text claims a filled field only when the read
    // supplied a value for it. One record gives "1 record.", three give "3 records.".
    if (is_text_or_url(tag.records.front())) {
        return head + std::to_string(count) + " record" + (count == 1 ? "" : "s") +
               ". The first one is now in the field: put another tag on and press Program to "
               "copy it.";
    }
    return head + std::to_string(count) + " record(s), none of them a link or text.";
}

}  // namespace

Palette palette_for(bool dark_mode) {
    if (dark_mode) {
        return {.green = {0x22, 0xC5, 0x5E},
                .amber = {0xFB, 0xBF, 0x24},
                .red = {0xF8, 0x71, 0x71},
                .blue = {0x3B, 0x82, 0xF6}};
    }
    return {.green = {0x15, 0x80, 0x3D},
            .amber = {0xB4, 0x53, 0x09},
            .red = {0xB9, 0x1C, 0x1C},
            .blue = {0x25, 0x63, 0xEB}};
}

bool tag_present(const std::optional<ReaderStatus>& status) {
    return card_tag(status) != nullptr;
}

// All four conditions must hold. A note of any kind rules the tag out, even when it is formatted,
// writable and of known capacity.
bool ready_to_program(const TagInfo& tag) {
    return tag.formatted && tag.writable && tag.capacity.has_value() && !tag.note.has_value();
}

bool ready_to_program(const std::optional<ReaderStatus>& status) {
    const TagInfo* tag = card_tag(status);
    return tag != nullptr && ready_to_program(*tag);
}

ColouredText status_line(const std::optional<ReaderStatus>& status, const Palette& palette,
                         Rgba weak) {
    if (!status) {
        return {weak, "Looking for a reader\u2026"};
    }
    // One overload for each kind of status: std::visit does not compile if the variant gains a
    // type that is not handled here.
    struct Line {
        const Palette& palette;
        ColouredText operator()(const reader::NoReader& s) const {
            return {palette.red, s.message};
        }
        ColouredText operator()(const reader::NoCard& s) const {
            return {palette.amber, s.reader + std::string(DASH) + "place a tag on the reader"};
        }
        ColouredText operator()(const reader::Card& s) const {
            // The text is the same for every tag; only the colour tells whether it can be
            // programmed. A read-only tag is amber.
            return {ready_to_program(s.tag) ? palette.green : palette.amber,
                    s.reader + std::string(DASH) + "tag present"};
        }
        ColouredText operator()(const reader::Error& s) const { return {palette.red, s.message}; }
    };
    return std::visit(Line{palette}, *status);
}

// With 20 of 144 bytes used, a read-only tag gives "20 of 144 bytes used, read-only"; when the
// used size is unknown it starts with "? of 144". Without a capacity there is only the dash, also
// for a read-only tag.
std::string memory_text(const TagInfo& tag) {
    if (!tag.capacity) {
        return "\u2014";
    }
    std::string text = tag.used ? std::to_string(*tag.used) : "?";
    text += " of " + std::to_string(*tag.capacity) + " bytes used";
    if (!tag.writable) {
        text += ", read-only";
    }
    return text;
}

bool is_web_link(const ndef::RecordView& record) {
    return record.kind == ndef::URL_KIND && std::string_view(record.value).starts_with("http");
}

// Records win over everything else. A tag counts as empty only when it is formatted and its read
// did not fail; otherwise nothing is claimed about its content.
ContentBody content_body(const TagInfo& tag) {
    if (!tag.records.empty()) {
        return ContentBody::records;
    }
    if (tag.formatted && !tag.read_failed) {
        return ContentBody::empty_label;
    }
    return ContentBody::nothing;
}

std::string raw_section_title(const TagInfo& tag) {
    // Counts 4 bytes as a page: 180 raw bytes give 45 pages.
    return "Raw memory (" + std::to_string(tag.raw.size() / 4) + " pages)";
}

std::string hex_dump_text(const TagInfo& tag) {
    std::string text;
    for (const auto& line : reader::hex_dump_pages(tag.raw, 4, 0)) {
        // Line breaks go between lines only. One at the end would add a blank line to the height
        // that raw_memory_section() measures.
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

float field_width(float available_width, float item_spacing) {
    // Field, Read and Program stand in one row, so there are two gaps: a spacing of 8 takes 16 off
    // the width.
    return available_width - READ_BUTTON_WIDTH - PROGRAM_BUTTON_WIDTH - 2.0f * item_spacing;
}

std::string read_button_label(PendingAction busy) {
    return busy == PendingAction::read ? "Reading\u2026" : "Read";
}

std::string program_button_label(PendingAction busy) {
    return busy == PendingAction::program ? "Programming\u2026" : "Program";
}

// A running job of either kind disables both buttons. Read needs just a tag, while Program needs
// one that is ready.
bool read_enabled(PendingAction busy, bool tag_is_present) {
    return busy == PendingAction::none && tag_is_present;
}

bool program_enabled(PendingAction busy, bool ready) {
    return busy == PendingAction::none && ready;
}

// Both flags come from the same status, so ready is never true without tag_present.
InputRowSnapshot input_row_snapshot(const std::optional<ReaderStatus>& status, PendingAction busy,
                                    const Palette& palette, bool enter) {
    return {.busy = busy,
            .tag_present = tag_present(status),
            .ready = ready_to_program(status),
            .blue = palette.blue,
            .enter = enter};
}

// Later checks overwrite earlier ones: a click wins over Enter, and Program wins over Read. Enter
// counts only in the frame in which the field loses focus, so pressing it elsewhere does nothing.
// With no ready tag, Enter yields no action but still asks for the focus to return.
RowOutcome row_outcome(const RowTriggers& triggers, bool ready) {
    RowOutcome outcome;
    if (triggers.field_lost_focus && triggers.enter) {
        if (ready) {
            outcome.action = PendingAction::program;
        }
        outcome.refocus_field = true;
    }
    if (triggers.read_clicked) {
        outcome.action = PendingAction::read;
    }
    if (triggers.program_clicked) {
        outcome.action = PendingAction::program;
    }
    return outcome;
}

std::optional<ColouredText> result_line(const std::optional<JobResult>& result,
                                        const Palette& palette) {
    if (!result) {
        return std::nullopt;
    }
    if (const auto* failed = std::get_if<FailedResult>(&*result)) {
        return ColouredText{palette.red, failed->message};
    }
    if (const auto* wrote = std::get_if<WroteResult>(&*result)) {
        const auto& report = wrote->report;
        return ColouredText{palette.green,
                            std::string(CHECK) + "Wrote " + report.record.kind + ": " +
                                report.record.value + " (" + std::to_string(report.bytes) + " of " +
                                std::to_string(report.capacity) + " bytes, verified)"};
    }
    // Only ReadResult is left at this point. A further alternative in JobResult would need its own
    // branch above, or std::get throws.
    const auto& tag = std::get<ReadResult>(*result).tag;
    return ColouredText{tag.note ? palette.amber : palette.green, read_result_text(tag)};
}

// An unset or empty theme name means dark. Otherwise one of the three spellings must occur
// somewhere in the name: "Adwaita:dark" is dark, "Adwaita" is light.
bool prefers_dark(const char* gtk_theme) {
    if (gtk_theme == nullptr || *gtk_theme == '\0') {
        return true;
    }
    const std::string_view theme(gtk_theme);
    return theme.find(":dark") != std::string_view::npos ||
           theme.find("-dark") != std::string_view::npos ||
           theme.find("-Dark") != std::string_view::npos;
}

}  // namespace tapquill::desktop
