// The shell's command message: what the transport hands a program's command handler.
// Plain C++, no GTK: the handler and its tests run without a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/secret.hpp"

namespace webshell {

// One-shot reply channel. The first resolve/reject wins; later calls are ignored, so no
// page call can be answered twice. Copies share that one answer: a shell call that keeps a
// copy to answer later (a dialog answers when the user does) and the message's own reply are
// the same channel. A message whose every copy is destroyed unanswered is the transport's to
// reject (it does so with a fixed text), so no call ever hangs.
class Reply {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json value)>;
  // Takes over a successful string reply that the host has already checked is well-formed
  // UTF-8 (an opened space or secret), so it is neither checked nor copied again; it owns the
  // text from then on and wipes it.
  using TextSink = std::function<void(std::string text)>;
  Reply() : state_(std::make_shared<State>()) {}
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
  Reply(Sink sink, TextSink text_sink)
      : state_(std::make_shared<State>(std::move(sink), std::move(text_sink))) {}
  // Moving copies too, so that no Reply, not even a moved-from one, is without its state.
  Reply(const Reply&) = default;
  Reply& operator=(const Reply&) = default;

  void resolve(nlohmann::json value) { send(true, std::move(value)); }
  void reject(std::string text) { send(false, nlohmann::json(std::move(text))); }
  // Resolves with `text`, which must be well-formed UTF-8: to the text sink when there is
  // one, else as a JSON string. What stays behind here (a text that comes too late, the
  // characters a moved small string keeps) is wiped.
  void resolve_text(std::string text) {
    if (!state_->sent.exchange(true)) {
      if (state_->text_sink)
        state_->text_sink(std::move(text));
      else if (state_->sink)
        state_->sink(true, nlohmann::json(std::move(text)));
    }
    tolvasse::wipe_string(text);
  }
  bool sent() const noexcept { return state_->sent.load(); }

 private:
  struct State {
    State() = default;
    explicit State(Sink s) : sink(std::move(s)) {}
    State(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
    Sink sink;
    TextSink text_sink;
    // Atomic, so the rule holds even for copies answered on different threads.
    std::atomic<bool> sent{false};
  };

  void send(bool ok, nlohmann::json value) {
    if (state_->sent.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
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
  // The name of a string argument the page sent that is not well-formed UTF-16. Such a text has
  // no UTF-8 form (what arrived of it is cut short), so whoever takes the message refuses it
  // before anything runs.
  std::optional<std::string> not_unicode;
};

// Overwrites every text the message's arguments still hold (the string values of the JSON tree,
// at any depth, emptied; its keys name arguments and are not secret) and the bytes of a raw
// payload (then emptied). The router does so for every message it routes, whichever way the
// message leaves it.
void wipe_args(CommandMessage& message) noexcept;

// A program's command handler: returns true when it took the message (a reply has then been
// sent), false when the name is not one of its commands (the shell then rejects the call
// with "Command {} not found").
using CommandHandler = std::function<bool(CommandMessage&)>;

}  // namespace webshell
