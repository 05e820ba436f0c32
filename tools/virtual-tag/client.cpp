/*
 * Drives a virtual tag from a test or tool by writing text commands to a Unix stream socket and
 * parsing the line replies. The typed helpers build the lines, and their requests all end up in
 * request_together. That method sends the whole batch with send_all, then calls read_reply once
 * per line, so replies are matched to requests by order alone. Bytes received beyond one reply
 * stay in buffer_ for the next, so requests on one object must not overlap.
 */
#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "hex.h"

namespace tapquill::virtual_tag {

namespace {

// Reads errno when called, so it must run right after the failing call, before close or anything
// else can overwrite errno.
std::string system_error(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Turns FFCA000000 into FF CA 00 00 00. Text that does not parse as hex comes back unchanged
// rather than being lost.
std::string spaced(std::string_view compact_hex) {
    const auto bytes = parse_hex(compact_hex);
    return bytes ? to_hex(*bytes, " ") : std::string(compact_hex);
}

// Cuts a line at its first two blanks: "apdu FFCA000000 -" gives kind apdu, command FF CA 00 00 00
// and response "-". For other kinds the whole rest is the command, blanks included.
LogEntry parse_log_line(std::string_view line) {
    LogEntry entry;
    const std::size_t first = line.find(' ');
    entry.kind = std::string(line.substr(0, first));
    if (first == std::string_view::npos) {
        return entry;
    }
    std::string_view rest = line.substr(first + 1);
    const std::size_t second = rest.find(' ');
    if (entry.kind != "apdu") {
        entry.command = std::string(rest);
        return entry;
    }
    entry.command = spaced(rest.substr(0, second));
    if (second != std::string_view::npos) {
        const std::string_view response = rest.substr(second + 1);
        entry.response = response == "-" ? std::string("-") : spaced(response);
    }
    return entry;
}

}  // namespace

std::expected<ControlClient, std::string> ControlClient::connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path: the zeroed address then supplies the closing NUL
    // that memcpy leaves out.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return std::unexpected("bad control socket path '" + path + "'");
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(system_error("socket"));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::string message = system_error("connecting to " + path);
        ::close(fd);
        return std::unexpected(std::move(message));
    }
    return ControlClient(fd);
}

std::expected<ControlClient, std::string> ControlClient::from_environment(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        return std::unexpected(std::string(variable) +
                               " is not set (run under scripts/virtual-reader)");
    }
    return connect(path);
}

// Leaves -1 in the source, so its destructor closes nothing and a later request on it answers "not
// connected".
ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::expected<ControlClient::Reply, std::string> ControlClient::request(std::string_view line,
                                                                        int timeout_ms) {
    const std::string_view lines[] = {line};
    auto replies = request_together(lines, timeout_ms);
    if (!replies) {
        return std::unexpected(std::move(replies.error()));
    }
    return std::move(replies->front());
}

std::expected<std::vector<ControlClient::Reply>, std::string> ControlClient::request_together(
    std::span<const std::string_view> lines, int timeout_ms) {
    if (fd_ < 0) {
        return std::unexpected("not connected");
    }
    std::string out;
    for (std::string_view line : lines) {
        // LF ends a request, so a line must not contain one: it would count as two requests and
        // shift the replies that follow.
        out.append(line).append("\n");
    }
    if (auto sent = send_all(out); !sent) {
        return std::unexpected(std::move(sent.error()));
    }
    // One deadline, counted from the end of sending, covers all the replies together; two lines do
    // not get twice the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<Reply> replies;
    std::optional<std::string> first_error;
    // Reading goes on after an error reply, so that the answers to the remaining lines are not
    // left in the buffer and taken for answers to a later request.
    for (std::string_view line : lines) {
        auto reply = read_reply(line, deadline);
        if (reply) {
            replies.push_back(std::move(*reply));
        } else if (!first_error) {
            first_error = std::move(reply.error());
        }
    }
    if (first_error) {
        return std::unexpected(std::move(*first_error));
    }
    return replies;
}

