// The listening port of the service, taken from NFC_PORT.
// Pure parsing is separate from the environment lookup so the rule can be table-tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tapquill::web {

inline constexpr std::uint16_t DEFAULT_PORT = 7252;

// The port for a value of NFC_PORT (nullopt: unset). An optional "+", then one or more ASCII
// digits up to 65535, nothing else; anything invalid gives DEFAULT_PORT without a word.
[[nodiscard]] std::uint16_t parse_port(std::optional<std::string_view> value);

// parse_port applied to the process environment.
[[nodiscard]] std::uint16_t port_from_environment();

}  // namespace tapquill::web
