#include "json_writer.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ndef/hex.h"

namespace tapquill::web {
namespace {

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

// One overload per type a member holds; all are declared before the templates below, which
// find them by ordinary lookup.
void write_value(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) {
            continue;
        }
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        if (const std::string_view escape = short_escape(c); !escape.empty()) {
            out.append(escape);
        } else {
            out.append("\\u00");
            out.push_back(ndef::LOWER_HEX_DIGITS[c >> 4]);
            out.push_back(ndef::LOWER_HEX_DIGITS[c & 0x0F]);
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out.push_back('"');
}

void write_value(std::uint64_t value, std::string& out) {
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void write_value(std::uint8_t value, std::string& out) {
    write_value(std::uint64_t{value}, out);
}

void write_value(bool value, std::string& out) {
    out.append(value ? "true" : "false");
}

void write_value(const reader::RecordView& record, std::string& out) {
    write_record_json(record, out);
}

template <typename Value>
void write_value(const std::optional<Value>& value, std::string& out) {
    if (value) {
        write_value(*value, out);
    } else {
        out.append("null");
    }
}

template <typename Element>
void write_value(const std::vector<Element>& elements, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        write_value(elements[i], out);
    }
    out.push_back(']');
}

// `prefix` is the punctuation and key before the value, from this file's literals, which
// need no escaping.
template <typename Value>
void write_member(std::string_view prefix, const Value& value, std::string& out) {
    out.append(prefix);
    write_value(value, out);
}

}  // namespace

void write_status_json(const reader::ReaderStatus& status, std::string& out) {
    std::visit(
        [&out](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, reader::NoReader>) {
                write_member("{\"state\":\"no_reader\",\"message\":", variant.message, out);
            } else if constexpr (std::is_same_v<V, reader::NoCard>) {
                write_member("{\"state\":\"no_card\",\"reader\":", variant.reader, out);
            } else if constexpr (std::is_same_v<V, reader::Card>) {
                write_member("{\"state\":\"card\",\"reader\":", variant.reader, out);
                out.append(",\"tag\":");
                write_tag_info_json(variant.tag, out);
            } else {
                static_assert(std::is_same_v<V, reader::Error>);
                write_member("{\"state\":\"error\",\"message\":", variant.message, out);
            }
        },
        status);
    out.push_back('}');
}

void write_tag_info_json(const reader::TagInfo& tag, std::string& out) {
    write_member("{\"uid\":", tag.uid, out);
    write_member(",\"kind\":", tag.kind, out);
    write_member(",\"formatted\":", tag.formatted, out);
    write_member(",\"capacity\":", tag.capacity, out);
    write_member(",\"used\":", tag.used, out);
    write_member(",\"writable\":", tag.writable, out);
    write_member(",\"records\":", tag.records, out);
    write_member(",\"note\":", tag.note, out);
    write_member(",\"raw\":", tag.raw, out);
    write_member(",\"read_failed\":", tag.read_failed, out);
    out.push_back('}');
}

void write_record_json(const reader::RecordView& record, std::string& out) {
    write_member("{\"kind\":", record.kind, out);
    write_member(",\"value\":", record.value, out);
    out.push_back('}');
}

void write_program_result_json(const reader::ProgramReport& report, std::string& out) {
    write_member("{\"uid\":", report.uid, out);
    write_member(",\"record\":", report.record, out);
    write_member(",\"bytes\":", report.bytes, out);
    write_member(",\"capacity\":", report.capacity, out);
    out.push_back('}');
}

void write_error_json(const ErrorBody& body, std::string& out) {
    write_member("{\"error\":", body.error, out);
    out.push_back('}');
}

}  // namespace tapquill::web
