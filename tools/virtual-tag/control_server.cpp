/*
 * Accepts clients on a Unix socket, passes their request lines to a handler and queues its replies
 * until they can be written. read drains a socket and then runs the whole lines through
 * run_requests; a handler that returns nothing leaves the client busy, and reply_to later resumes
 * it. The sockets are non-blocking, so the caller decides when to call accept_clients, read and
 * write, and drop_finished removes clients afterwards.
 */
#include "control_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tapquill::virtual_tag {

namespace {

constexpr int LISTEN_BACKLOG = 16;
constexpr std::size_t READ_CHUNK_SIZE = 4096;

}  // namespace

std::expected<void, std::string> ControlServer::listen(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return std::unexpected("control path too long");
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    path_ = path;
    listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listener_.get(), LISTEN_BACKLOG) != 0) {
        // Saved first, since building the message could change errno.
        const int error = errno;
        return std::unexpected("cannot listen on " + path + ": " + std::strerror(error));
    }
    set_nonblocking(listener_.get());
    return {};
}

// Takes the clients that are waiting; the non-blocking listener makes accept4 fail once none is
// left, which ends the loop.
void ControlServer::accept_clients() {
    while (true) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        ControlConnection client;
        client.id = next_client_id_++;
        client.fd = Fd(fd);
        clients_.push_back(std::move(client));
    }
}

void ControlServer::read(ControlConnection& client) {
    char chunk[READ_CHUNK_SIZE];
    while (true) {
        const ssize_t n = ::recv(client.fd.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            client.lost();
            return;
        }
        client.receive(std::string_view(chunk, static_cast<std::size_t>(n)));
        if (client.closing) {
            return;
        }
    }
    run_requests(client);
}

// Runs requests in order until none is whole or one has to wait: busy makes next_request return
// nothing, so the loop ends there.
void ControlServer::run_requests(ControlConnection& client) {
    while (auto line = client.next_request()) {
        if (auto reply = handler_(client.id, std::move(*line))) {
            client.send(*reply);
        } else {
            client.busy = true;
        }
    }
}

void ControlServer::reply_to(std::size_t client_id, const std::vector<std::string>& lines) {
    for (ControlConnection& client : clients_) {
        if (client.id != client_id) {
            continue;
        }
        // busy is cleared before run_requests, which would otherwise find no request. An id that
        // matches no client, say one already dropped, is ignored.
        client.busy = false;
        client.send(lines);
        run_requests(client);
    }
}

void ControlServer::write(ControlConnection& client) {
    while (!client.out.empty()) {
        const ssize_t n =
            ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            client.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full; the rest stays in out for a later call.
            return;
        } else {
            client.lost();
            return;
        }
    }
}

void ControlServer::drop_finished() {
    // A closing client stays until its last reply, such as the error for a too long line, is sent.
    clients_.remove_if(
        [](const ControlConnection& client) { return client.closing && client.out.empty(); });
}

void ControlServer::close() {
    for (ControlConnection& client : clients_) {
        write(client);
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

}  // namespace tapquill::virtual_tag
