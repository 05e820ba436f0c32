// The real binary with no reader reachable: the router's answers, the Host rule, HTTP
// versions and keep-alive, and what the API says when there is no reader.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_client.h"
#include "service_process.h"

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

// Spliced unescaped into the expected JSON of both the status and the error answers, so it must
// hold no quote or backslash.
const std::string NO_READER = "No NFC reader found. Is the reader plugged in?";
const std::string FORBIDDEN =
    "Forbidden: this service only answers requests addressed to 127.0.0.1 or localhost";

// The tests here share one running service, so each must leave it able to serve. State set up on a
// connection stays with that test's own clients.
class ServiceWithoutReader : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the first test of the suite, which saves starting a process
    // for each test.
    static void SetUpTestSuite() { service_ = new RunningService(start_service()); }
    // The pointer owns the service and nothing else frees it. Resetting it to null keeps a stale
    // address from being used if the suite is set up again.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // Sends the bytes as given, whatever their method. Pass `head` as true for a HEAD request: its
    // answer announces a Content-Length but carries no body, so a client waiting for those bytes
    // would stall.
    static HttpAnswer get(std::string_view bytes, bool head = false) {
        return fetch(service_->port, bytes, head);
    }
    static std::uint16_t port() { return service_->port; }

    static RunningService* service_;
};
// Null until SetUpTestSuite has run, so `get` and `port` may be called only from within the
// suite's tests.
RunningService* ServiceWithoutReader::service_ = nullptr;

struct RouterCase {
    std::string method;
    std::string target;
    unsigned status;
    std::string allow;  // "" when the answer has no Allow header
};

TEST_F(ServiceWithoutReader, AnswersUnservedPathsAndMethodsWithEmptyBodies) {
    // An unknown path gives 404 whatever the method; a known path with the wrong method gives 405
    // and names the right ones in Allow. Paths match whole, so `/api/status/` is unknown, while
    // the query is left out of the match: PUT `/?x=1` is judged as `/` and gets 405.
    const std::vector<RouterCase> cases = {
        {"GET", "/index.html", 404, ""},      {"GET", "/api", 404, ""},
        {"GET", "/api/status/", 404, ""},     {"GET", "/api/status/x", 404, ""},
        {"POST", "/api/program/", 404, ""},   {"GET", "/api/read", 405, "POST"},
        {"GET", "/api/program", 405, "POST"}, {"DELETE", "/api/read", 405, "POST"},
        {"POST", "/", 405, "GET,HEAD"},       {"POST", "/api/status", 405, "GET,HEAD"},
        {"PUT", "/?x=1", 405, "GET,HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const HttpAnswer answer = get(request_bytes(c.method, c.target));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, "");
        // The explicit zero tells a client on a kept-alive connection that the answer is over.
        EXPECT_EQ(answer.header("Content-Length"), "0");
        // Counting tells an absent header from one that is present but empty.
        EXPECT_EQ(answer.count("Content-Type"), 0U);
        EXPECT_EQ(answer.header("Allow"), c.allow);
    }
}

TEST_F(ServiceWithoutReader, ServesThePageOnceAndHeadWithoutBody) {
    const HttpAnswer page = get(request_bytes("GET", "/"));
    EXPECT_EQ(page.status, 200U);
    EXPECT_EQ(page.reason, "OK");
    EXPECT_EQ(page.count("Content-Type"), 1U);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>") || page.body.starts_with("<!doctype"))
        << page.body.substr(0, 40);

    HttpClient client{port()};
    const HttpAnswer head = must(client.exchange(request_bytes("HEAD", "/"), true));
    EXPECT_EQ(head.status, 200U);
    EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
    // HEAD must announce the length that GET really sent, so the expected value comes from the
    // page just fetched and needs no change when the page does.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));
    EXPECT_EQ(head.body, "");
    // No body bytes followed: the same connection carries the next request cleanly.
    const HttpAnswer after = must(client.exchange(request_bytes("GET", "/api/status")));
    EXPECT_EQ(after.status, 200U);
}

TEST_F(ServiceWithoutReader, StatusSaysNoReaderWhateverTheQueryBodyOrMethod) {
    const std::string expected = R"({"state":"no_reader","message":")" + NO_READER + R"("})";
    for (const std::string& bytes :
         {request_bytes("GET", "/api/status"), request_bytes("GET", "/api/status?x=1"),
          request_bytes("GET", "/api/status", {"Content-Type: text/plain"}, "ignored body")}) {
        const HttpAnswer answer = get(bytes);
        EXPECT_EQ(answer.status, 200U);
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.count("Content-Type"), 1U);
        EXPECT_EQ(answer.body, expected);
    }
    const HttpAnswer head = get(request_bytes("HEAD", "/api/status"), true);
    EXPECT_EQ(head.status, 200U);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(head.body, "");
}

