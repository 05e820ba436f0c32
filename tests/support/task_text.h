// A matcher for the text of a failed web job, which names the job by its process-wide number:
// `before`, then one or more decimal digits, then `after`. (GoogleTest's regular expressions
// differ between POSIX and Windows, so the tests do not use them.)
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tapquill::test_support {

MATCHER_P2(IsTaskText, before, after,
           "is \"" + std::string(before) + "<task number>" + std::string(after) + "\"") {
    const std::string_view text = arg;
    const std::string_view head = before;
    const std::string_view tail = after;
    if (text.size() <= head.size() + tail.size() || !text.starts_with(head) ||
        !text.ends_with(tail)) {
        return false;
    }
    const std::string_view number =
        text.substr(head.size(), text.size() - head.size() - tail.size());
    return std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tapquill::test_support
