/*
 * Starts the service binary through a wrapper command, with its standard output and error on two
 * non-blocking pipes, and collects what it writes in out_ and err_. Those buffers only grow: the
 * wait for the start-up line, drain() and the output accessors all add to them, so text read by
 * one call stays visible to the next. running() is where the child's status is collected and
 * stored, and the calls that wait for or describe its end rely on the reaped_ flag set there.
 * start_service() ties the pieces together and repeats the launch on another port when the first
 * one was taken.
 */
#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "socket_probe.h"

extern char** environ;

namespace tapquill::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Mounts an empty tmpfs on /run/pcscd in a private mount namespace, then becomes the binary.
const std::vector<std::string> NO_PCSCD_WRAPPER = {
    "unshare",
    "--mount",
    "--propagation",
    "private",
    "sh",
    "-c",
    "mkdir -p /run/pcscd && mount -t tmpfs tmpfs /run/pcscd && exec \"$0\""};

// Three layers, each overriding the one before: the test's own environment, launch.port as
// NFC_PORT, then launch.environment. An NFC_PORT in launch.environment therefore beats
// launch.port, and the map leaves one entry per name.
std::vector<std::string> child_environment(const ServiceLaunch& launch) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            values[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    // Without this, an NFC_PORT set for the test run would reach a child whose launch leaves it
    // unset.
    values.erase("NFC_PORT");
    if (launch.port) {
        values["NFC_PORT"] = *launch.port;
    }
    for (const auto& [name, value] : launch.environment) {
        values[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : values) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The result points into `texts`, so that vector must stay alive and unchanged until the spawn has
// returned. The closing null marks the end of argv and envp for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Appends what the descriptor has; false once it is at its end.
bool read_available(int fd, std::string& into) {
    // One call takes at most 4096 bytes; startup_line() and drain(true) come back for the rest.
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
        into.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }
    // A read of 0 bytes means that no write end is left open. EAGAIN and EINTR only mean nothing
    // came this time, so the stream still counts as open; other errors count as its end.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

std::string service_binary() {
    if (const char* path = std::getenv("TAPQUILL_WEB"); path != nullptr && *path != '\0') {
        return path;
    }
    return TAPQUILL_WEB_BINARY;
}

// Port 0 lets the kernel choose. The probe closes on return, so another process can take the port
// before the service binds it, which is why start_service() retries.
std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe{
        io, boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::loopback(), 0}};
    return probe.local_endpoint().port();
}

ServiceProcess::ServiceProcess(const ServiceLaunch& launch) {
    std::vector<std::string> arguments;
    // Each program runs the rest of the line: a limit of "64:256" gives prlimit --nofile=64:256
    // unshare ... sh -c SCRIPT BINARY. The binary has to come last, where sh -c hands it to the
    // script as $0.
    if (launch.descriptor_limit) {
        arguments = {"prlimit", "--nofile=" + *launch.descriptor_limit};
    }
    const auto& wrapper = launch.wrapper.empty() ? NO_PCSCD_WRAPPER : launch.wrapper;
    arguments.insert(arguments.end(), wrapper.begin(), wrapper.end());
    arguments.push_back(service_binary());
    std::vector<std::string> environment = child_environment(launch);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a
    // write end open and delay the end of the stream. The dup2 copies on 1 and 2 do not inherit
    // the flag and survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a wrapper and everything it starts end together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes its group id, so the destructor can signal -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    // posix_spawnp returns the error number itself, so `failed` and not errno goes to strerror.
    const int failed =
        ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (failed != 0) {
        throw std::runtime_error(std::string{"spawn failed: "} + std::strerror(failed));
    }
    ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

// A child already reaped gets no signal, because its pid may belong to another process by now.
// Otherwise the group gets SIGTERM, then SIGKILL if the child has not ended within five seconds,
// and the last waitpid blocks so that no zombie stays behind.
ServiceProcess::~ServiceProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        while (running() && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ::close(out_fd_);
    ::close(err_fd_);
}

// With false this is a single pass that never waits. With true it repeats until both streams have
// ended or DEADLINE has passed, since a descendant of the child may still hold a pipe open.
void ServiceProcess::drain(bool until_end) {
    bool out_open = out_fd_ >= 0;
    bool err_open = err_fd_ >= 0;
    const auto give_up = Clock::now() + DEADLINE;
    do {
        std::array<pollfd, 2> fds{pollfd{out_fd_, POLLIN, 0}, pollfd{err_fd_, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), until_end ? 100 : 0) <= 0 && !until_end) {
            return;
        }
        if (out_open && fds[0].revents != 0) {
            out_open = read_available(out_fd_, out_);
        }
        if (err_open && fds[1].revents != 0) {
            err_open = read_available(err_fd_, err_);
        }
    } while (until_end && (out_open || err_open) && Clock::now() < give_up);
}

