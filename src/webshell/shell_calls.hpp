// The plain parts of the shell's own calls: reading their arguments and the answers that need
// no window, and which dropped or chosen file paths may go to the page. The GTK side shows the
// dialogs and runs the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// The page's texts hold nothing but well-formed UTF-8, so a file name in another encoding
// (Latin-1 from an old disk) would reach it altered and then open or write another file. Such
// a path never goes to the page: where it enters, it is refused.

// The rejection of a file dialog whose chosen path is not valid UTF-8:
// "The chosen path is not valid UTF-8: {path}", the path with its bytes escaped.
std::string not_utf8_path_refusal(std::string_view path);

// What plugin:dialog|open and |save answer for the paths the user chose, in order: the list
// when several may be chosen, else the first path, or null when there is none. Failure (the
// refusal above) when any chosen path is not valid UTF-8.
tolvasse::Outcome<nlohmann::json> file_dialog_answer(std::vector<std::string> chosen,
                                                     bool multiple);

// The paths a file drop announces, from the dropped files' paths in order. The page acts on
// the first one, so a drop whose first path is not valid UTF-8 announces nothing (an empty
// list); any later such path is left out. `refused` is told of each dropped path that is not
// valid UTF-8, in order: the program says so in its own words.
std::vector<std::string> announced_drop_paths(std::vector<std::string> dropped,
                                              const std::function<void(std::string_view)>& refused);

// What plugin:path|resolve_directory answers for the Documents folder, given the system's
// path of it (null or empty when none is set): the path, or a failure. A folder whose name is
// not valid UTF-8 is refused like a chosen path, "The Documents folder is not valid UTF-8:
// {folder}" with its bytes escaped: the page would build the space's path from an altered
// name and create or look for the space in another folder. Refused, it falls back as for a
// folder that cannot be resolved.
std::string not_utf8_documents_refusal(std::string_view folder);
tolvasse::Outcome<std::string> documents_folder_answer(const char* folder);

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
