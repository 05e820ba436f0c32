// The service's own code inside the test process, over real loopback sockets, with the fake
// PC/SC: failures no real stack produces, the body intake case by case (and proof that a
// refused body never reaches the reader), requests from pages of other origins, and jobs that
// outlive their client.
#include "in_process_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_pcsc.h"
#include "http_client.h"
#include "task_text.h"
#ifndef _WIN32
#include "socket_probe.h"
#endif

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fake = tapquill::fake_pcsc;

// 2 MiB, 2 * 1024 * 1024. The literal 2097153 in the raw requests below is this value plus one and
// has to change with it.
constexpr std::size_t LIMIT = 2'097'152;
const std::string PLAIN = "text/plain; charset=utf-8";
const std::string JSON = "application/json";
// The UID of the tag that fake::ntag213() makes, in the form the service prints it.
const std::string TAG_UID = "04:A2:3B:1C:5D:80:00";

// A test that needs other limits replaces service_ with its own instance; send() and the helpers
// then follow it, because they ask service_ for the port.
class InProcess : public ::testing::Test {
  protected:
    // The fake is process-wide, so it is reset and given its reader before the service exists and
    // can start a job on it.
    void SetUp() override {
        fake::reset();
        reader_ = fake::add_reader("ACS ACR122U PICC Interface 00", fake::ntag213());
        service_ = std::make_unique<InProcessService>();
    }
    // Ends the service's threads here, before the next test's SetUp resets the fake under them.
    void TearDown() override { service_.reset(); }

    HttpAnswer send(std::string_view bytes, bool head = false) {
        return fetch(service_->port(), bytes, head);
    }
    // Passing {} as headers sends the body without a Content-Type, which is how tests below
    // provoke a 415.
    static std::string program_request(std::string_view body,
                                       std::vector<std::string> headers = {
                                           "Content-Type: application/json"}) {
        return request_bytes("POST", "/api/program", headers, body);
    }
    // The text of the NDEF message on the fake tag, as a byte search.
    bool tag_holds(std::string_view text) {
        const auto memory = fake::memory(reader_);
        return std::string(memory.begin(), memory.end()).find(text) != std::string::npos;
    }

    std::size_t reader_ = 0;
    std::unique_ptr<InProcessService> service_;
};

// A status job that throws is reported inside a 200 answer as a state, unlike read and program,
// whose failures become a 500.
TEST_F(InProcess, AStatusJobThatThrowsAnswers200WithStateErrorAndTheNextOneWorks) {
    // The quotes and the newline in the message exercise the escaping. The text is quoted once as
    // a message and again as JSON, so a quote in it arrives as \\\" and the newline as \\n.
    fake::throw_at(fake::Fn::get_status_change, 1, "driver \"acsccid\" died\n");
    const HttpAnswer failed = send(request_bytes("GET", "/api/status"));
    EXPECT_EQ(failed.status, 200U);
    EXPECT_EQ(failed.header("Content-Type"), JSON);
    EXPECT_THAT(failed.body,
                IsTaskText(R"({"state":"error","message":"internal error: task )",
                           R"( panicked with message \"driver \\\"acsccid\\\" died\\n\""})"));

    // Sent without resetting the fake: the fault hit one job, and the service has to recover from
    // it by itself.
    const HttpAnswer next = send(request_bytes("GET", "/api/status"));
    EXPECT_EQ(next.status, 200U);
    EXPECT_THAT(
        next.body,
        StartsWith(R"({"state":"card","reader":"ACS ACR122U PICC Interface 00","tag":{"uid":")" +
                   TAG_UID));
}

