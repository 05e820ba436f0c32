// Fuzz target: whole HTTP byte streams sent to the service's connection code over a loopback
// connection, with the routes' reader work done on a fake NTAG213 in-process.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "connection.h"
#include "fake_pcsc.h"
#include "fuzz_checks.h"

namespace {

namespace asio = boost::asio;
namespace fake = tapquill::fake_pcsc;
using tcp = asio::ip::tcp;
using tapquill::fuzz::finding;
using tapquill::fuzz::require;

// What every input shares: one I/O context run on the fuzzing thread, the pool for blocking
// jobs and a listener on a free loopback port.
struct Service {
    asio::io_context io;
    asio::thread_pool pool{2};
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    tapquill::web::ServiceState state{tapquill::web::make_shared_tag_cache(), pool.get_executor()};
    tapquill::web::BodyBudget bodies;
};

Service& service() {
    static Service* instance = new Service;  // never destroyed: pool threads outlive main
    return *instance;
}

fake::Card tag_with_link() {
    const tapquill::Bytes data = {0x03, 0x0E, 0xD1, 0x01, 0x0A, 0x55, 0x04, 0x65, 0x78, 0x61,
                                  0x6D, 0x70, 0x6C, 0x65, 0x2E, 0x63, 0x6F, 0x6D, 0xFE};
    return fake::ntag213(data);
}

bool is_expected_status(std::string_view code) {
    for (const std::string_view allowed :
         {"100", "200", "400", "403", "404", "405", "413", "415", "422", "431", "505"}) {
        if (code == allowed) {
            return true;
        }
    }
    return false;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The answers follow each other, each with a Content-Length; an answer to HEAD carries the
// length without the body, so the next status line may follow either way.
void check_answers(std::string_view answers) {
    std::size_t at = 0;
    while (at < answers.size()) {
        const std::string_view rest = answers.substr(at);
        require(rest.starts_with("HTTP/1.1 ") || rest.starts_with("HTTP/1.0 "),
                "an answer does not start with a status line");
        const std::size_t header_end = rest.find("\r\n\r\n");
        require(header_end != std::string_view::npos, "an answer's header does not end");
        const std::string_view code = rest.substr(9, 3);
        require(is_expected_status(code), "unexpected status " + std::string(code));
        const std::string header = lowered(rest.substr(0, header_end + 2));
        const std::size_t body_start = header_end + 4;
        std::size_t length = 0;
        if (const std::size_t field = header.find("\r\ncontent-length: ");
            field != std::string::npos) {
            length = std::stoul(header.substr(field + 18));
        } else {
            require(code == "100", "an answer without Content-Length");
        }
        const std::size_t with_body = body_start + length;
        if (with_body <= rest.size() &&
            (with_body == rest.size() || rest.substr(with_body).starts_with("HTTP/1."))) {
            at += with_body;
        } else {
            at += body_start;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Service& s = service();
    fake::reset();
    fake::add_reader("ACS ACR122U PICC Interface 00", tag_with_link());
    s.state.cache->cache.reset();

    // All socket work is asynchronous: libFuzzer's timer signals interrupt blocking calls, and
    // Asio's reactor retries interrupted ones.
    std::exception_ptr escaped;
    s.acceptor.async_accept([&](boost::system::error_code error, tcp::socket server) {
        require(!error, "accept failed: " + error.message());
        asio::co_spawn(s.io, tapquill::web::serve_connection(std::move(server), s.state, s.bodies),
                       [&escaped](std::exception_ptr thrown) { escaped = thrown; });
    });

    tcp::socket client(s.io);
    asio::streambuf answers;
    const auto read_answers = [&] {
        boost::system::error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
        // Reading ends at the service's close, or at a reset when it closed on unread bytes.
        asio::async_read(client, answers, [](boost::system::error_code, std::size_t) {});
    };
    client.async_connect(s.acceptor.local_endpoint(), [&](boost::system::error_code error) {
        require(!error, "connect failed: " + error.message());
        // A write cut short by a service that closed early still lets its answer be read.
        asio::async_write(client, asio::buffer(data, size),
                          [&](boost::system::error_code, std::size_t) { read_answers(); });
    });
    s.io.restart();
    s.io.run();
    if (escaped) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception& thrown) {
            finding(std::string("serve_connection threw: ") + thrown.what());
        } catch (...) {
            finding("serve_connection threw");
        }
    }

    const auto bytes = answers.data();
    check_answers(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
    const std::string faults = fake::resource_faults();
    require(faults.empty(), faults);
    return 0;
}
