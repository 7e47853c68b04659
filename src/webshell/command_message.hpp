// The shell's command message: what the transport hands a program's command handler.
// Plain C++, no GTK: the handler and its tests run without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace webshell {

// One-shot reply channel. The first resolve/reject wins; later calls are ignored, so no
// page call can be answered twice. A message whose channel is destroyed unanswered is the
// transport's to reject (it does so with a fixed text), so no call ever hangs.
class Reply {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json value)>;
  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  void resolve(nlohmann::json value) { send(true, std::move(value)); }
  void reject(std::string text) { send(false, nlohmann::json(std::move(text))); }
  bool sent() const noexcept { return sent_; }

 private:
  void send(bool ok, nlohmann::json value) {
    if (sent_) return;
    sent_ = true;
    if (sink_ && *sink_) (*sink_)(ok, std::move(value));
  }
  std::shared_ptr<Sink> sink_;
  bool sent_ = false;
};

struct CommandMessage {
  // Raw bytes: the page passed an ArrayBuffer or typed array as the whole argument.
  using Bytes = std::vector<std::uint8_t>;

  std::string name;
  // A JSON object (the usual case) or raw bytes.
  std::variant<nlohmann::json, Bytes> args = nlohmann::json::object();
  // The label of the window that sent it ("main").
  std::string window_label;
  Reply reply;
};

// A program's command handler: returns true when it took the message (a reply has then been
// sent), false when the name is not one of its commands (the shell then rejects the call
// with "Command {} not found").
using CommandHandler = std::function<bool(CommandMessage&)>;

}  // namespace webshell
