#include "port.h"

#include <cstdlib>

namespace tapquill::web {

std::uint16_t parse_port(std::optional<std::string_view> value) {
    if (!value) {
        return DEFAULT_PORT;
    }
    std::string_view digits = *value;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return DEFAULT_PORT;
    }
    std::uint32_t port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return DEFAULT_PORT;
        }
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit so that long runs of leading zeros stay valid and nothing overflows.
        if (port > 65535) {
            return DEFAULT_PORT;
        }
    }
    return static_cast<std::uint16_t>(port);
}

std::uint16_t port_from_environment() {
    // A value that is not valid UTF-8 holds a non-ASCII byte, which the digit rule refuses.
    const char* value = std::getenv("NFC_PORT");
    if (value == nullptr) {
        return parse_port(std::nullopt);
    }
    return parse_port(std::string_view{value});
}

}  // namespace tapquill::web
