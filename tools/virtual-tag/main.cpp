// virtual-tag: the card side of a vpcd virtual reader, behaving like a Type 2
// tag behind a PC/SC part 3 contactless reader, controlled over a Unix socket.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <winscard.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client.h"
#include "emulator.h"
#include "hex.h"
#include "tag.h"

namespace tapquill::virtual_tag {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// 1 << 20 is 1,048,576 bytes. read_client applies it to input that still holds no newline, so an
// unfinished line cannot grow the buffer without end.
constexpr std::size_t control_line_limit = 1 << 20;
constexpr milliseconds reconnect_interval{20};
constexpr milliseconds wait_poll_interval{5};

// A signal handler writes this while the main loop reads it, hence volatile and sig_atomic_t.
volatile std::sig_atomic_t stop_requested = 0;

// Only sets the flag, because little else may be done inside a signal handler; Server::run tests
// it on each pass.
void request_stop(int) {
    stop_requested = 1;
}

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor does not close the descriptor that now belongs
    // here.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this test a self-move would close the descriptor and then store -1.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    // Setting -1 after the close makes a second call do nothing; closing the same number twice
    // could hit a descriptor the kernel has handed out again.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Watches one reader through PC/SC, to answer insert and remove only once
// pcscd has seen the change.
class PcscWatch {
  public:
    explicit PcscWatch(std::string reader) : reader_(std::move(reader)) {}
    PcscWatch(const PcscWatch&) = delete;
    PcscWatch& operator=(const PcscWatch&) = delete;
    ~PcscWatch() { release(); }

    // With an empty reader name PC/SC is left alone, and the state of the vpcd link alone decides
    // whether a change is done.
    [[nodiscard]] bool enabled() const { return !reader_.empty(); }

    struct Reading {
        bool present = false;
        unsigned events = 0;  // pcsc-lite's count of insertions and removals
        // Which context gave the reading: a lost context may mean a new pcscd.
        std::uint64_t service = 0;
    };

    // The reader as pcscd shows it now; nothing when it cannot tell.
    std::optional<Reading> read() {
        // The context is made on first use and again after a failed call. Each new one raises
        // service_, so event counts from two contexts are not compared with each other.
        if (!have_context_) {
            if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) !=
                SCARD_S_SUCCESS) {
                return std::nullopt;
            }
            have_context_ = true;
            ++service_;
        }
        SCARD_READERSTATE state{};
        state.szReader = reader_.c_str();
        // SCARD_STATE_UNAWARE together with a timeout of 0 asks for the current state at once, so
        // the I/O loop does not wait here.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        const LONG rv = SCardGetStatusChange(context_, 0, &state, 1);
        // Any failure gives up the context, which may belong to a pcscd that is gone; the next
        // read() establishes a new one.
        if (rv != SCARD_S_SUCCESS) {
            release();
            return std::nullopt;
        }
        // The call worked but the reader is not known or not usable, so the context is kept and
        // only this reading is dropped.
        if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0) {
            return std::nullopt;
        }
        // The low half of dwEventState holds flags and the high half the event count: 0x00050020
        // has SCARD_STATE_PRESENT (0x20) set and gives present = true, events = 5.
        return Reading{(state.dwEventState & SCARD_STATE_PRESENT) != 0,
                       static_cast<unsigned>(state.dwEventState >> 16), service_};
    }

  private:
    void release() {
        if (have_context_) {
            SCardReleaseContext(context_);
            have_context_ = false;
        }
    }

    std::string reader_;
    SCARDCONTEXT context_ = 0;
    bool have_context_ = false;
    std::uint64_t service_ = 0;  // contexts established so far
};

// Defaults for running without arguments. An empty control path means no control socket, an empty
// reader means no PC/SC check, and an unset uid is replaced by default_uid for the profile's
// family.
struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 35963;
    std::string control;
    std::string profile = "ntag213";
    bool inserted = true;
    std::optional<Bytes> uid;
    std::optional<Bytes> image;
    std::string reader;
    int wait_ms = 10000;
};

// One client of the control socket. `in` holds received bytes not yet run as lines, `out` holds
// replies not yet sent. While busy, later lines stay in `in`, so replies keep the order of the
// requests. A closing client is removed once `out` is empty.
struct ControlConnection {
    std::size_t id = 0;
    Fd fd;
    std::string in;
    std::string out;
    bool busy = false;  // waiting for an insert or remove to finish
    bool closing = false;
};

