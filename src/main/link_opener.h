// Opens a link in the desktop's default web browser without a shell: the address travels as
// one argument of the platform's opener, and finished openers are reaped later.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tapquill::desktop {

class LinkOpener {
  public:
    LinkOpener() = default;
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;
    ~LinkOpener();

    // False when the opener could not be started.
    bool open(const std::string& url);
    // Collects openers that have ended; never blocks.
    void reap();

  private:
    std::vector<int> children_;
};

#ifdef _WIN32
// The address as ShellExecuteW takes it: UTF-16, or nothing when it is not valid UTF-8.
[[nodiscard]] std::optional<std::wstring> wide_address(const std::string& url);
#endif

}  // namespace tapquill::desktop
