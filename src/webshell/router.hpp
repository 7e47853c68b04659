// Where a page call goes: the permission check for the shell's own "plugin:" calls, the
// shell's command table, then the program's command handler. Plain C++, so the routing rules
// are tested without a display.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "webshell/command_message.hpp"

namespace webshell {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// Decides whether a window may make a "plugin:" call: (window label, content is the
// embedded front end, command key).
using PermissionCheck = std::function<bool(std::string_view, bool, std::string_view)>;
// One of the shell's own calls. It must answer the message's reply exactly once, now or
// later (a dialog answers when the user does), and read its arguments before it returns: the
// router wipes them then.
using ShellCommand = std::function<void(CommandMessage&)>;

// "Command {} not allowed by ACL"
std::string acl_refusal(std::string_view key);
// "Command {} not found"
std::string not_found(std::string_view name);
// "invalid value for `{key}`: a text that is not valid Unicode": a shell call whose string
// argument `key` was not well-formed UTF-16.
std::string not_unicode_refusal(std::string_view key);

class Router {
 public:
  Router() = default;
  Router(PermissionCheck check, CommandHandler program)
      : check_(std::move(check)), program_(std::move(program)) {}

  void set_permission_check(PermissionCheck check) { check_ = std::move(check); }
  void set_command_handler(CommandHandler program) { program_ = std::move(program); }
  // Registers a shell call under its full key, e.g. "plugin:dialog|open".
  void add(std::string key, ShellCommand command) { shell_[std::move(key)] = std::move(command); }
  bool has(std::string_view key) const { return shell_.find(key) != shell_.end(); }

  // Routes one call from a page. A "plugin:" key is checked first (no check configured:
  // refused), then run by the shell; a granted key the shell has no command for answers
  // "Command {} not found". Any other name goes to the program's handler; when it declines,
  // "Command {} not found". Every path answers the reply exactly once, and on every path the
  // message's arguments are wiped (wipe_args) before route returns.
  void route(CommandMessage& message, bool local_content) const;

 private:
  PermissionCheck check_;
  CommandHandler program_;
  std::map<std::string, ShellCommand, std::less<>> shell_;
};

}  // namespace webshell
