// The transport's incoming message: its header and string values read into a call, then the
// reply encoding of whatever came out. Every accepted message must re-encode to one that
// decodes to the same call, every text refused as not Unicode must name a string argument,
// every reply must be well-formed UTF-8, and no text of the page may stay behind unwiped,
// whether the message was accepted or not: no block freed while the message is read, nor the
// strings the transport read it into, may hold a piece of a text of the page (or of the bytes
// decoded from a bytes payload).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/unit/freed_blocks.hpp"
#include "webshell/ipc_frame.hpp"

namespace {

using tolvasse::testing_support::FreedBlockWatch;
using tolvasse::testing_support::pieces_of;

// The bytes a bytes payload decodes to before the first character above U+00FF (or not UTF-8).
std::string decoded_prefix(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    const bool pair = (c == 0xc2 || c == 0xc3) && i + 1 < body.size() &&
                      (static_cast<unsigned char>(body[i + 1]) & 0xc0) == 0x80;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      i += 1;
    } else if (pair) {
      out.push_back(static_cast<char>(((c & 0x1f) << 6) | (body[i + 1] & 0x3f)));
      i += 2;
    } else {
      break;
    }
  }
  return out;
}

// The allocator's fill byte: every block is handed out filled with it over its whole length
// (see __asan_default_options below), so no block holds what an earlier one left there.
constexpr unsigned char kFillByte = 0xbe;
constexpr std::size_t kPiece = 16;

// The pieces of the page's texts to watch for: those that no block the decoder may free
// unwiped can hold. Each holds a byte that is not in the header, not printable ASCII, not the
// fill byte and not 0xff: the header's tree and its parser's buffers (which mix bytes of
// several of its tokens) hold the header's bytes alone, the failure texts printable ASCII,
// what a block has not been written with is the fill byte, and -1 is a common count. A header
// with an escape is not watched at all (its tree may hold any byte). Pointers and small counts
// hold NUL bytes, which no text here does, so no run of kPiece bytes of the host's own
// bookkeeping passes for a piece by chance.
std::vector<std::string> pieces_to_watch(const webshell::OutgoingCall& m) {
  std::vector<std::string> out;
  if (m.header.find('\\') != std::string::npos) return out;
  std::array<bool, 256> plain{};
  for (unsigned char c : m.header) plain[c] = true;
  for (int c = 0x20; c <= 0x7e; ++c) plain[c] = true;
  plain[kFillByte] = plain[0xff] = true;
  const auto watch = [&](std::string_view text) {
    for (auto& piece : pieces_of(text, kPiece)) {
      for (unsigned char c : piece) {
        if (!plain[c]) {
          out.push_back(std::move(piece));
          break;
        }
      }
    }
  };
  for (const auto& s : m.strings) watch(s);
  if (m.strings.size() == 1) watch(decoded_prefix(m.strings.front()));
  return out;
}

// The fuzz input as a message: the header up to the first NUL, then the string values, each
// ended by a NUL.
webshell::OutgoingCall split(std::string_view text) {
  webshell::OutgoingCall m;
  std::size_t at = text.find('\0');
  m.header = std::string(text.substr(0, at));
  while (at != std::string_view::npos) {
    const std::size_t next = text.find('\0', at + 1);
    m.strings.emplace_back(
        text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    at = next;
  }
  return m;
}

}  // namespace

// Fills every new block whole (by default only its first 4 KiB are), with the default fill byte.
extern "C" const char* __asan_default_options() {
  return "max_malloc_fill_size=2147483647:malloc_fill_byte=190";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> watched = pieces_to_watch(message);
  FreedBlockWatch watch(watched);
  auto call = webshell::decode_request(message.header, std::move(message.strings));
  message.strings = {};  // freed as the transport frees them after every message
  watch.close();
  if (watch.seen_any()) std::abort();
  if (!call) {
    if (!tolvasse::is_valid_utf8(webshell::encode_reply(false, nlohmann::json(call.error()))))
      std::abort();
    return 0;
  }
  const auto& c = call.value();
  // A text the page found not well-formed names one of the call's string arguments.
  if (c.not_unicode) {
    const auto* args = std::get_if<nlohmann::json>(&c.args);
    if (args == nullptr || !args->contains(*c.not_unicode) || !(*args)[*c.not_unicode].is_string())
      std::abort();
  }
  webshell::OutgoingCall again;
  if (const auto* args = std::get_if<nlohmann::json>(&c.args)) {
    again = webshell::encode_request(c.name, *args);
  } else {
    const auto& bytes = std::get<webshell::CommandMessage::Bytes>(c.args);
    again = webshell::encode_request_bytes(
        c.name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Every accepted call re-encodes to a message that decodes to the same call.
  auto round = webshell::decode_request(again.header, std::move(again.strings));
  if (!round || round.value().name != c.name || round.value().args != c.args) std::abort();
  const nlohmann::json value = std::holds_alternative<nlohmann::json>(c.args)
                                   ? std::get<nlohmann::json>(c.args)
                                   : nlohmann::json(c.name);
  if (!tolvasse::is_valid_utf8(webshell::encode_reply(true, value))) std::abort();
  return 0;
}