// send may take only part of the bytes, so the loop goes on from the count accepted so far.
// MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
std::expected<void, std::string> ControlClient::send_all(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(system_error("sending to the virtual tag"));
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

// Collects data lines until a closing "ok" or "error" line: "* a", "* b", "ok 12" gives the lines
// a and b and the value 12. The request line serves only the timeout message.
std::expected<ControlClient::Reply, std::string> ControlClient::read_reply(
    std::string_view line, std::chrono::steady_clock::time_point deadline) {
    Reply reply;
    while (true) {
        // Buffered text comes before the socket: one recv can bring several replies, and polling
        // first would wait for bytes already here.
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string reply_line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (reply_line.starts_with("* ")) {
                reply.lines.push_back(reply_line.substr(2));
            } else if (reply_line == "ok") {
                return reply;
            } else if (reply_line.starts_with("ok ")) {
                reply.value = reply_line.substr(3);
                return reply;
            } else if (reply_line.starts_with("error")) {
                // "error " is 6 characters: "error no tag" gives "no tag", while a bare "error" is
                // returned as it is.
                return std::unexpected(reply_line.size() > 6 ? reply_line.substr(6) : reply_line);
            } else {
                return std::unexpected("unexpected reply line '" + reply_line + "'");
            }
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as over. The test also keeps a negative
        // timeout from poll, which would wait without limit.
        if (left.count() <= 0) {
            return std::unexpected("no reply to '" + std::string(line) + "' in time");
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline test above ends the wait
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected("the virtual tag closed the control connection");
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::string> ControlClient::simple(std::string_view line) {
    auto reply = request(line);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return {};
}

std::expected<void, std::string> ControlClient::insert() {
    return simple("insert");
}
std::expected<void, std::string> ControlClient::remove() {
    return simple("remove");
}

std::expected<void, std::string> ControlClient::set_profile(std::string_view name) {
    return simple("profile " + std::string(name));
}

std::expected<void, std::string> ControlClient::set_uid(ByteView uid) {
    return simple("uid " + to_hex(uid));
}

std::expected<void, std::string> ControlClient::load(ByteView image) {
    return simple("load " + to_hex(image));
}

// Page 4 with bytes 01 02 03 04 becomes "poke 4 01020304"; the receiver splits at blanks, so the
// hex has none.
std::expected<void, std::string> ControlClient::poke(std::size_t first_page, ByteView bytes) {
    return simple("poke " + std::to_string(first_page) + " " + to_hex(bytes));
}

std::expected<Bytes, std::string> ControlClient::dump() {
    auto reply = request("dump");
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    auto bytes = parse_hex(reply->value);
    if (!bytes) {
        return std::unexpected("dump reply is not hex");
    }
    return std::move(*bytes);
}

// Sends the high byte first: 0x6A82 goes out as "6A82". nth counts from now, so 1 is the next
// command.
std::expected<void, std::string> ControlClient::fault_status_word(std::size_t nth,
                                                                  std::uint16_t status_word) {
    const std::uint8_t sw[2] = {static_cast<std::uint8_t>(status_word >> 8),
                                static_cast<std::uint8_t>(status_word & 0xFF)};
    return simple("fault sw " + std::to_string(nth) + " " + to_hex(sw));
}

// length counts all bytes of the answer, status word included, so 1 leaves a single byte.
std::expected<void, std::string> ControlClient::fault_short_answer(std::size_t nth,
                                                                   std::size_t length) {
    return simple("fault short " + std::to_string(nth) + " " + std::to_string(length));
}

// data_bytes counts the data alone; the 90 00 status is kept after it.
std::expected<void, std::string> ControlClient::fault_short_read(std::size_t nth,
                                                                 std::size_t data_bytes) {
    return simple("fault read " + std::to_string(nth) + " " + std::to_string(data_bytes));
}

std::expected<void, std::string> ControlClient::fault_remove(std::size_t nth) {
    return simple("fault remove " + std::to_string(nth));
}

std::expected<void, std::string> ControlClient::fault_remove_before_write(std::size_t page) {
    return simple("fault remove-write " + std::to_string(page));
}

std::expected<void, std::string> ControlClient::clear_faults() {
    return simple("fault clear");
}

std::expected<std::vector<LogEntry>, std::string> ControlClient::log() {
    auto reply = request("log");
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    std::vector<LogEntry> entries;
    entries.reserve(reply->lines.size());
    for (const std::string& line : reply->lines) {
        entries.push_back(parse_log_line(line));
    }
    return entries;
}

// Events are skipped; a command that got no response is still listed.
std::expected<std::vector<std::string>, std::string> ControlClient::commands() {
    auto entries = log();
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    std::vector<std::string> result;
    for (LogEntry& entry : *entries) {
        if (entry.kind == "apdu") {
            result.push_back(std::move(entry.command));
        }
    }
    return result;
}

std::expected<void, std::string> ControlClient::clear_log() {
    return simple("clear-log");
}

std::expected<std::vector<std::string>, std::string> ControlClient::take_log() {
    // The order matters: log must be read before clear-log empties it. The front reply below is
    // the log; the second is only checked for an error.
    constexpr std::string_view BOTH[] = {"log", "clear-log"};
    auto replies = request_together(BOTH);
    if (!replies) {
        return std::unexpected(std::move(replies.error()));
    }
    return std::move(replies->front().lines);
}

}  // namespace tapquill::virtual_tag
