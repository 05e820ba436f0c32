#include "connection.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "body_budget.h"
#include "body_intake.h"
#include "host_rule.h"
#include "origin_rule.h"
#include "router.h"
#include "tuple_awaitable.h"

namespace tapquill::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// How long a closing connection keeps reading what the client still sends, so that the
// kernel does not reset the connection before the client has read its answer.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4 * BODY_LIMIT;

// A body that is read and thrown away: routes that never look at the body still consume it,
// so that the connection can carry the next request.
struct DiscardBody {
    struct value_type {};

    struct reader {
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, error_code& error) { error = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& error) {
            error = {};
            return asio::buffer_size(buffers);
        }
        void finish(error_code& error) { error = {}; }
    };
};

using HeaderParser = http::request_parser<http::empty_body>;

// What the answer needs to know of the request once its parser may have been moved on.
struct RequestFacts {
    http::verb method;
    unsigned version;
    bool keep_alive;
    bool expects_continue;
};

// GET or HEAD /: sent by serve_page from the embedded constant, not as a Response.
struct PageRoute {};

struct Exchange {
    std::variant<Response, PageRoute> answer;
    // The request body was not read to its end: the connection cannot carry another request.
    bool body_left = false;
};

std::optional<std::uint64_t> declared_length(const HeaderParser& header) {
    const auto length = header.content_length();
    return length ? std::optional<std::uint64_t>{*length} : std::nullopt;
}

bool expects_continue(const http::request<http::empty_body>& request) {
    return request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue");
}

// With a Transfer-Encoding whose last coding is not chunked the body has no known end, so
// what follows the header could be taken for another request.
bool body_length_unknown(const HeaderParser& header) {
    return header.get().count(http::field::transfer_encoding) > 0 && !header.chunked();
}

bool addressed_to_this_host(const http::fields& header) {
    for (auto field = header.find(http::field::host);
         field != header.end() && field->name() == http::field::host; ++field) {
        if (!is_local_host(field->value())) {
            return false;
        }
    }
    return true;
}

// The port of the accepted connection's own end: the one the service listens on, also when
// the system picked it.
std::uint16_t listening_port(const tcp::socket& socket) {
    error_code ignored;
    return socket.local_endpoint(ignored).port();
}

asio::awaitable<error_code> send_continue(beast::tcp_stream& stream, const RequestFacts& facts) {
    if (!facts.expects_continue) {
        co_return error_code{};
    }
    http::response<http::empty_body> interim{http::status::continue_, 11};
    auto [error, written] = co_await http::async_write(stream, interim, TUPLE_AWAITABLE);
    co_return error;
}

// Reads the rest of the request and keeps none of it.
asio::awaitable<error_code> drain_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       HeaderParser& header, const RequestFacts& facts) {
    if (header.is_done()) {
        co_return error_code{};
    }
    if (const error_code error = co_await send_continue(stream, facts)) {
        co_return error;
    }
    http::request_parser<DiscardBody> body{std::move(header)};
    body.body_limit(boost::none);
    auto [error, read] = co_await http::async_read(stream, buffer, body, TUPLE_AWAITABLE);
    co_return error;
}

// The trailer (like each chunk-size line) must fit in the buffer whole, as the header must:
// past that, the header's 431.
bool trailer_too_large(const error_code& error) {
    return error == http::error::buffer_overflow;
}

Response fields_too_large_refusal() {
    return empty_answer(http::status::request_header_fields_too_large);
}

// The intake of POST /api/program: content type, then the body within its limit, then JSON.
asio::awaitable<Exchange> program_exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           HeaderParser& header, const RequestFacts& facts,
                                           ServiceState state, const BodyBudget& bodies) {
    if (auto refusal = refuse_content_type(header.get())) {
        co_return Exchange{std::move(*refusal), !header.is_done()};
    }
    if (declared_length_exceeds_limit(declared_length(header))) {
        co_return Exchange{body_too_large_refusal(), true};
    }
    // Held until the answer is ready: the text stays in memory while its job waits and runs.
    const auto share = header.is_done() ? std::optional<BodyBudget::Share>{}
                                        : bodies.take(body_share(declared_length(header)));
    if (!header.is_done() && !share) {
        co_return Exchange{body_budget_refusal(), true};
    }
    std::string body;
    if (!header.is_done()) {
        if (const error_code error = co_await send_continue(stream, facts)) {
            co_return Exchange{body_read_refusal(error), true};
        }
        http::request_parser<http::string_body> body_parser{std::move(header)};
        body_parser.body_limit(BODY_LIMIT);
        auto [error, read] =
            co_await http::async_read(stream, buffer, body_parser, TUPLE_AWAITABLE);
        if (error) {
            co_return Exchange{
                trailer_too_large(error) ? fields_too_large_refusal() : body_read_refusal(error),
                true};
        }
        body = std::move(body_parser.get().body());
    }
    auto request = parse_program_body(body);
    body = std::string{};  // at most one copy of a large body is held while the job runs
    if (!request) {
        co_return Exchange{std::move(request.error()), false};
    }
    // GCC 12 destroys temporaries twice when co_await sits inside a braced initializer or a
    // co_return expression: awaited values go into locals first.
    Response answer = co_await handle_program(std::move(state), std::move(*request));
    co_return Exchange{std::move(answer), false};
}

// The API routes that never read their body: status and read.
asio::awaitable<Response> bodiless_answer(Route route, ServiceState state) {
    if (route == Route::status) {
        Response answer = co_await handle_status(std::move(state));
        co_return answer;
    }
    Response answer = co_await handle_read(std::move(state));
    co_return answer;
}

