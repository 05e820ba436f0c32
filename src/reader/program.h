// Programming a link or text onto a Type 2 tag, verified by reading it back.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "reader/status.h"

namespace tapquill::reader {

// The outcome of a verified write.
struct ProgramReport {
    std::string uid;
    RecordView record;
    std::size_t bytes = 0;  // written from page 4, padded to whole pages
    std::size_t capacity = 0;
    bool operator==(const ProgramReport&) const = default;
};

[[nodiscard]] std::expected<ProgramReport, std::string> program_tag(TagCache& cache,
                                                                    std::string_view text);

}  // namespace tapquill::reader
