// The reader commands sent to a Type 2 tag (GET UID, READ BINARY, UPDATE BINARY) and the one
// exchange they all go through, with every failure worded for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "ndef/bytes.h"
#include "reader/connection.h"

namespace tapquill::reader {

inline constexpr std::size_t PAGE_SIZE = 4;
inline constexpr std::size_t DATA_AREA_PAGE = 4;

[[nodiscard]] Bytes get_uid_command();
[[nodiscard]] Bytes read_binary_command(std::uint8_t page);  // 16 bytes: pages page to page+3

// One exchange: the answer data without its status word 90 00, or a message.
[[nodiscard]] std::expected<Bytes, std::string> transmit(const CardHandle& card, ByteView command);

// data must be 4 bytes.
[[nodiscard]] std::expected<void, std::string> write_page(const CardHandle& card, std::size_t page,
                                                          ByteView data);

// Exactly n bytes from page 4 on.
[[nodiscard]] std::expected<Bytes, std::string> read_memory(const CardHandle& card, std::size_t n);

// "04:A2:3B": uppercase hexadecimal bytes joined by ":".
[[nodiscard]] std::string uid_text(ByteView uid);

// GET UID, as text.
[[nodiscard]] std::expected<std::string, std::string> read_uid(const CardHandle& card);

}  // namespace tapquill::reader