// An insert, remove or swap in progress: one or two target states.
struct PendingChange {
    // An id rather than a pointer: the client may disconnect while the change runs, and reply_to
    // then simply finds nobody.
    std::size_t client = 0;
    std::vector<bool> targets;  // true = present
    std::size_t step = 0;
    std::vector<std::string> reply;
    // One limit for all steps together, so a swap does not get twice the time.
    Clock::time_point deadline;
};

// A single-threaded loop around ppoll that joins the vpcd link, the control clients and the
// emulator. want_inserted_ is the state asked for and link_ the state reached; run() connects when
// they differ, and drop_link closes. A control line goes from read_client to run_requests, which
// answers directly or, through start_change, leaves a PendingChange. advance_change looks at that
// on every pass and, when it is finished or too late, answers through reply_to.
class Server {
  public:
    // Members are initialised in the order of their declaration, so options_ must stay declared
    // before watch_ and want_inserted_, which read from it after the move.
    Server(Options options, Emulator emulator, sigset_t wait_mask)
        : wait_mask_(wait_mask),
          options_(std::move(options)),
          emulator_(std::move(emulator)),
          watch_(options_.reader),
          want_inserted_(options_.inserted) {}

    int run();

  private:
    bool open_control();
    void try_connect();
    void drop_link(std::string_view event);
    void read_link();
    void handle_frame(ByteView payload);
    bool send_frame(ByteView payload);
    void accept_clients();
    void read_client(ControlConnection& client);
    void write_client(ControlConnection& client);
    void run_requests(ControlConnection& client);
    void start_change(ControlConnection& client, Action action, std::vector<std::string> reply);
    void enter_step();
    void advance_change();
    void check_removal_seen();
    bool target_reached(bool present);
    void reply_to(std::size_t client_id, const std::vector<std::string>& lines);
    int poll_timeout() const;

    // The signal mask from before SIGTERM and SIGINT were blocked; ppoll puts it in place for the
    // length of the wait.
    sigset_t wait_mask_;
    Options options_;
    Emulator emulator_;
    PcscWatch watch_;
    Fd listener_;
    Fd link_;
    // Bytes from vpcd that do not yet make a whole frame.
    Bytes link_in_;
    // The state the user or a removal fault asked for. The link can lag behind it, for example
    // while vpcd is not listening.
    bool want_inserted_;
    // A card that pcscd saw must be seen gone by pcscd's own poll before it
    // comes back: a removal and insertion between two polls, after a failed
    // reset, leaves pcscd showing an empty reader for good.
    bool removal_unseen_ = false;
    std::optional<unsigned> present_events_;  // event count when our card was last seen
    std::uint64_t present_service_ = 0;       // the context that count came from
    // Earliest time for the next connection attempt; starting at now allows one on the first pass.
    Clock::time_point next_connect_ = Clock::now();
    std::list<ControlConnection> clients_;
    // Counts up for each accepted client, so a late reply cannot reach a newer client through a
    // reused id.
    std::size_t next_client_id_ = 1;
    std::optional<PendingChange> pending_;
    bool quit_ = false;
};

bool Server::open_control() {
    // The control socket is optional; without it the loop serves vpcd alone and ends on a signal.
    if (options_.control.empty()) {
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, since the path needs a terminating NUL. With the 108 bytes of
    // sun_path on Linux the longest path is 107.
    if (options_.control.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "virtual-tag: control path too long\n");
        return false;
    }
    // The zeroed address supplies the NUL after the copied path. The unlink that follows must come
    // before bind, which fails with EADDRINUSE when a socket file from an earlier run is still
    // there.
    std::memcpy(address.sun_path, options_.control.data(), options_.control.size());
    ::unlink(options_.control.c_str());
    listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid() ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listener_.get(), 16) != 0) {
        std::fprintf(stderr, "virtual-tag: cannot listen on %s: %s\n", options_.control.c_str(),
                     std::strerror(errno));
        return false;
    }
    // accept_clients calls accept4 until it fails, so a blocking listener would hang the whole
    // loop there.
    set_nonblocking(listener_.get());
    return true;
}

