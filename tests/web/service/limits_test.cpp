// The real binary under resource pressure with no reader reachable: its descriptor limit, and
// the memory that stalled program bodies can make it hold.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "body_budget.h"
#include "http_client.h"
#include "service_process.h"
#include "socket_probe.h"

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

TEST(Limits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    ServiceLaunch launch;
    launch.descriptor_limit = "256:4096";
    const RunningService service = start_service(launch);
    EXPECT_EQ(soft_descriptor_limit(service.process->pid()), 4096U);
    EXPECT_EQ(fetch(service.port, request_bytes("GET", "/api/status")).status, 200U);
}

// Waits until `count` of the connections have an answer to read; the others get none.
std::vector<std::size_t> wait_for_answers(const std::vector<BareConnection>& connections,
                                          std::size_t count) {
    std::vector<std::size_t> answered;
    std::vector<bool> seen(connections.size(), false);
    (void)wait_until([&] {
        std::vector<pollfd> polls;
        for (const BareConnection& connection : connections) {
            polls.push_back({connection.fd(), POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 100);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if ((polls[i].revents & POLLIN) != 0 && !seen[i]) {
                seen[i] = true;
                answered.push_back(i);
            }
        }
        return answered.size() >= count;
    });
    return answered;
}

std::string status_line(const BareConnection& connection) {
    std::string bytes(64, '\0');
    const ssize_t n = ::read(connection.fd(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes.substr(0, bytes.find('\r'));
}

TEST(Limits, StalledProgramBodiesHoldNoMoreThanTheBudgetAndTheRestGet503) {
    const RunningService service = start_service();
    const pid_t pid = service.process->pid();
    ASSERT_EQ(fetch(service.port, request_bytes("GET", "/")).status, 200U);
    const std::size_t before = resident_bytes(pid);

    // Each one sends all but the last byte of a body of the limit, then nothing more.
    constexpr std::size_t HELD = BODY_BUDGET / BODY_LIMIT;
    constexpr std::size_t STALLED = 3 * HELD;
    const std::string stalled =
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(BODY_LIMIT) + "\r\n\r\n" + std::string(BODY_LIMIT - 1, ' ');
    std::vector<BareConnection> connections;
    for (std::size_t i = 0; i < STALLED; ++i) {
        connections.emplace_back(service.port);
        connections.back().send(stalled);
    }
    const auto refused = wait_for_answers(connections, STALLED - HELD);
    ASSERT_EQ(refused.size(), STALLED - HELD);
    for (const std::size_t i : refused) {
        EXPECT_EQ(status_line(connections[i]), "HTTP/1.1 503 Service Unavailable");
    }
    // Everything sent has been read: the bodies that were let in are held whole.
    ASSERT_TRUE(wait_until([&] { return unread_by_service(service.port) == 0; }));
    const std::size_t during = resident_bytes(pid);
    EXPECT_LT(during, before + BODY_BUDGET + BODY_BUDGET / 2)
        << "resident " << during << " bytes with " << STALLED << " stalled bodies";

    // A normal client is told to come back while the budget is spent, and served once it is not.
    EXPECT_EQ(
        fetch(service.port, request_bytes("POST", "/api/program",
                                          {"Content-Type: application/json"}, R"({"text":"x"})"))
            .status,
        503U);
    EXPECT_EQ(fetch(service.port, request_bytes("GET", "/api/status")).status, 200U);
    connections.clear();
    HttpAnswer after;
    ASSERT_TRUE(wait_until([&] {
        after = fetch(service.port,
                      request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                                    R"({"text":"x"})"));
        return after.status != 503U;
    }));
    EXPECT_EQ(after.status, 422U) << "no reader here: the body was read and the job ran";
}

}  // namespace
}  // namespace tapquill::web::testing
