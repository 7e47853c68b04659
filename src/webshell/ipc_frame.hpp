// The transport's wire format between the page script and the host. Plain C++ (no GTK), so
// the decoder is tested and fuzzed without a display.
//
// Page -> host, one binary message per call (all integers unsigned 32-bit little-endian):
//   request = version(1 byte, = 1) kind(1 byte) len name
//   kind 0 (argument object):  len json  count  count * (len key  len value)
//            `json` holds the arguments that are not strings (a JSON object, "{}" when none);
//            every string argument travels as raw UTF-8 after it, so a large text is never
//            escaped, stringified or parsed on either side.
//   kind 1 (raw bytes):        the rest of the message is the bytes payload
// Host -> page, the reply to one request:
//   reply = status(1 byte) text
//   status 0: success, `text` is the JSON value
//   status 1: success, the value is a string and `text` is its UTF-8 bytes
//   status 2: failure, `text` is the failure text
// The page decodes `text` with a non-fatal UTF-8 decoder, so bytes that are not UTF-8 arrive
// replaced, never as an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/outcome.hpp"
#include "webshell/command_message.hpp"

namespace webshell {

inline constexpr std::uint8_t kFrameVersion = 1;
inline constexpr std::uint8_t kArgsObject = 0;
inline constexpr std::uint8_t kArgsBytes = 1;

inline constexpr std::uint8_t kReplyJson = 0;
inline constexpr std::uint8_t kReplyString = 1;
inline constexpr std::uint8_t kReplyFailure = 2;

// A request read from the wire: the command name and its arguments.
struct IncomingCall {
  std::string name;
  std::variant<nlohmann::json, CommandMessage::Bytes> args;
};

// Reads one request. Failure (with a short cause) for a truncated or over-long message, an
// unknown version or kind, a name or key that is not UTF-8, a `json` part that is not a JSON
// object, or a key given twice. String values must be UTF-8 as well.
tolvasse::Outcome<IncomingCall> decode_request(const std::uint8_t* data, std::size_t size);

// Builds the request bytes the page script would send (tests, fuzz seeds, the benchmark).
std::string encode_request(std::string_view name, const nlohmann::json& args);
std::string encode_request_bytes(std::string_view name, std::string_view bytes);

// The reply bytes for one answer. A JSON value is serialised with invalid UTF-8 replaced.
std::string encode_reply(bool ok, const nlohmann::json& value);

// JSON text of a value with invalid UTF-8 replaced by U+FFFD, never throwing.
std::string to_json_text(const nlohmann::json& value);

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) noexcept;

// The rejection for a message the transport could not read.
std::string malformed_message_text(std::string_view cause);

}  // namespace webshell
