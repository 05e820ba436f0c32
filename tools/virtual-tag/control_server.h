// The control socket: a Unix socket listener and its clients, each sending
// request lines and reading reply lines. What a request does is the handler's.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control_connection.h"
#include "fd.h"

namespace tapquill::virtual_tag {

class ControlServer {
  public:
    // The reply to one request line, or nothing when the reply comes later
    // through `reply_to`; the client's next requests wait until then.
    using Handler = std::function<std::optional<std::vector<std::string>>(std::size_t client,
                                                                          std::string line)>;

    explicit ControlServer(Handler handler) : handler_(std::move(handler)) {}

    // Listens at `path`, replacing a socket file left there; an empty path
    // means no control socket.
    [[nodiscard]] std::expected<void, std::string> listen(const std::string& path);
    [[nodiscard]] bool listening() const { return listener_.valid(); }
    [[nodiscard]] int listener_fd() const { return listener_.get(); }

    [[nodiscard]] std::list<ControlConnection>& clients() { return clients_; }
    void accept_clients();
    // Reads what the client sent and runs the whole requests among it.
    void read(ControlConnection& client);
    void write(ControlConnection& client);
    // Ends a client's wait with `lines` and runs its requests that waited.
    void reply_to(std::size_t client_id, const std::vector<std::string>& lines);
    // Forgets the clients that are closed and have nothing left to send.
    void drop_finished();
    // One last write to every client, then the socket file goes.
    void close();

  private:
    void run_requests(ControlConnection& client);

    Handler handler_;
    std::string path_;
    Fd listener_;
    std::list<ControlConnection> clients_;
    std::size_t next_client_id_ = 1;
};

}  // namespace tapquill::virtual_tag
