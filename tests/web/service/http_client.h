// A small HTTP/1.1 test client over a real loopback socket: sends raw request bytes and reads
// answers exactly as the service wrote them. Every wait has a generous deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tapquill::web::testing {

struct HttpAnswer {
    unsigned status = 0;
    std::string reason;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The value of the first header of that name (any case), or "" when there is none.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] std::size_t count(std::string_view name) const;
};

// "METHOD target HTTP/1.1", Host 127.0.0.1, the extra header lines, and the body with its
// Content-Length when one is given.
[[nodiscard]] std::string request_bytes(std::string_view method, std::string_view target,
                                        const std::vector<std::string>& header_lines = {},
                                        std::optional<std::string_view> body = std::nullopt);

class HttpClient {
  public:
    static constexpr auto DEADLINE = std::chrono::seconds(30);

    explicit HttpClient(std::uint16_t port);

    void send(std::string_view bytes);
    // Reads one answer; an answer to HEAD has no body whatever its Content-Length says.
    [[nodiscard]] HttpAnswer receive(bool answer_to_head = false);
    [[nodiscard]] HttpAnswer exchange(std::string_view bytes, bool answer_to_head = false) {
        send(bytes);
        return receive(answer_to_head);
    }
    // True when the service has closed the connection: the next read ends without data.
    [[nodiscard]] bool closed_by_service();
    void close();

  private:
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
};

// One request on a new connection.
[[nodiscard]] HttpAnswer fetch(std::uint16_t port, std::string_view bytes,
                               bool answer_to_head = false);

// A port that was free a moment ago.
[[nodiscard]] std::uint16_t free_port();

}  // namespace tapquill::web::testing
