/*
 * Builds complete responses in memory; error text is first serialised as JSON into a string, then
 * takes the same path as other typed bodies.
 */
#include "answers.h"

#include <utility>

#include "json_writer.h"

namespace tapquill::web {

namespace http = boost::beast::http;

Response typed_answer(http::status status, std::string_view content_type, std::string body) {
    Response response{status, 11};
    response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    // Has to follow the body assignment, because Content-Length is computed from the body as it
    // stands here.
    response.prepare_payload();
    return response;
}

Response error_answer(http::status status, std::string message) {
    std::string body;
    body.reserve(128);
    write_error_json(ErrorBody{std::move(message)}, body);
    return json_answer(status, std::move(body));
}

Response empty_answer(http::status status) {
    Response response{status, 11};
    response.prepare_payload();
    return response;
}

}  // namespace tapquill::web