TEST_F(ServiceWithoutReader, ReadAndProgramRefuseWithTheLibrarysMessage) {
    const std::string error = R"({"error":")" + NO_READER + R"("})";
    // The body of a read request is not parsed: even a lone `{` declared as JSON gets the 422
    // about the reader, not a complaint about its syntax.
    for (const std::string& bytes :
         {request_bytes("POST", "/api/read"),
          request_bytes("POST", "/api/read", {"Content-Type: text/plain"}, "not json at all"),
          request_bytes("POST", "/api/read", {"Content-Type: application/json"}, "{"),
          request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                        R"({"text":"https://example.com"})")}) {
        const HttpAnswer answer = get(bytes);
        EXPECT_EQ(answer.status, 422U);
        EXPECT_EQ(answer.reason, "Unprocessable Entity");
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.body, error);
    }
    // Empty text gets its own message although the reader is missing too, so the text is checked
    // before the lack of a reader is reported.
    const HttpAnswer empty_text = get(request_bytes(
        "POST", "/api/program", {"Content-Type: application/json"}, R"({"text":""})"));
    EXPECT_EQ(empty_text.status, 422U);
    EXPECT_EQ(empty_text.header("Content-Type"), "application/json");
    EXPECT_EQ(empty_text.body, R"({"error":"Enter a URL or some text first."})");
}

TEST_F(ServiceWithoutReader, RefusesRequestsAddressedToAnotherHost) {
    for (const std::string host : {"evil.example", "evil.example:7252", "localhost.evil.example",
                                   "[::1]:7252", "127.0.0.2"}) {
        SCOPED_TRACE(host);
        // The Host rule comes before routing and before the body is judged: `/nowhere` would
        // otherwise be 404, and the last request carries a number where the text belongs. Its
        // Content-Length of 10 matches `{"text":1}` exactly.
        for (const std::string& bytes :
             {"GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
              "GET /nowhere HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
              "POST /api/program HTTP/1.1\r\nHost: " + host +
                  "\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"text\":1}"}) {
            const HttpAnswer answer = get(bytes);
            EXPECT_EQ(answer.status, 403U);
            EXPECT_EQ(answer.reason, "Forbidden");
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answer.body, FORBIDDEN);
        }
    }
    // A second Host header cannot smuggle a foreign name past the first.
    EXPECT_EQ(
        get("GET /api/status HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n").status,
        403U);
    // Host names compare without regard to case, the port may be left out, and an HTTP/1.0 request
    // may lack the header altogether, as that version does not require it.
    for (const char* bytes : {"GET /api/status HTTP/1.1\r\nHost: LocalHost:7252\r\n\r\n",
                              "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                              "GET /api/status HTTP/1.0\r\n\r\n"}) {
        EXPECT_EQ(get(bytes).status, 200U) << bytes;
    }
}

