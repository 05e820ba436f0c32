// The failure texts of a blocking job that ended abnormally instead of returning its result.
// They reach clients as "internal error: task N ..." in the status or error body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tapquill::web {

using JobId = std::uint64_t;

// "internal error: task N panicked with message \"...\"", or without a message
// "internal error: task N panicked".
[[nodiscard]] std::string panicked_failure(JobId id, std::optional<std::string_view> message);

// "internal error: task N was cancelled": the job was dropped before it could run.
[[nodiscard]] std::string cancelled_failure(JobId id);

}  // namespace tapquill::web