void Server::try_connect() {
    // Set before anything can fail, so each early return below already has the next attempt 20 ms
    // away.
    next_connect_ = Clock::now() + reconnect_interval;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return;
    }
    // vpcd writes a frame's length and payload separately: without these every
    // exchange waits for a delayed ACK.
    const int on = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
        return;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return;
    }
    // Only now non-blocking: connect above waits for its result, while read_link needs recv to
    // return EAGAIN when the data runs out.
    set_nonblocking(fd.get());
    link_ = std::move(fd);
    // Half a frame left from an earlier link would be taken as the start of the new stream and
    // shift every length after it.
    link_in_.clear();
    emulator_.note_event("connected");
}

// Closes the link if it is open; a second call adds no event and raises no new removal flag. In
// both cases the next connection attempt is put 20 ms off. Whether one follows depends on
// want_inserted_, so callers that take the card away clear that first.
void Server::drop_link(std::string_view event) {
    if (link_.valid()) {
        link_.reset();
        link_in_.clear();
        emulator_.note_event(event);
        // Holds back reconnecting until check_removal_seen clears it. Without a watched reader
        // nothing could clear it, so it then stays false.
        removal_unseen_ = watch_.enabled();
    }
    next_connect_ = Clock::now() + reconnect_interval;
}

// Reads until the socket is empty and hands over each complete frame as it appears. handle_frame
// may drop the link in the middle of this, so link_ is tested again after each call.
void Server::read_link() {
    std::uint8_t chunk[4096];
    while (link_.valid()) {
        // TCP_QUICKACK does not stay on: the kernel can fall back to delayed ACKs by itself, so it
        // is set again before each recv.
        const int on = 1;
        ::setsockopt(link_.get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
        const ssize_t n = ::recv(link_.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // Zero means that vpcd closed the stream, and other errors are handled alike.
        // want_inserted_ is unchanged, so run() connects again if the card should be present.
        if (n <= 0) {
            drop_link("vpcd-closed");
            return;
        }
        link_in_.insert(link_in_.end(), chunk, chunk + n);
        std::size_t offset = 0;
        // Frames are a two-byte big-endian length and the payload. With 00 01 04 00 05 FF
        // buffered, the first frame is the payload 04 and offset becomes 3; the next announces 5
        // bytes but has 1, so the loop stops and the last three bytes wait for more data.
        while (link_.valid() && link_in_.size() - offset >= 2) {
            const std::size_t length = std::size_t{link_in_[offset]} << 8 | link_in_[offset + 1];
            if (link_in_.size() - offset - 2 < length) {
                break;
            }
            // A copy, not a view: drop_link clears link_in_ while handle_frame may still be using
            // the payload.
            const Bytes payload(
                link_in_.begin() + static_cast<std::ptrdiff_t>(offset + 2),
                link_in_.begin() + static_cast<std::ptrdiff_t>(offset + 2 + length));
            offset += 2 + length;
            handle_frame(payload);
        }
        // After a drop link_in_ is already empty and offset would lie past its end, so the erase
        // must be skipped.
        if (link_.valid()) {
            link_in_.erase(link_in_.begin(),
                           link_in_.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }
}

// The length tells the two kinds apart: one byte is a control code, more is a command APDU for the
// emulator. Of the control codes only 04 is answered, with the ATR; the others go to the log.
void Server::handle_frame(ByteView payload) {
    if (payload.empty()) {
        return;
    }
    if (payload.size() == 1) {
        switch (payload[0]) {
            case 0x00:
                emulator_.note_event("power-off");
                return;
            case 0x01:
                emulator_.note_event("power-on");
                return;
            case 0x02:
                emulator_.note_event("reset");
                return;
            case 0x04:
                send_frame(emulator_.tag().atr());
                return;
            default:
                emulator_.note_event("unknown-control-" + to_hex(payload));
                return;
        }
    }
    const Exchange exchange = emulator_.on_command(payload);
    if (exchange.remove) {
        // Cleared before the drop, or run() would put the card back after the retry interval. It
        // stays away until an insert or swap.
        want_inserted_ = false;
        drop_link("removed");
        return;
    }
    send_frame(exchange.response);
}

// Sends length and payload as one buffer and returns true only if all of it went out. On failure
// the link has been dropped, except for an oversized payload, which is refused before any byte is
// sent because the length field ends at 65535.
bool Server::send_frame(ByteView payload) {
    if (payload.size() > 0xFFFF) {
        return false;
    }
    Bytes frame;
    frame.reserve(payload.size() + 2);
    // High byte first: a payload of 258 bytes gets the header 01 02.
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < frame.size() && link_.valid()) {
        const ssize_t n =
            ::send(link_.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full. Waiting here stops the whole loop for at most a second;
            // after that the link is dropped, as a frame cut short would leave vpcd out of step.
            // The drop also ends the loop, through link_.valid().
            pollfd writable{link_.get(), POLLOUT, 0};
            if (::poll(&writable, 1, 1000) <= 0) {
                drop_link("vpcd-stalled");
            }
        } else {
            drop_link("vpcd-closed");
        }
    }
    return sent == frame.size();
}

void Server::accept_clients() {
    while (true) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // EAGAIN, the normal end once no connection is waiting, and other errors both end the
        // round.
        if (fd < 0) {
            return;
        }
        ControlConnection client;
        client.id = next_client_id_++;
        client.fd = Fd(fd);
        clients_.push_back(std::move(client));
    }
}

// Collects what has arrived before running any line, so one call can carry several requests, and a
// line split over several packets waits in `in` for its newline.
void Server::read_client(ControlConnection& client) {
    char chunk[4096];
    while (true) {
        const ssize_t n = ::recv(client.fd.get(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            client.closing = true;
            // Nobody is left to read the replies. Emptying `out` lets run() remove the client in
            // the same pass.
            client.out.clear();
            return;
        }
        client.in.append(chunk, static_cast<std::size_t>(n));
        if (client.in.size() > control_line_limit && client.in.find('\n') == std::string::npos) {
            // Unlike after a disconnect, `out` is kept, so the client stays until this error has
            // been sent.
            client.out += "error line too long\n";
            client.in.clear();
            client.closing = true;
            return;
        }
    }
    run_requests(client);
}

// Runs the buffered lines one by one until none is complete, a change makes the client busy, or
// the client is closing. reply_to calls it again when the change is over.
void Server::run_requests(ControlConnection& client) {
    while (!client.busy && !client.closing) {
        const std::size_t end = client.in.find('\n');
        if (end == std::string::npos) {
            return;
        }
        const std::string line = client.in.substr(0, end);
        client.in.erase(0, end + 1);
        ControlResult result = emulator_.execute(line, want_inserted_);
        switch (result.action) {
            case Action::none:
                break;
            case Action::quit:
                // The loop in run() ends after the current pass; the reply is still appended below
                // and sent there or in the last write round.
                quit_ = true;
                break;
            case Action::insert:
            case Action::remove:
            case Action::swap:
                // pending_ has room for one change, whichever client started it. The reply from
                // execute is replaced, so the second client learns at once that it was refused.
                if (pending_) {
                    result.lines = {"error busy: another insert or remove is still running"};
                    break;
                }
                start_change(client, result.action, std::move(result.lines));
                // Skips the output below: the reply now belongs to the pending change and is sent
                // when the reader has reached its state. busy is set by then, which ends this
                // loop.
                continue;
        }
        for (const std::string& reply_line : result.lines) {
            client.out += reply_line;
            client.out += '\n';
        }
    }
}

// Only begins the change; advance_change finishes it on later passes. A swap is a removal followed
// by an insertion, so pcscd sees the new tag as a new card.
void Server::start_change(ControlConnection& client, Action action,
                          std::vector<std::string> reply) {
    PendingChange change;
    change.client = client.id;
    change.reply = std::move(reply);
    change.deadline = Clock::now() + milliseconds(options_.wait_ms);
    if (action == Action::insert) {
        change.targets = {true};
    } else if (action == Action::remove) {
        change.targets = {false};
    } else {
        change.targets = {false, true};
    }
    client.busy = true;
    // Must be stored before enter_step, which reads its target from pending_.
    pending_ = std::move(change);
    enter_step();
}

// Asks for the state of the current step without waiting for it.
void Server::enter_step() {
    if (pending_->targets[pending_->step]) {
        want_inserted_ = true;
        if (!link_.valid()) {
            // Cancels what is left of the retry interval, so the next pass can connect at once.
            next_connect_ = Clock::now();
        }
    } else {
        want_inserted_ = false;
        drop_link("removed");
    }
}

// Clears removal_unseen_ once pcscd has noticed that the card is gone. It asks PC/SC only while
// the link is closed and the flag is set.
void Server::check_removal_seen() {
    if (!removal_unseen_ || link_.valid()) {
        return;
    }
    const auto reading = watch_.read();
    if (!reading || reading->present) {
        return;
    }
    // A count from an earlier pcscd says nothing: a new one counts from zero again.
    const bool same_service = present_events_ && present_service_ == reading->service;
    // With a count from the same context an empty reader is not enough, the count must have moved
    // too: a card last seen at 5 is gone at 6, not at 5. With no count, or one from another
    // context, the empty reading is accepted alone.
    if (!same_service || reading->events != *present_events_) {
        removal_unseen_ = false;
        emulator_.note_event("pcsc-removal-seen " + std::to_string(reading->events));
    }
}

// Absent means the link is closed and, with a watched reader, pcscd has seen the removal. Present
// means the link is open and, with a watched reader, pcscd shows a card.
bool Server::target_reached(bool present) {
    if (!present) {
        return !link_.valid() && !removal_unseen_;
    }
    if (!link_.valid()) {
        return false;
    }
    if (!watch_.enabled()) {
        return true;
    }
    const auto reading = watch_.read();
    if (!reading || !reading->present) {
        return false;
    }
    // Remembered for check_removal_seen, which needs the count from the time the card was present
    // to recognise the removal.
    present_events_ = reading->events;
    present_service_ = reading->service;
    return true;
}

// Takes the pending change at most one step further per pass, so after the absent half of a swap
// run() can connect before the present half is tested.
void Server::advance_change() {
    if (!pending_) {
        return;
    }
    const bool target = pending_->targets[pending_->step];
    if (target_reached(target)) {
        if (++pending_->step < pending_->targets.size()) {
            enter_step();
            return;
        }
        // Moved out and reset before the reply, because reply_to runs the client's waiting lines,
        // and one of them may start a new change. With pending_ still set it would be refused as
        // busy.
        const PendingChange done = std::move(*pending_);
        pending_.reset();
        reply_to(done.client, done.reply);
        return;
    }
    // Tested after the target, so a change that succeeds just in time still counts. A timeout ends
    // only the waiting: want_inserted_ keeps the requested state and connection attempts go on.
    if (Clock::now() >= pending_->deadline) {
        const PendingChange failed = std::move(*pending_);
        pending_.reset();
        const std::string what = target ? "present" : "absent";
        reply_to(failed.client,
                 {"error timed out: the reader did not show the card " + what +
                  (target && !link_.valid() ? " (vpcd did not accept the connection)" : "")});
    }
}

void Server::reply_to(std::size_t client_id, const std::vector<std::string>& lines) {
    for (ControlConnection& client : clients_) {
        if (client.id != client_id) {
            continue;
        }
        client.busy = false;
        for (const std::string& line : lines) {
            client.out += line;
            client.out += '\n';
        }
        // Lines that arrived while the client was busy are already in `in`; no new input may come
        // to wake them, so they are run here.
        run_requests(client);
    }
}

// Sends as much as the socket takes. What remains stays in `out`, and run() then asks for POLLOUT
// on this client.
void Server::write_client(ControlConnection& client) {
    while (!client.out.empty()) {
        const ssize_t n =
            ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            client.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // The connection has failed, and leftover output would keep the closing client in the
            // list.
            client.out.clear();
            client.closing = true;
            return;
        }
    }
}

// Chooses how long ppoll may sleep if no descriptor becomes ready.
int Server::poll_timeout() const {
    // A change in PC/SC does not wake ppoll, so it has to be asked for every 5 ms while a change
    // is pending or a reconnect waits for the removal to be seen.
    if (pending_ || (removal_unseen_ && want_inserted_)) {
        return static_cast<int>(wait_poll_interval.count());
    }
    if (want_inserted_ && !link_.valid()) {
        // Rounded up: waking a little early would only spin until the retry.
        const auto left = std::chrono::ceil<milliseconds>(next_connect_ - Clock::now()).count();
        // With the retry 3.2 ms away this gives 4; a retry already due gives a negative rest,
        // which becomes 0.
        return static_cast<int>(std::max<long long>(left, 0));
    }
    return 1000;
}

// Returns 2 if the control socket cannot be opened, 1 if ppoll fails, and 0 after a signal or
// "quit". The order in a pass matters: a removal that has been seen permits the connect, and
// advance_change then already finds the new link.
int Server::run() {
    if (!open_control()) {
        return 2;
    }
    while (!stop_requested && !quit_) {
        check_removal_seen();
        if (want_inserted_ && !link_.valid() && !removal_unseen_ && Clock::now() >= next_connect_) {
            try_connect();
        }
        advance_change();

        std::vector<pollfd> fds;
        std::vector<ControlConnection*> polled;
        if (listener_.valid()) {
            fds.push_back({listener_.get(), POLLIN, 0});
        }
        // Recorded even without a link, when it equals first_client. With listener and link the
        // slots are 0 and 1 and clients start at 2; without the link, link_index and first_client
        // are both 1, and the test after ppoll skips read_link.
        const std::size_t link_index = fds.size();
        if (link_.valid()) {
            fds.push_back({link_.get(), POLLIN, 0});
        }
        const std::size_t first_client = fds.size();
        for (ControlConnection& client : clients_) {
            // A closing client is kept only to send its last output, so no more input is asked
            // for.
            short events = client.closing ? 0 : POLLIN;
            if (!client.out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({client.fd.get(), events, 0});
            polled.push_back(&client);
        }
        // Stop signals are blocked except inside ppoll, so none is missed between
        // the test of stop_requested and the wait.
        const int timeout_ms = poll_timeout();
        // Splits the milliseconds: 1000 becomes 1 s and 0 ns, 5 becomes 0 s and 5,000,000 ns.
        const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, &wait_mask_);
        if (ready < 0) {
            // A stop signal ends the wait this way; going back to the top tests stop_requested.
            if (errno == EINTR) {
                continue;
            }
            std::perror("virtual-tag: poll");
            return 1;
        }
        if (link_index < fds.size() && link_index < first_client &&
            (fds[link_index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_link();
        }
        // polled[i] belongs to fds[first_client + i]. The pointers hold because clients are
        // removed only after this loop.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short revents = fds[first_client + i].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                read_client(*polled[i]);
            }
            // A reply made by read_client just above is sent right away, without another round
            // through ppoll for POLLOUT.
            if ((revents & POLLOUT) != 0 || !polled[i]->out.empty()) {
                write_client(*polled[i]);
            }
        }
        clients_.remove_if(
            [](const ControlConnection& client) { return client.closing && client.out.empty(); });
        // The listener, if there is one, is always slot 0. New clients have no slot in this fds,
        // so they are first polled on the next pass.
        if (listener_.valid() && (fds[0].revents & POLLIN) != 0) {
            accept_clients();
        }
    }
    // A last chance for the reply to "quit".
    for (ControlConnection& client : clients_) {
        write_client(client);
    }
    if (!options_.control.empty()) {
        ::unlink(options_.control.c_str());
    }
    return 0;
}

void print_usage() {
    std::printf(
        "Usage:\n"
        "  virtual-tag [OPTIONS]                 run the card side of a vpcd reader\n"
        "  virtual-tag ctl [--control PATH] COMMAND [ARG...]\n"
        "                                        send one control command, print the reply\n"
        "  virtual-tag scan                      list PC/SC readers, card states and ATRs\n"
        "  virtual-tag wait-readers COUNT [--timeout MS]\n"
        "                                        wait until PC/SC lists COUNT readers\n"
        "\n"
        "Options of the emulator:\n"
        "  --port PORT        vpcd port of the slot (default 35963; slot 1 is usually +1)\n"
        "  --host ADDRESS     vpcd address (default 127.0.0.1)\n"
        "  --control PATH     Unix socket for the control protocol below\n"
        "  --profile NAME     tag profile (default ntag213)\n"
        "  --no-card          start with the tag away from the reader\n"
        "  --uid HEX          the tag's UID (7 bytes for Type 2 tags)\n"
        "  --image HEX        the whole memory image to start with\n"
        "  --reader NAME      PC/SC name of this slot's reader: insert and remove answer\n"
        "                     only once pcscd shows the change\n"
        "  --wait-ms MS       how long insert and remove wait for that (default 10000)\n"
        "\n"
        "The emulator connects to vpcd while the tag is inserted (retrying every 20 ms)\n"
        "and closes the connection when it is removed. vpcd frames: 2-byte big-endian\n"
        "length, payload; 1-byte payloads are power off (00), power on (01), reset (02)\n"
        "and ATR request (04); longer ones are command APDUs.\n"
        "\n"
        "Reader commands: FF CA 00 00 Le (UID), FF B0 00 p Le (Le 1-16, 0 = 16; a read\n"
        "past the last page rolls over to page 0, p past the end gives 6A 82),\n"
        "FF D6 00 p 04 data (63 00 on locked pages, pages 0-1 and read-only tags; page 2\n"
        "and 3 only set bits). 67 00 wrong length, 6A 81 other GET DATA, 6C xx wrong Le,\n"
        "6D 00 other INS, 6E 00 other CLA. MIFARE Classic: 69 82 to READ and UPDATE\n"
        "BINARY (no authentication); ISO 14443-4: 6A 81.\n"
        "\n"
        "ctl reads the socket path from --control or VIRTUAL_TAG_CONTROL, prints the\n"
        "data lines and the value of the reply, exits 0 on ok, 1 on error, 2 when it\n"
        "cannot reach the emulator.\n"
        "\n");
    for (const std::string& line : control_help()) {
        std::printf("%s\n", line.c_str());
    }
}

// Moves i on to the value, so the caller's loop does not read it again as an option. On the last
// argument it prints the error and leaves i alone.
std::optional<std::string> next_value(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "virtual-tag: %s needs a value\n", argv[i]);
        return std::nullopt;
    }
    return std::string(argv[++i]);
}