TEST_F(ServiceWithoutReader, KeepsConnectionsAliveForHttp11AndOnRequestFor10) {
    HttpClient client{port()};
    for (int i = 0; i < 3; ++i) {
        const HttpAnswer answer = must(client.exchange(request_bytes("GET", "/api/status")));
        EXPECT_EQ(answer.status, 200U);
        // The version is major times ten plus minor: 11 is HTTP/1.1 and 10 is HTTP/1.0.
        EXPECT_EQ(answer.version, 11U);
    }
    // Pipelined: both answers come, in order.
    must(client.send(request_bytes("GET", "/nowhere") + request_bytes("GET", "/api/status")));
    // The two requests have different outcomes, so swapped answers would show as 200 before 404.
    EXPECT_EQ(must(client.receive()).status, 404U);
    EXPECT_EQ(must(client.receive()).status, 200U);

    HttpClient old{port()};
    const HttpAnswer plain = must(old.exchange("GET /api/status HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(plain.status, 200U);
    EXPECT_EQ(plain.version, 10U);
    EXPECT_TRUE(old.closed_by_service());

    HttpClient kept{port()};
    const HttpAnswer alive =
        must(kept.exchange("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    // An HTTP/1.0 client expects the connection to close unless the answer says otherwise, so the
    // service has to state keep-alive.
    EXPECT_EQ(alive.header("Connection"), "keep-alive");
    EXPECT_EQ(must(kept.exchange("GET /api/status HTTP/1.0\r\n\r\n")).status, 200U);

    HttpClient closing{port()};
    EXPECT_EQ(must(closing.exchange(request_bytes("GET", "/", {"Connection: close"}))).status,
              200U);
    EXPECT_TRUE(closing.closed_by_service());
}

TEST_F(ServiceWithoutReader, AnswersMalformedRequestsAndGoesOnServing) {
    EXPECT_EQ(get("GARBAGE\r\n\r\n").status, 400U);
    EXPECT_EQ(get("GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n").status, 400U);
    // Well-formed but too large, hence 431 where the broken requests above get 400.
    EXPECT_EQ(get("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n")
                  .status,
              431U);
    EXPECT_EQ(get(request_bytes("GET", "/")).status, 200U);
}

// A chunked request with no data whose trailer holds one field `line`; programs say JSON.
std::string chunked_with_trailer(const std::string& method, const std::string& target,
                                 const std::string& line) {
    const std::string type = target == "/api/program" ? "Content-Type: application/json\r\n" : "";
    // The `0` line is the last chunk, so `line` is read as a trailer field and not as data; the
    // empty line after it ends the request.
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + type +
           "Transfer-Encoding: chunked\r\n\r\n0\r\n" + line + "\r\n\r\n";
}

TEST_F(ServiceWithoutReader, RefusesTrailersPastTheHeaderLimitAndGoesOnServing) {
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/"}, {"GET", "/api/status"}, {"POST", "/api/read"}, {"POST", "/api/program"}};
    // The lines are 65537, 65538 and 70003 bytes long. The first has the long value, the second a
    // long name, so the limit is tested on both halves of a field.
    const std::vector<std::string> lines = {"X: " + std::string(65534, 'a'),
                                            std::string(65535, 'N') + ": v",
                                            "X: " + std::string(70000, 'a')};
    for (const auto& [method, target] : routes) {
        for (const std::string& line : lines) {
            SCOPED_TRACE(method + " " + target + " with a trailer line of " +
                         std::to_string(line.size()) + " bytes");
            // A new client for each case, because the service closes the connection after a 431.
            HttpClient client{port()};
            const HttpAnswer answer =
                must(client.exchange(chunked_with_trailer(method, target, line)));
            EXPECT_EQ(answer.status, 431U);
            EXPECT_EQ(answer.header("Connection"), "close");
            EXPECT_TRUE(client.closed_by_service());
            // Stops at the first case that ends the process and shows its error output; going on
            // would only add failures from a service that is gone.
            ASSERT_TRUE(service_->process->running()) << service_->process->standard_error();
        }
    }
    // A trailer within the limit is read past as before, and the connection stays usable.
    HttpClient client{port()};
    const HttpAnswer small = must(client.exchange(
        chunked_with_trailer("GET", "/api/status", "X: " + std::string(1000, 'a'))));
    EXPECT_EQ(small.status, 200U);
    // Trailer bytes left unread would be taken for the start of this request and spoil it.
    EXPECT_EQ(must(client.exchange(request_bytes("GET", "/"))).status, 200U);
}

TEST_F(ServiceWithoutReader, ServesTheOtherRoutesWhileClientsStall) {
    // Connections that sent half a request hold nothing up.
    std::vector<std::unique_ptr<HttpClient>> stalled;
    for (int i = 0; i < 20; ++i) {
        // Kept in the vector so that the connections stay open until the checks below are done; a
        // client destroyed here would no longer be stalling.
        stalled.push_back(std::make_unique<HttpClient>(port()));
        // Announces five body bytes but sends two, so the service is left waiting for three more.
        must(stalled.back()->send(
            "POST /api/read HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nab"));
    }
    EXPECT_EQ(get(request_bytes("GET", "/api/status")).status, 200U);
    EXPECT_EQ(get(request_bytes("GET", "/")).status, 200U);
}

}  // namespace
}  // namespace tapquill::web::testing
