// The completion token of the service's coroutines: an operation's error comes back as a value
// beside its result instead of being thrown, so a closed socket or a cancelled timer is no fault.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tapquill::web {

// Constant-initialised, so one object serves every file without an initialisation order.
inline constexpr auto TUPLE_AWAITABLE = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tapquill::web
