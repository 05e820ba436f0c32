// The real binary against the real PC/SC stack: run inside scripts/virtual-reader, which
// provides pcscd, the vpcd reader "Virtual PCD 00 00" and the emulated tag behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "http_client.h"
#include "service_process.h"
#include "socket_probe.h"

namespace tapquill::web::testing {
namespace {

using namespace tapquill::test_support;

using tapquill::virtual_tag::ControlClient;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string READER = "Virtual PCD 00 00";

class VirtualReader : public ::testing::Test {
  protected:
    void SetUp() override {
        auto control = ControlClient::from_environment();
        ASSERT_TRUE(control) << control.error() << " (run through scripts/virtual-reader)";
        control_.emplace(std::move(*control));
        ASSERT_TRUE(control_->set_profile("ntag213"));
        ASSERT_TRUE(control_->insert());
        service_ = start_service(in_harness());
    }

    HttpAnswer send(std::string_view bytes) { return fetch(service_.port, bytes); }
    HttpAnswer status() { return send(request_bytes("GET", "/api/status")); }
    HttpAnswer program(std::string_view text) {
        return send(request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                                  R"({"text":")" + std::string{text} + R"("})"));
    }
    // The data area of the emulated tag, from page 4 on.
    Bytes data_area() {
        auto dump = control_->dump();
        EXPECT_TRUE(dump) << dump.error();
        return dump ? Bytes(dump->begin() + 16, dump->end()) : Bytes{};
    }

