// The plain parts of the shell's own calls: reading their arguments and the answers that need
// no window. The GTK side shows the dialogs and runs the calls.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/outcome.hpp"

namespace webshell {

// plugin:path|join: each part is appended with "/"; an absolute part starts the path over;
// empty parts are skipped.
std::string join_paths(const std::vector<std::string>& parts);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, e.g. "vspace"
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
};

// plugin:dialog|open and |save take {"options": {title?, filters?, defaultPath?, directory?,
// multiple?}}; absent options are the defaults.
tolvasse::Outcome<FileDialogOptions> read_file_dialog_options(const nlohmann::json& args);

enum class MessageKind { info, warning, error };
enum class MessageButtons { yes_no, ok_cancel, ok };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string accept_label;  // "Yes" / "Ok" unless the page names one
  std::string reject_label;  // "No" / "Cancel"; unused for a plain message
};

// plugin:dialog|ask ({message, title?, kind?, yesButtonLabel?, noButtonLabel?}), |confirm
// ({..., okButtonLabel?, cancelButtonLabel?}) and |message ({..., okButtonLabel?}).
tolvasse::Outcome<MessageDialogOptions> read_message_dialog_options(const nlohmann::json& args,
                                                                    MessageButtons buttons);

// plugin:event|listen takes {event, handler} and plugin:event|unlisten {event, eventId}: an
// event name and the page's numeric id of its listener.
struct ListenerArgs {
  std::string event;
  std::int64_t id = 0;
};
tolvasse::Outcome<ListenerArgs> read_listen_args(const nlohmann::json& args);
tolvasse::Outcome<ListenerArgs> read_unlisten_args(const nlohmann::json& args);

// A string argument by key: absent or null gives nothing; another type is a failure.
tolvasse::Outcome<std::optional<std::string>> optional_string(const nlohmann::json& args,
                                                              const char* key);
// A string argument that must be there.
tolvasse::Outcome<std::string> required_string(const nlohmann::json& args, const char* key);

}  // namespace webshell
