#include "control_connection.h"

#include <gtest/gtest.h>

#include <string>

namespace tapquill::virtual_tag {
namespace {

TEST(ControlConnection, RequestsAreWholeLinesWhateverTheReadsCutThem) {
    ControlConnection client;
    client.receive("sta");
    EXPECT_EQ(client.next_request(), std::nullopt);
    client.receive("tus\r\nlog\nfau");
    EXPECT_EQ(client.next_request(), "status\r");
    EXPECT_EQ(client.next_request(), "log");
    EXPECT_EQ(client.next_request(), std::nullopt);
    client.receive("lt clear\n");
    EXPECT_EQ(client.next_request(), "fault clear");
}

TEST(ControlConnection, ABusyClientsNextRequestWaits) {
    ControlConnection client;
    client.receive("insert\nstatus\n");
    ASSERT_EQ(client.next_request(), "insert");
    client.busy = true;
    EXPECT_EQ(client.next_request(), std::nullopt);
    client.busy = false;
    EXPECT_EQ(client.next_request(), "status");
}

TEST(ControlConnection, OnlyAnUnendedLinePastTheLimitEndsTheConnection) {
    ControlConnection ended;
    ended.receive(std::string(CONTROL_LINE_LIMIT, 'x'));
    EXPECT_FALSE(ended.closing);
    ended.receive("x");
    EXPECT_TRUE(ended.closing);
    EXPECT_EQ(ended.out, "error line too long\n");
    EXPECT_EQ(ended.next_request(), std::nullopt);

    // A long line whose end came with it is a request like any other.
    ControlConnection long_line;
    long_line.receive("load " + std::string(CONTROL_LINE_LIMIT, 'A') + "\n");
    EXPECT_FALSE(long_line.closing);
    const auto request = long_line.next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->size(), CONTROL_LINE_LIMIT + 5);
}

}  // namespace
}  // namespace tapquill::virtual_tag