    // True once the emulator has seen an UPDATE BINARY since its log was cleared: a program
    // job is then under way and holds the reader lock.
    bool wait_for_first_write() {
        for (int i = 0; i < 10000; ++i) {
            auto commands = control_->commands();
            if (!commands) {
                return false;
            }
            if (std::any_of(commands->begin(), commands->end(),
                            [](const std::string& c) { return c.starts_with("FF D6"); })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Programs `text` on a large tag, so that the job holds the reader lock for many
    // exchanges, and returns once it is writing.
    void start_long_program(const std::string& text, std::future<HttpAnswer>& writing) {
        ASSERT_TRUE(control_->set_profile("ntag216"));
        ASSERT_TRUE(control_->insert());
        ASSERT_TRUE(control_->clear_log());
        writing = std::async(std::launch::async, [this, &text] { return program(text); });
        ASSERT_TRUE(wait_for_first_write());
    }

    std::optional<ControlClient> control_;
    RunningService service_;
};

// The NDEF TLV of one URI record with prefix code 04 ("https://").
Bytes https_tlv(std::string_view rest) {
    const auto payload = static_cast<std::uint8_t>(rest.size() + 1);
    Bytes tlv{0x03, static_cast<std::uint8_t>(payload + 4), 0xD1, 0x01, payload, 0x55, 0x04};
    tlv.insert(tlv.end(), rest.begin(), rest.end());
    tlv.push_back(0xFE);
    return tlv;
}

TEST_F(VirtualReader, StatusShowsNoCardThenTheCardWithItsNestedTag) {
    ASSERT_TRUE(control_->remove());
    EXPECT_EQ(status().body, R"({"state":"no_card","reader":")" + READER + R"("})");

    ASSERT_TRUE(control_->insert());
    const HttpAnswer card = status();
    EXPECT_EQ(card.status, 200U);
    EXPECT_EQ(card.header("Content-Type"), "application/json");
    EXPECT_THAT(
        card.body,
        MatchesRegex(R"(\{"state":"card","reader":"Virtual PCD 00 00","tag":\{)"
                     R"re("uid":"([0-9A-F]{2}:){6}[0-9A-F]{2}","kind":"NFC Type 2 \(NTAG213\)",)re"
                     R"("formatted":true,"capacity":144,"used":[0-9]+,"writable":true,)"
                     R"("records":\[.*\],"note":(null|".*"),"raw":\[[0-9,]+\],)"
                     R"("read_failed":false\}\})"));
}

TEST_F(VirtualReader, ProgramWritesTheRecordAndReadGivesItBack) {
    const HttpAnswer written = program("https://tapquill.example/e2e");
    ASSERT_EQ(written.status, 200U) << written.body;
    EXPECT_THAT(written.body, MatchesRegex(R"(\{"uid":"[0-9A-F:]+","record":\{"kind":"URL",)"
                                           R"("value":"https://tapquill.example/e2e"\},"bytes":28,)"
                                           R"("capacity":144\})"));
    const Bytes expected = https_tlv("tapquill.example/e2e");
    const Bytes area = data_area();
    ASSERT_GE(area.size(), expected.size());
    EXPECT_EQ(Bytes(area.begin(), area.begin() + expected.size()), expected);

    const HttpAnswer read = send(request_bytes("POST", "/api/read"));
    ASSERT_EQ(read.status, 200U) << read.body;
    EXPECT_THAT(read.body, HasSubstr(R"("records":[{"kind":"URL",)"
                                     R"("value":"https://tapquill.example/e2e"}])"));
    // raw holds the header pages and the 144-byte data area as the tag has them, as numbers.
    auto dump = control_->dump();
    ASSERT_TRUE(dump);
    std::string raw = R"("raw":[)";
    ASSERT_GE(dump->size(), 16U + 144U);
    for (std::size_t i = 0; i < 16 + 144; ++i) {
        raw += (i ? "," : "") + std::to_string((*dump)[i]);
    }
    EXPECT_THAT(read.body, HasSubstr(raw + "]"));
}

TEST_F(VirtualReader, ReadAndProgramWithoutACardGetTheLibrarysMessage) {
    ASSERT_TRUE(control_->remove());
    const HttpAnswer read = send(request_bytes("POST", "/api/read"));
    EXPECT_EQ(read.status, 422U);
    EXPECT_EQ(
        read.body,
        R"({"error":"No tag on the reader. Place a tag on the reader and press Read again."})");
    EXPECT_EQ(program("hello").status, 422U);
}

TEST_F(VirtualReader, SimultaneousProgramRequestsEachGetTheirOwnAnswer) {
    auto first = std::async(std::launch::async, [this] { return program("first client"); });
    auto second = std::async(std::launch::async, [this] { return program("second client"); });
    const HttpAnswer a = first.get();
    const HttpAnswer b = second.get();
    EXPECT_EQ(a.status, 200U) << a.body;
    EXPECT_EQ(b.status, 200U) << b.body;
    EXPECT_THAT(a.body, HasSubstr(R"("record":{"kind":"Text","value":"first client"})"));
    EXPECT_THAT(b.body, HasSubstr(R"("record":{"kind":"Text","value":"second client"})"));
    // Both were verified by reading back: one after the other, never interleaved.
    const HttpAnswer read = send(request_bytes("POST", "/api/read"));
    EXPECT_THAT(read.body, MatchesRegex(R"(.*"value":"(first|second) client".*)"));
}

TEST_F(VirtualReader, AProgramRequestWhoseClientLeftStillProgramsAndVerifies) {
    ASSERT_TRUE(control_->clear_log());
    {
        HttpClient client{service_.port};
        must(client.send(request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                                       R"({"text":"https://tapquill.example/gone"})")));
        // Leave while the job is writing.
        ASSERT_TRUE(wait_for_first_write());
        client.close();
    }
    // The status job waits for the program job's lock, then reads the new content.
    const HttpAnswer after = status();
    EXPECT_THAT(after.body, HasSubstr(R"({"kind":"URL","value":"https://tapquill.example/gone"})"));
    const Bytes expected = https_tlv("tapquill.example/gone");
    const Bytes area = data_area();
    ASSERT_GE(area.size(), expected.size());
    EXPECT_EQ(Bytes(area.begin(), area.begin() + expected.size()), expected);
}

TEST_F(VirtualReader, StatusRequestsDuringAProgramJobWaitAndSeeTheWrite) {
    const std::string text(800, 'q');
    std::future<HttpAnswer> writing;
    ASSERT_NO_FATAL_FAILURE(start_long_program(text, writing));
    auto one = std::async(std::launch::async, [this] { return status(); });
    auto two = std::async(std::launch::async, [this] { return status(); });
    const HttpAnswer written = writing.get();
    ASSERT_EQ(written.status, 200U) << written.body;
    for (auto* pending : {&one, &two}) {
        const HttpAnswer answer = pending->get();
        EXPECT_EQ(answer.status, 200U);
        EXPECT_THAT(answer.body, HasSubstr(R"({"kind":"Text","value":")" + text + R"("})"));
    }
}

TEST_F(VirtualReader, TransferCodingsNotEndingInChunkedGet400BeforeAnyJob) {
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::vector<std::string> codings = {"identity", "gzip", "chunked, identity",
                                              "chunked, gzip", "xchunked"};
    const std::vector<std::string> requests = {
        "POST /api/read HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n",
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "POST /api/read HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 46\r\n"};
    ASSERT_TRUE(control_->clear_log());
    for (const std::string& start : requests) {
        for (const std::string& coding : codings) {
            SCOPED_TRACE(start.substr(0, start.find('\r')) + ", Transfer-Encoding: " + coding);
            HttpClient client{service_.port};
            const HttpAnswer answer = must(
                client.exchange(start + "Transfer-Encoding: " + coding + "\r\n\r\n" + smuggled));
            EXPECT_EQ(answer.status, 400U);
            EXPECT_EQ(answer.header("Connection"), "close");
            // No answer to the body taken as a request: the connection just ends.
            EXPECT_TRUE(client.closed_by_service());
        }
    }
    auto commands = control_->commands();
    ASSERT_TRUE(commands) << commands.error();
    EXPECT_THAT(*commands, ::testing::IsEmpty()) << "a job reached the card";
}

TEST_F(VirtualReader, ATrailerPastTheHeaderLimitLeavesARunningProgramToFinish) {
    const std::string text(800, 'w');
    std::future<HttpAnswer> writing;
    ASSERT_NO_FATAL_FAILURE(start_long_program(text, writing));

    HttpClient attacker{service_.port};
    const HttpAnswer refused = must(attacker.exchange(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
        std::string(65534, 'a') + "\r\n\r\n"));
    EXPECT_EQ(refused.status, 431U);
    EXPECT_EQ(refused.header("Connection"), "close");

    const HttpAnswer written = writing.get();
    ASSERT_EQ(written.status, 200U) << written.body;
    EXPECT_THAT(written.body, HasSubstr(R"("record":{"kind":"Text","value":")" + text + R"("})"));
    EXPECT_THAT(status().body, HasSubstr(R"({"kind":"Text","value":")" + text + R"("})"));
}

TEST_F(VirtualReader, IdleConnectionsAtTheDescriptorLimitLeaveDescriptorsForTheCard) {
    constexpr std::size_t LIMIT = 256;
    ServiceLaunch launch = in_harness();
    launch.descriptor_limit = std::to_string(LIMIT) + ":" + std::to_string(LIMIT);
    service_ = start_service(launch);
    const pid_t pid = service_.process->pid();
    // Every I/O thread serves one of these, so its own descriptors are open before counting;
    // they stay open, so that nothing closes while the flood is counted.
    std::vector<std::unique_ptr<HttpClient>> warm;
    for (unsigned i = 0; i < 2 * std::max(1U, std::thread::hardware_concurrency()); ++i) {
        warm.push_back(std::make_unique<HttpClient>(service_.port));
        ASSERT_EQ(must(warm.back()->exchange(request_bytes("GET", "/"))).status, 200U);
    }
    HttpClient client{service_.port};
    ASSERT_EQ(must(client.exchange(request_bytes("GET", "/"))).status, 200U);
    const auto before = static_cast<long>(open_descriptors(pid));
    ASSERT_LT(before, static_cast<long>(LIMIT));

    // More idle connections than the limit leaves room for: each one is taken or waits.
    const auto flood = static_cast<long>(LIMIT) - before + 8;
    std::vector<BareConnection> idle;
    for (long i = 0; i < flood; ++i) {
        idle.emplace_back(service_.port);
    }
    ASSERT_TRUE(wait_until([&] {
        const auto taken = static_cast<long>(open_descriptors(pid)) - before;
        return taken + static_cast<long>(accept_queue(service_.port).value_or(0)) >= flood;
    }));
    EXPECT_GT(accept_queue(service_.port).value_or(0), 0U);
    EXPECT_LT(open_descriptors(pid), LIMIT);

    // The card side still gets its descriptors: a full status job on a connection already open.
    ASSERT_TRUE(control_->clear_log());
    const HttpAnswer polled = must(client.exchange(request_bytes("GET", "/api/status")));
    EXPECT_EQ(polled.status, 200U);
    EXPECT_THAT(polled.body, HasSubstr(R"({"state":"card","reader":"Virtual PCD 00 00")"));

    // A new client waits in the backlog and is served once the idle ones are gone.
    HttpClient late{service_.port};
    must(late.send(request_bytes("GET", "/api/status")));
    idle.clear();
    const HttpAnswer answer = must(late.receive());
    EXPECT_EQ(answer.status, 200U);
    EXPECT_THAT(answer.body, HasSubstr(R"({"state":"card")"));
}

}  // namespace
}  // namespace tapquill::web::testing
