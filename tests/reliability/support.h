// Shared pieces of the reliability tests: the virtual tag's control socket, the real
// tapquill-web as a child process, a blocking HTTP client, and the APDU log cut into operations.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "ndef/bytes.h"
#include "ndef/content.h"

namespace tapquill::reliability {

using virtual_tag::ControlClient;

// The emulator on reader 0; aborts the test program when it cannot be reached.
[[nodiscard]] ControlClient control();

// Sends one control line and fails the current test on an error reply.
void control_ok(ControlClient& tag, std::string_view line);

// The data area (from page 4, CC2 × 8 bytes) of a whole memory image.
[[nodiscard]] Bytes data_area(const Bytes& memory);

// The write image of a text: its TLV padded with zero bytes to whole pages.
[[nodiscard]] Bytes write_image(std::string_view text);

// A Text record's text whose write image is exactly `image_length` bytes long.
[[nodiscard]] std::string text_filling(std::size_t image_length);

// The records of the NDEF message in a data area; nothing when it holds none or fails to parse.
[[nodiscard]] std::optional<std::vector<ndef::RecordView>> decoded_records(ByteView area);

// A message the library may hand to a user: one of its fixed texts or templates.
[[nodiscard]] bool is_documented_message(std::string_view message);

// "Tag communication failed (<a PC/SC text>). Keep the tag still on the reader."
[[nodiscard]] bool is_communication_failure(std::string_view message);

// One library operation as the card saw it: the commands between two resets of the card.
struct CardSession {
    std::vector<std::string> commands;  // uppercase hex without blanks, e.g. "FFCA000000"
};

// Cuts log lines ("apdu CMD RSP" / "event NAME") into sessions; power-on, reset, power-off
// and the link's own events end a session.
[[nodiscard]] std::vector<CardSession> card_sessions(const std::vector<std::string>& log_lines);

// What a session did, checked against the command orders of the library's operations.
struct SessionShape {
    enum class Kind { cached_poll, inspection, program_refused, program_written, invalid };
    Kind kind = Kind::invalid;
    Bytes image;         // program_written: the bytes written from page 4, in page order
    std::string reason;  // invalid: why
};
[[nodiscard]] SessionShape classify_session(const CardSession& session, std::size_t capacity);

// The raw log lines, taken and cleared in one step (both requests in one write, which the
// emulator carries out back to back).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> take_log(
    const std::string& control_path);

struct HttpResponse {
    int status = 0;
    std::string content_type;
    std::string body;
    bool keep_alive = true;
};

// One HTTP/1.1 connection to 127.0.0.1; every wait is bounded by the deadline given.
class HttpConnection {
  public:
    HttpConnection() = default;
    explicit HttpConnection(std::uint16_t port) : port_(port) {}
    HttpConnection(HttpConnection&& other) noexcept;
    HttpConnection& operator=(HttpConnection&& other) noexcept;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection();

    [[nodiscard]] std::expected<void, std::string> open();
    void close();
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    // Sends raw bytes (all of them, or an error).
    [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
    // Reads one whole response (Content-Length framing).
    [[nodiscard]] std::expected<HttpResponse, std::string> read_response(
        std::chrono::milliseconds timeout);
    // Opens when needed, sends one request, reads its answer; closes when the server asked to.
    [[nodiscard]] std::expected<HttpResponse, std::string> request(
        std::string_view method, std::string_view target, std::string_view body = {},
        std::string_view content_type = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::string buffer_;
};

[[nodiscard]] std::string http_request_text(std::string_view method, std::string_view target,
                                            std::string_view body, std::string_view content_type);

// The text of a top-level JSON string member ("state", "error", ...), escapes decoded.
[[nodiscard]] std::optional<std::string> json_string_member(std::string_view json,
                                                            std::string_view key);

// tapquill-web started by the test on a free port of 127.0.0.1, killed by the destructor.
class ServiceChild {
  public:
    ServiceChild();
    ~ServiceChild();
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;

    [[nodiscard]] bool started() const { return port_ != 0; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] bool running();
    // Resident memory in KiB (VmRSS), 0 when unknown.
    [[nodiscard]] std::size_t resident_kib() const;

  private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// The built tapquill-web (TAPQUILL_WEB, else the path compiled in).
[[nodiscard]] std::string service_binary();

// Raises the soft limit of open files to the hard limit; returns the soft limit afterwards.
std::size_t raise_open_file_limit();

}  // namespace tapquill::reliability
