// The JSON arguments of a shell call, or an empty object when the page passed raw bytes.
// Internal to the shell's GTK code.
#pragma once

#include <nlohmann/json.hpp>
#include <variant>

#include "webshell/command_message.hpp"

namespace webshell {

inline const nlohmann::json& object_args(const CommandMessage& m) {
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* a = std::get_if<nlohmann::json>(&m.args);
  return a ? *a : empty;
}

}  // namespace webshell
