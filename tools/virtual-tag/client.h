// Client side of the virtual tag's control socket, for tests and tools.
// One request line out, the reply lines back; typed helpers for each command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ndef/bytes.h"

namespace tapquill::virtual_tag {

// One line of the emulator's log.
struct LogEntry {
    std::string kind;  // "apdu" or "event"
    std::string
        command;  // apdu: the command, uppercase hex bytes joined by blanks; event: its name
    std::string response;  // apdu: the answer in the same form, "-" when none was sent
};

class ControlClient {
  public:
    // The reply to one request: the text after "ok" and the data lines without "* ".
    struct Reply {
        std::string value;
        std::vector<std::string> lines;
    };

    // Connects to the control socket at `path` (a Unix socket).
    [[nodiscard]] static std::expected<ControlClient, std::string> connect(const std::string& path);
    // Connects to the address in `variable` (VIRTUAL_TAG_CONTROL by default).
    [[nodiscard]] static std::expected<ControlClient, std::string> from_environment(
        const char* variable = "VIRTUAL_TAG_CONTROL");

    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&& other) noexcept;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    ~ControlClient();

    // Sends one command line and waits up to `timeout_ms` for its whole reply.
    // An "error ..." reply comes back as its message.
    [[nodiscard]] std::expected<Reply, std::string> request(std::string_view line,
                                                            int timeout_ms = 30000);
    // Sends the lines in one write, so that the emulator carries them out back to back, and
    // waits for every reply; the first "error ..." reply comes back as its message.
    [[nodiscard]] std::expected<std::vector<Reply>, std::string> request_together(
        std::span<const std::string_view> lines, int timeout_ms = 30000);

    [[nodiscard]] std::expected<void, std::string> insert();
    [[nodiscard]] std::expected<void, std::string> remove();
    [[nodiscard]] std::expected<void, std::string> set_profile(std::string_view name);
    [[nodiscard]] std::expected<void, std::string> set_uid(ByteView uid);
    [[nodiscard]] std::expected<void, std::string> load(ByteView image);
    [[nodiscard]] std::expected<void, std::string> poke(std::size_t first_page, ByteView bytes);
    [[nodiscard]] std::expected<Bytes, std::string> dump();

    [[nodiscard]] std::expected<void, std::string> fault_status_word(std::size_t nth,
                                                                     std::uint16_t status_word);
    [[nodiscard]] std::expected<void, std::string> fault_short_answer(std::size_t nth,
                                                                      std::size_t length);
    [[nodiscard]] std::expected<void, std::string> fault_short_read(std::size_t nth,
                                                                    std::size_t data_bytes);
    [[nodiscard]] std::expected<void, std::string> fault_remove(std::size_t nth);
    [[nodiscard]] std::expected<void, std::string> fault_remove_before_write(std::size_t page);
    [[nodiscard]] std::expected<void, std::string> clear_faults();

    [[nodiscard]] std::expected<std::vector<LogEntry>, std::string> log();
    // The commands of the APDU log, in order, e.g. "FF CA 00 00 00".
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> commands();
    [[nodiscard]] std::expected<void, std::string> clear_log();
    // The log's raw lines ("apdu CMD RSP", "event NAME"), taken and cleared in one step: no
    // command can come between the two.
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> take_log();

  private:
    explicit ControlClient(int fd) : fd_(fd) {}
    [[nodiscard]] std::expected<void, std::string> simple(std::string_view line);
    [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
    // The next whole reply; an "error ..." reply is its message.
    [[nodiscard]] std::expected<Reply, std::string> read_reply(
        std::string_view line, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;  // bytes read past the end of the last reply
};

}  // namespace tapquill::virtual_tag
