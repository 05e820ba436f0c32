// The intake of the POST /api/program body: content type first, then the body within its
// limit, then the JSON reading. Each step that fails gives the plain-text refusal to send.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/system/error_code.hpp>

#include "answers.h"
#include "program_request.h"

namespace tapquill::web {

// Data bytes of the body after the transfer coding is removed; exactly this many pass.
inline constexpr std::uint64_t BODY_LIMIT = 2'097'152;

// On the header alone, before any body byte is read: the 415 refusal, or nothing when the
// first Content-Type header names JSON.
[[nodiscard]] std::optional<Response> refuse_content_type(const boost::beast::http::fields& header);

// A declared Content-Length beyond the limit is refused before the body is read.
[[nodiscard]] bool declared_length_exceeds_limit(std::optional<std::uint64_t> content_length);

// A body that could not be read whole: 413 when the limit was hit, otherwise 400 with the
// HTTP layer's description.
[[nodiscard]] Response body_read_refusal(boost::system::error_code error);
[[nodiscard]] Response body_too_large_refusal();

// The JSON reading of the whole body: the request, or 400 for a syntax fault and 422 for a
// shape fault.
[[nodiscard]] std::expected<ProgramRequest, Response> parse_program_body(std::string_view body);

}  // namespace tapquill::web
