#include "in_process_service.h"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "service.h"

namespace tapquill::web::testing {

InProcessService::InProcessService(ServiceLimits limits)
    : state_{make_shared_tag_cache(), runtime_.blocking()} {
    auto acceptor = bind_listener(accept_context_, 0);
    if (!acceptor) {
        throw std::runtime_error("bind: " + acceptor.error().message());
    }
    port_ = acceptor->local_endpoint().port();
    boost::asio::co_spawn(accept_context_,
                          accept_connections(std::move(*acceptor), runtime_, state_, limits),
                          boost::asio::detached);
    accept_thread_ = std::jthread([this] { accept_context_.run(); });
}

InProcessService::~InProcessService() {
    accept_context_.stop();
    accept_thread_.join();
    // A connection that ends gives its slot back through the accept loop's io_context: none may
    // end on another thread while that io_context is destroyed.
    runtime_.stop_io_threads();
}

}  // namespace tapquill::web::testing
