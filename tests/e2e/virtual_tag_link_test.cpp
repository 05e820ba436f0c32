// The virtual tag's side of the vpcd link, with this test playing vpcd: the
// framing, control codes, strange input, and reconnection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client.h"

// POSIX leaves it to the program to declare this. Passing it to posix_spawn lets the emulator
// inherit the test's environment.
extern char** environ;

namespace tapquill::e2e {
namespace {

using Frame = std::vector<std::uint8_t>;

class VpcdSide : public ::testing::Test {
  protected:
    // The listener must be ready before the spawn, because its port is an argument of the
    // emulator, which connects to it as the client.
    void SetUp() override {
        const char* binary = std::getenv("VIRTUAL_TAG");
        ASSERT_NE(binary, nullptr) << "VIRTUAL_TAG must name the emulator";
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        // The address was bound with port 0, so the kernel chose a free port; getsockname reads it
        // back. The length must hold the buffer size on entry.
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        control_path_ = ::testing::TempDir() + "vtag-link-" + std::to_string(::getpid()) + ".sock";
        const std::string port = std::to_string(ntohs(address.sin_port));
        std::vector<std::string> args = {binary, "--port", port, "--control", control_path_};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must be complete by now and stay
        // unchanged until the spawn.
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&child_, binary, nullptr, nullptr, argv.data(), environ), 0);
        peer_ = accept_within(5000);
        ASSERT_GE(peer_, 0) << "the emulator did not connect";
    }

    // Also runs when SetUp stopped early, hence the guards: kill with pid 0 would signal the
    // test's own process group. The emulator must catch SIGTERM and exit by itself, since death by
    // the signal fails WIFEXITED.
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            int status = 0;
            ::waitpid(child_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status)) << "the emulator did not end normally";
        }
        if (peer_ >= 0) {
            ::close(peer_);
        }
        ::close(listener_);
    }

    int accept_within(int timeout_ms) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, timeout_ms) != 1) {
            return -1;
        }
        return ::accept(listener_, nullptr, nullptr);
    }

    // MSG_NOSIGNAL turns a closed link into a failed assertion instead of a SIGPIPE that kills the
    // test. The ASSERT leaves only this function; the caller carries on.
    void send_raw(const Frame& bytes) {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Puts a two-byte length, high byte first, before the payload: five bytes go out as 00 05 and
    // then the data. The payload can have at most 65535 bytes.
    void send_frame(const Frame& payload) {
        Frame frame{static_cast<std::uint8_t>(payload.size() >> 8),
                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        send_raw(frame);
    }

    // Loops because recv may deliver less than asked. The timeout applies to each wait, not to the
    // whole read, and a closed link, an error and a timeout all give false.
    bool read_exact(std::uint8_t* out, std::size_t size, int timeout_ms) {
        std::size_t got = 0;
        while (got < size) {
            pollfd waiting{peer_, POLLIN, 0};
            if (::poll(&waiting, 1, timeout_ms) != 1) {
                return false;
            }
            const ssize_t n = ::recv(peer_, out + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::optional<Frame> read_frame(int timeout_ms = 2000) {
        std::uint8_t header[2];
        if (!read_exact(header, 2, timeout_ms)) {
            return std::nullopt;
        }
        Frame payload(std::size_t{header[0]} << 8 | header[1]);
        if (!read_exact(payload.data(), payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        return payload;
    }

    // Frames carry no identifier, so an answer is matched by order alone. This works only when no
    // earlier answer is still unread.
    std::optional<Frame> exchange(const Frame& payload) {
        send_frame(payload);
        return read_frame();
    }

    virtual_tag::ControlClient control() {
        auto client = virtual_tag::ControlClient::connect(control_path_);
        EXPECT_TRUE(client) << client.error();
        return std::move(*client);
    }

    // The -1 and 0 defaults mean "not opened" and "not started" to TearDown. A test that closes
    // peer_ must assign it anew, or TearDown closes a stale number.
    int listener_ = -1;
    int peer_ = -1;
    pid_t child_ = 0;
    std::string control_path_;
};

const Frame ATR_REQUEST{0x04};
const Frame GET_UID{0xFF, 0xCA, 0x00, 0x00, 0x00};

TEST_F(VpcdSide, AnswersTheAtrRequestAndApdusButNotPowerCodes) {
    EXPECT_EQ(exchange(ATR_REQUEST)->size(), 20u);
    for (const std::uint8_t code : std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0xFF}) {
        send_frame({code});
    }
    send_frame({});
    // The next frame to come back is the UID: nothing answered the codes above.
    EXPECT_EQ(exchange(GET_UID), (Frame{0x04, 0x51, 0x7A, 0x2C, 0x3B, 0x4D, 0x80, 0x90, 0x00}));
}

TEST_F(VpcdSide, SurvivesStrangeFramesAndKeepsAnswering) {
    // A frame dribbled in byte by byte.
    const Frame split{0x00, 0x05, 0xFF, 0xCA, 0x00, 0x00, 0x00};
    for (const std::uint8_t byte : split) {
        send_raw({byte});
        ::usleep(2000);
    }
    EXPECT_EQ(read_frame()->size(), 9u);

    // The longest frame there is, then thousands of random APDUs in one burst.
    send_frame(Frame(0xFFFF, 0xFF));
    EXPECT_EQ(read_frame(), (Frame{0x6D, 0x00}));
    std::mt19937 random(11);
    Frame burst;
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        Frame apdu(2 + random() % 40);
        for (auto& byte : apdu) {
            byte = static_cast<std::uint8_t>(random());
        }
        apdu[0] = random() % 3 == 0 ? 0x00 : 0xFF;
        burst.push_back(static_cast<std::uint8_t>(apdu.size() >> 8));
        burst.push_back(static_cast<std::uint8_t>(apdu.size()));
        burst.insert(burst.end(), apdu.begin(), apdu.end());
    }
    send_raw(burst);
    for (int i = 0; i < count; ++i) {
        const auto answer = read_frame();
        ASSERT_TRUE(answer) << "no answer to APDU " << i;
        ASSERT_GE(answer->size(), 2u);
    }
    EXPECT_EQ(exchange(ATR_REQUEST)->size(), 20u);

    // A frame cut off by the peer going away: the emulator comes back.
    send_raw({0x00, 0x10, 0xFF});
    ::close(peer_);
    peer_ = accept_within(2000);
    ASSERT_GE(peer_, 0) << "no reconnection after vpcd went away";
    EXPECT_EQ(exchange(GET_UID)->size(), 9u);
}

TEST_F(VpcdSide, RemoveClosesTheLinkAndInsertOpensANewOne) {
    auto tag = control();
    ASSERT_TRUE(tag.remove());
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(peer_, &byte, 1, 0), 0);
    ::close(peer_);
    ASSERT_TRUE(tag.insert());
    peer_ = accept_within(2000);
    ASSERT_GE(peer_, 0);
    EXPECT_EQ(exchange(GET_UID)->size(), 9u);
    const auto log = tag.log().value();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].command, "connected");
    EXPECT_EQ(log[1].command, "removed");
    EXPECT_EQ(log[2].command, "connected");
}

}  // namespace
}  // namespace tapquill::e2e
