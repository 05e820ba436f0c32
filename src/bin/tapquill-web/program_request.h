// The body of POST /api/program: {"text": "..."} or ["..."], read in one pass.
// Faults carry their class (syntax: 400, shape: 422) and a message with line and column.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tapquill::web {

struct ProgramRequest {
    std::string text;
    bool operator==(const ProgramRequest&) const = default;
};

enum class FaultClass { syntax, shape };

struct RequestFault {
    FaultClass fault_class;
    std::string message;  // e.g. "EOF while parsing a value at line 1 column 0"
    bool operator==(const RequestFault&) const = default;
};

// Reads the whole body; other members are skipped without recursion, whatever their depth.
[[nodiscard]] std::expected<ProgramRequest, RequestFault> read_program_request(
    std::string_view body);

}  // namespace tapquill::web
