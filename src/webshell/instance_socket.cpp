/*
 * Decides at start-up whether this process becomes the primary or passes its launch to one, over
 * an abstract Unix socket. claim_or_hand_off first tries hand_off_to_primary, which connects,
 * sends one length-prefixed frame from encode_launch_request and waits for the one-byte ack. When
 * nothing listens, it binds an InstanceListener instead. The primary's accept_and_read checks the
 * peer's uid, feeds received chunks into a LaunchRequestDecoder until the frame is complete or
 * refused, then sends the ack. All integers on the wire are big-endian 32-bit, written by put_u32
 * and read by get_u32.
 */
#include "webshell/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/os_error.hpp"

namespace webshell {
namespace {

using tolvasse::fail;
using tolvasse::Failure;
using tolvasse::Outcome;

// hand_off_to_primary counts only this byte as success; any other byte, or end of stream, means
// the primary did not answer.
constexpr char kAck = 'A';

std::string os_error(const std::string& what, int err) {
  return what + ": " + tolvasse::os_cause(err);
}

// Most significant byte first, so 258 becomes the bytes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// Each byte goes through unsigned char, so 0xff is not sign-extended into the high bits; the
// caller must have four readable bytes at p.
std::uint32_t get_u32(const char* p) {
  auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// sockaddr for an abstract name: sun_path starts with NUL, the length counts only the
// name's bytes (no terminator), so the kernel matches exactly this name.
socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  // The leading NUL in sun_path that marks the abstract namespace comes from this memset.
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A name longer than sun_path less its leading NUL is truncated to fit.
  std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // For the 9-byte name "demo.1000" this is offsetof(sun_path) + 1 + 9.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int new_socket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Clamped to 0 once the deadline has passed, since a negative poll timeout would wait forever.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // The remaining time is recomputed on each EINTR retry, so interrupts never stretch the total
  // wait; any other poll error counts as not ready.
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT keeps this
    // call from blocking, and waiting happens only in wait_for, bounded by the deadline.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    // A zero-byte send or any other error ends the transfer as failed.
    return false;
  }
  return true;
}

}  // namespace

// Identifier "demo" and uid 1000 give "demo.1000".
std::string instance_socket_name(std::string_view identifier, uid_t uid) {
  return std::string(identifier) + "." + std::to_string(uid);
}

