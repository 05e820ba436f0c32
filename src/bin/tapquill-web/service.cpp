#include "service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection.h"
#include "descriptors.h"
#include "port.h"
#include "tuple_awaitable.h"

namespace tapquill::web {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr int LISTEN_BACKLOG = 128;

// Errors that concern only the connection being accepted; others (such as running out of
// file descriptors) pause the loop briefly instead of spinning on them.
bool is_connection_error(const error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
           error == asio::error::connection_refused || error == asio::error::interrupted ||
           error == asio::error::try_again;
}

// Both mean that no further accept can succeed, so the loop ends instead of retrying.
bool acceptor_closed(const error_code& error) {
    return error == asio::error::operation_aborted || error == asio::error::bad_descriptor;
}

// The connections open now, counted on the accept loop's executor: the loop waits on its timer
// while all are taken, and a connection that ends reports it there from whichever thread
// served it. Nothing here keeps the loop's io_context alive: once the loop is gone, ends are
// no longer reported.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  public:
    ConnectionSlots(asio::any_io_executor loop, std::size_t cap)
        : loop_(std::move(loop)), cap_(cap) {}

    // On the loop's executor.
    [[nodiscard]] bool full() const { return open_ >= cap_; }
    void taken() { ++open_; }
    void watch(asio::steady_timer& freed) { freed_ = &freed; }

    // From any thread, once per connection taken.
    void connection_ended() {
        const std::lock_guard lock{mutex_};
        if (loop_alive_) {
            asio::post(loop_, [slots = shared_from_this()] { slots->released(); });
        }
    }

    void loop_ended() {
        const std::lock_guard lock{mutex_};
        loop_alive_ = false;
        freed_ = nullptr;
    }

  private:
    void released() {
        --open_;
        if (freed_ != nullptr) {
            freed_->cancel();
        }
    }

    asio::any_io_executor loop_;
    std::size_t cap_;
    std::size_t open_ = 0;
    asio::steady_timer* freed_ = nullptr;
    std::mutex mutex_;
    bool loop_alive_ = true;
};

// Lives in the accept loop's frame: however the loop ends, its slots stop reporting to it.
class AcceptLoopPresence {
  public:
    AcceptLoopPresence(std::shared_ptr<ConnectionSlots> slots, asio::steady_timer& freed)
        : slots_(std::move(slots)) {
        slots_->watch(freed);
    }
    ~AcceptLoopPresence() { slots_->loop_ended(); }
    AcceptLoopPresence(const AcceptLoopPresence&) = delete;
    AcceptLoopPresence& operator=(const AcceptLoopPresence&) = delete;

  private:
    std::shared_ptr<ConnectionSlots> slots_;
};

// The completion of one connection's coroutine. A fault raised while serving it ends that
// connection only, and its slot is given back however it ended.
class ConnectionEnd {
  public:
    explicit ConnectionEnd(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) {}
    ConnectionEnd(ConnectionEnd&&) noexcept = default;
    ConnectionEnd& operator=(ConnectionEnd&&) = delete;
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;
    ~ConnectionEnd() {
        if (slots_) {
            slots_->connection_ended();
        }
    }

    void operator()(const std::exception_ptr& /*fault*/) const {}

  private:
    std::shared_ptr<ConnectionSlots> slots_;
};

void print_startup_line(std::uint16_t port) {
    const std::string line = "Tapquill running on http://" + listen_address_text(port) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed at once, because stdout into a pipe is fully buffered and the line could stay unseen
    // while the service runs.
    std::fflush(stdout);
}

}  // namespace

std::string listen_address_text(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::expected<tcp::acceptor, error_code> bind_listener(asio::io_context& context,
                                                       std::uint16_t port) {
    // Not the acceptor's endpoint constructor: that one sets SO_REUSEADDR.
    tcp::acceptor acceptor{context};
    error_code error;
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), port};
    acceptor.open(endpoint.protocol(), error);
    // Each step runs only if the one before it succeeded, so error keeps the first failure; a
    // socket already opened is closed by the acceptor's destructor.
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(LISTEN_BACKLOG, error);
    }
    if (error) {
        return std::unexpected(error);
    }
    return acceptor;
}

ServiceLimits limits_for_this_process(const Runtime& runtime) {
    return ServiceLimits{connection_cap(raise_descriptor_limit(), runtime.io_threads())};
}

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, Runtime& runtime,
                                         ServiceState state, ServiceLimits limits) {
    const auto slots =
        std::make_shared<ConnectionSlots>(acceptor.get_executor(), limits.connections);
    asio::steady_timer freed{acceptor.get_executor()};
    const AcceptLoopPresence presence{slots, freed};
    const BodyBudget bodies{limits.body_bytes};
    for (;;) {
        while (slots->full()) {
            freed.expires_at(asio::steady_timer::time_point::max());
            co_await freed.async_wait(TUPLE_AWAITABLE);
        }
        asio::io_context& target = runtime.next_io_context();
        auto [error, socket] = co_await acceptor.async_accept(target, TUPLE_AWAITABLE);
        if (acceptor_closed(error)) {
            co_return;
        }
        if (error) {
            if (!is_connection_error(error)) {
                asio::steady_timer pause{acceptor.get_executor(), std::chrono::seconds(1)};
                co_await pause.async_wait(TUPLE_AWAITABLE);
            }
            continue;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        slots->taken();
        asio::co_spawn(target, serve_connection(std::move(socket), state, bodies),
                       ConnectionEnd{slots});
    }
}

void startup_failed(const std::string& message) {
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Worker threads are running: leave without running static destructors under them.
    std::_Exit(STARTUP_FAILURE_STATUS);
}

void bind_failed(std::uint16_t port, const error_code& error) {
    startup_failed("bind " + listen_address_text(port) + ": " + error.message());
}

void run_web_service(Runtime& runtime) {
    const ServiceLimits limits = limits_for_this_process(runtime);
    const std::uint16_t port = port_from_environment();
    const ServiceState state{make_shared_tag_cache(), runtime.blocking()};
    asio::io_context accept_context{1};
    auto acceptor = bind_listener(accept_context, port);
    if (!acceptor) {
        bind_failed(port, acceptor.error());
    }
    print_startup_line(port);
    try {
        asio::co_spawn(accept_context,
                       accept_connections(std::move(*acceptor), runtime, state, limits),
                       [](const std::exception_ptr& failure) {
                           if (failure) {
                               std::rethrow_exception(failure);
                           }
                       });
        accept_context.run();
    } catch (const std::exception& failure) {
        startup_failed(std::string{"server error: "} + failure.what());
    }
    startup_failed("server error: the accept loop ended");
}

}  // namespace tapquill::web
