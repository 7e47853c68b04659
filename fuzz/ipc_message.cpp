// The transport's incoming message: its header and string values read into a call, then the
// reply encoding of whatever came out. Every accepted message must re-encode to one that
// decodes to the same call, every text refused as not Unicode must name a string argument,
// every reply must be well-formed UTF-8, and no text of the page may stay behind unwiped,
// whether the message was accepted or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "webshell/ipc_frame.hpp"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = split(std::string_view(reinterpret_cast<const char*>(data), size));
  auto call = webshell::decode_request(message.header, std::move(message.strings));
  for (const auto& left : message.strings)
    if (!left.empty()) std::abort();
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
