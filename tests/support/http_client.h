// A small HTTP/1.1 test client over a real loopback socket: sends raw request bytes and reads
// answers exactly as the service wrote them. Every wait ends at a deadline instead of hanging.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tapquill::test_support {

struct HttpAnswer {
    unsigned status = 0;
    std::string reason;
    unsigned version = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    bool keep_alive = true;  // false when the service said it closes the connection

    // The value of the first header of that name (any case), or "" when there is none.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] std::size_t count(std::string_view name) const;
};

// "METHOD target HTTP/1.1", Host 127.0.0.1, the extra header lines, and the body with its
// Content-Length when one is given.
[[nodiscard]] std::string request_bytes(std::string_view method, std::string_view target,
                                        const std::vector<std::string>& header_lines = {},
                                        std::optional<std::string_view> body = std::nullopt);

// One connection to 127.0.0.1:port, opened on first use and again after close(). Each client
// has an I/O context of its own: clients on different threads share nothing.
class HttpClient {
  public:
    using Deadline = std::chrono::milliseconds;
    static constexpr Deadline DEADLINE = std::chrono::seconds(30);

    explicit HttpClient(std::uint16_t port);
    HttpClient(HttpClient&& other) noexcept;
    HttpClient& operator=(HttpClient&& other) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    [[nodiscard]] std::expected<void, std::string> open();
    [[nodiscard]] bool is_open() const;
    void close();

    // Sends all of the bytes.
    [[nodiscard]] std::expected<void, std::string> send(std::string_view bytes,
                                                        Deadline deadline = DEADLINE);
    // Reads one answer; an answer to HEAD has no body whatever its Content-Length says.
    [[nodiscard]] std::expected<HttpAnswer, std::string> receive(bool answer_to_head = false,
                                                                 Deadline deadline = DEADLINE);
    [[nodiscard]] std::expected<HttpAnswer, std::string> exchange(std::string_view bytes,
                                                                  bool answer_to_head = false,
                                                                  Deadline deadline = DEADLINE);
    // An exchange for a client that keeps its connection: closes it after a failure or when
    // the service said it closes, so that the next request opens a fresh one.
    [[nodiscard]] std::expected<HttpAnswer, std::string> request(std::string_view bytes,
                                                                 Deadline deadline = DEADLINE);
    // True when the service has closed the connection: the next read ends without data.
    [[nodiscard]] bool closed_by_service();

  private:
    struct Connection;

    std::uint16_t port_;
    std::unique_ptr<Connection> connection_;
};

// The value of a step a test cannot go on without; a failure ends the test as an exception
// that carries the message.
template <class T>
T must(std::expected<T, std::string> result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
    return std::move(*result);
}
inline void must(const std::expected<void, std::string>& result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
}

// One request on a new connection; a failure ends the test (see must).
[[nodiscard]] HttpAnswer fetch(std::uint16_t port, std::string_view bytes,
                               bool answer_to_head = false);

}  // namespace tapquill::test_support