int run_emulator(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::optional<std::string> value;
        if (arg == "--no-card") {
            options.inserted = false;
            continue;
        }
        if (arg == "--port" || arg == "--host" || arg == "--control" || arg == "--profile" ||
            arg == "--uid" || arg == "--image" || arg == "--reader" || arg == "--wait-ms") {
            value = next_value(i, argc, argv);
            if (!value) {
                return 2;
            }
        } else {
            std::fprintf(stderr, "virtual-tag: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        if (arg == "--port") {
            // Base 0 also takes hexadecimal, so 0x8C7B and 35963 name the same port.
            options.port = static_cast<std::uint16_t>(std::strtoul(value->c_str(), nullptr, 0));
        } else if (arg == "--host") {
            options.host = *value;
        } else if (arg == "--control") {
            options.control = *value;
        } else if (arg == "--profile") {
            options.profile = *value;
        } else if (arg == "--reader") {
            options.reader = *value;
        } else if (arg == "--wait-ms") {
            options.wait_ms = std::atoi(value->c_str());
        } else if (arg == "--uid" || arg == "--image") {
            auto bytes = parse_hex(*value);
            if (!bytes) {
                std::fprintf(stderr, "virtual-tag: %s is not hex\n", arg.c_str());
                return 2;
            }
            (arg == "--uid" ? options.uid : options.image) = std::move(*bytes);
        }
    }
    // Looked up after all options are read, because the default UID and the tag depend on the
    // profile and --profile may stand anywhere.
    const Profile* profile = find_profile(options.profile);
    if (profile == nullptr) {
        std::fprintf(stderr, "virtual-tag: unknown profile %s (see --help)\n",
                     options.profile.c_str());
        return 2;
    }
    Tag tag(*profile, options.uid ? *options.uid : default_uid(profile->family));
    if (options.image) {
        // The image is loaded into the finished tag, so one that load rejects stops the program
        // before any socket is opened.
        if (auto loaded = tag.load(*options.image); !loaded) {
            std::fprintf(stderr, "virtual-tag: --image: %s\n", loaded.error().c_str());
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a closed peer then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigset_t wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocks both stop signals from here on and saves the previous mask in wait_mask. The server
    // passes that to ppoll, the one place where the signals are let in.
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    Server server(std::move(options), Emulator(std::move(tag)), wait_mask);
    return server.run();
}

// Sends one control command and prints the reply. The path from --control replaces the one from
// the environment.
int run_ctl(int argc, char** argv) {
    std::string path;
    if (const char* env = std::getenv("VIRTUAL_TAG_CONTROL")) {
        path = env;
    }
    // argv[1] is "ctl" itself. --control is recognised only directly after it; anywhere later it
    // is part of the command.
    int i = 2;
    if (i < argc && std::string(argv[i]) == "--control") {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "virtual-tag ctl: --control needs a path\n");
            return 2;
        }
        path = argv[i + 1];
        i += 2;
    }
    std::string line;
    for (; i < argc; ++i) {
        if (!line.empty()) {
            line += ' ';
        }
        // The words are joined with single blanks into the one line the protocol expects, so the
        // arguments a and b are sent as "a b".
        line += argv[i];
    }
    if (path.empty() || line.empty()) {
        std::fprintf(stderr,
                     "usage: virtual-tag ctl [--control PATH] COMMAND [ARG...] "
                     "(or set VIRTUAL_TAG_CONTROL)\n");
        return 2;
    }
    auto client = ControlClient::connect(path);
    if (!client) {
        std::fprintf(stderr, "virtual-tag ctl: %s\n", client.error().c_str());
        return 2;
    }
    auto reply = client->request(line);
    // Failing to connect gives 2 above; a failed request gives 1, so scripts can tell the two
    // apart.
    if (!reply) {
        std::fprintf(stderr, "virtual-tag ctl: %s\n", reply.error().c_str());
        return 1;
    }
    for (const std::string& data : reply->lines) {
        std::printf("%s\n", data.c_str());
    }
    if (!reply->value.empty()) {
        std::printf("%s\n", reply->value.c_str());
    }
    return 0;
}