// The two jobs fail at different depths, one while connecting and one while talking to the tag.
// The third request can succeed only if both gave the lock back.
TEST_F(InProcess, ReadAndProgramJobsThatThrowAnswer500AndTheLockIsUsedAgain) {
    fake::throw_at(fake::Fn::connect, 1, "boom");
    const HttpAnswer read = send(request_bytes("POST", "/api/read"));
    EXPECT_EQ(read.status, 500U);
    EXPECT_EQ(read.reason, "Internal Server Error");
    EXPECT_EQ(read.header("Content-Type"), JSON);
    EXPECT_THAT(read.body, IsTaskText(R"({"error":"internal error: task )",
                                      R"( panicked with message \"boom\""})"));

    // An empty message still has to leave its pair of quotes in the error text.
    fake::throw_at(fake::Fn::transmit, 1, "");
    const HttpAnswer program = send(program_request(R"({"text":"https://example.com"})"));
    EXPECT_EQ(program.status, 500U);
    EXPECT_THAT(program.body, IsTaskText(R"({"error":"internal error: task )",
                                         R"( panicked with message \"\""})"));

    const HttpAnswer again = send(program_request(R"({"text":"https://example.com"})"));
    EXPECT_EQ(again.status, 200U);
    // The whole body is compared, so field order and spacing are part of the contract. 144 is the
    // user memory of an NTAG213 in bytes.
    EXPECT_EQ(again.body, R"({"uid":")" + TAG_UID +
                              R"(","record":{"kind":"URL","value":"https://example.com"},)"
                              R"("bytes":20,"capacity":144})");
    EXPECT_TRUE(tag_holds("example.com"));
}

// content_type also tells who answered: PLAIN marks a refusal by the intake, JSON an answer from
// the program handler behind it.
struct IntakeCase {
    std::string name;
    std::vector<std::string> headers;
    std::string body;
    unsigned status;
    std::string content_type;
    std::string answer;  // exact body; "" with content_type JSON means "any report"
};

// The checks run from content type to JSON syntax to the shape of the value, and the first failure
// decides: text/json with the body "{" gives 415, not 400.
TEST_F(InProcess, TheBodyIntakeRefusesInOrderAndBeforeAnyReaderWork) {
    const std::string unsupported = "Expected request with `Content-Type: application/json`";
    const std::string valid = R"({"text":"https://example.com"})";
    // Columns count bytes of the body: valid is 30 long, so an added "x" is reported at column 31,
    // and in {"text":null} the null ends at column 12. A syntax error is 400, a wrong shape 422.
    // An array with the text as its one element is accepted like the object. Blank text is also
    // 422, but as JSON, because it parsed and the handler turned it down.
    const std::vector<IntakeCase> cases = {
        {"no content type", {}, valid, 415, PLAIN, unsupported},
        {"text/plain", {"Content-Type: text/plain"}, valid, 415, PLAIN, unsupported},
        {"space before ;",
         {"Content-Type: application/json ;charset=utf-8"},
         valid,
         415,
         PLAIN,
         unsupported},
        {"json-patch", {"Content-Type: application/json-patch"}, valid, 415, PLAIN, unsupported},
        {"wrong type wins over a malformed body",
         {"Content-Type: text/json"},
         "{",
         415,
         PLAIN,
         unsupported},
        {"first header counts",
         {"Content-Type: text/plain", "Content-Type: application/json"},
         valid,
         415,
         PLAIN,
         unsupported},
        {"empty body",
         {"Content-Type: application/json"},
         "",
         400,
         PLAIN,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"byte-order mark",
         {"Content-Type: application/json"},
         "\xEF\xBB\xBF" + valid,
         400,
         PLAIN,
         "Failed to parse the request body as JSON: expected value at line 1 column 1"},
        {"trailing characters",
         {"Content-Type: application/json"},
         valid + "x",
         400,
         PLAIN,
         "Failed to parse the request body as JSON: trailing characters at line 1 column 31"},
        {"empty object",
         {"Content-Type: application/json"},
         "{}",
         422,
         PLAIN,
         "Failed to deserialize the JSON body into the target type: missing field `text` at "
         "line 1 column 2"},
        {"null text",
         {"Content-Type: application/json"},
         R"({"text":null})",
         422,
         PLAIN,
         "Failed to deserialize the JSON body into the target type: text: invalid type: null, "
         "expected a string at line 1 column 12"},
        {"charset parameter",
         {"Content-Type: application/json; charset=utf-8"},
         valid,
         200,
         JSON,
         ""},
        {"capitals", {"Content-Type: APPLICATION/JSON"}, valid, 200, JSON, ""},
        {"+json suffix",
         {"Content-Type: application/vnd.example+json"},
         R"(["https://example.com"])",
         200,
         JSON,
         ""},
        {"whitespace after the value",
         {"Content-Type: application/json"},
         valid + " \t\r\n",
         200,
         JSON,
         ""},
        {"empty text passes the intake",
         {"Content-Type: application/json"},
         R"({"text":"   "})",
         422,
         JSON,
         R"({"error":"Enter a URL or some text first."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that succeed write the tag and fill the call log, so each case gets a new tag and
        // an empty log. The reset also drops the reader, which is why it is added again; the
        // service keeps running.
        fake::reset();
        reader_ = fake::add_reader("ACS ACR122U PICC Interface 00", fake::ntag213());
        const HttpAnswer answer = send(request_bytes("POST", "/api/program", c.headers, c.body));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Content-Type"), c.content_type);
        // header() returns the first match, so a second Content-Type would otherwise go unseen.
        EXPECT_EQ(answer.count("Content-Type"), 1U);
        // The successful cases leave answer empty and are checked by status and type alone.
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.body, c.answer);
        }
        if (c.content_type == PLAIN) {
            EXPECT_EQ(fake::calls().size(), 0U) << "a refused body never reaches the reader";
        }
    }
}

