// 64 concurrent clients mixing status polls, reads and programming runs against the real
// tapquill-web and the virtual tag. The card's own log proves that no two library operations
// overlapped, and the tag ends with the last verified write.
// TAPQUILL_LOAD_SECONDS sets how long the clients run (default 12).
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ndef/encode.h"
#include "ndef/hex.h"

namespace tapquill::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t CLIENTS = 64;
// Both the expected "Too long" message and the number of reads in a whole inspection follow from
// this value, so it must match the data area of the virtual tag.
constexpr std::size_t CAPACITY = 144;  // NTAG213

// An unset, non-numeric, zero or negative value falls back to 12 seconds.
std::chrono::seconds load_duration() {
    const char* value = std::getenv("TAPQUILL_LOAD_SECONDS");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 12);
}

// Escapes only what JSON demands: quotes, backslashes and control characters. UTF-8 bytes from
// 0x80 up pass through unchanged, and the unsigned cast keeps them from looking like control
// characters where char is signed.
std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += ndef::LOWER_HEX_DIGITS[(c >> 4) & 0xF];
            out += ndef::LOWER_HEX_DIGITS[c & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A text unique to its client and turn: sometimes blank, sometimes a link, sometimes too long.
std::string random_text(std::mt19937& random, std::size_t client, std::size_t turn) {
    static const std::vector<std::string> PIECES = {"a",    "Z",    "7",  " ",  "-",  "é",  "ß",
                                                    "日本", "🙂", "\"", "\\", "\t", "ok", "tag"};
    // Shape 0 gives blank text, 1 to 3 a link, and 4 a target length of up to 199 bytes instead of
    // 89, which is how texts too long for the tag arise.
    const std::size_t shape = random() % 20;
    if (shape == 0) {
        return std::string(random() % 4, ' ') + (random() % 2 ? "\t" : "");
    }
    // Client 3 in turn 7 starts its text with "3-7 ". This prefix lets the multisets of the test
    // tell every write apart.
    std::string text = (shape < 4 ? "https://example.org/" : "") + std::to_string(client) + "-" +
                       std::to_string(turn) + " ";
    const std::size_t length = random() % (shape == 4 ? 200 : 90);
    // Lengths are in bytes and whole pieces are appended, so a text can pass its target by part of
    // a piece but never ends inside a UTF-8 character.
    while (text.size() < length) {
        text += PIECES[random() % PIECES.size()];
    }
    // The closing letter keeps trailing spaces and tabs inside the text, where trimming cannot
    // remove them.
    return text + "x";
}

// Shared by all client threads, which change it only under the mutex. The test reads it without
// the lock once the clients are joined.
struct Tally {
    std::mutex mutex;
    std::size_t status = 0;
    std::size_t reads = 0;
    std::size_t programs_on_card = 0;    // reached the card (text not blank)
    std::multiset<std::string> written;  // texts of 200 program answers, trimmed
    std::vector<std::string> failures;

    // Takes the mutex itself, so a caller must not already hold it: std::mutex is not recursive.
    // Messages after the first 50 are dropped to keep the output readable.
    void fail(std::string what) {
        std::lock_guard lock(mutex);
        if (failures.size() < 50) {
            failures.push_back(std::move(what));
        }
    }
};

// Predicts the answer with the same codec calls the test has at hand: blank text is refused
// without counting as a card operation, an oversized one is refused but counted, and the rest must
// succeed and are remembered as written.
void check_program(const std::string& text, const HttpAnswer& answer, Tally& tally) {
    const std::string trimmed(ndef::trim_white_space(text));
    const std::string where = " for " + json_quoted(text) + ": ";
    if (trimmed.empty()) {
        const auto message = json_string_member(answer.body, "error");
        if (answer.status != 422 || message != "Enter a URL or some text first.") {
            tally.fail("blank text" + where + std::to_string(answer.status) + " " + answer.body);
        }
        return;
    }
    {
        // The lock lives in its own block because the checks below may call fail(), which locks
        // the same mutex.
        std::lock_guard lock(tally.mutex);
        ++tally.programs_on_card;
    }
    const ndef::Content content = ndef::classify_input(trimmed);
    const std::size_t tlv = ndef::wrap_tlv(ndef::encode_record(content)).size();
    // A TLV of exactly 144 bytes still fits; 145 is the first size that must be refused.
    if (tlv > CAPACITY) {
        const std::string expected = "Too long: needs " + std::to_string(tlv) +
                                     " bytes, this tag holds " + std::to_string(CAPACITY) + ".";
        if (answer.status != 422 || json_string_member(answer.body, "error") != expected) {
            tally.fail("long text" + where + std::to_string(answer.status) + " " + answer.body);
        }
        return;
    }
    const ndef::RecordView record = ndef::record_summary(content);
    const std::string report_start = R"({"uid":"04:51:7A:2C:3B:4D:80","record":{"kind":")";
    if (answer.status != 200 || answer.header("Content-Type") != "application/json" ||
        !answer.body.starts_with(report_start + record.kind + "\"") ||
        json_string_member(answer.body, "value") != record.value) {
        tally.fail("program" + where + std::to_string(answer.status) + " " + answer.body);
        return;
    }
    // Reached only after a fully correct answer, so a wrong answer also shows up later as a
    // difference between this set and the card's log.
    std::lock_guard lock(tally.mutex);
    tally.written.insert(trimmed);
}