// The reader names of a PC/SC multi-string.
std::vector<std::string> list_readers(SCARDCONTEXT context) {
    DWORD length = 0;
    // The first call only asks for the size of the list, the second fills the buffer. If the list
    // grows in between, the second call fails and the result is empty.
    if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) {
        return {};
    }
    std::vector<char> buffer(length, '\0');
    if (SCardListReaders(context, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS) {
        return {};
    }
    std::vector<std::string> names;
    // Each name ends with a NUL and an empty name ends the list: in "A\0B\0\0" the walk visits
    // offsets 0 and 2 and stops at 4. The length test also ends it at the end of the buffer.
    for (const char* name = buffer.data(); name < buffer.data() + length && *name != '\0';
         name += std::strlen(name) + 1) {
        names.emplace_back(name);
    }
    return names;
}

int run_scan() {
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "virtual-tag scan: %s\n", pcsc_stringify_error(rv));
        return 1;
    }
    for (const std::string& name : list_readers(context)) {
        SCARD_READERSTATE state{};
        state.szReader = name.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        SCardGetStatusChange(context, 0, &state, 1);
        const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        std::printf("%s: %s", name.c_str(), present ? "card" : "empty");
        if (present) {
            // rgbAtr has a fixed size; only the first cbAtr bytes belong to this card.
            std::printf(" ATR %s", to_hex(ByteView(state.rgbAtr, state.cbAtr), " ").c_str());
        }
        std::printf("\n");
    }
    SCardReleaseContext(context);
    return 0;
}

