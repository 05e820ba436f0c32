// The virtual tag's control socket for a test that cannot go on without it: the address comes
// from the harness (scripts/virtual-reader), and a missing one ends the test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "client.h"

namespace tapquill::test_support {

// The emulator whose control socket `variable` names; aborts when it cannot be reached.
[[nodiscard]] inline virtual_tag::ControlClient control_from_environment(
    const char* variable = "VIRTUAL_TAG_CONTROL") {
    auto client = virtual_tag::ControlClient::from_environment(variable);
    if (!client) {
        ADD_FAILURE() << "virtual tag control: " << client.error();
        std::abort();
    }
    return std::move(*client);
}

}  // namespace tapquill::test_support
