/*
 * Answers questions about a service by reading Linux's /proc, so the service needs no hooks for
 * its tests. The socket questions parse /proc/net/tcp afresh on each call and pick rows by state
 * and port; finding a process's port also matches socket inodes against its descriptor links. Each
 * result is a snapshot that may be outdated at once, so wait_until() is there to poll for a state.
 * BareConnection supplies raw client connections and owns one descriptor each.
 */
#include "socket_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tapquill::test_support {
namespace {

// Compared as text with the state column, which the kernel prints as two hex digits.
constexpr std::string_view LISTEN_STATE = "0A";

// A loopback connection between test and service fills two rows, one for each end, with local and
// remote port swapped.
struct SocketLine {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    std::string state;
    std::size_t send_queue = 0;
    std::size_t receive_queue = 0;  // for a listener: its accept queue
    std::string inode;
};

// Takes the hex digits after the colon: "0100007F:1F90" gives 0x1F90, which is 8080.
std::uint16_t port_of(const std::string& address) {
    return static_cast<std::uint16_t>(
        std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

// The IPv4 TCP sockets of the test's network namespace.
std::vector<SocketLine> tcp_sockets() {
    std::vector<SocketLine> sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // The column reads "send:receive" in hex. A row too short to have it leaves `queues` empty
        // and is skipped before any number is parsed.
        const auto colon = queues.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        sockets.push_back({port_of(local), port_of(remote), state,
                           std::stoul(queues.substr(0, colon), nullptr, 16),
                           std::stoul(queues.substr(colon + 1), nullptr, 16), inode});
    }
    return sockets;
}

// The inodes of the sockets among the process's descriptors.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[")) {
            // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has
            // 14 characters, so 14 - 9 = 5 are kept, "12345".
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// The value of a "Name:   value" line of /proc/PID/status or /proc/PID/limits.
std::optional<std::string> proc_line(pid_t pid, const std::string& file, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(name)) {
            // The padding after the name stays in the result; the number parsing of the callers
            // skips it.
            return line.substr(name.size());
        }
    }
    return std::nullopt;
}

}  // namespace

// An empty queue gives 0, while nullopt means that nothing listens on the port.
std::optional<std::size_t> accept_queue(std::uint16_t port) {
    for (const SocketLine& socket : tcp_sockets()) {
        if (socket.state == LISTEN_STATE && socket.local_port == port) {
            return socket.receive_queue;
        }
    }
    return std::nullopt;
}

// The table names no process, so the inode links a row to a descriptor of `pid`. With several
// listeners the first row wins; a process that has ended has no inodes and gives nullopt.
std::optional<std::uint16_t> listening_port_of(pid_t pid) {
    const std::set<std::string> inodes = socket_inodes(pid);
    for (const SocketLine& socket : tcp_sockets()) {
        if (socket.state == LISTEN_STATE && inodes.contains(socket.inode)) {
            return socket.local_port;
        }
    }
    return std::nullopt;
}

// Adds up both ends of each connection: 300 bytes waiting at the service's end and 200 still
// queued at the client's give 500. Listeners are left out because their receive queue counts
// connections, not bytes.
std::size_t unread_by_service(std::uint16_t port) {
    std::size_t total = 0;
    for (const SocketLine& socket : tcp_sockets()) {
        if (socket.state == LISTEN_STATE) {
            continue;
        }
        if (socket.local_port == port) {
            total += socket.receive_queue;  // arrived, not read by the service yet
        } else if (socket.remote_port == port) {
            total += socket.send_queue;  // still on its way there
        }
    }
    return total;
}

// A directory that cannot be opened, as for a process that is gone, gives an empty iteration and
// so 0.
std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        (void)entry;
        ++count;
    }
    return count;
}

std::size_t resident_bytes(pid_t pid) {
    const auto value = proc_line(pid, "status", "VmRSS:");
    // stoul skips the spaces and stops at the unit, so the sample gives 1234 * 1024 = 1263616.
    // Without a VmRSS line the result is 0.
    return value ? std::stoul(*value) * 1024 : 0;  // "  1234 kB"
}

std::optional<std::uint64_t> soft_descriptor_limit(pid_t pid) {
    // "Max open files            1024                 4096                 files"
    const auto value = proc_line(pid, "limits", "Max open files");
    if (!value) {
        return std::nullopt;
    }
    // Parsing stops after the first number, which is the soft limit: 1024 in the sample line, not
    // the hard 4096.
    return std::stoull(*value);
}

// The condition is checked before the clock, so it runs at least once even with a zero deadline. A
// slow condition is not interrupted and can overrun the deadline.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

BareConnection::BareConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) {
        throw std::runtime_error(std::string{"socket: "} + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The reason is saved first because close() may change errno. The descriptor is closed by
        // hand since the destructor does not run for a constructor that throws.
        const std::string reason = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("connect: " + reason);
    }
}

BareConnection::~BareConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
BareConnection::BareConnection(BareConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

// The kernel may take part of the bytes: if it takes 4 of 10, the loop goes on with the other 6.
// MSG_NOSIGNAL turns a broken connection into a false result, where SIGPIPE would by default end
// the test program. After false, some of the bytes may already have been sent.
bool BareConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace tapquill::test_support
