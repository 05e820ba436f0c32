// Shared pieces of the reliability tests: the virtual tag on reader 0, the library's documented
// messages, the APDU log cut into operations, and the JSON of the service's answers; the
// service itself and its HTTP client come from the test support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "http_client.h"
#include "ndef/bytes.h"
#include "ndef/content.h"
#include "service_process.h"
#include "socket_probe.h"
#include "virtual_tag_control.h"

namespace tapquill::reliability {

using test_support::control_from_environment;
using test_support::HttpAnswer;
using test_support::HttpClient;
using test_support::in_harness;
using test_support::request_bytes;
using test_support::RunningService;
using test_support::start_service;
using virtual_tag::ControlClient;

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

// The text of a top-level JSON string member ("state", "error", ...), escapes decoded.
[[nodiscard]] std::optional<std::string> json_string_member(std::string_view json,
                                                            std::string_view key);

// Raises the soft limit of open files to the hard limit; returns the soft limit afterwards.
std::size_t raise_open_file_limit();

}  // namespace tapquill::reliability
