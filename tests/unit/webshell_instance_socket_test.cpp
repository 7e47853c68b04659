// The single-instance hand-off over the per-user abstract socket: the frame format, the
// decoder's refusals, and real hand-offs between a primary and later launches.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "webshell/instance_socket.hpp"

using webshell::LaunchRequest;
using webshell::LaunchRequestDecoder;

namespace {

// The pid keeps names apart across parallel test runs and the counter keeps them apart within one
// process, so no test binds a name another test still holds.
std::string unique_name() {
  static std::atomic<int> n{0};
  return "tolvasse-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// Big-endian encoding of frame lengths and counts, used to build frames by hand.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Waits for a connection on the primary and reads it, as the main loop's source would.
std::optional<LaunchRequest> serve_one(webshell::InstanceListener& listener, int wait_ms = 5000) {
  // Waits until the listening socket is readable, meaning a connection is pending. A timeout or
  // error returns nullopt without calling accept.
  pollfd p{listener.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, wait_ms) != 1) return std::nullopt;
  return listener.accept_and_read(2000);
}

// The leading zero byte of sun_path, left there by value initialisation, puts the name in the
// abstract namespace. The length covers exactly that byte plus the name with no terminator, since
// abstract names are matched by their full length. Returns -1 when nobody listens.
int connect_raw(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(WebshellInstanceSocket, NameCarriesIdentifierAndUser) {
  EXPECT_EQ(webshell::instance_socket_name("com.quorvane.tolvasse", 1000),
            "com.quorvane.tolvasse.1000");
}

// Arbitrary bytes survive encoding and decoding unchanged, including empty arguments, an empty
// argument list, non-UTF-8 bytes and an embedded zero byte.
TEST(WebshellInstanceSocket, FramesRoundTripAnyBytes) {
  const LaunchRequest cases[] = {
      {{"/usr/bin/tolvasse", "c.vspace", "d.vspace"}, "/home/u"},
      {{}, ""},
      {{"", "x"}, "/"},
      {{"/bin/t", std::string("caf\xe9\xff.vspace"), std::string("a\0b", 3)}, "/tmp/\x80"},
  };
  for (const auto& request : cases) {
    auto back = webshell::decode_launch_request(webshell::encode_launch_request(request));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), request);
  }
}

// Fed one byte at a time, every byte but the last reports kNeedMore and the last reports
// kComplete. A byte after a complete frame is malformed, not the start of another frame.
TEST(WebshellInstanceSocket, DecoderAcceptsAFrameInPieces) {
  const LaunchRequest request{{"/bin/t", "a.vspace"}, "/w"};
  const std::string frame = webshell::encode_launch_request(request);
  LaunchRequestDecoder decoder;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    auto state = decoder.feed(reinterpret_cast<const std::uint8_t*>(&frame[i]), 1);
    EXPECT_EQ(state, i + 1 < frame.size() ? LaunchRequestDecoder::State::kNeedMore
                                          : LaunchRequestDecoder::State::kComplete);
  }
  EXPECT_EQ(decoder.request(), request);
  const std::uint8_t extra = 0;
  EXPECT_EQ(decoder.feed(&extra, 1), LaunchRequestDecoder::State::kMalformed);
}

TEST(WebshellInstanceSocket, DecoderRefusesMalformedFrames) {
  const std::string good = webshell::encode_launch_request({{"a"}, "b"});
  const std::string payload = good.substr(4);
  struct Case {
    const char* why;
    std::string frame;
    bool incomplete;  // true: needs more bytes; false: malformed
  };
  // A frame is a 4-byte big-endian payload length, then argc, then each argument as a length and
  // its bytes, then the cwd as a length and its bytes. Too few bytes is incomplete; lengths that
  // cannot fit, or bytes left over, are malformed. For example, be32(12)+be32(1)+be32(500)+be32(0)
  // has a 12-byte payload that claims a 500-byte argument.
  const Case cases[] = {
      {"empty", "", true},
      {"short length", std::string("\0\0", 2), true},
      {"truncated payload", good.substr(0, good.size() - 1), true},
      {"trailing byte", good + "x", false},
      {"frame too small for argc and cwd", be32(4) + be32(0), false},
      {"frame beyond the limit", be32(webshell::kMaxLaunchFrameBytes + 1), false},
      {"argc beyond what the frame holds", be32(12) + be32(1000) + be32(0) + be32(0), false},
      {"argument longer than the frame", be32(12) + be32(1) + be32(500) + be32(0), false},
      {"cwd missing", be32(9) + be32(1) + be32(1) + "a", false},
      {"bytes left after cwd", be32(static_cast<std::uint32_t>(payload.size() + 1)) + payload + "z",
       false},
  };
  for (const auto& c : cases) {
    auto r = webshell::decode_launch_request(c.frame);
    ASSERT_FALSE(r.ok()) << c.why;
    EXPECT_EQ(r.error(), c.incomplete ? "incomplete launch request" : "malformed launch request")
        << c.why;
  }
}

// With no listener on the name, the hand-off reports NoPrimary, which is distinct from a Failure.
TEST(WebshellInstanceSocket, NoPrimaryWhenNobodyListens) {
  auto r = webshell::hand_off_to_primary(unique_name(), {{"/bin/t"}, "/"}, 500);
  EXPECT_TRUE(std::holds_alternative<webshell::NoPrimary>(r));
}

