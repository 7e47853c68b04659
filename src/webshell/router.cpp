#include "webshell/router.hpp"

#include <exception>

namespace webshell {

std::string acl_refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string not_unicode_refusal(std::string_view key) {
  return "invalid value for `" + std::string(key) + "`: a text that is not valid Unicode";
}

void Router::route(CommandMessage& message, bool local_content) const {
  // Every page message passes here, so here is where what it carries is wiped, whichever way
  // it leaves: refused (by the permission table, as no call of the shell's, as a text that is
  // not Unicode), run by a shell call, taken or declined by the program, or ended by an
  // exception. A refusal added later is covered without a wipe of its own.
  struct WipeOnExit {
    CommandMessage& message;
    ~WipeOnExit() { wipe_args(message); }
  } wipe{message};

  const std::string_view name = message.name;
  if (name.starts_with(kShellCommandPrefix)) {
    if (!check_ || !check_(message.window_label, local_content, name)) {
      message.reply.reject(acl_refusal(name));
      return;
    }
    const auto it = shell_.find(name);
    if (it == shell_.end()) {
      message.reply.reject(not_found(name));
      return;
    }
    if (message.not_unicode) {
      message.reply.reject(not_unicode_refusal(*message.not_unicode));
      return;
    }
    try {
      it->second(message);
    } catch (const std::exception& e) {
      message.reply.reject(std::string(name) + " failed: " + e.what());
    }
    return;
  }
  if (!program_ || !program_(message)) message.reply.reject(not_found(name));
}

}  // namespace webshell
