/*
 * Sends raw request bytes to a service on the loopback address and parses what comes back. send
 * opens the connection when needed, receive reads one answer, and exchange and request combine the
 * two. Each network step is started as an asynchronous operation with a deadline on the stream and
 * then run to its end on the connection's own io_context, so callers see blocking calls. Failures
 * of these steps come back as text in std::expected.
 */
#include "http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tapquill::test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Runs the started operation to its end; a missed deadline fails the operation.
void run_to_end(asio::io_context& io) {
    // An io_context that ran out of work stays stopped, and without restart the next run would
    // return at once. run returns after the handler has finished, so handlers may capture locals
    // by reference.
    io.restart();
    io.run();
}

bool is_end_of_connection(const error_code& error) {
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::connection_reset;
}

std::string failure_text(std::string_view what, const error_code& error,
                         HttpClient::Deadline deadline) {
    if (error == beast::error::timeout) {
        return std::string{what} + ": timed out after " + std::to_string(deadline.count()) + " ms";
    }
    if (is_end_of_connection(error)) {
        return std::string{what} + ": connection closed by the service";
    }
    return std::string{what} + ": " + error.message();
}

}  // namespace

// io comes first because stream is built on it and must be destroyed before it. buffer keeps bytes
// read beyond one answer for the next receive.
struct HttpClient::Connection {
    asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
};

std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins, ignoring case. A missing header and an empty one both give an
        // empty string; count tells them apart.
        if (beast::iequals(key, name)) {
            return value;
        }
    }
    return "";
}

std::size_t HttpAnswer::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& entry : headers) {
        n += beast::iequals(entry.first, name) ? 1 : 0;
    }
    return n;
}

// Header lines are passed without their line ends. An empty body still adds a Content-Length of 0,
// while no body adds no length header.
std::string request_bytes(std::string_view method, std::string_view target,
                          const std::vector<std::string>& header_lines,
                          std::optional<std::string_view> body) {
    std::string bytes = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\n";
    bytes += "Host: 127.0.0.1\r\n";
    for (const auto& line : header_lines) {
        bytes += line + "\r\n";
    }
    if (body) {
        bytes += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    }
    bytes += "\r\n";
    if (body) {
        bytes += *body;
    }
    return bytes;
}

HttpClient::HttpClient(std::uint16_t port) : port_(port) {}

HttpClient::HttpClient(HttpClient&& other) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&& other) noexcept = default;
HttpClient::~HttpClient() = default;

bool HttpClient::is_open() const {
    // Tells the local socket state only; a close by the service shows up in a later read or write.
    return connection_ && connection_->stream.socket().is_open();
}

std::expected<void, std::string> HttpClient::open() {
    if (is_open()) {
        return {};
    }
    // A fresh stream: one that timed out or was closed keeps nothing for the next connection.
    connection_ = std::make_unique<Connection>();
    connection_->stream.expires_after(DEADLINE);
    error_code error;
    connection_->stream.async_connect(tcp::endpoint{asio::ip::address_v4::loopback(), port_},
                                      [&](const error_code& e) { error = e; });
    run_to_end(connection_->io);
    if (error) {
        return std::unexpected(
            failure_text("connect to port " + std::to_string(port_), error, DEADLINE));
    }
    // Requests sent a byte at a time must leave a byte at a time.
    connection_->stream.socket().set_option(tcp::no_delay(true), error);
    return {};
}

void HttpClient::close() {
    if (connection_) {
        error_code ignored;
        connection_->stream.socket().close(ignored);
        connection_->buffer.clear();
    }
}

std::expected<void, std::string> HttpClient::send(std::string_view bytes, Deadline deadline) {
    if (auto opened = open(); !opened) {
        return opened;
    }
    // Replaces the deadline left by open. When it passes, tcp_stream closes the socket, so the
    // next send connects afresh.
    connection_->stream.expires_after(deadline);
    error_code error;
    asio::async_write(connection_->stream, asio::buffer(bytes),
                      [&](const error_code& e, std::size_t) { error = e; });
    run_to_end(connection_->io);
    if (error) {
        return std::unexpected(failure_text("send", error, deadline));
    }
    return {};
}

std::expected<HttpAnswer, std::string> HttpClient::receive(bool answer_to_head, Deadline deadline) {
    if (!is_open()) {
        return std::unexpected("receive: not connected");
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // An answer to HEAD may announce a Content-Length without sending a body; without skip the
    // read would wait for it.
    parser.skip(answer_to_head);
    connection_->stream.expires_after(deadline);
    error_code error;
    http::async_read(connection_->stream, connection_->buffer, parser,
                     [&](const error_code& e, std::size_t) { error = e; });
    run_to_end(connection_->io);
    if (error) {
        return std::unexpected(failure_text("receive", error, deadline));
    }
    const auto& message = parser.get();
    HttpAnswer answer;
    answer.status = message.result_int();
    answer.reason = std::string{message.reason()};
    answer.version = message.version();
    for (const auto& field : message) {
        answer.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
    }
    answer.body = message.body();
    answer.keep_alive = message.keep_alive();
    return answer;
}

std::expected<HttpAnswer, std::string> HttpClient::exchange(std::string_view bytes,
                                                            bool answer_to_head,
                                                            Deadline deadline) {
    // The deadline applies to sending and to receiving separately, so the exchange can take up to
    // twice as long, plus connecting.
    if (auto sent = send(bytes, deadline); !sent) {
        return std::unexpected(sent.error());
    }
    return receive(answer_to_head, deadline);
}

std::expected<HttpAnswer, std::string> HttpClient::request(std::string_view bytes,
                                                           Deadline deadline) {
    // Passes false for answer_to_head, so a HEAD request needs exchange instead.
    auto answer = exchange(bytes, false, deadline);
    // Dropping the connection after a failure or a non-persistent answer makes the next send open
    // a new one.
    if (!answer || !answer->keep_alive) {
        close();
    }
    return answer;
}

bool HttpClient::closed_by_service() {
    if (!is_open()) {
        return false;
    }
    // Unread bytes may hold another answer, so the connection is not yet counted as closed.
    if (connection_->buffer.size() > 0) {
        return false;
    }
    connection_->stream.expires_after(DEADLINE);
    error_code error;
    char byte = 0;
    // Waits for up to DEADLINE. An arriving byte is consumed and gives false, as does a timeout,
    // which also closes the socket.
    connection_->stream.async_read_some(asio::buffer(&byte, 1),
                                        [&](const error_code& e, std::size_t) { error = e; });
    run_to_end(connection_->io);
    return error == asio::error::eof || error == asio::error::connection_reset;
}

HttpAnswer fetch(std::uint16_t port, std::string_view bytes, bool answer_to_head) {
    // The client ends with this function, so each fetch uses its own connection.
    HttpClient client{port};
    return must(client.exchange(bytes, answer_to_head));
}

}  // namespace tapquill::test_support
