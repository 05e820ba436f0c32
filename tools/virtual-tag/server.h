// The emulator's I/O loop: the vpcd link while the card is inserted, the
// control socket, and the insert and remove changes that wait on pcscd.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_change.h"
#include "control_server.h"
#include "emulator.h"
#include "ndef/bytes.h"
#include "pcsc_reading.h"
#include "pcsc_watch.h"
#include "vpcd_link.h"

namespace tapquill::virtual_tag {

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 35963;
    std::string control;  // the control socket's path; empty for none
    std::string reader;   // PC/SC name of the slot's reader; empty to trust vpcd alone
    int wait_ms = 10000;  // how long an insert or remove waits for pcscd
    bool inserted = true;
};

class Server {
  public:
    // Runs until `stop` is set; the stop signals are blocked outside the
    // wait, and `wait_mask` is the signal mask during it.
    Server(ServerOptions options, Emulator emulator, const volatile std::sig_atomic_t& stop,
           sigset_t wait_mask);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The exit status: 0 after a stop or "quit".
    [[nodiscard]] int run();

  private:
    void try_connect();
    void note_empty_reader();
    void drop_link(std::string_view event);
    void read_link();
    void handle_frame(ByteView payload);
    void send_frame(ByteView payload);

    std::optional<std::vector<std::string>> handle_request(std::size_t client, std::string line);
    void start_change(std::size_t client, Action action, std::vector<std::string> reply);
    void enter_step();
    void advance_change();
    void check_removal_seen();
    bool target_reached(bool present);
    [[nodiscard]] int poll_timeout() const;

    ServerOptions options_;
    Emulator emulator_;
    const volatile std::sig_atomic_t& stop_;
    sigset_t wait_mask_;
    PcscWatch watch_;
    VpcdLink link_;
    ControlServer control_;
    bool want_inserted_;
    // A card that pcscd saw must be seen gone by pcscd's own poll before it
    // comes back: a removal and insertion between two polls, after a failed
    // reset, leaves pcscd showing an empty reader for good.
    bool removal_unseen_ = false;
    CardSighting sighting_;
    Clock::time_point next_connect_ = Clock::now();
    std::optional<CardChange> pending_;
    bool quit_ = false;
};

}  // namespace tapquill::virtual_tag
