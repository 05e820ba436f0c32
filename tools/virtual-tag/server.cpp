/*
 * Joins the vpcd link, the control socket and the emulator in one poll loop. Frames and control
 * requests go to the emulator; an insert, remove or swap becomes a pending change whose reply is
 * sent in a later turn. want_inserted_ holds the wished state and link_ the actual one, and the
 * loop brings the second into line with the first. With a reader to watch, readings from pcscd
 * also decide when a change is finished and when reconnecting is allowed.
 */
#include "server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "hex.h"

namespace tapquill::virtual_tag {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds RECONNECT_INTERVAL{20};
// Readings from pcscd come with no descriptor to poll, so the loop has to wake by itself while it
// waits for one to change.
constexpr milliseconds WAIT_POLL_INTERVAL{5};
constexpr int IDLE_POLL_MS = 1000;

}  // namespace

// The watch and the wished state read options_, not the parameter, which has been moved from by
// then; options_ must therefore be declared before them. The control callback captures this, so
// the object must stay where it was built.
Server::Server(ServerOptions options, Emulator emulator, const volatile std::sig_atomic_t& stop,
               sigset_t wait_mask)
    : options_(std::move(options)),
      emulator_(std::move(emulator)),
      stop_(stop),
      wait_mask_(wait_mask),
      watch_(options_.reader),
      control_([this](std::size_t client, std::string line) {
          return handle_request(client, std::move(line));
      }),
      want_inserted_(options_.inserted) {}

void Server::try_connect() {
    // Set before the attempt, so that a failed one also waits out the interval.
    next_connect_ = Clock::now() + RECONNECT_INTERVAL;
    note_empty_reader();
    if (link_.connect(options_.host, options_.port)) {
        emulator_.note_event("connected");
    }
}

// The count before the card arrives, also when no removal came first (the first
// insert): the insert must not end on a reading that still carries it.
void Server::note_empty_reader() {
    if (!watch_.enabled()) {
        return;
    }
    const auto reading = watch_.read();
    if (reading && !reading->present) {
        sighting_.saw_empty(*reading);
    }
}

// On a closed link this records no event and only puts off the next attempt. With a watched reader
// a real close also holds back reconnecting until pcscd has counted the removal.
void Server::drop_link(std::string_view event) {
    if (link_.open()) {
        link_.close();
        emulator_.note_event(event);
        removal_unseen_ = watch_.enabled();
    }
    next_connect_ = Clock::now() + RECONNECT_INTERVAL;
}

void Server::read_link() {
    while (link_.open()) {
        VpcdLink::Received received = link_.receive();
        if (received.status == VpcdLink::Received::Status::drained) {
            break;
        }
        if (received.status == VpcdLink::Received::Status::closed) {
            drop_link("vpcd-closed");
            return;
        }
        for (const Bytes& payload : received.frames) {
            // An earlier frame of the same batch may have dropped the link, by a removal or a
            // failed send; the rest belonged to that connection.
            if (!link_.open()) {
                break;
            }
            handle_frame(payload);
        }
    }
}

void Server::handle_frame(ByteView payload) {
    if (payload.empty()) {
        return;
    }
    // Length alone tells control from command: one byte is a vpcd control code, of which only the
    // ATR request is answered, and anything longer is an APDU.
    if (payload.size() == 1) {
        switch (payload[0]) {
            case VPCD_POWER_OFF:
                emulator_.note_event("power-off");
                return;
            case VPCD_POWER_ON:
                emulator_.note_event("power-on");
                return;
            case VPCD_RESET:
                emulator_.note_event("reset");
                return;
            case VPCD_GET_ATR:
                send_frame(emulator_.tag().atr());
                return;
            default:
                emulator_.note_event("unknown-control-" + to_hex(payload));
                return;
        }
    }
    const Exchange exchange = emulator_.on_command(payload);
    if (exchange.remove) {
        // Without this the loop would reconnect after the interval; the tag stays away until an
        // insert or swap is requested.
        want_inserted_ = false;
        drop_link("removed");
        return;
    }
    send_frame(exchange.response);
}

void Server::send_frame(ByteView payload) {
    switch (link_.send(payload)) {
        case VpcdLink::Sent::sent:
        case VpcdLink::Sent::too_long:
            return;
        case VpcdLink::Sent::stalled:
            drop_link("vpcd-stalled");
            return;
        case VpcdLink::Sent::closed:
            drop_link("vpcd-closed");
            return;
    }
}

// Returning nothing means the reply is still to come: advance_change() sends it to this client
// once the change succeeds or times out. Only one change can be pending, so a second is answered
// as busy.
std::optional<std::vector<std::string>> Server::handle_request(std::size_t client,
                                                               std::string line) {
    ControlResult result = emulator_.execute(line, want_inserted_);
    switch (result.action) {
        case Action::none:
            break;
        case Action::quit:
            quit_ = true;
            break;
        case Action::insert:
        case Action::remove:
        case Action::swap:
            if (pending_) {
                return std::vector<std::string>{
                    "error busy: another insert or remove is still running"};
            }
            start_change(client, result.action, std::move(result.lines));
            return std::nullopt;
    }
    return std::move(result.lines);
}

void Server::start_change(std::size_t client, Action action, std::vector<std::string> reply) {
    pending_.emplace(action, client, std::move(reply),
                     Clock::now() + milliseconds(options_.wait_ms));
    enter_step();
}

