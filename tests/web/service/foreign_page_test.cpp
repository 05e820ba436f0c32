// Requests as browsers send them from pages of other origins, over loopback to the service's
// own code on a port the system picked, with the fake PC/SC: refused before any reader work,
// while the service's own page and plain clients are served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_pcsc.h"
#include "http_client.h"
#include "in_process_service.h"

namespace tapquill::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = tapquill::fake_pcsc;

const std::string FOREIGN =
    "Forbidden: this service only answers its own page, not pages of other origins";
// Well-formed JSON, so a refusal of it comes from the request's origin; the same bytes are
// programmed successfully at the end of the first test.
const std::string PROGRAM_BODY = R"({"text":"https://example.com"})";

// Headers are whole "Name: value" lines kept in order, which lets a case send Origin twice. A body
// of "" still goes out with its Content-Length, while {} sends no body at all.
struct BrowserRequest {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

class ForeignPage : public ::testing::Test {
  protected:
    // The fake's state is shared by the whole process, so it is wiped and given its reader before
    // the service starts threads that could call it.
    void SetUp() override {
        fake::reset();
        reader_ = fake::add_reader("ACS ACR122U PICC Interface 00", fake::ntag213());
        service_ = std::make_unique<InProcessService>();
    }
    void TearDown() override { service_.reset(); }

    // The HEAD flag keeps the client from waiting for a body that Content-Length may announce but
    // HTTP leaves out.
    HttpAnswer send(const BrowserRequest& request) {
        return fetch(service_->port(),
                     request_bytes(request.method, request.target, request.headers, request.body),
                     request.method == "HEAD");
    }
    std::string origin(const std::string& host) const {
        return "Origin: http://" + host + ":" + std::to_string(service_->port());
    }
    bool tag_holds(std::string_view text) {
        const auto memory = fake::memory(reader_);
        return std::string(memory.begin(), memory.end()).find(text) != std::string::npos;
    }

    std::size_t reader_ = 0;
    std::unique_ptr<InProcessService> service_;
};

// The refused requests have to run first: the call log is not cleared in between, and one served
// request would fill it.
TEST_F(ForeignPage, GetsForbiddenBeforeAnyReaderWorkWhileTheOwnPageIsServed) {
    // Same host, next port: the port is part of an origin, so this one is foreign.
    const std::string other_port =
        "Origin: http://127.0.0.1:" + std::to_string(service_->port() + 1);
    // Origin and Sec-Fetch-Site also appear without each other, since either can be the lone sign
    // of a foreign page. Some cases have a second flaw, such as the form's content type or GET on
    // /api/read; their 403 shows that the origin is judged first. Port 0 is what the listener
    // asked for, not the port it got.
    const std::vector<BrowserRequest> refused = {
        {"no-cors fetch",
         "POST",
         "/api/read",
         {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors"},
         ""},
        {"beacon",
         "POST",
         "/api/read",
         {"Origin: http://evil.example", "Content-Type: text/plain;charset=UTF-8"},
         "x"},
        {"form post",
         "POST",
         "/api/program",
         {"Origin: null", "Content-Type: application/x-www-form-urlencoded"},
         "text=https%3A%2F%2Fexample.com"},
        {"program with the right type",
         "POST",
         "/api/program",
         {"Origin: http://evil.example", "Content-Type: application/json"},
         PROGRAM_BODY},
        {"another port of this machine", "POST", "/api/read", {other_port}, ""},
        {"the port that was asked for", "POST", "/api/read", {"Origin: http://127.0.0.1:0"}, ""},
        {"cross-site status", "GET", "/api/status", {"Sec-Fetch-Site: cross-site"}, {}},
        {"same-site status", "GET", "/api/status", {"Sec-Fetch-Site: same-site"}, {}},
        {"head", "HEAD", "/api/status", {"Origin: null"}, {}},
        {"own origin first, foreign second",
         "POST",
         "/api/program",
         {origin("127.0.0.1"), "Origin: http://evil.example", "Content-Type: application/json"},
         PROGRAM_BODY},
        {"method the path does not serve", "GET", "/api/read", {"Origin: http://evil.example"}, {}},
    };
    for (const BrowserRequest& request : refused) {
        SCOPED_TRACE(request.name);
        const HttpAnswer answer = send(request);
        EXPECT_EQ(answer.status, 403U);
        EXPECT_EQ(answer.reason, "Forbidden");
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(answer.body, request.method == "HEAD" ? "" : FOREIGN);
        EXPECT_THAT(fake::calls(), IsEmpty()) << "the reader is never touched";
    }
    // Looks at the memory itself, apart from the call log, and sets the baseline for the same
    // search after the own page's program request.
    EXPECT_FALSE(tag_holds("example.com"));

    // The service's own page on the port it really listens on, under either name, and
    // clients that are not browsers.
    const std::vector<BrowserRequest> served = {
        {"own page's poll", "GET", "/api/status", {"Sec-Fetch-Site: same-origin"}, {}},
        {"own page's read",
         "POST",
         "/api/read",
         {origin("127.0.0.1"), "Sec-Fetch-Site: same-origin", "Content-Type: application/json"},
         "{}"},
        {"own page by name", "POST", "/api/read", {origin("localhost")}, "{}"},
        {"address bar", "GET", "/api/status", {"Sec-Fetch-Site: none"}, {}},
        {"script", "POST", "/api/read", {}, {}},
    };
    for (const BrowserRequest& request : served) {
        SCOPED_TRACE(request.name);
        const HttpAnswer answer = send(request);
        EXPECT_EQ(answer.status, 200U);
        EXPECT_THAT(answer.body, HasSubstr(R"("uid":"04:A2:3B:1C:5D:80:00")"));
    }
    // Differs from the refused "program with the right type" in nothing but its Origin.
    const HttpAnswer program = send({"own page's program",
                                     "POST",
                                     "/api/program",
                                     {origin("localhost"), "Content-Type: application/json"},
                                     PROGRAM_BODY});
    EXPECT_EQ(program.status, 200U);
    EXPECT_TRUE(tag_holds("example.com"));
}

// The Origin that gets 403 on the API paths may open "/", so links from other sites work; the
// response headers tell the browser to block framing.
TEST_F(ForeignPage, OpensTheServicesPageButCannotFrameIt) {
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const HttpAnswer page = send({"link from another site",
                                      method,
                                      "/",
                                      {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site",
                                       "Sec-Fetch-Dest: iframe"},
                                      {}});
        EXPECT_EQ(page.status, 200U);
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
        // header() returns the first match, so the count rules out a second policy that would go
        // unnoticed.
        EXPECT_EQ(page.count("Content-Security-Policy"), 1U);
        EXPECT_THAT(page.header("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    }
    EXPECT_THAT(fake::calls(), IsEmpty());
}

}  // namespace
}  // namespace tapquill::web::testing