// For argv {"a"} and cwd "/", the payload is 00000001 00000001 'a' 00000001 '/' (14 bytes), framed
// as 0000000e plus the payload, 18 bytes in all.
std::string encode_launch_request(const LaunchRequest& request) {
  std::string payload;
  put_u32(payload, static_cast<std::uint32_t>(request.argv.size()));
  for (const auto& arg : request.argv) {
    put_u32(payload, static_cast<std::uint32_t>(arg.size()));
    payload += arg;
  }
  put_u32(payload, static_cast<std::uint32_t>(request.cwd.size()));
  payload += request.cwd;
  std::string frame;
  frame.reserve(payload.size() + 4);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

LaunchRequestDecoder::State LaunchRequestDecoder::feed(const std::uint8_t* data, std::size_t size) {
  // Complete and malformed are both final: even an empty feed returns the same state.
  if (state_ != State::kNeedMore) {
    // Anything after a complete frame is a protocol violation; a malformed stream stays so.
    if (size > 0) state_ = State::kMalformed;
    return state_;
  }
  buffer_.append(reinterpret_cast<const char*>(data), size);
  // The length is read once, when the first four bytes arrive; 8 is the smallest payload, an argc
  // plus a cwd length.
  if (!frame_length_) {
    if (buffer_.size() < 4) return state_;
    std::uint32_t length = get_u32(buffer_.data());
    if (length > kMaxLaunchFrameBytes || length < 8) return state_ = State::kMalformed;
    frame_length_ = length;
  }
  // frame_length_ being set means the buffer already holds the four prefix bytes, so this
  // subtraction cannot wrap.
  if (buffer_.size() - 4 < *frame_length_) return state_;
  if (buffer_.size() - 4 > *frame_length_) return state_ = State::kMalformed;
  return state_ = parse_payload();
}

LaunchRequestDecoder::State LaunchRequestDecoder::parse_payload() {
  // p and left walk the payload together; take_string reads a length, then refuses it if more
  // bytes are claimed than remain.
  const char* p = buffer_.data() + 4;
  std::size_t left = *frame_length_;
  auto take_string = [&](std::string& out) {
    if (left < 4) return false;
    std::uint32_t n = get_u32(p);
    p += 4;
    left -= 4;
    if (n > left) return false;
    out.assign(p, n);
    p += n;
    left -= n;
    return true;
  };
  if (left < 4) return State::kMalformed;
  std::uint32_t argc = get_u32(p);
  p += 4;
  left -= 4;
  // Each argument needs at least its 4-byte length, so a count beyond that cannot be met.
  if (argc > kMaxLaunchArguments || argc > left / 4) return State::kMalformed;
  LaunchRequest request;
  // argc is bounded by kMaxLaunchArguments and by the bytes present, so a short frame cannot force
  // a large resize.
  request.argv.resize(argc);
  for (auto& arg : request.argv) {
    if (!take_string(arg)) return State::kMalformed;
  }
  if (!take_string(request.cwd)) return State::kMalformed;
  // Bytes left after the cwd mean the declared lengths did not add up to the frame length.
  if (left != 0) return State::kMalformed;
  request_ = std::move(request);
  // Swapping with an empty string releases the buffer's memory, not just its contents.
  std::string().swap(buffer_);
  return State::kComplete;
}

Outcome<LaunchRequest> decode_launch_request(std::string_view frame) {
  LaunchRequestDecoder decoder;
  auto state = decoder.feed(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (state == LaunchRequestDecoder::State::kComplete) return decoder.request();
  // Here the whole input was fed at once, so kNeedMore means the frame was cut short.
  if (state == LaunchRequestDecoder::State::kNeedMore) return fail("incomplete launch request");
  return fail("malformed launch request");
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : fd_(other.fd_), last_refusal_(std::move(other.last_refusal_)) {
  // The moved-from listener gets -1, so its destructor does not close the descriptor this one now
  // owns.
  other.fd_ = -1;
}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
    last_refusal_ = std::move(other.last_refusal_);
  }
  return *this;
}

InstanceListener::~InstanceListener() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<InstanceListener> InstanceListener::bind(const std::string& name) {
  // Non-blocking, so accept4 in accept_and_read returns EAGAIN instead of waiting when nothing is
  // pending.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error("Cannot create the instance socket", errno));
  sockaddr_un addr;
  socklen_t len = abstract_address(name, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(fd);
    return fail(os_error("Cannot listen on the instance socket " + name, err));
  }
  return InstanceListener(fd);
}

std::optional<LaunchRequest> InstanceListener::accept_and_read(int timeout_ms) {
  // Cleared first, so an empty text after a nullopt means no connection was pending.
  last_refusal_.clear();
  int conn = -1;
  for (;;) {
    // The connection is non-blocking too, so every wait while reading goes through wait_for and
    // the deadline.
    conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn >= 0 || errno != EINTR) break;
  }
  if (conn < 0) return std::nullopt;  // nothing pending (EAGAIN) or a transient failure

  // Closes the connection on every return, including after the ack.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{conn};

  ucred cred{};
  socklen_t cred_len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) {
    last_refusal_ = os_error("cannot read the peer's credentials", errno);
    return std::nullopt;
  }
  if (cred.uid != ::getuid()) {
    last_refusal_ = "refused a launch request from uid " + std::to_string(cred.uid);
    return std::nullopt;
  }

  // A single deadline covers the whole read, not each chunk.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  LaunchRequestDecoder decoder;
  std::uint8_t chunk[16384];
  while (decoder.state() == LaunchRequestDecoder::State::kNeedMore) {
    ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
    if (n > 0) {
      decoder.feed(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;  // peer closed before the frame was complete
    if (errno == EINTR) continue;
    // A wait that times out, or any other recv error, leaves the frame incomplete.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(conn, POLLIN, deadline)) continue;
    break;
  }
  if (decoder.state() != LaunchRequestDecoder::State::kComplete) {
    last_refusal_ = decoder.state() == LaunchRequestDecoder::State::kMalformed
                        ? "malformed launch request"
                        : "incomplete launch request";
    return std::nullopt;
  }
  // The ack tells the later launch that its request was taken; if the peer is gone already,
  // the request still counts.
  char ack = kAck;
  (void)::send(conn, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  return decoder.request();
}

HandOffResult hand_off_to_primary(const std::string& name, const LaunchRequest& request,
                                  int timeout_ms) {
  // A blocking socket, so connect itself may wait; send and recv are made non-blocking per call.
  int fd = new_socket();
  if (fd < 0) return Failure{os_error("Cannot create the instance socket", errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  sockaddr_un addr;
  socklen_t len = abstract_address(name, addr);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Both errors mean nothing is bound to the name, which lets the caller try to become the
    // primary.
    if (errno == ECONNREFUSED || errno == ENOENT) return NoPrimary{};
    return Failure{os_error("Cannot reach the running instance", errno)};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!send_all(fd, encode_launch_request(request), deadline)) {
    return Failure{"The running instance did not take the launch request"};
  }
  ::shutdown(fd, SHUT_WR);
  for (;;) {
    char ack = 0;
    ssize_t n = ::recv(fd, &ack, 1, MSG_DONTWAIT);
    if (n == 1 && ack == kAck) return HandedOff{};
    // End of stream or a wrong byte means the primary closed without accepting.
    if (n == 0 || (n == 1 && ack != kAck)) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline)) {
      continue;
    }
    break;
  }
  return Failure{"The running instance did not answer the launch request"};
}

ClaimResult claim_or_hand_off(const std::string& name, const LaunchRequest& request,
                              int timeout_ms) {
  // Two launches at the same moment may both find no primary; the bind decides, and the
  // loser hands off to the winner. A few rounds cover a primary that is just going away.
  std::string last_error;
  // A failed bind means another launch took the name since the hand-off attempt, so the next round
  // hands off to it. Sleeps grow 20, 40, 60, 80, 100 ms, about 300 ms over five rounds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    HandOffResult handed = hand_off_to_primary(name, request, timeout_ms);
    if (std::holds_alternative<HandedOff>(handed)) return HandedOff{};
    // A primary that listens but refuses or does not answer is not retried.
    if (auto* f = std::get_if<Failure>(&handed)) return *f;
    auto listener = InstanceListener::bind(name);
    if (listener) return std::move(listener).value();
    last_error = listener.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  }
  return Failure{last_error};
}

}  // namespace webshell
