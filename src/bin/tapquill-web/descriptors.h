// The process's limit on open descriptors: raised to the hard limit at start-up, and the share
// of it that connections may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tapquill::web {

// Kept free for the card side: the PC/SC client's sockets to pcscd during a job.
inline constexpr std::size_t CARD_DESCRIPTORS = 32;

// Open connections where the system sets no descriptor limit of its own.
inline constexpr std::size_t UNLIMITED_CONNECTION_CAP = 4096;

// Raises the soft limit to the hard limit and returns the soft limit then in force; nullopt
// where the system has no such limit.
[[nodiscard]] std::optional<std::uint64_t> raise_descriptor_limit();

// The open connections the limit allows once the service's own descriptors (standard streams,
// listener, each I/O thread's reactor) and the card side's are set aside; at least one.
[[nodiscard]] std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit,
                                         std::size_t io_threads);

}  // namespace tapquill::web
