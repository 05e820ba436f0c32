/*
 * Builds raw HTTP/1.1 requests and exchanges them with a server on the loopback address, blocking
 * until each step ends. Connecting, sending and receiving follow one pattern: set a deadline,
 * start an asynchronous operation, run the io_context until it finishes, then throw if the handler
 * stored an error. The read buffer outlives a single answer, so bytes read past one response are
 * there for the next.
 */
#include "http_client.h"

#include <optional>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tapquill::web::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs the started operation to its end; a missed deadline fails the operation.
void run_to_end(asio::io_context& io) {
    // A context that ran out of work stays stopped; without the restart the next run() would
    // return at once, before the handler could set its error.
    io.restart();
    io.run();
}

}  // namespace

// Gives the first match, ignoring case. A missing header and an empty one both give ""; count()
// tells them apart.
std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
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

std::string request_bytes(std::string_view method, std::string_view target,
                          const std::vector<std::string>& header_lines,
                          std::optional<std::string_view> body) {
    std::string bytes = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\n";
    bytes += "Host: 127.0.0.1\r\n";
    for (const auto& line : header_lines) {
        bytes += line + "\r\n";
    }
    // An empty body still sends Content-Length: 0, while no body sends no such header.
    if (body) {
        bytes += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    }
    bytes += "\r\n";
    if (body) {
        bytes += *body;
    }
    return bytes;
}

HttpClient::HttpClient(std::uint16_t port) : stream_(io_) {
    stream_.expires_after(DEADLINE);
    boost::system::error_code error;
    // The handler writes to a local by reference, so the run must finish before this function
    // returns.
    stream_.async_connect(tcp::endpoint{asio::ip::address_v4::loopback(), port},
                          [&](const boost::system::error_code& e) { error = e; });
    run_to_end(io_);
    if (error) {
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " +
                                 error.message());
    }
}

void HttpClient::send(std::string_view bytes) {
    stream_.expires_after(DEADLINE);
    boost::system::error_code error;
    asio::async_write(stream_, asio::buffer(bytes),
                      [&](const boost::system::error_code& e, std::size_t) { error = e; });
    run_to_end(io_);
    if (error) {
        throw std::runtime_error("send: " + error.message());
    }
}

HttpAnswer HttpClient::receive(bool answer_to_head) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // An answer to HEAD may announce a Content-Length but carries no body; without the skip the
    // parser would wait for it.
    parser.skip(answer_to_head);
    stream_.expires_after(DEADLINE);
    boost::system::error_code error;
    http::async_read(stream_, buffer_, parser,
                     [&](const boost::system::error_code& e, std::size_t) { error = e; });
    run_to_end(io_);
    if (error) {
        throw std::runtime_error("receive: " + error.message());
    }
    const auto& message = parser.get();
    HttpAnswer answer;
    answer.status = message.result_int();
    answer.reason = std::string{message.reason()};
    // HTTP/1.1 gives 11.
    answer.version = message.version();
    // Repeated headers stay separate entries, which count() relies on.
    for (const auto& field : message) {
        answer.headers.emplace_back(std::string{field.name_string()}, std::string{field.value()});
    }
    answer.body = message.body();
    return answer;
}

bool HttpClient::closed_by_service() {
    // Unread bytes of an answer mean the close has not been reached yet.
    if (buffer_.size() > 0) {
        return false;
    }
    stream_.expires_after(DEADLINE);
    boost::system::error_code error;
    char byte = 0;
    stream_.async_read_some(asio::buffer(&byte, 1),
                            [&](const boost::system::error_code& e, std::size_t) { error = e; });
    run_to_end(io_);
    // A byte that arrives leaves error clear and is consumed; that and a missed deadline both give
    // false.
    return error == asio::error::eof || error == asio::error::connection_reset;
}

void HttpClient::close() {
    boost::system::error_code ignored;
    stream_.socket().close(ignored);
}

HttpAnswer fetch(std::uint16_t port, std::string_view bytes, bool answer_to_head) {
    HttpClient client{port};
    return client.exchange(bytes, answer_to_head);
}

std::uint16_t free_port() {
    asio::io_context io;
    // Port 0 lets the system choose. The probe closes on return, so the port is not reserved.
    tcp::acceptor probe{io, tcp::endpoint{asio::ip::address_v4::loopback(), 0}};
    return probe.local_endpoint().port();
}

}  // namespace tapquill::web::testing