// One request for each refusal status, in the order 415, 400, 422, 413.
TEST_F(InProcess, TheReasonPhrasesAreTheStandardOnes) {
    EXPECT_EQ(send(program_request("{}", {})).reason, "Unsupported Media Type");
    EXPECT_EQ(send(program_request("")).reason, "Bad Request");
    EXPECT_EQ(send(program_request("{}")).reason, "Unprocessable Entity");
    // Blanks alone would be a 400 for want of a value; the size is judged before the parser sees
    // them.
    EXPECT_EQ(send(program_request(std::string(LIMIT + 1, ' '))).reason, "Payload Too Large");
}

// Pins the boundary as inclusive: 2097152 bytes pass, 2097153 do not.
TEST_F(InProcess, ABodyOfExactlyTheLimitIsParsedAndOneByteMoreIs413) {
    std::string body = R"({"text":"https://example.com"})";
    // JSON allows whitespace after the value, so 2097122 blanks after the 30 bytes of JSON bring
    // the body to the limit and keep it valid.
    body.resize(LIMIT, ' ');
    const HttpAnswer at_limit = send(program_request(body));
    EXPECT_EQ(at_limit.status, 200U);
    EXPECT_EQ(at_limit.header("Content-Type"), JSON);

    // Clears the calls that the accepted request made, so the zero below speaks for the refused
    // one. No reader is added back, as none should be asked for.
    fake::reset();
    body.push_back(' ');
    const HttpAnswer over = send(program_request(body));
    EXPECT_EQ(over.status, 413U);
    EXPECT_EQ(over.header("Content-Type"), PLAIN);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(fake::calls().size(), 0U);
}

// Builds a whole chunked program request. Chunks must not be empty: a chunk of size 0 is the end
// marker and would cut the body short.
std::string chunked(const std::vector<std::string>& chunks, bool terminate = true) {
    std::string bytes =
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (const auto& chunk : chunks) {
        char size[32];
        // Chunk sizes are hexadecimal on the wire: 4096 bytes are announced as 1000.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        bytes += size + chunk + "\r\n";
    }
    if (terminate) {
        bytes += "0\r\n\r\n";
    }
    return bytes;
}

TEST_F(InProcess, TheLimitCountsChunkedBodiesAfterDecoding) {
    // Chunk headers do not count: exactly the limit of data in many chunks passes.
    std::string text = R"({"text":"https://example.com"})";
    text.resize(LIMIT, ' ');
    std::vector<std::string> pieces;
    // Gives 512 chunks of 4096 bytes. Framing adds 8 bytes to each, so the bytes on the wire
    // exceed the limit while the data meets it exactly.
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        pieces.push_back(text.substr(at, 4096));
    }
    EXPECT_EQ(send(chunked(pieces)).status, 200U);

    // One more byte of data, in a chunk of its own, takes the decoded total to the limit plus one.
    pieces.push_back(" ");
    const HttpAnswer over = send(chunked(pieces));
    EXPECT_EQ(over.status, 413U);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");

    // The same excess in a single chunk, whose size line alone already exceeds the limit.
    const HttpAnswer one_big = send(chunked({std::string(LIMIT + 1, ' ')}));
    EXPECT_EQ(one_big.status, 413U);
}