TEST(WebshellInstanceSocket, OnlyOnePrimaryPerName) {
  const std::string name = unique_name();
  auto first = webshell::InstanceListener::bind(name);
  ASSERT_TRUE(first.ok()) << first.error();
  // A second bind on a live name fails with EADDRINUSE, which appears in the error text as os
  // error 98 on Linux.
  auto second = webshell::InstanceListener::bind(name);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("os error 98"), std::string::npos) << second.error();
  // Closing the primary frees the name.
  { auto gone = std::move(first).value(); }
  EXPECT_TRUE(webshell::InstanceListener::bind(name).ok());
}

TEST(WebshellInstanceSocket, LaterLaunchInAnotherProcessHandsOffAndGetsTheAck) {
  const std::string name = unique_name();
  // No primary exists yet, so this first claim binds the name itself and returns the listener.
  auto claim = webshell::claim_or_hand_off(name, {{"/bin/t"}, "/first"});
  ASSERT_TRUE(std::holds_alternative<webshell::InstanceListener>(claim));
  auto& primary = std::get<webshell::InstanceListener>(claim);

  const LaunchRequest later{{"/usr/bin/tolvasse", "c.vspace", "d.vspace"}, "/home/u/w"};
  // The later launch runs in a forked child, a separate process as in real use. It exits 0 only
  // when claim_or_hand_off reports HandedOff.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = webshell::claim_or_hand_off(name, later, 5000);
    ::_exit(std::holds_alternative<webshell::HandedOff>(r) ? 0 : 3);
  }
  // The parent serves the connection before waiting for the child, because the child's hand-off
  // waits for the primary's answer. Waiting first would stall until the child's timeout.
  auto got = serve_one(primary);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(got.has_value()) << primary.last_refusal();
  EXPECT_EQ(*got, later);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WebshellInstanceSocket, PrimaryServesLaunchesOneAfterAnother) {
  const std::string name = unique_name();
  auto primary = webshell::InstanceListener::bind(name);
  ASSERT_TRUE(primary.ok());
  for (int i = 0; i < 3; ++i) {
    const LaunchRequest req{{"/bin/t", std::to_string(i) + ".vspace"}, "/"};
    // The sender runs on another thread because hand_off_to_primary blocks until the primary
    // answers. sent.get() collects its result after serve_one returns.
    auto sent = std::async(std::launch::async,
                           [&] { return webshell::hand_off_to_primary(name, req, 5000); });
    auto got = serve_one(primary.value());
    ASSERT_TRUE(got.has_value()) << primary.value().last_refusal();
    EXPECT_EQ(*got, req);
    EXPECT_TRUE(std::holds_alternative<webshell::HandedOff>(sent.get()));
  }
  // Nothing pending: returns at once with nothing.
  EXPECT_FALSE(primary.value().accept_and_read(100).has_value());
  EXPECT_TRUE(primary.value().last_refusal().empty());
}

TEST(WebshellInstanceSocket, StalledOrGarbledPeerIsDroppedWithoutAnAck) {
  const std::string name = unique_name();
  auto primary = webshell::InstanceListener::bind(name);
  ASSERT_TRUE(primary.ok());
  struct Case {
    const char* why;
    std::string bytes;
    const char* refusal;
  };
  // Two ways a peer can fail. A frame cut off partway with the socket left open ends as incomplete
  // when the 200 ms read times out. A length above the frame limit is refused as malformed.
  const Case cases[] = {
      {"half a frame, then silence", webshell::encode_launch_request({{"a"}, "b"}).substr(0, 6),
       "incomplete launch request"},
      {"an absurd length", be32(0xffffffffu), "malformed launch request"},
  };
  for (const auto& c : cases) {
    int fd = connect_raw(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    pollfd p{primary.value().listen_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_FALSE(primary.value().accept_and_read(200).has_value()) << c.why;
    EXPECT_EQ(primary.value().last_refusal(), c.refusal) << c.why;
    char ack = 0;
    // recv returning 0 means an orderly close: the primary shut the connection without sending an
    // acknowledgement byte.
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 0) << c.why;  // closed, no ack
    ::close(fd);
  }
}

TEST(WebshellInstanceSocket, PeerOfAnotherUserIsRefused) {
  // Acting as another uid needs root. The child switches to 65534 for both group and user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = unique_name();
  auto primary = webshell::InstanceListener::bind(name);
  ASSERT_TRUE(primary.ok());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user, because after setuid the process could no longer
    // change its group. Exit code 4 marks a failed switch.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    auto r = webshell::hand_off_to_primary(name, {{"/bin/t", "x.vspace"}, "/"}, 3000);
    // The primary drops the connection: the later launch must not believe it was taken.
    ::_exit(std::holds_alternative<tolvasse::Failure>(r) ? 0 : 3);
  }
  auto got = serve_one(primary.value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(got.has_value());
  // The refusal names the peer's uid. The child's exit status 0, checked below, shows its hand-off
  // came back as a Failure and not HandedOff.
  EXPECT_EQ(primary.value().last_refusal(), "refused a launch request from uid 65534");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
