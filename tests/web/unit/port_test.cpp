/*
 * Checks that parse_port returns the number for a plain decimal port and the default for an absent
 * or unusable value, through one parameterized test over a table.
 */
#include "port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tapquill::web {
namespace {

struct PortCase {
    std::optional<std::string_view> value;
    std::uint16_t port;
};

class PortRule : public testing::TestWithParam<PortCase> {};

TEST_P(PortRule, GivesThePortOrTheDefault) {
    EXPECT_EQ(parse_port(GetParam().value), GetParam().port);
}

// One leading plus and any number of leading zeros are accepted, so the limit is on the value and
// not on the digit count. Zero is a valid port, not a sign of failure. The explicit length of 5
// keeps the NUL and the digits after it in the value; without it the case would read as a valid
// "80".
INSTANTIATE_TEST_SUITE_P(
    Values, PortRule,
    testing::Values(
        // Valid forms.
        PortCase{"8080", 8080}, PortCase{"+8080", 8080}, PortCase{"0008080", 8080},
        PortCase{"65535", 65535}, PortCase{"0", 0}, PortCase{"+0", 0}, PortCase{"00000", 0},
        PortCase{"1", 1}, PortCase{"000000000000000000000000000080", 80},
        // Everything else falls back to 7252.
        PortCase{std::nullopt, 7252}, PortCase{"", 7252}, PortCase{"abc", 7252},
        PortCase{"-1", 7252}, PortCase{"-0", 7252}, PortCase{"0x1c54", 7252},
        PortCase{" 8080", 7252}, PortCase{"8080 ", 7252}, PortCase{"80 80", 7252},
        PortCase{"++80", 7252}, PortCase{"+-80", 7252}, PortCase{"+", 7252}, PortCase{"-", 7252},
        PortCase{"65536", 7252}, PortCase{"99999999999999999999", 7252}, PortCase{"8080\n", 7252},
        PortCase{"８０８０", 7252},
        PortCase{std::string_view{"80\0"
                                  "80",
                                  5},
                 7252},
        PortCase{"\xff", 7252}, PortCase{"1e3", 7252}, PortCase{"80.0", 7252}));

}  // namespace
}  // namespace tapquill::web
