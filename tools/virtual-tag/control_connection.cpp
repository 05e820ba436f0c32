/*
 * Keeps one client's byte buffers and cuts the incoming bytes into request lines, with busy and
 * closing holding requests back.
 */
#include "control_connection.h"

namespace tapquill::virtual_tag {

void ControlConnection::receive(std::string_view bytes) {
    in.append(bytes);
    if (in.size() > CONTROL_LINE_LIMIT && in.find('\n') == std::string::npos) {
        out += "error line too long\n";
        in.clear();
        closing = true;
    }
}

std::optional<std::string> ControlConnection::next_request() {
    if (busy || closing) {
        return std::nullopt;
    }
    const std::size_t end = in.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = in.substr(0, end);
    in.erase(0, end + 1);
    return line;
}

void ControlConnection::send(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
}

void ControlConnection::lost() {
    closing = true;
    // An empty out lets drop_finished remove the client; after a too long line out is kept, so the
    // error still gets sent.
    out.clear();
}

}  // namespace tapquill::virtual_tag