void Server::enter_step() {
    if (pending_->wants_present()) {
        want_inserted_ = true;
        if (!link_.open()) {
            // Cancels the rest of the retry interval, so an insert is tried in the next turn,
            // provided no removal is still unseen.
            next_connect_ = Clock::now();
        }
    } else {
        want_inserted_ = false;
        drop_link("removed");
    }
}

// Reconnecting before pcscd has polled the empty reader could hide the removal from it. If the
// card was seen at count 5, an empty reading at 5 is too early and one at 6 counts; 6 then becomes
// the base from which the next insertion must differ.
void Server::check_removal_seen() {
    if (!removal_unseen_ || link_.open()) {
        return;
    }
    const auto reading = watch_.read();
    if (reading && sighting_.shows_removal(*reading)) {
        removal_unseen_ = false;
        sighting_.saw_empty(*reading);
        emulator_.note_event("pcsc-removal-seen " + std::to_string(reading->events));
    }
}

bool Server::target_reached(bool present) {
    // Absence needs the link closed and, for a watched reader, the removal counted; presence needs
    // the link open and the insertion counted.
    if (!present) {
        return !link_.open() && !removal_unseen_;
    }
    if (!link_.open()) {
        return false;
    }
    if (!watch_.enabled()) {
        return true;
    }
    const auto reading = watch_.read();
    if (!reading || !sighting_.shows_insertion(*reading)) {
        return false;
    }
    sighting_.saw_present(*reading);
    return true;
}

void Server::advance_change() {
    if (!pending_) {
        return;
    }
    if (target_reached(pending_->wants_present())) {
        // A change with another step left starts it here and is judged again next turn, with its
        // reply still held back.
        if (pending_->next_step()) {
            enter_step();
            return;
        }
        const CardChange done = std::move(*pending_);
        // Cleared before the reply goes out, so the server is already free for another change when
        // the client hears of this one.
        pending_.reset();
        control_.reply_to(done.client(), done.reply());
        return;
    }
    if (pending_->expired(Clock::now())) {
        const CardChange failed = std::move(*pending_);
        pending_.reset();
        control_.reply_to(failed.client(), failed.timeout_reply(link_.open()));
    }
}

int Server::poll_timeout() const {
    if (pending_ || (removal_unseen_ && want_inserted_)) {
        return static_cast<int>(WAIT_POLL_INTERVAL.count());
    }
    if (want_inserted_ && !link_.open()) {
        // Rounded up: waking a little early would only spin until the retry.
        const auto left = std::chrono::ceil<milliseconds>(next_connect_ - Clock::now()).count();
        // A retry time already past gives a negative difference, which ppoll would reject as a
        // timeout; 0 makes it return at once. With 3.2 ms left the wait is 4.
        return static_cast<int>(std::max<long long>(left, 0));
    }
    return IDLE_POLL_MS;
}

int Server::run() {
    if (auto listening = control_.listen(options_.control); !listening) {
        std::fprintf(stderr, "virtual-tag: %s\n", listening.error().c_str());
        return 2;
    }
    while (!stop_ && !quit_) {
        // The order lets one turn see a removal, reconnect, and then judge the pending change by
        // the new state of the link.
        check_removal_seen();
        if (want_inserted_ && !link_.open() && !removal_unseen_ && Clock::now() >= next_connect_) {
            try_connect();
        }
        advance_change();

        std::vector<pollfd> fds;
        // These pointers lead into the control socket's own list, so clients may be dropped or
        // accepted only after the loop over them below.
        std::vector<ControlConnection*> polled;
        if (control_.listening()) {
            fds.push_back({control_.listener_fd(), POLLIN, 0});
        }
        const std::size_t link_index = fds.size();
        if (link_.open()) {
            fds.push_back({link_.fd(), POLLIN, 0});
        }
        const std::size_t first_client = fds.size();
        for (ControlConnection& client : control_.clients()) {
            // A closing client is no longer read for requests, but poll reports hangups and errors
            // even when no events are asked for.
            short events = client.closing ? 0 : POLLIN;
            if (!client.out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({client.fd.get(), events, 0});
            polled.push_back(&client);
        }
        // Stop signals are blocked except inside ppoll, so none is missed between
        // the test of the stop flag and the wait.
        const int timeout_ms = poll_timeout();
        const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, &wait_mask_);
        if (ready < 0) {
            // The poll results are not usable after an interruption; going back to the top tests
            // the stop flag.
            if (errno == EINTR) {
                continue;
            }
            std::perror("virtual-tag: poll");
            return 1;
        }
        // With the link closed when the list was built, both indexes are equal and the entry
        // there, if there is one, is a client's.
        if (link_index < fds.size() && link_index < first_client &&
            (fds[link_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_link();
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short revents = fds[first_client + i].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                control_.read(*polled[i]);
            }
            // A reply queued during this turn was not there when POLLOUT was chosen, so it is
            // tried now instead of a turn later.
            if ((revents & POLLOUT) != 0 || !polled[i]->out.empty()) {
                control_.write(*polled[i]);
            }
        }
        control_.drop_finished();
        if (control_.listening() && (fds[0].revents & POLLIN) != 0) {
            control_.accept_clients();
        }
    }
    // A last chance for the reply to "quit".
    control_.close();
    return 0;
}

}  // namespace tapquill::virtual_tag
