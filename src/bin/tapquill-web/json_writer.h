// The compact JSON form of the tag library's results and of the error body.
// Each writer appends one object to `out` in one pass, straight from the value.
#pragma once

#include <string>

#include "reader/program.h"
#include "reader/status.h"
#include "reader/tag_info.h"

namespace tapquill::web {

// The body of every 422 and 500 answer of the POST routes: {"error":message}.
struct ErrorBody {
    std::string error;
};

// These return nothing: appending to a std::string cannot fail short of running out of
// memory, and that ends the process.
void write_status_json(const reader::ReaderStatus& status, std::string& out);
void write_tag_info_json(const reader::TagInfo& tag, std::string& out);
void write_record_json(const reader::RecordView& record, std::string& out);
void write_program_result_json(const reader::ProgramReport& report, std::string& out);
void write_error_json(const ErrorBody& body, std::string& out);

}  // namespace tapquill::web
