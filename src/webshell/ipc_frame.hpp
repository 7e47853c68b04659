// The transport's wire format between the page script and the host. Plain C++ (no GTK), so
// the decoder is tested and fuzzed without a display.
//
// Page -> host, one script value per call: {h: header, s: [string, ...]}, or the header text
// alone when the call has no string argument (then `s` is empty)
//   header = a JSON text:
//     {"cmd": name, "args": {...}, "strings": [key, ...], "notUnicode": [key, ...]}
//       `args` holds the arguments that are not strings; the string arguments travel as
//       the plain script strings of `s`, in the order of `strings`, and the host reads each
//       straight from the script value: a large text is never stringified, escaped or parsed.
//       A long text may travel as a list of pieces in its place in `s`, joined by the host.
//       `notUnicode` (optional) names the string arguments that are not well-formed UTF-16
//       (a lone surrogate); each travels as an empty string and the call is refused.
//     {"cmd": name, "bytes": true}
//       the page passed raw bytes: `s` holds one string with one character per byte
//       (U+0000 to U+00FF).
// (The web view carries plain script values only: strings, numbers, arrays and objects.)
// Host -> page, the reply to one request, strings only (the web view carries the reply value
// as a script value, and a string is the one large value it carries whole):
//   reply = status(one character) text      a short reply, one string
//   reply = [status(one character), piece, ...]   a long one: the text in pieces, joined
//                                           by the page (never copied to make room for the
//                                           status; the web view carries pieces with less
//                                           memory than one long string)
//   '0': success, `text` is the JSON value
//   '1': success, the value is a string and `text` is that string itself
//   '2': failure, `text` is the failure text
// Bytes that are not UTF-8 are replaced by U+FFFD before the reply leaves the host, never
// thrown on. No path meets that replacement: a file name that is not UTF-8 is refused where it
// enters (argument, later launch, file drop, dialog answer, the Documents folder), since an
// altered path would open or write another file; and a failure text that names such a folder
// (the one a link leads into) gives it with its bytes escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"
#include "support/utf8.hpp"
#include "webshell/command_message.hpp"

namespace webshell {

inline constexpr char kReplyJson = '0';
inline constexpr char kReplyString = '1';
inline constexpr char kReplyFailure = '2';

// A request read from the wire: the command name and its arguments.
struct IncomingCall {
  std::string name;
  std::variant<nlohmann::json, CommandMessage::Bytes> args;
  // The first string argument the page found not well-formed (its value is not in `args`):
  // the call must be refused without running.
  std::optional<std::string> not_unicode;
};

// Where the string values came from. The script engine's UTF-8 form of a string is valid
// UTF-8 by construction, so only text from elsewhere is checked.
enum class StringSource { unchecked, script_engine };

// Reads one request: its header text and its string values (as UTF-8, taken over: each
// moves into the call or is wiped, so `strings` is left holding wiped, empty texts whatever
// the outcome). Failure (with a short cause) for a header that is not the JSON object above,
// a count of strings that differs from the header's keys, a key given twice, a `notUnicode`
// key that is not one of the string keys, an unchecked string that is not UTF-8, or a bytes
// string holding a character above U+00FF.
tolvasse::Outcome<IncomingCall> decode_request(std::string_view header,
                                               std::vector<std::string>&& strings,
                                               StringSource source = StringSource::unchecked);

// A request as the page script would send it (tests, fuzz seeds).
struct OutgoingCall {
  std::string header;
  std::vector<std::string> strings;
};
OutgoingCall encode_request(std::string_view name, const nlohmann::json& args);
OutgoingCall encode_request_bytes(std::string_view name, std::string_view bytes);

// The reply for one answer: its status character and its text, always well-formed UTF-8.
// A string value that is already UTF-8 is moved into the text, not copied (checked once).
struct ReplyText {
  char status = kReplyFailure;
  std::string text;
};
ReplyText take_reply(bool ok, nlohmann::json&& value);

// Replies shorter than this go as one string, the status in front; longer ones as
// [status, piece, ...].
inline constexpr std::size_t kShortReply = 4096;

// Re-forms a short reply into the one string that carries it, the status in front of the
// text, and gives true; leaves a long one as it is (it goes in pieces) and gives false. The
// text may be an opened space or secret: the buffer it leaves is wiped before it is freed.
bool put_status_in_front(ReplyText& reply);

// The status character followed by the text (tests and fuzzing).
std::string encode_reply(bool ok, const nlohmann::json& value);

// JSON text of a value with invalid UTF-8 replaced by U+FFFD, never throwing.
std::string to_json_text(const nlohmann::json& value);

// The rejection for a message the transport could not read.
std::string malformed_message_text(std::string_view cause);

}  // namespace webshell
