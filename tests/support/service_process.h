// The real tapquill-web binary as a child process of a test, with its standard output and
// error captured. By default it runs in a mount namespace with an empty /run/pcscd, so that
// it reaches no pcscd at all and the library reports no reader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tapquill::test_support {

struct ServiceLaunch {
    // NFC_PORT's value; nullopt leaves it unset.
    std::optional<std::string> port;
    // Runs the binary as the last argument of this command instead of in the empty namespace
    // (e.g. the virtual reader harness).
    std::vector<std::string> wrapper;
    std::map<std::string, std::string> environment;
    // "SOFT:HARD" limits on open files for the service, set through prlimit(1).
    std::optional<std::string> descriptor_limit;
};

// A launch with NFC_PORT set to this value and nothing else changed.
[[nodiscard]] inline ServiceLaunch with_port(std::string value) {
    ServiceLaunch launch;
    launch.port = std::move(value);
    return launch;
}

// A launch for a test already inside the virtual reader harness: the binary runs as it is and
// reaches the harness's pcscd.
[[nodiscard]] inline ServiceLaunch in_harness() {
    ServiceLaunch launch;
    launch.wrapper = {"env"};
    return launch;
}

class ServiceProcess {
  public:
    static constexpr auto DEADLINE = std::chrono::seconds(30);

    explicit ServiceProcess(const ServiceLaunch& launch);
    ~ServiceProcess();  // kills the child if it still runs
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The first line on standard output, without its line feed; nullopt when the output ends
    // (or the deadline passes) first.
    [[nodiscard]] std::optional<std::string> startup_line();
    // The exit status once the child has ended; nullopt when it was killed by a signal.
    [[nodiscard]] std::optional<int> wait_for_exit();
    [[nodiscard]] bool running();
    // How the child ended ("status 1", "signal 9"); "" while it runs.
    [[nodiscard]] std::string ending() const;
    // What the child wrote, read up to now (all of it once it has ended).
    [[nodiscard]] const std::string& standard_output();
    [[nodiscard]] const std::string& standard_error();
    // The TCP port the child listens on, found through /proc.
    [[nodiscard]] std::optional<std::uint16_t> listening_port();
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    void drain(bool until_end);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> exit_status_;
    int wait_status_ = 0;  // as waitpid gave it, once reaped
    bool reaped_ = false;
};

// A started service (with no reader reachable unless the launch says otherwise) on a port of
// its own, its start-up line printed. Retries when the chosen port was taken meanwhile.
struct RunningService {
    std::unique_ptr<ServiceProcess> process;
    std::uint16_t port = 0;
};
[[nodiscard]] RunningService start_service(ServiceLaunch launch = {});

// The built tapquill-web: TAPQUILL_WEB when set, else the one of this build.
[[nodiscard]] std::string service_binary();

// A port that was free a moment ago.
[[nodiscard]] std::uint16_t free_port();

}  // namespace tapquill::test_support
