/*
 * Starts the platform's opener for a link and returns without waiting for it: ShellExecuteA on
 * Windows, elsewhere a spawned xdg-open whose process id is kept until reap collects it.
 */
#include "link_opener.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>

namespace tapquill::desktop {

#ifdef _WIN32

LinkOpener::~LinkOpener() = default;

bool LinkOpener::open(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success by a value above 32; smaller ones are error codes.
    return result > 32;
}

void LinkOpener::reap() {}

#else

LinkOpener::~LinkOpener() {
    reap();
}

bool LinkOpener::open(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    children_.push_back(child);
    return true;
}

void LinkOpener::reap() {
    std::erase_if(children_, [](int child) {
        // waitpid gives 0 while the child still runs; its id (collected) or -1 (nothing to wait
        // for) drops the entry.
        return waitpid(static_cast<pid_t>(child), nullptr, WNOHANG) != 0;
    });
}

#endif

}  // namespace tapquill::desktop
