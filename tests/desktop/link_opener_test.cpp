/*
 * Checks that an address reaches the system's opener as the same characters, even with spaces,
 * quotes and shell syntax in it. On Windows the conversion to a wide string is compared; elsewhere
 * LinkOpener runs a script named xdg-open, and the test compares the arguments it recorded.
 */
#include "link_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>

#include "environment.h"
#endif

namespace tapquill::desktop {
namespace {

#ifdef _WIN32

// ShellExecuteW itself opens a real browser; what the program controls is the address it gets.
TEST(LinkOpener, TheAddressReachesShellExecuteAsTheSameCharacters) {
    EXPECT_EQ(wide_address("https://example.com/a b?x=1&y=$(touch pwned);'\""),
              L"https://example.com/a b?x=1&y=$(touch pwned);'\"");
    // The literal is split after \xBC because the following "c" is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(wide_address("https://b\xC3\xBC" "cher.example/\xE2\x80\x94"),
              L"https://b\u00FCcher.example/\u2014");
    EXPECT_EQ(wide_address("https://example.com/\xF0\x9F\x98\x80"),
              L"https://example.com/\U0001F600");
    EXPECT_EQ(wide_address("https://example.com/\xFF"), std::nullopt);
}

#else

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in xdg-open first on PATH that records how many arguments it got and each of them.
class LinkOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tapquill-open-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const auto script = dir_ / "xdg-open";
        // The script writes to args.tmp and then renames it, so args appears with its full
        // contents and recorded() cannot read half of it.
        std::ofstream(script)
            << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \""
            << (dir_ / "args.tmp").string() << "\"\nmv \"" << (dir_ / "args.tmp").string()
            << "\" \"" << (dir_ / "args").string() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        test_support::set_environment("PATH", (dir_.string() + ":" + old_path_).c_str());
    }
    void TearDown() override {
        test_support::set_environment("PATH", old_path_.c_str());
        fs::remove_all(dir_);
    }

    std::string recorded() {
        // Waits at most 500 times 10 ms, about 5 s; if args never appears, the result is "".
        for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream file(dir_ / "args");
        std::stringstream contents;
        contents << file.rdbuf();
        return contents.str();
    }

    fs::path dir_;
    std::string old_path_;
};

TEST_F(LinkOpenerTest, TheAddressIsOneArgumentAndNoShellSeesIt) {
    LinkOpener opener;
    const std::string url = "https://example.com/a b?x=1&y=$(touch pwned);'\"";
    ASSERT_TRUE(opener.open(url));
    // The leading 1 is the argument count; an address split at its space would give 2.
    EXPECT_EQ(recorded(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

#endif

}  // namespace
}  // namespace tapquill::desktop