void run_client(std::uint16_t port, std::size_t index, Clock::time_point end, Tally& tally) {
    // A fixed seed per client makes its sequence of random draws the same in each run; timing
    // still decides how many turns fit and how the clients interleave.
    std::mt19937 random(static_cast<std::uint32_t>(1000 + index));
    HttpClient connection(port);
    // The deadline is checked only between turns, so a request already begun is still finished and
    // tallied before the thread ends.
    for (std::size_t turn = 0; Clock::now() < end; ++turn) {
        if (random() % 16 == 0) {
            connection.close();  // now and then a fresh connection
        }
        // Half of the turns poll the status, a fifth read, and the remaining three tenths program.
        const std::size_t pick = random() % 10;
        if (pick < 5) {
            const auto answer = connection.request(request_bytes("GET", "/api/status"));
            if (!answer) {
                tally.fail("status: " + answer.error());
                continue;
            }
            if (answer->status != 200 || json_string_member(answer->body, "state") != "card" ||
                answer->body.find(R"("read_failed":false)") == std::string::npos) {
                tally.fail("status answer: " + answer->body.substr(0, 200));
            }
            // Counted even if the content was wrong, since the totals are compared with sessions
            // on the card. Only a request without an answer is left out.
            std::lock_guard lock(tally.mutex);
            ++tally.status;
        } else if (pick < 7) {
            const auto answer = connection.request(request_bytes("POST", "/api/read", {}, ""));
            if (!answer) {
                tally.fail("read: " + answer.error());
                continue;
            }
            if (answer->status != 200 ||
                json_string_member(answer->body, "kind") != "NFC Type 2 (NTAG213)") {
                tally.fail("read answer: " + answer->body.substr(0, 200));
            }
            std::lock_guard lock(tally.mutex);
            ++tally.reads;
        } else {
            const std::string text = random_text(random, index, turn);
            const auto answer = connection.request(
                request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                              R"({"text":)" + json_quoted(text) + "}"));
            if (!answer) {
                tally.fail("program: " + answer.error());
                continue;
            }
            check_program(text, *answer, tally);
        }
    }
}

// The text of a written image, as the codec reads it back.
std::string image_text(const Bytes& image) {
    const auto records = decoded_records(image);
    return records && records->size() == 1 ? (*records)[0].value : std::string("<undecodable>");
}

