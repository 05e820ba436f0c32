// Start-up of the service: the listener on 127.0.0.1, the start-up line and the accept loop.
// main() only builds the runtime and calls run_web_service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "body_budget.h"
#include "descriptors.h"
#include "handlers.h"
#include "runtime.h"

namespace tapquill::web {

// Exit status of every failed start-up.
inline constexpr int STARTUP_FAILURE_STATUS = 101;

// 127.0.0.1:port as the start-up line and the bind message print it.
[[nodiscard]] std::string listen_address_text(std::uint16_t port);

// Opens, binds and listens (backlog 128) by hand: no socket option is set, so a port that is
// in use, even by a socket in TIME_WAIT, fails the bind.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code>
bind_listener(boost::asio::io_context& context, std::uint16_t port);

// What all connections share: how many may be open at once, and the memory their program
// bodies may hold together.
struct ServiceLimits {
    std::size_t connections = UNLIMITED_CONNECTION_CAP;
    std::uint64_t body_bytes = BODY_BUDGET;
};

// The limits for this process: the connection cap its descriptor limit allows, raised first.
[[nodiscard]] ServiceLimits limits_for_this_process(const Runtime& runtime);

// Accepts connections until the acceptor is closed; each one is served on the runtime's next
// I/O thread. While `limits.connections` are open, the next ones wait in the listen backlog.
// Errors of single connections never end the loop.
[[nodiscard]] boost::asio::awaitable<void> accept_connections(
    boost::asio::ip::tcp::acceptor acceptor, Runtime& runtime, ServiceState state,
    ServiceLimits limits);

// Reports a failed start-up on standard error and ends the process with status 101.
[[noreturn]] void startup_failed(const std::string& message);
[[noreturn]] void bind_failed(std::uint16_t port, const boost::system::error_code& error);

// Port, shared state, bind, start-up line, then serving on the calling thread for good.
void run_web_service(Runtime& runtime);

}  // namespace tapquill::web