// Framing errors share the opening words of the 413 answer but keep their own status.
TEST_F(InProcess, ABrokenChunkedEncodingIs400) {
    // "zz" stands where a hexadecimal chunk size belongs.
    const std::string bytes =
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n";
    const HttpAnswer answer = send(bytes);
    EXPECT_EQ(answer.status, 400U);
    EXPECT_EQ(answer.header("Content-Type"), PLAIN);
    EXPECT_THAT(answer.body, StartsWith("Failed to buffer the request body: "));
    // Some reason has to follow the prefix; its wording is left open.
    EXPECT_GT(answer.body.size(), std::string("Failed to buffer the request body: ").size());
    EXPECT_EQ(fake::calls().size(), 0U);
}

TEST_F(InProcess, RefusalsOnTheHeaderComeWithoutWaitingForTheBody) {
    // The client announces a body it never sends: an answer can only come from the header.
    HttpClient wrong_type{service_->port()};
    const HttpAnswer refused = must(wrong_type.exchange(
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
        "Content-Length: 100\r\n\r\n"));
    EXPECT_EQ(refused.status, 415U);
    // The announced 100 bytes were not read, so on a reused connection they could be mistaken for
    // the next request.
    EXPECT_EQ(refused.header("Connection"), "close");

    // The declared length is one over the limit, which is enough for a refusal before a byte of
    // the body arrives.
    HttpClient too_long{service_->port()};
    const HttpAnswer declared = must(too_long.exchange(
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 2097153\r\n\r\n"));
    EXPECT_EQ(declared.status, 413U);
    EXPECT_EQ(declared.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(InProcess, ABodyAfter100ContinueIsReadAndProgrammed) {
    HttpClient client{service_->port()};
    const std::string body = R"({"text":"hello"})";
    // Sends the header alone, so the first answer is the interim 100; the body follows on the same
    // connection, and the next answer read is the final one.
    const HttpAnswer interim = must(client.exchange(
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Expect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_EQ(interim.status, 100U);
    const HttpAnswer answer = must(client.exchange(body));
    EXPECT_EQ(answer.status, 200U);
    EXPECT_THAT(answer.body, HasSubstr(R"("record":{"kind":"Text","value":"hello"})"));
}

TEST_F(InProcess, ReadIgnoresTheBodyAndItsHeaders) {
    // The answer to a request without a body is the reference; the variants below have to match it
    // byte for byte.
    const HttpAnswer plain = send(request_bytes("POST", "/api/read"));
    ASSERT_EQ(plain.status, 200U);
    EXPECT_THAT(plain.body, StartsWith(R"({"uid":")" + TAG_UID + R"(","kind":"NFC Type 2)"));
    // Malformed JSON under a wrong type, a body of three times the program limit, and a chunked
    // body: each would matter to /api/program, and none may change a read.
    for (const std::string& bytes :
         {request_bytes("POST", "/api/read", {"Content-Type: text/plain"}, "{"),
          request_bytes("POST", "/api/read", {"Content-Type: application/json"},
                        std::string(3 * LIMIT, 'x')),
          std::string{"POST /api/read HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}}) {
        const HttpAnswer answer = send(bytes);
        EXPECT_EQ(answer.status, 200U);
        EXPECT_EQ(answer.body, plain.body);
    }
}

// HEAD has to do the same work as GET, because its Content-Length must be the length of the body
// that GET would send.
TEST_F(InProcess, HeadOnTheStatusRunsAFullStatusJob) {
    const HttpAnswer head = send(request_bytes("HEAD", "/api/status"), true);
    EXPECT_EQ(head.status, 200U);
    EXPECT_EQ(head.body, "");
    // Checked before the GET below, whose own connect would otherwise satisfy it.
    EXPECT_GT(fake::count(fake::Fn::connect), 0U);
    const HttpAnswer get = send(request_bytes("GET", "/api/status"));
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
}

// A request as a browser sends it, with Host 127.0.0.1 as ever.
struct BrowserRequest {
    std::string name;
    std::string method;
    std::string target;
    // Whole header lines, sent in this order; a case can repeat a name.
    std::vector<std::string> headers;
    // "" is sent as an empty body with its Content-Length, while no value means a request without
    // a body.
    std::optional<std::string> body;

    [[nodiscard]] std::string bytes() const { return request_bytes(method, target, headers, body); }
};

const std::string FOREIGN_ORIGIN =
    "Forbidden: this service only answers its own page, not pages of other origins";

// Refusals come first and served requests after them, since the call log runs on through the test
// and must still be empty at the last refusal.
TEST_F(InProcess, PagesOfOtherOriginsGetForbiddenBeforeAnyReaderWorkWhileTheOwnPageIsServed) {
    // The service listens on the port the system picked for it.
    const auto origin = [this](const std::string& host, int offset = 0) {
        // An offset of 1 names the same host on the next port, which is a different origin.
        return "Origin: http://" + host + ":" + std::to_string(service_->port() + offset);
    };
    const std::string program = R"({"text":"https://example.com"})";
    // Taken together, the cases show that Origin or Sec-Fetch-Site alone is enough to refuse, that
    // "null" counts as foreign, and that a second Origin line is not overlooked behind a matching
    // first one. The 403 also comes ahead of the content type check and of the check whether the
    // path serves the method.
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
         program},
        {"another port of this machine", "POST", "/api/read", {origin("127.0.0.1", 1)}, ""},
        {"the port that was asked for", "POST", "/api/read", {"Origin: http://127.0.0.1:0"}, ""},
        {"cross-site status", "GET", "/api/status", {"Sec-Fetch-Site: cross-site"}, {}},
        {"same-site status", "GET", "/api/status", {"Sec-Fetch-Site: same-site"}, {}},
        {"head", "HEAD", "/api/status", {"Origin: null"}, {}},
        {"own origin first, foreign second",
         "POST",
         "/api/program",
         {origin("127.0.0.1"), "Origin: http://evil.example", "Content-Type: application/json"},
         program},
        {"method the path does not serve", "GET", "/api/read", {"Origin: http://evil.example"}, {}},
    };
    for (const BrowserRequest& request : refused) {
        SCOPED_TRACE(request.name);
        const HttpAnswer answer = send(request.bytes(), request.method == "HEAD");
        EXPECT_EQ(answer.status, 403U);
        EXPECT_EQ(answer.reason, "Forbidden");
        EXPECT_EQ(answer.header("Content-Type"), PLAIN);
        EXPECT_EQ(answer.body, request.method == "HEAD" ? "" : FOREIGN_ORIGIN);
        EXPECT_THAT(fake::calls(), IsEmpty()) << "the reader is never touched";
    }
    EXPECT_FALSE(tag_holds("example.com"));

    // The service's own page under either name, and clients that are not browsers.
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
        const HttpAnswer answer = send(request.bytes());
        EXPECT_EQ(answer.status, 200U);
        // The UID can only come from the fake tag, so each served request did reach the reader.
        EXPECT_THAT(answer.body, HasSubstr(R"("uid":")" + TAG_UID + R"(")"));
    }
    const BrowserRequest own_program{"own page's program",
                                     "POST",
                                     "/api/program",
                                     {origin("localhost"), "Content-Type: application/json"},
                                     program};
    EXPECT_EQ(send(own_program.bytes()).status, 200U);
    EXPECT_TRUE(tag_holds("example.com"));
}

// Unlike the API paths, "/" does not turn a foreign Origin away; the answer itself carries the
// headers that forbid framing.
TEST_F(InProcess, PagesOfOtherOriginsOpenTheServicesPageButCannotFrameIt) {
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const BrowserRequest frame{
            "a frame on another site",
            method,
            "/",
            {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site", "Sec-Fetch-Dest: iframe"},
            {}};
        const HttpAnswer page = send(frame.bytes(), method == "HEAD");
        EXPECT_EQ(page.status, 200U);
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
        EXPECT_EQ(page.count("Content-Security-Policy"), 1U);
        EXPECT_THAT(page.header("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    }
    EXPECT_THAT(fake::calls(), IsEmpty());
}

// Two promises fix the order: the job reaches its first transmit, the client closes, and only then
// does the job go on to write.
TEST_F(InProcess, AProgramJobRunsToItsEndWhenItsClientHasGone) {
    std::promise<void> job_started;
    std::promise<void> client_gone;
    auto gone = client_gone.get_future().share();
    // The hook runs on the service's side and blocks the job there. It has to run once, because
    // setting a promise a second time throws.
    fake::before(fake::Fn::transmit, 1, [&, gone] {
        job_started.set_value();
        gone.wait();
    });
    {
        HttpClient client{service_->port()};
        must(client.send(program_request(R"({"text":"https://tapquill.example/left"})")));
        // Closing before this point could end the connection before the job has started, and the
        // test would prove nothing.
        job_started.get_future().wait();
        client.close();
    }
    // Lets the blocked job continue, now that its client has closed.
    client_gone.set_value();
    // The status job waits for the lock, so it answers only after the write has ended.
    const HttpAnswer status = send(request_bytes("GET", "/api/status"));
    EXPECT_THAT(status.body,
                HasSubstr(R"({"kind":"URL","value":"https://tapquill.example/left"})"));
    EXPECT_TRUE(tag_holds("tapquill.example/left"));
    EXPECT_EQ(fake::resource_faults(), "");
}

// Each client programs its own text, so an answer handed to the wrong connection shows up as a
// wrong number.
TEST_F(InProcess, SimultaneousProgramRequestsRunOneAfterTheOtherWithTheirOwnAnswers) {
    constexpr int CLIENTS = 4;
    std::vector<std::future<HttpAnswer>> answers;
    for (int i = 0; i < CLIENTS; ++i) {
        // Captures i by value, since the loop variable changes while the threads run.
        answers.push_back(std::async(std::launch::async, [this, i] {
            return send(program_request(R"({"text":"client )" + std::to_string(i) + R"("})"));
        }));
    }
    for (int i = 0; i < CLIENTS; ++i) {
        const HttpAnswer answer = answers[i].get();
        EXPECT_EQ(answer.status, 200U);
        EXPECT_THAT(answer.body, HasSubstr(R"("value":"client )" + std::to_string(i) + R"("})"));
    }
    // No library operation began before the previous one had released its context.
    int open = 0;
    // Walks the log with a count of open contexts. Establish, release, establish passes with 0
    // before both openings; establish, establish fails at the second, where the count is 1.
    for (const fake::CallRecord& call : fake::calls()) {
        if (call.fn == fake::Fn::establish_context) {
            EXPECT_EQ(open, 0) << "operations overlapped";
            ++open;
        } else if (call.fn == fake::Fn::release_context) {
            --open;
        }
    }
    EXPECT_EQ(fake::resource_faults(), "");
}

// Holds a program job inside its first transmit. The routes tried meanwhile do not need the lock;
// a status request here would wait for it, and the release comes only afterwards.
TEST_F(InProcess, TheServiceAnswersOtherRoutesWhileAJobHoldsTheLock) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> holding;
    fake::before(fake::Fn::transmit, 1, [&, released] {
        holding.set_value();
        released.wait();
    });
    // Runs on its own thread because send() blocks until the answer, which cannot come before the
    // release.
    auto program = std::async(std::launch::async,
                              [this] { return send(program_request(R"({"text":"held"})")); });
    holding.get_future().wait();
    EXPECT_EQ(send(request_bytes("GET", "/")).status, 200U);
    EXPECT_EQ(send(request_bytes("GET", "/nowhere")).status, 404U);
    EXPECT_EQ(send(program_request("{}", {})).status, 415U);
    // Has to come before program.get(), or the test and the job would wait for each other.
    release.set_value();
    EXPECT_EQ(program.get().status, 200U);
}

// The backlog and unread bytes are read from the kernel's socket tables (/proc).
#ifndef _WIN32
TEST_F(InProcess, AtTheConnectionCapTheNextConnectionWaitsInTheBacklogUntilOneCloses) {
    // Replaces the fixture's service with one that serves two connections at a time. The port is
    // read afterwards, as the new listener has its own.
    service_ = std::make_unique<InProcessService>(ServiceLimits{2});
    const std::uint16_t port = service_->port();
    // Held by pointer so that it can be closed alone while second stays open.
    auto first = std::make_unique<HttpClient>(port);
    HttpClient second{port};
    // A full exchange on both proves that they were accepted and occupy the two slots before the
    // third connects.
    EXPECT_EQ(must(first->exchange(request_bytes("GET", "/"))).status, 200U);
    EXPECT_EQ(must(second.exchange(request_bytes("GET", "/"))).status, 200U);

    // The kernel completes this connection without the service accepting it, so the request can
    // already be sent and waits unread.
    HttpClient third{port};
    must(third.send(request_bytes("GET", "/api/status")));
    ASSERT_TRUE(wait_until([&] { return accept_queue(port) == 1U; }));
    // The open connections go on being served meanwhile; the third stays in the backlog.
    EXPECT_EQ(must(second.exchange(request_bytes("GET", "/nowhere"))).status, 404U);
    EXPECT_EQ(accept_queue(port), 1U);

    // Frees a slot. The third connection is then accepted and its waiting request answered without
    // being sent again.
    first.reset();
    const HttpAnswer answer = must(third.receive());
    EXPECT_EQ(answer.status, 200U);
    EXPECT_THAT(answer.body, StartsWith(R"({"state":"card")"));
    EXPECT_EQ(accept_queue(port), 0U);
}

// The budget for bodies held at the same time is twice the limit, 4194304 bytes, while 64
// connections leave room for every client here.
TEST_F(InProcess, BodiesPastTheSharedBudgetGet503BeforeAnyReaderWork) {
    service_ = std::make_unique<InProcessService>(ServiceLimits{64, 2 * LIMIT});
    const std::uint16_t port = service_->port();
    // Two stalled bodies take the whole budget: one declared at the limit, one chunked.
    auto declared = std::make_unique<HttpClient>(port);
    // Sends one byte less than declared, so the body stays unfinished and keeps its share.
    must(
        declared->send("POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/json\r\nContent-Length: " +
                       std::to_string(LIMIT) + "\r\n\r\n" + std::string(LIMIT - 1, ' ')));
    // Hexadecimal 10 announces the 16 blanks. With no closing chunk and no declared length, this
    // body also ties up a full limit's worth of the budget.
    HttpClient chunked_body{port};
    must(
        chunked_body.send("POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/json\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" +
                          std::string(16, ' ') + "\r\n"));
    // Once the kernel holds no unread bytes, the service has taken in both stalled requests.
    // Without this wait the next request could arrive before the budget is used up.
    ASSERT_TRUE(wait_until([&] { return unread_by_service(port) == 0; }));

    // Just 15 bytes, yet nothing is left for them: 2097152 + 2097152 already make up the budget.
    const HttpAnswer refused = send(program_request(R"({"text":"late"})"));
    EXPECT_EQ(refused.status, 503U);
    EXPECT_EQ(refused.reason, "Service Unavailable");
    EXPECT_EQ(refused.header("Content-Type"), PLAIN);
    EXPECT_THAT(refused.body, StartsWith("Failed to buffer the request body: "));
    EXPECT_EQ(refused.header("Connection"), "close");
    // The checks on the header alone still come first.
    EXPECT_EQ(send(program_request("{}", {})).status, 415U);
    EXPECT_EQ(send("POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                   "application/json\r\nContent-Length: 2097153\r\n\r\n")
                  .status,
              413U);
    // Has to stand before the read below, which does use the reader.
    EXPECT_EQ(fake::calls().size(), 0U) << "a refused body never reaches the reader";
    // Routes that never keep a body are not held up.
    EXPECT_EQ(send(request_bytes("POST", "/api/read", {}, std::string(LIMIT, 'x'))).status, 200U);

    // A stalled body that goes gives its share back.
    declared.reset();
    HttpAnswer later;
    // The service notices the closed connection in its own time, so a 503 is retried. Any other
    // status ends the wait and is judged below, where a failure prints its body.
    ASSERT_TRUE(wait_until([&] {
        later = send(program_request(R"({"text":"after the stall"})"));
        return later.status != 503U;
    }));
    EXPECT_EQ(later.status, 200U) << later.body;
    EXPECT_TRUE(tag_holds("after the stall"));
}
#endif

}  // namespace
}  // namespace tapquill::web::testing
