/*
 * Hands an address to the desktop's opener: ShellExecuteW on Windows, a spawned xdg-open
 * elsewhere. Outside Windows open() stores the pid of each child it starts and reap() drops it
 * once the process has ended, so reap() has to be called again and again; on Windows there is
 * nothing to collect.
 */
#include "link_opener.h"

#ifdef _WIN32
// clang-format off
// <shellapi.h> needs the types of <windows.h>: keep this order, include sorting must not swap it.
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <string>

namespace tapquill::desktop {

#ifdef _WIN32

LinkOpener::~LinkOpener() = default;

// The address is UTF-8; ShellExecuteA would read it in the ANSI code page.
std::optional<std::wstring> wide_address(const std::string& url) {
    // MultiByteToWideChar fails on a length of 0, which would make an empty address look like
    // invalid UTF-8.
    if (url.empty()) {
        return std::wstring{};
    }
    const int input_length = static_cast<int>(url.size());
    // With no output buffer the call only measures. MB_ERR_INVALID_CHARS turns malformed bytes
    // into a result of 0 instead of replacement characters.
    const int wide_length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), input_length, nullptr, 0);
    if (wide_length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), input_length, wide.data(),
                        wide_length);
    return wide;
}

bool LinkOpener::open(const std::string& url) {
    const auto wide = wide_address(url);
    if (!wide) {
        return false;
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32.
    return result > 32;
}

void LinkOpener::reap() {}

#else

LinkOpener::~LinkOpener() {
    reap();
}

bool LinkOpener::open(const std::string& url) {
    std::string program = "xdg-open";
    // posix_spawnp takes pointers to mutable characters, hence the copy.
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
    // 0 means still running, so the pid stays; an ended child or an error removes it.
    std::erase_if(children_, [](int child) {
        return waitpid(static_cast<pid_t>(child), nullptr, WNOHANG) != 0;
    });
}

#endif

}  // namespace tapquill::desktop
