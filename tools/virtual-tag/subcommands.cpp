/*
 * Runs one-shot commands that end with an exit status. run_ctl joins its arguments into one
 * request line and sends it over the control socket, while the other two ask PC/SC what it shows.
 * Results go to stdout and complaints to stderr, so a script can capture the output alone. Status
 * 2 means bad usage or no connection to the control socket; 1 means that the request, PC/SC or the
 * wait failed.
 */
#include "subcommands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "client.h"
#include "hex.h"
#include "pcsc_watch.h"

namespace tapquill::virtual_tag {

namespace {

using std::chrono::milliseconds;

constexpr long DEFAULT_READER_WAIT_MS = 10000;
constexpr milliseconds READER_POLL_INTERVAL{10};

}  // namespace

int run_ctl(int argc, char** argv) {
    std::string path;
    if (const char* env = std::getenv("VIRTUAL_TAG_CONTROL")) {
        path = env;
    }
    // Arguments start after the program and subcommand names. The option counts only in this first
    // place; further on it would be sent as part of the command.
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
    if (!reply) {
        std::fprintf(stderr, "virtual-tag ctl: %s\n", reply.error().c_str());
        return 1;
    }
    // Data lines come before the value, and an empty value prints nothing, not a blank line.
    for (const std::string& data : reply->lines) {
        std::printf("%s\n", data.c_str());
    }
    if (!reply->value.empty()) {
        std::printf("%s\n", reply->value.c_str());
    }
    return 0;
}

int run_scan() {
    const auto context = PcscContext::establish();
    if (!context) {
        std::fprintf(stderr, "virtual-tag scan: %s\n", pcsc_stringify_error(context.error()));
        return 1;
    }
    for (const std::string& name : list_readers(*context)) {
        SCARD_READERSTATE state{};
        state.szReader = name.c_str();
        // UNAWARE with a timeout of 0 asks for the present state at once instead of waiting for a
        // change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        SCardGetStatusChange(context->get(), 0, &state, 1);
        const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        std::printf("%s: %s", name.c_str(), present ? "card" : "empty");
        if (present) {
            std::printf(" ATR %s", to_hex(ByteView(state.rgbAtr, state.cbAtr), " ").c_str());
        }
        std::printf("\n");
    }
    return 0;
}

int run_wait_readers(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: virtual-tag wait-readers COUNT [--timeout MS]\n");
        return 2;
    }
    const std::size_t wanted = std::strtoul(argv[2], nullptr, 10);
    long timeout_ms = DEFAULT_READER_WAIT_MS;
    if (argc >= 5 && std::string(argv[3]) == "--timeout") {
        timeout_ms = std::strtol(argv[4], nullptr, 10);
    }
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
    while (true) {
        // Each round takes a fresh context, so the wait also covers a pcscd that is not up yet.
        // The deadline is tested after the attempt, so even a timeout of 0 looks once.
        if (const auto context = PcscContext::establish();
            context && list_readers(*context).size() >= wanted) {
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "virtual-tag wait-readers: fewer than %zu readers after %ld ms\n",
                         wanted, timeout_ms);
            return 1;
        }
        std::this_thread::sleep_for(READER_POLL_INTERVAL);
    }
}

}  // namespace tapquill::virtual_tag