int run_wait_readers(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: virtual-tag wait-readers COUNT [--timeout MS]\n");
        return 2;
    }
    const std::size_t wanted = std::strtoul(argv[2], nullptr, 10);
    long timeout_ms = 10000;
    // The option is read only in this place, directly after COUNT.
    if (argc >= 5 && std::string(argv[3]) == "--timeout") {
        timeout_ms = std::strtol(argv[4], nullptr, 10);
    }
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (true) {
        // A new context in every round, so the wait also works when pcscd starts, or starts again,
        // after this command.
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) ==
            SCARD_S_SUCCESS) {
            const std::size_t count = list_readers(context).size();
            SCardReleaseContext(context);
            if (count >= wanted) {
                return 0;
            }
        }
        // Tested after the attempt, so even a timeout of 0 looks at the readers once.
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "virtual-tag wait-readers: fewer than %zu readers after %ld ms\n",
                         wanted, timeout_ms);
            return 1;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace
}  // namespace tapquill::virtual_tag

// The first argument picks a subcommand. Everything else, including no argument at all, goes to
// run_emulator, which reads its options from argv[1] on and reports unknown ones.
int main(int argc, char** argv) {
    using namespace tapquill::virtual_tag;
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "help") {
        print_usage();
        return 0;
    }
    if (first == "ctl") {
        return run_ctl(argc, argv);
    }
    if (first == "scan") {
        return run_scan();
    }
    if (first == "wait-readers") {
        return run_wait_readers(argc, argv);
    }
    return run_emulator(argc, argv);
}
