// One client of the control socket as the server keeps it: request bytes not
// yet run, reply bytes not yet sent, and whether it waits for a card change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"

namespace tapquill::virtual_tag {

// The longest request the server holds while waiting for its end of line.
inline constexpr std::size_t CONTROL_LINE_LIMIT = 1 << 20;

struct ControlConnection {
    std::size_t id = 0;
    Fd fd;
    std::string in;
    std::string out;
    bool busy = false;  // waiting for an insert or remove to finish
    bool closing = false;

    // Bytes read from the client. A line past CONTROL_LINE_LIMIT gets an error
    // reply and ends the connection.
    void receive(std::string_view bytes);
    // The next whole request line, without its LF; nothing while the client
    // waits or is being closed.
    [[nodiscard]] std::optional<std::string> next_request();
    void send(const std::vector<std::string>& lines);
    // The client went away: nothing more goes to it.
    void lost();
};

}  // namespace tapquill::virtual_tag
