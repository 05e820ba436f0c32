/*
 * Turns the checks on a request body into either a go-ahead or a finished plain-text response. The
 * functions share no state; the caller runs them in order, from the header through the declared
 * length and the reading to the parsing of the whole text.
 */
#include "body_intake.h"

#include <string>

#include <boost/beast/http/error.hpp>

#include "media_type.h"

namespace tapquill::web {

namespace http = boost::beast::http;

std::optional<Response> refuse_content_type(const http::fields& header) {
    const auto content_type = header.find(http::field::content_type);
    // A missing header gets the same refusal as a wrong one.
    if (content_type != header.end() && is_json_content_type(content_type->value())) {
        return std::nullopt;
    }
    return plain_text_answer(http::status::unsupported_media_type,
                             "Expected request with `Content-Type: application/json`");
}

bool declared_length_exceeds_limit(std::optional<std::uint64_t> content_length) {
    // An absent length passes, so a chunked body can only hit the limit while it is being read;
    // 2097152 passes and 2097153 does not.
    return content_length && *content_length > BODY_LIMIT;
}

Response body_too_large_refusal() {
    return plain_text_answer(http::status::payload_too_large,
                             "Failed to buffer the request body: length limit exceeded");
}

Response body_read_refusal(boost::system::error_code error) {
    if (error == http::error::body_limit) {
        return body_too_large_refusal();
    }
    return plain_text_answer(http::status::bad_request,
                             "Failed to buffer the request body: " + error.message());
}

std::expected<ProgramRequest, Response> parse_program_body(std::string_view body) {
    auto request = read_program_request(body);
    if (request) {
        return std::move(*request);
    }
    // The fault class alone picks the status; the message already ends in the position.
    if (request.error().fault_class == FaultClass::syntax) {
        return std::unexpected(plain_text_answer(
            http::status::bad_request,
            "Failed to parse the request body as JSON: " + request.error().message));
    }
    return std::unexpected(plain_text_answer(
        http::status::unprocessable_entity,
        "Failed to deserialize the JSON body into the target type: " + request.error().message));
}

}  // namespace tapquill::web
