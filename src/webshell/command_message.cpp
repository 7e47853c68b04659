/*
 * Wipes what a command message's arguments hold: a JSON tree is walked at every depth, its string
 * values wiped and emptied and its binary values overwritten, while a raw byte payload is
 * overwritten and then cleared.
 */
#include "webshell/command_message.hpp"

namespace webshell {
namespace {

void wipe_json(nlohmann::json& j) noexcept {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      tolvasse::wipe_string(*j.get_ptr<std::string*>());
      break;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      // Iterating an object yields its values, not its keys, so the keys stay as they are.
      for (auto& v : j) wipe_json(v);
      break;
    case nlohmann::json::value_t::binary: {
      auto& b = j.get_binary();
      if (!b.empty()) tolvasse::secure_wipe(b.data(), b.size());
      break;
    }
    default:
      break;
  }
}

}  // namespace

void wipe_args(CommandMessage& message) noexcept {
  if (auto* j = std::get_if<nlohmann::json>(&message.args)) {
    wipe_json(*j);
  } else if (auto* b = std::get_if<CommandMessage::Bytes>(&message.args)) {
    if (!b->empty()) tolvasse::secure_wipe(b->data(), b->size());
    b->clear();
  }
}

}  // namespace webshell