asio::awaitable<Exchange> exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                   HeaderParser& header, const RequestFacts& facts,
                                   ServiceState state, const BodyBudget& bodies) {
    const bool body_left = !header.is_done();
    if (!addressed_to_this_host(header.get())) {
        co_return Exchange{plain_text_answer(http::status::forbidden, FORBIDDEN_HOST_TEXT),
                           body_left};
    }
    if (is_api_call_from_foreign_page(header.get(), listening_port(stream.socket()))) {
        co_return Exchange{plain_text_answer(http::status::forbidden, FOREIGN_ORIGIN_TEXT),
                           body_left};
    }
    const RouteDecision decision = route_request(facts.method, header.get().target());
    if (std::holds_alternative<NotFound>(decision)) {
        co_return Exchange{empty_answer(http::status::not_found), body_left};
    }
    if (const auto* not_allowed = std::get_if<MethodNotAllowed>(&decision)) {
        Response response = empty_answer(http::status::method_not_allowed);
        response.set(http::field::allow, not_allowed->allow);
        co_return Exchange{std::move(response), body_left};
    }
    const Route route = std::get<Route>(decision);
    if (route == Route::program) {
        Exchange result =
            co_await program_exchange(stream, buffer, header, facts, std::move(state), bodies);
        co_return result;
    }
    // A body that cannot be drained still gets the route's answer, which never depends on it;
    // only the connection ends.
    const error_code drained = co_await drain_body(stream, buffer, header, facts);
    if (trailer_too_large(drained)) {
        co_return Exchange{fields_too_large_refusal(), true};
    }
    if (route == Route::page) {
        co_return Exchange{PageRoute{}, bool(drained)};
    }
    Response answer = co_await bodiless_answer(route, std::move(state));
    co_return Exchange{std::move(answer), bool(drained)};
}

// HEAD keeps the GET answer's status and headers, Content-Length included, without the body.
void finish_answer(Response& response, const RequestFacts& facts, bool keep_alive) {
    response.version(facts.version);
    response.keep_alive(keep_alive);
    if (facts.method == http::verb::head) {
        const std::size_t length = response.body().size();
        response.body().clear();
        response.content_length(length);
    }
}

// One write of the header and the page; the page is sent from the constant itself.
asio::awaitable<error_code> write_page(beast::tcp_stream& stream, const RequestFacts& facts,
                                       bool keep_alive) {
    std::string scratch;
    const PageWire wire =
        serve_page(facts.version, keep_alive, facts.method == http::verb::head, scratch);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(wire.header),
                                                    asio::buffer(wire.body)};
    auto [error, written] = co_await asio::async_write(stream.socket(), buffers, TUPLE_AWAITABLE);
    co_return error;
}

asio::awaitable<error_code> write_answer(beast::tcp_stream& stream, Exchange& result,
                                         const RequestFacts& facts, bool keep_alive) {
    if (std::holds_alternative<PageRoute>(result.answer)) {
        const error_code error = co_await write_page(stream, facts, keep_alive);
        co_return error;
    }
    Response& response = std::get<Response>(result.answer);
    finish_answer(response, facts, keep_alive);
    auto [error, written] = co_await http::async_write(stream, response, TUPLE_AWAITABLE);
    co_return error;
}

// The answer to a request whose header could not be parsed.
std::optional<Response> header_fault_answer(const error_code& error) {
    if (error.category() != http::make_error_code(http::error::bad_target).category() ||
        error == http::error::end_of_stream || error == http::error::partial_message) {
        return std::nullopt;  // the client went away: nobody to answer
    }
    if (error == http::error::header_limit) {
        return fields_too_large_refusal();
    }
    return empty_answer(http::status::bad_request);
}

// Half-closes, then reads and drops what the client still sends for a short while, so that
// unread request bytes do not turn the close into a reset that loses the answer.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(LINGER_TIME);
    std::array<char, 16 * 1024> sink{};
    std::size_t total = 0;
    while (total < LINGER_BYTES) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(sink), TUPLE_AWAITABLE);
        if (error) {
            break;
        }
        total += read;
    }
    stream.socket().close(ignored);
}

// Answers a request that cannot be read on, then ends the connection.
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, Response answer) {
    answer.keep_alive(false);
    co_await http::async_write(stream, answer, TUPLE_AWAITABLE);
    co_await close_gracefully(stream);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, ServiceState state, BodyBudget bodies) {
    beast::tcp_stream stream{std::move(socket)};
    // What must be held whole (the header, a chunk-size line, the trailer) stays within the
    // header limit; body bytes only pass through. Beast's fields cannot hold a field of 64 KiB.
    beast::flat_buffer buffer{HEADER_LIMIT};
    for (;;) {
        HeaderParser header;
        header.header_limit(HEADER_LIMIT);
        header.body_limit(boost::none);  // each route sets its own limit on its body
        auto [read_error, read] =
            co_await http::async_read_header(stream, buffer, header, TUPLE_AWAITABLE);
        if (read_error) {
            if (auto answer = header_fault_answer(read_error)) {
                co_await refuse_and_close(stream, std::move(*answer));
            }
            co_return;
        }
        if (body_length_unknown(header)) {
            co_await refuse_and_close(stream, empty_answer(http::status::bad_request));
            co_return;
        }
        const auto& request = header.get();
        const RequestFacts facts{request.method(), request.version(), request.keep_alive(),
                                 expects_continue(request)};
        Exchange result = co_await exchange(stream, buffer, header, facts, state, bodies);
        const bool keep_alive = facts.keep_alive && !result.body_left;
        if (const error_code write_error =
                co_await write_answer(stream, result, facts, keep_alive)) {
            co_return;
        }
        if (!keep_alive) {
            co_await close_gracefully(stream);
            co_return;
        }
    }
}

}  // namespace tapquill::web
