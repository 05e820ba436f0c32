// The real binary's start-up: the port rule, the start-up line and failed binds.
#include "service_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_client.h"

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(Startup, PrintsTheAddressAtOnceAndServesOnIt) {
    const std::uint16_t port = free_port();
    ServiceProcess service{with_port("+000" + std::to_string(port))};
    // Standard output is a pipe here: the line must arrive without the process ending.
    EXPECT_EQ(service.startup_line(),
              "Tapquill running on http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(fetch(port, request_bytes("GET", "/")).status, 200U);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(service.standard_error(), "") << "requests are not logged";
    EXPECT_EQ(service.standard_output(),
              "Tapquill running on http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(Startup, PortZeroLetsTheSystemChooseButPrintsZero) {
    ServiceProcess service{with_port("0")};
    EXPECT_EQ(service.startup_line(), "Tapquill running on http://127.0.0.1:0");
    const auto port = service.listening_port();
    ASSERT_TRUE(port.has_value());
    EXPECT_NE(*port, 0);
    EXPECT_EQ(fetch(*port, request_bytes("GET", "/api/status")).status, 200U);
}

TEST(Startup, InvalidPortValuesFallBackTo7252Silently) {
    // 7252 may be taken on this machine; either way the address in use is 127.0.0.1:7252.
    for (const std::string value :
         {"", "abc", "-1", "0x1c54", " 8080", "8080 ", "++80", "+", "65536"}) {
        SCOPED_TRACE("NFC_PORT=\"" + value + "\"");
        ServiceProcess service{with_port(value)};
        const auto line = service.startup_line();
        if (line) {
            EXPECT_EQ(*line, "Tapquill running on http://127.0.0.1:7252");
            EXPECT_EQ(service.standard_error(), "");
        } else {
            EXPECT_EQ(service.wait_for_exit(), 101);
            EXPECT_EQ(service.standard_error().rfind("bind 127.0.0.1:7252: ", 0), 0U)
                << service.standard_error();
        }
    }
}

TEST(Startup, APortInUseEndsWithStatus101AndTheSystemsText) {
    asio::io_context io;
    tcp::acceptor holder{io, tcp::endpoint{asio::ip::address_v4::loopback(), 0}};
    const std::uint16_t port = holder.local_endpoint().port();

    ServiceProcess service{with_port(std::to_string(port))};
    EXPECT_EQ(service.wait_for_exit(), 101);
    EXPECT_EQ(service.standard_output(), "") << "no start-up line without a bind";
    EXPECT_EQ(service.standard_error(),
              "bind 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");
}

TEST(Startup, DoesNotReuseAnAddressLeftInTimeWait) {
    // A connection closed by the listening side leaves its port in TIME_WAIT; without
    // SO_REUSEADDR the service must refuse that port, as the bind rule says.
    asio::io_context io;
    std::uint16_t port = 0;
    {
        tcp::acceptor listener{io};
        listener.open(tcp::v4());
        listener.bind(tcp::endpoint{asio::ip::address_v4::loopback(), 0});
        listener.listen();
        port = listener.local_endpoint().port();
        tcp::socket client{io};
        client.connect(listener.local_endpoint());
        tcp::socket accepted = listener.accept();
        accepted.shutdown(tcp::socket::shutdown_both);
        accepted.close();  // the accepting side closes first: it holds the TIME_WAIT
        char byte = 0;
        boost::system::error_code ignored;
        client.read_some(asio::buffer(&byte, 1), ignored);
        client.close();
    }
    ServiceProcess service{with_port(std::to_string(port))};
    EXPECT_EQ(service.wait_for_exit(), 101);
    EXPECT_EQ(service.standard_error(),
              "bind 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");
}

}  // namespace
}  // namespace tapquill::web::testing