// The buffer is searched before the pipe is read, so a line that has already arrived is returned
// again on later calls. Output that ends without a line feed gives nullopt.
std::optional<std::string> ServiceProcess::startup_line() {
    const auto give_up = Clock::now() + DEADLINE;
    while (Clock::now() < give_up) {
        const auto end = out_.find('\n');
        if (end != std::string::npos) {
            return out_.substr(0, end);
        }
        pollfd fd{out_fd_, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0 && !read_available(out_fd_, out_)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool ServiceProcess::running() {
    if (reaped_) {
        return false;
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs. A pid can be collected just once, so the status is
    // kept and reaped_ answers later calls.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        wait_status_ = status;
        if (WIFEXITED(status)) {
            exit_status_ = WEXITSTATUS(status);
        }
        return false;
    }
    return true;
}

// Reads just the stored status, so it stays "" until running() or wait_for_exit() has seen the
// child end.
std::string ServiceProcess::ending() const {
    if (!reaped_) {
        return "";
    }
    return WIFSIGNALED(wait_status_) ? "signal " + std::to_string(WTERMSIG(wait_status_))
                                     : "status " + std::to_string(WEXITSTATUS(wait_status_));
}

std::optional<int> ServiceProcess::wait_for_exit() {
    const auto give_up = Clock::now() + DEADLINE;
    while (running() && Clock::now() < give_up) {
        // A child blocked on a full pipe could never exit, so its output is read while waiting.
        drain(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped_) {
        return std::nullopt;
    }
    // The child can leave text in the pipes when it exits; this reads on to their end. After a
    // death by signal exit_status_ is still empty, so the result is nullopt.
    drain(true);
    return exit_status_;
}

const std::string& ServiceProcess::standard_output() {
    drain(false);
    return out_;
}

const std::string& ServiceProcess::standard_error() {
    drain(false);
    return err_;
}

// Looks at pid_ alone. That is the service itself as long as the wrapper replaces itself by exec,
// as the default one does.
std::optional<std::uint16_t> ServiceProcess::listening_port() {
    return listening_port_of(pid_);
}

RunningService start_service(ServiceLaunch launch) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = free_port();
        launch.port = std::to_string(port);
        auto process = std::make_unique<ServiceProcess>(launch);
        if (const auto line = process->startup_line()) {
            // The line must name the very port chosen here; any other first line ends the start
            // without a retry.
            if (*line != "Tapquill running on http://127.0.0.1:" + std::to_string(port)) {
                throw std::runtime_error("tapquill-web started with: " + *line);
            }
            return RunningService{std::move(process), port};
        }
        const auto status = process->wait_for_exit();
        // Only status 101 together with the address-in-use message leads to another attempt with a
        // new port. Any other ending, including a signal or a passed deadline (both nullopt),
        // throws with the child's error output.
        if (status != 101 ||
            process->standard_error().find("Address already in use") == std::string::npos) {
            throw std::runtime_error("tapquill-web did not start: " + process->standard_error());
        }
    }
    throw std::runtime_error("no free port for tapquill-web");
}

}  // namespace tapquill::test_support