TEST(Load, SixtyFourClientsNeverOverlapOnTheCard) {
    const RunningService web = start_service(in_harness());
    const auto resident_kib = [&web] {
        return test_support::resident_bytes(web.process->pid()) / 1024;
    };
    ControlClient log_tag = control_from_environment();
    ASSERT_TRUE(log_tag.take_log());  // start from an empty log

    std::vector<std::string> log;
    std::atomic<bool> running{true};
    std::string drain_error;
    std::size_t peak_kib = 0;
    // Empties the card's log regularly during the run and samples memory on the way. The log, the
    // error and the peak belong to this thread until it is joined, so they need no lock; gtest
    // assertions wait until then too.
    std::thread drain([&] {
        while (running) {
            std::this_thread::sleep_for(300ms);
            peak_kib = std::max(peak_kib, resident_kib());
            auto lines = log_tag.take_log();
            if (!lines) {
                drain_error = lines.error();
                return;
            }
            log.insert(log.end(), lines->begin(), lines->end());
        }
    });

    Tally tally;
    const auto end = Clock::now() + load_duration();
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] { run_client(web.port, i, end, tally); });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    // The clients are joined first, so no request is running any more when draining stops. One
    // last take below fetches the lines logged since the thread's final round.
    running = false;
    drain.join();
    ASSERT_TRUE(drain_error.empty()) << drain_error;
    auto rest = log_tag.take_log();
    ASSERT_TRUE(rest) << rest.error();
    // Appending keeps the lines in card order, and a session split between two takes becomes whole
    // again before the log is cut up.
    log.insert(log.end(), rest->begin(), rest->end());
    for (const std::string& failure : tally.failures) {
        ADD_FAILURE() << failure;
    }

    std::map<SessionShape::Kind, std::size_t> kinds;
    std::multiset<std::string> written_on_card;
    std::string last_text;
    Bytes last_image;
    std::size_t invalid_shown = 0;
    for (const CardSession& session : card_sessions(log)) {
        SessionShape shape = classify_session(session, CAPACITY);
        ++kinds[shape.kind];
        // Each invalid session is counted in kinds, but only the first five are printed.
        if (shape.kind == SessionShape::Kind::invalid && invalid_shown++ < 5) {
            ADD_FAILURE() << "an operation's commands are broken up: " << shape.reason;
        }
        if (shape.kind == SessionShape::Kind::program_written) {
            // The text must be decoded before the image is moved away below. After the loop both
            // variables describe the last write in log order.
            last_text = image_text(shape.image);
            written_on_card.insert(last_text);
            last_image = std::move(shape.image);
        }
    }
    using Kind = SessionShape::Kind;
    EXPECT_EQ(kinds[Kind::invalid], 0u);
    // A status request may show up as a lone GET UID or as a full inspection, so only the sum of
    // both kinds can be compared.
    EXPECT_EQ(kinds[Kind::cached_poll] + kinds[Kind::inspection], tally.status + tally.reads)
        << "every status and read request is one whole session on the card";
    EXPECT_EQ(kinds[Kind::program_refused] + kinds[Kind::program_written], tally.programs_on_card);
    EXPECT_EQ(written_on_card, tally.written) << "the card saw exactly the verified writes";
    // An empty image would make the comparison with the tag's memory below pass without checking a
    // byte.
    ASSERT_FALSE(last_image.empty()) << "no program request succeeded";

    auto memory = control_from_environment().dump();
    ASSERT_TRUE(memory) << memory.error();
    const Bytes area = data_area(*memory);
    // Only as many bytes as the image has are compared, because a program run does not write the
    // pages behind it.
    EXPECT_TRUE(std::equal(last_image.begin(), last_image.end(), area.begin()))
        << "the tag does not hold the last verified write";
    HttpClient check(web.port);
    const auto read = check.request(request_bytes("POST", "/api/read", {}, ""));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(json_string_member(read->body, "value"), last_text);
    EXPECT_TRUE(web.process->running()) << "tapquill-web ended: " << web.process->ending();

    std::printf(
        "requests: %zu status, %zu read, %zu program (%zu written); sessions: %zu cached "
        "polls, %zu inspections, %zu refused, %zu written; resident memory under load: peak %zu "
        "KiB, after %zu KiB\n",
        tally.status, tally.reads, tally.programs_on_card, tally.written.size(),
        kinds[Kind::cached_poll], kinds[Kind::inspection], kinds[Kind::program_refused],
        kinds[Kind::program_written], peak_kib, resident_kib());
}

}  // namespace
}  // namespace tapquill::reliability
