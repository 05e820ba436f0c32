// tapquill-web on the real stack while the stack or its clients misbehave: pcscd stopped and
// started under a polling client; slow, idle and vanishing clients beside a healthy one.
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tapquill::reliability {
namespace {

using test_support::wait_until;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view PCSCD_SOCKET = "/run/pcscd/pcscd.comm";

// How long a wait for a state of pcscd, the service or the tag may take before it counts as a
// hang. Only a last guard: every wait ends as soon as its state is there, however busy the
// machine.
constexpr auto GUARD = 60s;

// Any failure of stat(), not just a missing file, counts as absent.
bool path_exists(std::string_view path) {
    struct stat info {};
    return ::stat(std::string(path).c_str(), &info) == 0;
}

// True while the process exists and is no zombie.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    std::getline(stat, content);
    // The state letter follows the last ')'. The search runs from the end because the process name
    // in the parentheses may itself hold ')' or spaces. For "812 (pcscd) Z 1" the ')' is at 10 and
    // the state at 12. A process that is gone has no stat file, so content stays empty and the
    // answer is false.
    const std::size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

// What a polling client saw; every answer is checked as it comes.
class StatusWatcher {
  public:
    explicit StatusWatcher(std::uint16_t port) : port_(port) {
        // The thread starts in the body, after every member is built, since run() uses the mutex
        // and the vectors.
        thread_ = std::thread([this] { run(); });
    }
    ~StatusWatcher() { stop(); }

    // May be called more than once: the destructor calls it again after the test has. The join
    // waits for the request in flight, so once it returns nothing more is added to the failures or
    // messages.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Waits until a status answer with `state` arrives after this call.
    bool wait_for_state(std::string_view state, std::chrono::seconds limit) {
        // Only answers recorded past this index count, so a state seen before the call cannot
        // satisfy it. With 40 states recorded, the search starts at states_[40]. Entries are only
        // ever appended, so the index stays valid while the lock is released between scans.
        const std::size_t from = answers();
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = from; i < states_.size(); ++i) {
                    if (states_[i] == state) {
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::set<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::size_t answers() {
        std::lock_guard lock(mutex_);
        return states_.size();
    }

    // Takes the mutex itself, so it must not be called with the lock held: std::mutex is not
    // recursive. The check methods call it outside their own lock scopes.
    void fail(std::string what) {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(what));
    }

    void run() {
        HttpClient connection(port_);
        for (std::size_t turn = 0; !stop_; ++turn) {
            const bool read = turn % 5 == 4;
            auto answer =
                read ? connection.request(request_bytes("POST", "/api/read", {}, ""), GUARD)
                     : connection.request(request_bytes("GET", "/api/status"), GUARD);
            if (!answer) {
                fail(std::string(read ? "read" : "status") + ": " + answer.error());
                connection.close();
                continue;
            }
            if (read) {
                check_read(*answer);
            } else {
                check_status(*answer);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    void check_status(const HttpAnswer& answer) {
        const auto state = json_string_member(answer.body, "state");
        if (answer.status != 200 || answer.header("Content-Type") != "application/json" || !state) {
            fail("status answer " + std::to_string(answer.status) + " " + answer.body);
            return;
        }
        if (*state == "no_reader" || *state == "error") {
            const auto message = json_string_member(answer.body, "message");
            if (!message || !is_documented_message(*message)) {
                fail("status message: " + answer.body);
            } else {
                std::lock_guard lock(mutex_);
                messages_.insert(*state + ": " + *message);
            }
        } else if (*state != "card" && *state != "no_card") {
            fail("status state: " + answer.body);
        }
        std::lock_guard lock(mutex_);
        states_.push_back(*state);
    }

    void check_read(const HttpAnswer& answer) {
        if (answer.status == 200 && answer.header("Content-Type") == "application/json") {
            return;
        }
        const auto message = json_string_member(answer.body, "error");
        if (answer.status != 422 || !message || !is_documented_message(*message)) {
            fail("read answer " + std::to_string(answer.status) + " " + answer.body);
            return;
        }
        std::lock_guard lock(mutex_);
        messages_.insert("read: " + *message);
    }

    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> states_;
    std::vector<std::string> failures_;
    std::set<std::string> messages_;
    std::thread thread_;
};

// pcscd started by the test; stopped and reaped by its destructor.
class Pcscd {
  public:
    explicit Pcscd(const std::string& conf_dir) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string program = "pcscd", foreground = "--foreground", option = "-c", dir = conf_dir;
        char* argv[] = {program.data(), foreground.data(), option.data(), dir.data(), nullptr};
        if (::posix_spawnp(&pid_, "pcscd", &actions, nullptr, argv, environ) != 0) {
            // The call returns its error instead of setting errno and may leave pid_ unspecified
            // on failure; -1 keeps stop() from signalling an unrelated process.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Pcscd() { stop(); }
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    // Blocks until the child has ended, so the next step does not overlap with this daemon.
    // Clearing pid_ makes a second call, as from the destructor, do nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

// The emulator's status and the events at the end of its log, for a failure message.
std::string emulator_state() {
    ControlClient tag = control_from_environment();
    std::string text;
    if (auto status = tag.request("status")) {
        text = status->value;
    }
    if (auto log = tag.log()) {
        const std::size_t from = log->size() > 12 ? log->size() - 12 : 0;
        for (std::size_t i = from; i < log->size(); ++i) {
            text += " | " + (*log)[i].kind + " " + (*log)[i].command;
        }
    }
    return text;
}

TEST(ServiceFaults, PcscdStoppedAndStartedWhileAClientPolls) {
    const char* harness_pid = std::getenv("VIRTUAL_READER_PCSCD_PID");
    const char* conf_dir = std::getenv("VIRTUAL_READER_PCSCD_CONF");
    ASSERT_TRUE(harness_pid && *harness_pid && conf_dir) << "run under scripts/virtual-reader";
    const RunningService web = start_service(in_harness());
    StatusWatcher watcher(web.port);
    ASSERT_TRUE(watcher.wait_for_state("card", GUARD));

    // The harness's pcscd first, then twice one of our own.
    const pid_t first = static_cast<pid_t>(std::atoi(harness_pid));
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return !process_alive(first); }, GUARD));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(watcher.wait_for_state("no_reader", GUARD));
        ASSERT_TRUE(wait_until([] { return !path_exists(PCSCD_SOCKET); }, GUARD));
        Pcscd pcscd(conf_dir);
        ASSERT_TRUE(pcscd.started());
        EXPECT_TRUE(watcher.wait_for_state("card", GUARD))
            << "the tag never came back; the emulator: " << emulator_state();
        pcscd.stop();
    }
    EXPECT_TRUE(watcher.wait_for_state("no_reader", GUARD));
    Pcscd last(conf_dir);
    EXPECT_TRUE(watcher.wait_for_state("card", GUARD));
    watcher.stop();

    for (const std::string& failure : watcher.failures()) {
        ADD_FAILURE() << failure;
    }
    for (const std::string& message : watcher.messages()) {
        std::printf("seen: %s\n", message.c_str());
    }
    EXPECT_TRUE(web.process->running()) << "tapquill-web ended: " << web.process->ending();
}

// A request sent one byte at a time, then its answer.
std::string slow_request(std::uint16_t port, std::chrono::milliseconds gap) {
    HttpClient connection(port);
    for (const char c : request_bytes("GET", "/api/status")) {
        if (auto sent = connection.send(std::string_view(&c, 1)); !sent) {
            return sent.error();
        }
        std::this_thread::sleep_for(gap);
    }
    auto answer = connection.receive();
    if (!answer) {
        return answer.error();
    }
    return answer->status == 200 ? std::string("ok") : "status " + std::to_string(answer->status);
}

// Connects, sends part of a program request, and goes away.
void vanish_mid_request(std::uint16_t port, std::size_t kind) {
    HttpClient connection(port);
    std::string text = request_bytes("POST", "/api/program", {"Content-Type: application/json"},
                                     R"({"text":"vanishing client"})");
    if (kind == 0) {
        text.resize(text.size() / 3);  // inside the header
    } else if (kind == 1) {
        text =
            "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: 5000\r\n\r\n{\"text\":\"half";
    } else if (kind == 2) {
        text =
            "POST /api/program HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"te";
    }  // kind 3: the whole request, gone before the answer (its job still runs)
    (void)connection.send(text);
}

TEST(ServiceFaults, SlowIdleAndVanishingClientsDoNotStopTheService) {
    const std::size_t limit = raise_open_file_limit();
    constexpr std::size_t IDLE_COUNT = 1000;
    // Each client holds its socket and its I/O context's own three descriptors.
    ASSERT_GE(limit, 4 * (IDLE_COUNT + 100) + 400)
        << "open-file limit too low for the idle clients";
    const RunningService web = start_service(in_harness());

    // 1,000 keep-alive connections that each asked once and then stay silent, and a few that
    // never say anything at all.
    std::vector<HttpClient> idle;
    idle.reserve(IDLE_COUNT + 100);
    for (std::size_t i = 0; i < IDLE_COUNT; ++i) {
        HttpClient connection(web.port);
        const auto answer = connection.request(request_bytes("GET", i % 2 ? "/api/status" : "/"));
        ASSERT_TRUE(answer) << "idle client " << i << ": " << answer.error();
        ASSERT_EQ(answer->status, 200);
        idle.push_back(std::move(connection));
    }
    for (std::size_t i = 0; i < 100; ++i) {
        HttpClient silent(web.port);
        ASSERT_TRUE(silent.open());
        idle.push_back(std::move(silent));
    }

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> slow_results;
    std::vector<std::jthread> troublemakers;
    // Destroyed before the threads: a failed assertion below still lets them end and join.
    struct StopOnExit {
        std::atomic<bool>& flag;
        ~StopOnExit() { flag = true; }
    } stop_on_exit{stop};
    for (int i = 0; i < 8; ++i) {
        troublemakers.emplace_back([&, i] {
            const std::string result = slow_request(web.port, std::chrono::milliseconds(5 + i));
            std::lock_guard lock(mutex);
            slow_results.push_back(result);
        });
    }
    std::atomic<std::size_t> vanished{0};
    for (int i = 0; i < 8; ++i) {
        troublemakers.emplace_back([&, i] {
            for (std::size_t n = 0; !stop; ++n) {
                // Whole requests whose client is gone still run their job, and jobs queue
                // without bound: only a few of those, the rest broken off mid-request.
                const std::size_t kind = n < 3 ? 3 : (n + static_cast<std::size_t>(i)) % 3;
                vanish_mid_request(web.port, kind);
                ++vanished;
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // The healthy client: every route keeps answering on fresh connections meanwhile.
    const auto end = Clock::now() + 4s;
    std::size_t healthy = 0;
    while (Clock::now() < end) {
        HttpClient fresh(web.port);
        const auto status = fresh.request(request_bytes("GET", "/api/status"));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->status, 200);
        const auto page = fresh.request(request_bytes("GET", "/"));
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->status, 200);
        const auto read = fresh.request(request_bytes("POST", "/api/read", {}, ""));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->status, 200) << read->body;
        ++healthy;
    }
    stop = true;
    for (std::jthread& thread : troublemakers) {
        thread.join();
    }
    EXPECT_GT(healthy, 10u);
    EXPECT_GT(vanished.load(), 100u);
    for (const std::string& result : slow_results) {
        EXPECT_EQ(result, "ok") << "a client that sent its header byte by byte";
    }

    // The idle connections are still served.
    for (std::size_t i = 0; i < IDLE_COUNT; i += 50) {
        const auto answer = idle[i].request(request_bytes("GET", "/api/status"));
        ASSERT_TRUE(answer) << "idle client " << i << " after the storm: " << answer.error();
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_TRUE(web.process->running()) << "tapquill-web ended: " << web.process->ending();
    std::printf("healthy rounds: %zu, vanished clients: %zu, resident memory: %zu KiB\n", healthy,
                vanished.load(), test_support::resident_bytes(web.process->pid()) / 1024);
}

}  // namespace
}  // namespace tapquill::reliability
