// What the kernel shows of a service from outside: its listening port and accept queue, bytes
// not yet read on its connections, its descriptors and memory; and bare loopback connections
// that cost the test one descriptor each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tapquill::test_support {

// Connections on 127.0.0.1:port that completed the handshake but were not accepted yet.
[[nodiscard]] std::optional<std::size_t> accept_queue(std::uint16_t port);

// Bytes that clients sent to the service on the port and that it has not read yet.
[[nodiscard]] std::size_t unread_by_service(std::uint16_t port);

// The TCP port the process listens on.
[[nodiscard]] std::optional<std::uint16_t> listening_port_of(pid_t pid);

[[nodiscard]] std::size_t open_descriptors(pid_t pid);
[[nodiscard]] std::size_t resident_bytes(pid_t pid);
// The soft limit on open files from /proc/PID/limits.
[[nodiscard]] std::optional<std::uint64_t> soft_descriptor_limit(pid_t pid);

// Checks the condition every millisecond until it holds or the deadline passes.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition,
                              std::chrono::seconds deadline = std::chrono::seconds(30));

// A blocking loopback connection on a plain socket.
class BareConnection {
  public:
    explicit BareConnection(std::uint16_t port);  // throws when the connect fails
    ~BareConnection();
    BareConnection(BareConnection&& other) noexcept;
    BareConnection& operator=(BareConnection&&) = delete;
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;

    // Writes all bytes; false when the connection broke first.
    bool send(std::string_view bytes);
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace tapquill::test_support
