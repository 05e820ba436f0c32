// virtual-tag: the card side of a vpcd virtual reader, behaving like a Type 2
// tag behind a PC/SC part 3 contactless reader, controlled over a Unix socket.
#include <signal.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "emulator.h"
#include "hex.h"
#include "server.h"
#include "subcommands.h"
#include "tag.h"

namespace tapquill::virtual_tag {
namespace {

// Written by the signal handler and read by the server's loop through a reference, so it needs a
// type that a handler may store to and that is read afresh at each test.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

// Stop signals set `stop_requested` and stay blocked but while the loop
// waits; the mask to wait with comes back.
sigset_t catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a socket whose peer has gone then fails with an error code instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigset_t wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // The handlers are in place before the signals are blocked. The mask stored in wait_mask is
    // the one from before this call, so waiting with it lets the two signals in again, unless the
    // process was started with them blocked.
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    return wait_mask;
}

// Filled from the whole command line before a tag is built, so --uid and --image may stand before
// --profile. A missing uid means the default of the profile's family; a missing image leaves the
// new tag as constructed.
struct Options {
    ServerOptions server;
    std::string profile = "ntag213";
    std::optional<Bytes> uid;
    std::optional<Bytes> image;
};

void print_usage() {
    // The text is itself the format string, so a percent sign added to it must be doubled. The
    // lines of control_help() go through "%s" and need no such care.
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

// Moves the caller's index onto the value, so that the loop's own increment steps past both: with
// --port at index 1 it returns argv[2], leaves i at 2, and parsing goes on at 3. The next argument
// is taken whatever it looks like, even if it starts with dashes. At the end of the list i stays
// put and the caller gives up.
std::optional<std::string> next_value(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "virtual-tag: %s needs a value\n", argv[i]);
        return std::nullopt;
    }
    return std::string(argv[++i]);
}

// Returns 2 for a command line it cannot use, before any signal handling or server exists;
// otherwise the result is that of the server's run. When an option is repeated, the last value
// wins.
int run_emulator(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::optional<std::string> value;
        if (arg == "--no-card") {
            options.server.inserted = false;
            continue;
        }
        // Options with a value are named here and again in the chain below. A new one needs both
        // places: left out here it is rejected as unknown, left out below its value is read and
        // dropped.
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
            // Base 0 lets the prefix choose the notation: 35963 and 0x8C7B are the same port, and
            // a leading 0 means octal.
            options.server.port =
                static_cast<std::uint16_t>(std::strtoul(value->c_str(), nullptr, 0));
        } else if (arg == "--host") {
            options.server.host = *value;
        } else if (arg == "--control") {
            options.server.control = *value;
        } else if (arg == "--profile") {
            options.profile = *value;
        } else if (arg == "--reader") {
            options.server.reader = *value;
        } else if (arg == "--wait-ms") {
            options.server.wait_ms = std::atoi(value->c_str());
        } else if (arg == "--uid" || arg == "--image") {
            // The separators that parse_hex skips are allowed here too, so a UID may be written
            // with colons between its bytes.
            auto bytes = parse_hex(*value);
            if (!bytes) {
                std::fprintf(stderr, "virtual-tag: %s is not hex\n", arg.c_str());
                return 2;
            }
            (arg == "--uid" ? options.uid : options.image) = std::move(*bytes);
        }
    }
    const Profile* profile = find_profile(options.profile);
    if (profile == nullptr) {
        std::fprintf(stderr, "virtual-tag: unknown profile %s (see --help)\n",
                     options.profile.c_str());
        return 2;
    }
    // The profile has to be known first, since it supplies the family for the default UID. An
    // image is loaded into the finished tag, and a refusal stops the start with the reason given
    // by load().
    Tag tag(*profile, options.uid ? *options.uid : default_uid(profile->family));
    if (options.image) {
        if (auto loaded = tag.load(*options.image); !loaded) {
            std::fprintf(stderr, "virtual-tag: --image: %s\n", loaded.error().c_str());
            return 2;
        }
    }
    // Done only once the command line has proved usable, and before the server exists, so its loop
    // never runs with the stop signals open outside the wait.
    const sigset_t wait_mask = catch_stop_signals();
    Server server(std::move(options.server), Emulator(std::move(tag)), stop_requested, wait_mask);
    return server.run();
}

}  // namespace
}  // namespace tapquill::virtual_tag

int main(int argc, char** argv) {
    using namespace tapquill::virtual_tag;
    // Without arguments argv[1] is a null pointer, from which no string may be built; the empty
    // string falls through to the emulator with its defaults.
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
    // Whatever is not a subcommand is parsed as emulator options, so a mistyped subcommand is
    // reported there as an unknown option with exit code 2.
    return run_emulator(argc, argv);
}
