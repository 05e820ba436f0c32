/*
 * Turns reader results into compact JSON by appending to one string while walking each value. The
 * object writers alternate key literals, which carry the braces, commas and colons, with value
 * writers for strings, numbers, booleans and lists. The tag writer is nested inside the status
 * writer, and the record writer serves both a tag's list and a program report. The string is not
 * cleared first, so the output lands after whatever the caller already has in it.
 */
#include "json_writer.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tapquill::web {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The escape of one byte that cannot stand in a JSON string as itself, or empty.
std::string_view short_escape(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case 0x08:
            return "\\b";
        case 0x09:
            return "\\t";
        case 0x0A:
            return "\\n";
        case 0x0C:
            return "\\f";
        case 0x0D:
            return "\\r";
        default:
            return {};
    }
}

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Copies plain bytes in runs and breaks a run only at a byte that needs an escape. For a"b the run
// a is appended, then the escape, and the run b after the loop. Bytes of 0x80 and above are copied
// unchanged; the text's UTF-8 is not checked here.
void write_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since a signed char of 0x80 or above would be negative and would count as a
        // control byte.
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) {
            continue;
        }
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        if (const std::string_view escape = short_escape(c); !escape.empty()) {
            out.append(escape);
        } else {
            const char unicode_escape[] = {
                '\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0x0F]};
            out.append(unicode_escape, sizeof unicode_escape);
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out.push_back('"');
}

void write_number(std::uint64_t value, std::string& out) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void write_bool(bool value, std::string& out) {
    out.append(value ? "true" : "false");
}

void write_optional_number(const std::optional<std::size_t>& value, std::string& out) {
    if (value) {
        write_number(*value, out);
    } else {
        out.append("null");
    }
}

void write_optional_string(const std::optional<std::string>& value, std::string& out) {
    if (value) {
        write_string(*value, out);
    } else {
        out.append("null");
    }
}

// Keys and punctuation come from this file's literals, which need no escaping.
void write_literal(std::string_view key, std::string& out) {
    out.append(key);
}

// Writes the bytes as an array of decimal numbers, such as [3,0]; an empty value gives [].
void write_raw(const Bytes& raw, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The comma goes before each element but the first, which leaves none trailing.
        if (i != 0) {
            out.push_back(',');
        }
        write_number(raw[i], out);
    }
    out.push_back(']');
}

void write_records(const std::vector<reader::RecordView>& records, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        write_record_json(records[i], out);
    }
    out.push_back(']');
}

}  // namespace

void write_status_json(const reader::ReaderStatus& status, std::string& out) {
    std::visit(
        [&out](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, reader::NoReader>) {
                write_literal("{\"state\":\"no_reader\",\"message\":", out);
                write_string(variant.message, out);
            } else if constexpr (std::is_same_v<V, reader::NoCard>) {
                write_literal("{\"state\":\"no_card\",\"reader\":", out);
                write_string(variant.reader, out);
            } else if constexpr (std::is_same_v<V, reader::Card>) {
                write_literal("{\"state\":\"card\",\"reader\":", out);
                write_string(variant.reader, out);
                write_literal(",\"tag\":", out);
                write_tag_info_json(variant.tag, out);
            } else {
                // Stops the build if the variant gains another state, which would otherwise be
                // written as an error.
                static_assert(std::is_same_v<V, reader::Error>);
                write_literal("{\"state\":\"error\",\"message\":", out);
                write_string(variant.message, out);
            }
        },
        status);
    // Closes the object that each branch above left open.
    out.push_back('}');
}

// Absent optional values are written as null rather than left out, so the object has the same keys
// in the same order for every tag.
void write_tag_info_json(const reader::TagInfo& tag, std::string& out) {
    write_literal("{\"uid\":", out);
    write_string(tag.uid, out);
    write_literal(",\"kind\":", out);
    write_string(tag.kind, out);
    write_literal(",\"formatted\":", out);
    write_bool(tag.formatted, out);
    write_literal(",\"capacity\":", out);
    write_optional_number(tag.capacity, out);
    write_literal(",\"used\":", out);
    write_optional_number(tag.used, out);
    write_literal(",\"writable\":", out);
    write_bool(tag.writable, out);
    write_literal(",\"records\":", out);
    write_records(tag.records, out);
    write_literal(",\"note\":", out);
    write_optional_string(tag.note, out);
    write_literal(",\"raw\":", out);
    write_raw(tag.raw, out);
    write_literal(",\"read_failed\":", out);
    write_bool(tag.read_failed, out);
    out.push_back('}');
}

void write_record_json(const reader::RecordView& record, std::string& out) {
    write_literal("{\"kind\":", out);
    write_string(record.kind, out);
    write_literal(",\"value\":", out);
    write_string(record.value, out);
    out.push_back('}');
}

void write_program_result_json(const reader::ProgramReport& report, std::string& out) {
    write_literal("{\"uid\":", out);
    write_string(report.uid, out);
    write_literal(",\"record\":", out);
    write_record_json(report.record, out);
    write_literal(",\"bytes\":", out);
    write_number(report.bytes, out);
    write_literal(",\"capacity\":", out);
    write_number(report.capacity, out);
    out.push_back('}');
}

void write_error_json(const ErrorBody& body, std::string& out) {
    write_literal("{\"error\":", out);
    write_string(body.error, out);
    out.push_back('}');
}

}  // namespace tapquill::web
