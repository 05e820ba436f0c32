// The HTTP answers the service builds: JSON, plain text and empty ones.
// Handlers return these; the connection fills in the version and keep-alive.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tapquill::web {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view JSON_TYPE = "application/json";
inline constexpr std::string_view PLAIN_TEXT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";

// Status, one Content-Type header and the body with its Content-Length.
[[nodiscard]] Response typed_answer(boost::beast::http::status status,
                                    std::string_view content_type, std::string body);

// A JSON body written by one of the json_writer functions.
[[nodiscard]] inline Response json_answer(boost::beast::http::status status, std::string body) {
    return typed_answer(status, JSON_TYPE, std::move(body));
}

// A refusal in plain text, exactly the given text with no line feed after it.
[[nodiscard]] inline Response plain_text_answer(boost::beast::http::status status,
                                                std::string_view text) {
    return typed_answer(status, PLAIN_TEXT_TYPE, std::string{text});
}

// {"error":message} as the JSON answer with the given status (422 or 500).
[[nodiscard]] Response error_answer(boost::beast::http::status status, std::string message);

// No body and no Content-Type; Content-Length 0.
[[nodiscard]] Response empty_answer(boost::beast::http::status status);

}  // namespace tapquill::web
