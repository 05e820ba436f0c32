#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "hex.h"
#include "ndef/encode.h"
#include "ndef/parse.h"
#include "reader/scard_error.h"

extern char** environ;

namespace tapquill::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view GET_UID = "FFCA000000";
constexpr std::string_view FIRST_PAGE_BLANK = "FFD60004040300FE00";

std::string read_command(std::size_t page) {
    return "FFB000" + virtual_tag::to_hex(Bytes{static_cast<std::uint8_t>(page)}) + "10";
}

std::string update_prefix(std::size_t page) {
    return "FFD600" + virtual_tag::to_hex(Bytes{static_cast<std::uint8_t>(page)}) + "04";
}

bool is_scard_text(std::string_view text) {
    for (std::uint32_t code = 0x80100001; code <= 0x80100072; ++code) {
        if (reader::scard_error_text(code) == text) {
            return true;
        }
    }
    return false;
}

bool is_decimal(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_upper_hex(std::string_view text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

bool is_card_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> names = {
        "ISO 14443-4 card (e.g. DESFire, bank card or phone)", "MIFARE Classic 1K",
        "MIFARE Classic 4K", "MIFARE Mini"};
    for (std::string_view known : names) {
        if (name == known) {
            return true;
        }
    }
    constexpr std::string_view storage = "storage card type ";
    return name.starts_with(storage) && name.size() == storage.size() + 4 &&
           is_upper_hex(name.substr(storage.size()));
}

// "PREFIX middle SUFFIX" with a middle that `accept` takes.
template <class Accept>
bool framed(std::string_view message, std::string_view prefix, std::string_view suffix,
            Accept accept) {
    return message.size() >= prefix.size() + suffix.size() && message.starts_with(prefix) &&
           message.ends_with(suffix) &&
           accept(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
}

bool wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd item{fd, POLLIN, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

std::string lower_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return result;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::optional<std::uint32_t> hex4(std::string_view text) {
    std::uint32_t value = 0;
    if (text.size() < 4) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + 4, value, 16);
    if (error != std::errc{} || end != text.data() + 4) {
        return std::nullopt;
    }
    return value;
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace

ControlClient control() {
    auto client = ControlClient::from_environment();
    if (!client) {
        ADD_FAILURE() << "virtual tag control: " << client.error();
        std::abort();
    }
    return std::move(*client);
}

void control_ok(ControlClient& tag, std::string_view line) {
    const auto reply = tag.request(line);
    ASSERT_TRUE(reply) << line << ": " << reply.error();
}

Bytes data_area(const Bytes& memory) {
    if (memory.size() < 16) {
        return {};
    }
    const std::size_t capacity = std::size_t{memory[14]} * 8;
    const std::size_t end = std::min(memory.size(), 16 + capacity);
    return Bytes(memory.begin() + 16, memory.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes write_image(std::string_view text) {
    const ndef::Content content = ndef::classify_input(ndef::trim_white_space(text));
    Bytes image = ndef::wrap_tlv(ndef::encode_record(content));
    image.resize((image.size() + 3) / 4 * 4, 0);
    return image;
}

std::string text_filling(std::size_t image_length) {
    for (std::size_t n = 1; n < 4096; ++n) {
        std::string text(n, 'q');
        // Ends in a non-blank so that trimming keeps it; varied so a shifted copy shows.
        for (std::size_t i = 0; i < n; ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        const ndef::Content content = ndef::Text{text};
        if (ndef::wrap_tlv(ndef::encode_record(content)).size() == image_length) {
            return text;
        }
    }
    return {};
}

std::optional<std::vector<ndef::RecordView>> decoded_records(ByteView area) {
    const auto tlv = ndef::find_ndef_tlv(area);
    if (!tlv || !*tlv) {
        return std::nullopt;
    }
    auto records = ndef::parse_records((*tlv)->message);
    if (!records) {
        return std::nullopt;
    }
    return std::move(*records);
}

bool is_communication_failure(std::string_view message) {
    return framed(message, "Tag communication failed (", "). Keep the tag still on the reader.",
                  is_scard_text);
}

bool is_documented_message(std::string_view message) {
    static constexpr std::array<std::string_view, 16> fixed = {
        "Reader returned a short response.",
        "Could not read the capability container.",
        "Tag memory too large.",
        "Verification failed: the tag content does not match what was written.",
        "Tag is not NDEF formatted (no capability container).",
        "Tag is not NDEF formatted.",
        "Tag is locked (read-only).",
        "No tag on the reader. Place a tag on the reader and press Read again.",
        "No tag on the reader. Place a tag on the reader and press Program again.",
        "No NFC reader found. Is the reader plugged in?",
        "Enter a URL or some text first.",
        "Page number out of range.",
        "truncated TLV",
        "truncated TLV length",
        "NDEF TLV runs past end of tag",
        "NDEF record truncated",
    };
    for (std::string_view text : fixed) {
        if (message == text) {
            return true;
        }
    }
    if (is_communication_failure(message)) {
        return true;
    }
    if (framed(message, "Tag rejected the command (status ", ").",
               [](std::string_view sw) { return sw.size() == 4 && is_upper_hex(sw); })) {
        return true;
    }
    if (framed(message, "PC/SC: ", "", is_scard_text) ||
        framed(message, "Connecting to the tag failed: ", "", is_scard_text)) {
        return true;
    }
    if (framed(message, "", " is not supported. Use an NTAG21x / MIFARE Ultralight tag.",
               is_card_name)) {
        return true;
    }
    return framed(message, "Too long: needs ", ".", [](std::string_view middle) {
        constexpr std::string_view between = " bytes, this tag holds ";
        const std::size_t at = middle.find(between);
        return at != std::string_view::npos && is_decimal(middle.substr(0, at)) &&
               is_decimal(middle.substr(at + between.size()));
    });
}

std::vector<CardSession> card_sessions(const std::vector<std::string>& log_lines) {
    std::vector<CardSession> sessions;
    CardSession current;
    auto close_session = [&] {
        if (!current.commands.empty()) {
            sessions.push_back(std::move(current));
        }
        current = {};
    };
    for (const std::string& line : log_lines) {
        if (line.starts_with("apdu ")) {
            const std::size_t end = line.find(' ', 5);
            current.commands.push_back(line.substr(5, end - 5));
        } else if (line.starts_with("event ")) {
            close_session();
        }
    }
    close_session();
    return sessions;
}

SessionShape classify_session(const CardSession& session, std::size_t capacity) {
    using Kind = SessionShape::Kind;
    const auto& c = session.commands;
    auto invalid = [&](std::string why) {
        std::string all;
        for (const std::string& command : c) {
            all += " " + command;
        }
        return SessionShape{Kind::invalid, {}, why + ":" + all};
    };
    auto reads_from_4 = [&](std::size_t first, std::size_t bytes) {
        const std::size_t count = (bytes + 15) / 16;
        if (c.size() != first + count) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (c[first + i] != read_command(4 + 4 * i)) {
                return false;
            }
        }
        return true;
    };
    if (c.empty() || c[0] != GET_UID) {
        return invalid("does not start with GET UID");
    }
    if (c.size() == 1) {
        return {Kind::cached_poll, {}, {}};
    }
    if (c[1] == read_command(0)) {
        return reads_from_4(2, capacity) ? SessionShape{Kind::inspection, {}, {}}
                                         : invalid("not one whole inspection");
    }
    if (c[1] != read_command(3)) {
        return invalid("second command is neither a header nor a CC read");
    }
    if (c.size() == 2) {
        return {Kind::program_refused, {}, {}};
    }
    if (c[2] != FIRST_PAGE_BLANK) {
        return invalid("the first write is not 03 00 FE 00 to page 4");
    }
    Bytes image(4, 0);
    std::size_t i = 3;
    for (std::size_t page = 5; i < c.size() && c[i].starts_with(update_prefix(page)); ++page, ++i) {
        const auto data = virtual_tag::parse_hex(c[i].substr(10));
        if (!data || data->size() != 4) {
            return invalid("bad UPDATE BINARY");
        }
        image.insert(image.end(), data->begin(), data->end());
    }
    if (i >= c.size() || !c[i].starts_with(update_prefix(4)) || c[i].size() != 18) {
        return invalid("page 4 is not written last");
    }
    const auto first = virtual_tag::parse_hex(c[i].substr(10));
    std::copy(first->begin(), first->end(), image.begin());
    if (!reads_from_4(i + 1, image.size())) {
        return invalid("not one read-back of the image");
    }
    return {Kind::program_written, std::move(image), {}};
}

std::expected<std::vector<std::string>, std::string> take_log(const std::string& control_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control_path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return std::unexpected(std::string("connect: ") + std::strerror(errno));
    }
    constexpr std::string_view both = "log\nclear-log\n";
    if (::send(fd, both.data(), both.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(both.size())) {
        ::close(fd);
        return std::unexpected("short write to the control socket");
    }
    std::vector<std::string> lines;
    std::string pending;
    int replies = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::array<char, 65536> chunk{};
    while (replies < 2) {
        if (!wait_readable(fd, deadline)) {
            ::close(fd);
            return std::unexpected("no reply to log");
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            ::close(fd);
            return std::unexpected("control socket closed");
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string_view line(pending.data() + start, end - start);
            if (line.starts_with("* ")) {
                lines.emplace_back(line.substr(2));
            } else if (line.starts_with("error")) {
                ::close(fd);
                return std::unexpected(std::string(line));
            } else {
                ++replies;
            }
        }
        pending.erase(0, start);
    }
    ::close(fd);
    return lines;
}

HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : port_(other.port_), fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept {
    if (this != &other) {
        close();
        port_ = other.port_;
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

HttpConnection::~HttpConnection() {
    close();
}

std::expected<void, std::string> HttpConnection::open() {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const std::string why = std::strerror(errno);
        close();
        return std::unexpected("connect: " + why);
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return {};
}

void HttpConnection::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

std::expected<void, std::string> HttpConnection::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::unexpected(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<HttpResponse, std::string> HttpConnection::read_response(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::array<char, 16384> chunk{};
    auto fill = [&]() -> std::expected<void, std::string> {
        if (!wait_readable(fd_, deadline)) {
            return std::unexpected("timed out after " + std::to_string(timeout.count()) + " ms");
        }
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n == 0) {
            return std::unexpected("connection closed by the service");
        }
        if (n < 0) {
            return std::unexpected(std::string("recv: ") + std::strerror(errno));
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return {};
    };
    std::size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (auto filled = fill(); !filled) {
            return std::unexpected(filled.error());
        }
    }
    HttpResponse response;
    const std::string head = buffer_.substr(0, header_end);
    if (!head.starts_with("HTTP/1.") || head.size() < 12) {
        return std::unexpected("bad status line: " + head.substr(0, 40));
    }
    response.status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = lower_ascii(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "content-length") {
                length = std::strtoul(value.c_str(), nullptr, 10);
            } else if (name == "content-type") {
                response.content_type = value;
            } else if (name == "connection" && lower_ascii(value) == "close") {
                response.keep_alive = false;
            }
        }
        at = next;
    }
    buffer_.erase(0, header_end + 4);
    while (buffer_.size() < length) {
        if (auto filled = fill(); !filled) {
            return std::unexpected(filled.error());
        }
    }
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return response;
}

std::string http_request_text(std::string_view method, std::string_view target,
                              std::string_view body, std::string_view content_type) {
    std::string text;
    text.reserve(128 + body.size());
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    if (!content_type.empty()) {
        text.append("Content-Type: ").append(content_type).append("\r\n");
    }
    if (!body.empty() || method == "POST") {
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    text.append("\r\n").append(body);
    return text;
}

std::expected<HttpResponse, std::string> HttpConnection::request(std::string_view method,
                                                                 std::string_view target,
                                                                 std::string_view body,
                                                                 std::string_view content_type,
                                                                 milliseconds timeout) {
    if (!is_open()) {
        if (auto opened = open(); !opened) {
            return std::unexpected(opened.error());
        }
    }
    if (auto sent = send_all(http_request_text(method, target, body, content_type)); !sent) {
        close();
        return std::unexpected(sent.error());
    }
    auto response = read_response(timeout);
    if (!response || !response->keep_alive) {
        close();
    }
    return response;
}

std::optional<std::string> json_string_member(std::string_view json, std::string_view key) {
    const std::string opening = "\"" + std::string(key) + "\":\"";
    const std::size_t at = json.find(opening);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string value;
    for (std::size_t i = at + opening.size(); i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= json.size()) {
            return std::nullopt;
        }
        switch (json[i]) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'u': {
                auto code = hex4(json.substr(i + 1));
                if (!code) {
                    return std::nullopt;
                }
                i += 4;
                if (*code >= 0xD800 && *code < 0xDC00 && json.substr(i + 1, 2) == "\\u") {
                    if (auto low = hex4(json.substr(i + 3)); low && *low >= 0xDC00) {
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                        i += 6;
                    }
                }
                append_utf8(value, *code);
                break;
            }
            default:
                value += json[i];
                break;
        }
    }
    return std::nullopt;
}

std::string service_binary() {
    if (const char* path = std::getenv("TAPQUILL_WEB")) {
        return path;
    }
    return TAPQUILL_WEB_BINARY;
}

ServiceChild::ServiceChild() {
    const std::string binary = service_binary();
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const std::uint16_t port = free_port();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("NFC_PORT=")) {
                env_text.emplace_back(*entry);
            }
        }
        env_text.push_back("NFC_PORT=" + std::to_string(port));
        std::vector<char*> env_pointers;
        for (std::string& text : env_text) {
            env_pointers.push_back(text.data());
        }
        env_pointers.push_back(nullptr);
        std::string program = binary;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(spawned);
            return;
        }
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (line.find('\n') == std::string::npos && wait_readable(out[0], deadline)) {
            std::array<char, 256> chunk{};
            const ssize_t n = ::read(out[0], chunk.data(), chunk.size());
            if (n <= 0) {
                break;
            }
            line.append(chunk.data(), static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        if (line == "Tapquill running on http://127.0.0.1:" + std::to_string(port) + "\n") {
            pid_ = pid;
            port_ = port;
            break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (port_ == 0) {
        ADD_FAILURE() << "tapquill-web did not start";
    }
}

ServiceChild::~ServiceChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ServiceChild::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ADD_FAILURE() << "tapquill-web ended: "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(WEXITSTATUS(status)));
        pid_ = -1;
        return false;
    }
    return true;
}

std::size_t ServiceChild::resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::strtoul(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

std::size_t raise_open_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tapquill::reliability
