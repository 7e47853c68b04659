// The single-instance hand-off over a per-user abstract Unix socket, used when no session bus
// can be reached (GApplication then registers without a connection, and every launch would
// otherwise become a primary). Plain C++ with POSIX sockets, no GLib: the GTK side wraps
// `InstanceListener::listen_fd()` in a GSource (G_IO_IN) and calls `accept_and_read()` when
// it is readable, then hands the request to the single-instance callback on the main thread.
//
// Wire format of one launch request (all integers unsigned 32-bit big-endian):
//   frame  = length(payload) payload
//   payload = argc  argc * (len bytes)  (len cwd-bytes)
// Bytes are passed through unchanged (arguments and folders need not be UTF-8). The primary
// answers a complete, accepted request with the single byte 'A', then closes.
//
// Only a peer with this process's user id is served (SO_PEERCRED); the abstract name carries
// the uid too, so users never meet each other's instance.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/outcome.hpp"

namespace webshell {

struct LaunchRequest {
  std::vector<std::string> argv;  // the later launch's arguments, program path first
  std::string cwd;                // its working directory
  bool operator==(const LaunchRequest&) const = default;
};

// Upper bounds a decoder accepts; anything larger is malformed (the kernel's own argument
// limit is far below).
inline constexpr std::size_t kMaxLaunchFrameBytes = 8u << 20;
inline constexpr std::size_t kMaxLaunchArguments = 1u << 17;

// The abstract socket name (without the leading NUL): "<identifier>.<uid>".
std::string instance_socket_name(std::string_view identifier, uid_t uid);

// Frame bytes for a request (length prefix included).
std::string encode_launch_request(const LaunchRequest& request);

// Incremental decoder: feed whatever arrived; once `state()` is kComplete, `request()` holds
// the message. Bytes after the frame, an over-large length or count, or a payload whose
// strings do not add up to its length make it kMalformed (and it stays so).
class LaunchRequestDecoder {
 public:
  enum class State { kNeedMore, kComplete, kMalformed };
  State feed(const std::uint8_t* data, std::size_t size);
  State state() const noexcept { return state_; }
  const LaunchRequest& request() const noexcept { return request_; }

 private:
  State parse_payload();
  std::string buffer_;
  std::optional<std::uint32_t> frame_length_;
  State state_ = State::kNeedMore;
  LaunchRequest request_;
};

// Decodes one whole frame at once (what the fuzz target and the tests drive).
tolvasse::Outcome<LaunchRequest> decode_launch_request(std::string_view frame);

// The primary's listening socket (non-blocking, close-on-exec). Move-only; closes on
// destruction, which frees the abstract name.
class InstanceListener {
 public:
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

  // Binds and listens on the abstract `name`. Fails (text with the system's cause) when the
  // name is taken, i.e. another primary holds it.
  static tolvasse::Outcome<InstanceListener> bind(const std::string& name);

  int listen_fd() const noexcept { return fd_; }

  // Call when listen_fd() is readable. Accepts one pending connection; a peer of another
  // user, a malformed frame or one not complete within `timeout_ms` is dropped (nothing is
  // returned, the connection is closed). Returns nothing, too, when no connection was
  // pending. Never blocks longer than about `timeout_ms`.
  std::optional<LaunchRequest> accept_and_read(int timeout_ms = 2000);

  // Why the last accept_and_read returned nothing (empty when nothing was pending).
  const std::string& last_refusal() const noexcept { return last_refusal_; }

 private:
  explicit InstanceListener(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string last_refusal_;
};

// Outcome of the start-up decision.
struct HandedOff {};  // a primary took the request: exit 0
struct NoPrimary {};  // nobody listens on the name
using HandOffResult = std::variant<HandedOff, NoPrimary, tolvasse::Failure>;

// Later launch: connects to `name`, sends the request and waits up to `timeout_ms` for the
// primary's acknowledgement. NoPrimary when nothing listens; Failure when a primary listens
// but did not take the request.
HandOffResult hand_off_to_primary(const std::string& name, const LaunchRequest& request,
                                  int timeout_ms = 5000);

// The whole start-up decision: hand off to a running primary, or else become the primary.
// Covers the race of two launches at once (the one that loses the bind hands off to the
// winner). Returns the listener when this process is the primary, HandedOff when a primary
// took the request, or a Failure (e.g. the primary did not answer).
using ClaimResult = std::variant<InstanceListener, HandedOff, tolvasse::Failure>;
ClaimResult claim_or_hand_off(const std::string& name, const LaunchRequest& request,
                              int timeout_ms = 5000);

}  // namespace webshell
