/*
 * Connects while the socket still blocks, then makes it non-blocking for receive() and send().
 * Both need an open link and only report how it went: after a closed or stalled outcome the
 * descriptor stays open until close() is called.
 */
#include "vpcd_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace tapquill::virtual_tag {

namespace {

constexpr int SEND_STALL_LIMIT_MS = 1000;
constexpr std::size_t READ_CHUNK_SIZE = 4096;

void set_option(int fd, int option) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, option, &on, sizeof(on));
}

}  // namespace

bool VpcdLink::connect(const std::string& host, std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    // vpcd writes a frame's length and payload separately: without these every
    // exchange waits for a delayed ACK.
    set_option(fd.get(), TCP_NODELAY);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Takes a numeric IPv4 address only; a name such as localhost fails like a refused connection.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return false;
    }
    // Set only now, since a non-blocking connect could return before the connection stands.
    set_nonblocking(fd.get());
    fd_ = std::move(fd);
    // Half a frame left from an earlier connection would shift every header after it.
    in_.clear();
    return true;
}

void VpcdLink::close() {
    fd_.reset();
    in_.clear();
}

VpcdLink::Received VpcdLink::receive() {
    std::uint8_t chunk[READ_CHUNK_SIZE];
    while (true) {
        // Linux does not keep this option set, so it is renewed before each read.
        set_option(fd_.get(), TCP_QUICKACK);
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return {Received::Status::drained, {}};
        }
        if (n <= 0) {
            return {Received::Status::closed, {}};
        }
        in_.append(ByteView(chunk, static_cast<std::size_t>(n)));
        // The list is empty when the bytes complete no frame, which does not mean drained.
        return {Received::Status::frames, in_.take_frames()};
    }
}

VpcdLink::Sent VpcdLink::send(ByteView payload) {
    const std::optional<Bytes> frame = encode_frame(payload);
    if (!frame) {
        return Sent::too_long;
    }
    std::size_t sent = 0;
    while (sent < frame->size()) {
        const ssize_t n =
            ::send(fd_.get(), frame->data() + sent, frame->size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{fd_.get(), POLLOUT, 0};
            // The limit applies to each wait, not the whole frame. A stall can leave part of a
            // frame sent, so another frame cannot follow on this connection.
            if (::poll(&writable, 1, SEND_STALL_LIMIT_MS) <= 0) {
                return Sent::stalled;
            }
        } else {
            return Sent::closed;
        }
    }
    return Sent::sent;
}

}  // namespace tapquill::virtual_tag
