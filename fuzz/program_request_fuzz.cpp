// Fuzz target: the program-request reader on arbitrary bodies. Besides sanitizer findings it
// checks the fault's position, that an accepted text is UTF-8 and reads back the same when
// written again as JSON, that whitespace around an accepted body changes nothing, and (where
// simdjson is installed) that an accepted body is well-formed JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "program_request.h"

#ifdef TAPQUILL_FUZZ_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using tapquill::fuzz::is_valid_utf8;
using tapquill::fuzz::require;
using tapquill::web::FaultClass;
using tapquill::web::read_program_request;

// The JSON string literal of a UTF-8 text.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void check_position(std::string_view body, const std::string& message) {
    const std::size_t at = message.rfind(" at line ");
    require(at != std::string::npos, "fault without a position");
    unsigned long line = 0;
    unsigned long column = 0;
    char tail = 0;
    const std::string position = message.substr(at);
    require(std::sscanf(position.c_str(), " at line %lu column %lu%c", &line, &column, &tail) == 2,
            "malformed position");
    std::size_t lines = 1;
    for (const char c : body) {
        lines += c == '\n' ? 1 : 0;
    }
    require(line >= 1 && line <= lines, "line outside the body");
    require(column <= body.size(), "column outside the body");
    require(body.empty() || column >= 1 || line > 1, "column 0 in a non-empty body");
    require(message.size() > position.size(), "fault without a message");
}

void check_text_reads_back(const std::string& text) {
    const std::string literal = json_string(text);
    const auto as_object = read_program_request("{\"text\":" + literal + "}");
    require(as_object && as_object->text == text, "text written as an object reads back otherwise");
    const auto as_array = read_program_request("[" + literal + "]");
    require(as_array && as_array->text == text, "text written as an array reads back otherwise");
}

// An accepted body is well-formed JSON by a second parser. Errors that the reader rightly lets
// pass in members it only skips (numbers beyond a double, escapes it does not decode, UTF-8
// it does not test, any depth) say nothing and are left out.
void check_well_formed(const std::string& body) {
#ifdef TAPQUILL_FUZZ_SIMDJSON
    if (!is_valid_utf8(body)) {
        return;
    }
    static simdjson::dom::parser parser;
    const auto error = parser.parse(simdjson::padded_string(body)).error();
    if (error == simdjson::DEPTH_ERROR || error == simdjson::NUMBER_ERROR ||
        error == simdjson::STRING_ERROR || error == simdjson::UTF8_ERROR ||
        error == simdjson::MEMALLOC) {
        return;
    }
    require(error == simdjson::SUCCESS,
            std::string("accepted a body that simdjson calls ") + simdjson::error_message(error));
#else
    (void)body;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto request = read_program_request(body);
    if (!request) {
        check_position(body, request.error().message);
        return 0;
    }
    require(is_valid_utf8(request->text), "accepted text is not valid UTF-8");
    check_text_reads_back(request->text);
    check_well_formed(body);

    const auto padded = read_program_request(" \t\r\n" + body + "\n\t \r");
    require(padded && padded->text == request->text, "surrounding whitespace changed the result");
    const auto trailing = read_program_request(body + "x");
    require(!trailing && trailing.error().fault_class == FaultClass::syntax &&
                trailing.error().message.starts_with("trailing characters"),
            "a byte after the body is not trailing characters");
    return 0;
}
