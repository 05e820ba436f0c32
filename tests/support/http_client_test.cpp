// The HTTP test client against a scripted peer on loopback: waits end at their deadline, a
// close by the other side is told apart, HEAD answers end at their header, and a keep-alive
// client starts afresh after an answer that closes.
#include "http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace tapquill::test_support {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections on a port of its own and hands each, once its request header has
// arrived, to `serve`, until it has served `connections` of them. A test that ends before its
// client connects still ends: the destructor stops the wait for the next connection.
class ScriptedPeer {
  public:
    using Serve = std::function<void(tcp::socket&)>;

    ScriptedPeer(int connections, Serve serve)
        : acceptor_(io_, tcp::endpoint{asio::ip::address_v4::loopback(), 0}),
          serve_(std::move(serve)),
          port_(acceptor_.local_endpoint().port()) {
        accept(connections);
        thread_ = std::jthread([this] { io_.run(); });
    }
    ~ScriptedPeer() { io_.stop(); }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

  private:
    void accept(int left) {
        if (left == 0) {
            return;
        }
        acceptor_.async_accept(
            [this, left](const boost::system::error_code& error, tcp::socket socket) {
                if (error) {
                    return;
                }
                asio::streambuf header;
                boost::system::error_code ignored;
                asio::read_until(socket, header, "\r\n\r\n", ignored);
                serve_(socket);
                accept(left - 1);
            });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    Serve serve_;
    std::uint16_t port_;  // taken once: the acceptor belongs to the peer's thread
    std::jthread thread_;
};

void write(tcp::socket& socket, const std::string& bytes) {
    asio::write(socket, asio::buffer(bytes));
}

TEST(HttpClient, AWaitForAnAnswerThatNeverComesEndsAtItsDeadline) {
    std::promise<void> done;
    auto finished = done.get_future().share();
    ScriptedPeer peer(1, [finished](tcp::socket&) { finished.wait(); });
    HttpClient client{peer.port()};
    const auto answer =
        client.exchange(request_bytes("GET", "/"), false, std::chrono::milliseconds(200));
    done.set_value();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "receive: timed out after 200 ms");
}

TEST(HttpClient, AConnectionClosedBeforeTheAnswerIsSaidSo) {
    ScriptedPeer peer(1, [](tcp::socket& socket) { socket.close(); });
    HttpClient client{peer.port()};
    const auto answer = client.exchange(request_bytes("GET", "/"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "receive: connection closed by the service");
}

TEST(HttpClient, AnAnswerToHeadEndsAtItsHeaderWhateverItsLength) {
    ScriptedPeer peer(1, [](tcp::socket& socket) {
        write(socket,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"
              "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
    });
    HttpClient client{peer.port()};
    const HttpAnswer head = must(client.exchange(request_bytes("HEAD", "/"), true));
    EXPECT_EQ(head.status, 200U);
    EXPECT_EQ(head.header("content-length"), "5");
    EXPECT_EQ(head.body, "");
    const HttpAnswer next = must(client.receive());
    EXPECT_EQ(next.status, 404U);
    EXPECT_EQ(next.reason, "Not Found");
    EXPECT_EQ(next.body, "no");
}

TEST(HttpClient, AKeepAliveClientOpensAFreshConnectionAfterAnAnswerThatCloses) {
    ScriptedPeer peer(2, [](tcp::socket& socket) {
        write(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
        socket.close();
    });
    HttpClient client{peer.port()};
    const auto first = client.request(request_bytes("GET", "/"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->keep_alive);
    EXPECT_FALSE(client.is_open());
    const auto second = client.request(request_bytes("GET", "/"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->body, "ok");
}

}  // namespace
}  // namespace tapquill::test_support
