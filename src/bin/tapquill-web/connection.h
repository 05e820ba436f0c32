// One client connection: read a request header, decide, read or drain the body, hand the
// request to its handler and write the answer, for as long as the client keeps it alive.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "body_budget.h"
#include "handlers.h"

namespace tapquill::web {

// Larger than Beast's 8 KiB default: a browser's cookies for localhost can be long.
inline constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

// Serves the connection until the client closes it or an answer ends it. Never throws for
// what a client does; errors on the socket end only this connection.
// Program bodies take their memory from `bodies`, shared with the other connections.
[[nodiscard]] boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                                            ServiceState state, BodyBudget bodies);

}  // namespace tapquill::web
