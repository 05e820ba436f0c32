/*
 * Checks is_local_host against a table of host texts, each paired with the expected verdict. The
 * parameterized test runs once per row, so a new spelling needs just another HostCase.
 */
#include "host_rule.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tapquill::web {
namespace {

struct HostCase {
    std::string_view host;
    bool local;
};

class HostRule : public testing::TestWithParam<HostCase> {};

TEST_P(HostRule, AcceptsOnlyTheTwoLocalNames) {
    // The host is streamed into the message so that a failure shows which row broke.
    EXPECT_EQ(is_local_host(GetParam().host), GetParam().local) << GetParam().host;
}

// The accepted rows fix the lenient edges: letter case is ignored, and a colon may be followed by
// no digits at all. The rejected ones show that the whole name must match, since "localhost."
// fails on its trailing dot and "localhost " on its space.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostRule,
    testing::Values(HostCase{"127.0.0.1", true}, HostCase{"127.0.0.1:7252", true},
                    HostCase{"localhost", true}, HostCase{"localhost:8080", true},
                    HostCase{"LOCALHOST:7252", true}, HostCase{"LocalHost", true},
                    HostCase{"localhost:", true}, HostCase{"127.0.0.1:0", true},
                    // A rebinding page sends its own name.
                    HostCase{"evil.example", false}, HostCase{"evil.example:7252", false},
                    HostCase{"localhost.evil.example", false},
                    HostCase{"127.0.0.1.nip.io:7252", false}, HostCase{"localhost.", false},
                    HostCase{"", false}, HostCase{":7252", false},
                    // Other spellings of this machine are not the two names.
                    HostCase{"[::1]", false}, HostCase{"[::1]:7252", false}, HostCase{"::1", false},
                    HostCase{"127.0.0.2", false}, HostCase{"127.1", false},
                    HostCase{"0.0.0.0", false}, HostCase{"2130706433", false},
                    // A port must be decimal digits.
                    HostCase{"localhost:80:80", false}, HostCase{"localhost:abc", false},
                    HostCase{"localhost:+80", false}, HostCase{"localhost@evil.example", false},
                    HostCase{"localhost ", false}));

}  // namespace
}  // namespace tapquill::web
