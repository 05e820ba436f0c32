#include "descriptors.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tapquill::web {
namespace {

// Standard streams, the listener, the accept loop's reactor and some slack.
constexpr std::size_t OWN_DESCRIPTORS = 16;
// An epoll descriptor, its wake-up event and its timer.
constexpr std::size_t DESCRIPTORS_PER_IO_THREAD = 3;

}  // namespace

std::optional<std::uint64_t> raise_descriptor_limit() {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Some systems refuse an unlimited or too large soft limit: the old one then stays.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
#else
    return std::nullopt;
#endif
}

std::size_t connection_cap(std::optional<std::uint64_t> descriptor_limit, std::size_t io_threads) {
    if (!descriptor_limit) {
        return UNLIMITED_CONNECTION_CAP;
    }
    const std::uint64_t reserved =
        OWN_DESCRIPTORS + DESCRIPTORS_PER_IO_THREAD * io_threads + CARD_DESCRIPTORS;
    if (*descriptor_limit <= reserved) {
        return 1;
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(*descriptor_limit - reserved, SIZE_MAX));
}

}  // namespace tapquill::web
