/*
 * Turns the JSON arguments of the shell's own page calls into typed options, and decides which
 * file paths may reach the page. The argument readers share optional_string and optional_bool: an
 * absent or null key keeps the default, and a key of the wrong type fails the whole call with a
 * message naming that key. The path answers check each path with is_valid_utf8 and escape a
 * refused path's bytes in the message. Apart from the optional refusal callback, nothing here
 * touches a window or shared state.
 */
#include "webshell/shell_calls.hpp"

#include <utility>

#include "support/utf8.hpp"

namespace webshell {

// Example: {"a", "", "b/", "c"} gives "a/b/c"; {"a", "/x", "y"} gives "/x/y", since an absolute
// part replaces what was built. No parts, or only empty ones, give an empty string.
std::string join_paths(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part.front() == '/' || out.empty()) {
      out = part;
      continue;
    }
    // Adds a separator only when the built path does not already end in one, so "b/" followed by
    // "c" gives "b/c" and not "b//c".
    if (out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

std::string not_utf8_path_refusal(std::string_view path) {
  return "The chosen path is not valid UTF-8: " + tolvasse::escape_bytes(path);
}

std::string not_utf8_documents_refusal(std::string_view folder) {
  return "The Documents folder is not valid UTF-8: " + tolvasse::escape_bytes(folder);
}

tolvasse::Outcome<std::string> documents_folder_answer(const char* folder) {
  // A null pointer and an empty string both mean no folder is set and fail the same way.
  if (folder == nullptr || *folder == '\0')
    return tolvasse::fail("unknown path: the Documents folder is not set");
  const std::string_view name(folder);
  if (!tolvasse::is_valid_utf8(name)) return tolvasse::fail(not_utf8_documents_refusal(name));
  return std::string(name);
}

tolvasse::Outcome<nlohmann::json> file_dialog_answer(std::vector<std::string> chosen,
                                                     bool multiple) {
  // Every chosen path is checked, even when only the first is answered, so one bad path among
  // several fails the whole answer.
  for (const auto& path : chosen)
    if (!tolvasse::is_valid_utf8(path)) return tolvasse::fail(not_utf8_path_refusal(path));
  if (multiple) return nlohmann::json(std::move(chosen));
  // With a single choice, an empty list answers JSON null; with multiple set it answers an empty
  // array instead.
  if (chosen.empty()) return nlohmann::json(nullptr);
  return nlohmann::json(std::move(chosen.front()));
}

std::vector<std::string> announced_drop_paths(
    std::vector<std::string> dropped, const std::function<void(std::string_view)>& refused) {
  // Taken before erasing, because erase_if would move a valid second path to the front. For
  // example, {bad, good} reports bad through `refused` and then announces nothing.
  const bool first_refused = !dropped.empty() && !tolvasse::is_valid_utf8(dropped.front());
  std::erase_if(dropped, [&refused](const std::string& path) {
    if (tolvasse::is_valid_utf8(path)) return false;
    if (refused) refused(path);
    return true;
  });
  if (first_refused) dropped.clear();
  return dropped;
}

tolvasse::Outcome<std::optional<std::string>> optional_string(const nlohmann::json& args,
                                                              const char* key) {
  // Arguments that are not an object count as no value here, not as a failure; required_string
  // turns that into a missing-key failure.
  if (!args.is_object()) return std::optional<std::string>{};
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return tolvasse::fail(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

tolvasse::Outcome<std::string> required_string(const nlohmann::json& args, const char* key) {
  auto value = optional_string(args, key);
  if (!value) return tolvasse::fail(value.error());
  if (!value.value()) return tolvasse::fail(std::string("missing required key `") + key + "`");
  return std::move(*value.value());
}

namespace {

tolvasse::Outcome<bool> optional_bool(const nlohmann::json& object, const char* key, bool& out) {
  const auto it = object.find(key);
  // Absent or null leaves `out` at the caller's default; success always answers true, and the
  // value travels through `out`.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean())
    return tolvasse::fail(std::string("invalid type for `") + key + "`: expected a boolean");
  out = it->get<bool>();
  return true;
}

// An event name and an integer id under `id_key`; anything else gets `refusal`.
tolvasse::Outcome<ListenerArgs> read_listener_args(const nlohmann::json& args, const char* id_key,
                                                   const char* refusal) {
  if (!args.is_object()) return tolvasse::fail(refusal);
  const auto event = args.find("event");
  const auto id = args.find(id_key);
  // The id must be a JSON integer, so a float such as 3.0 is refused, as is a missing or
  // non-string event.
  if (event == args.end() || !event->is_string() || id == args.end() || !id->is_number_integer())
    return tolvasse::fail(refusal);
  return ListenerArgs{event->get<std::string>(), id->get<std::int64_t>()};
}

}  // namespace

tolvasse::Outcome<ListenerArgs> read_listen_args(const nlohmann::json& args) {
  return read_listener_args(args, "handler",
                            "plugin:event|listen needs an `event` name and a numeric `handler`");
}

tolvasse::Outcome<ListenerArgs> read_unlisten_args(const nlohmann::json& args) {
  return read_listener_args(args, "eventId",
                            "plugin:event|unlisten needs an `event` name and a numeric `eventId`");
}

tolvasse::Outcome<FileDialogOptions> read_file_dialog_options(const nlohmann::json& args) {
  FileDialogOptions out;
  // Unlike in optional_string, arguments that are not an object fail here; a missing or null
  // `options` gives the defaults of FileDialogOptions.
  if (!args.is_object()) return tolvasse::fail("dialog arguments must be an object");
  const auto it = args.find("options");
  if (it == args.end() || it->is_null()) return out;
  const nlohmann::json& o = *it;
  if (!o.is_object()) return tolvasse::fail("invalid type for `options`: expected an object");

  auto title = optional_string(o, "title");
  if (!title) return tolvasse::fail(title.error());
  out.title = title.value();
  auto def = optional_string(o, "defaultPath");
  if (!def) return tolvasse::fail(def.error());
  out.default_path = def.value();
  if (auto r = optional_bool(o, "directory", out.directory); !r) return tolvasse::fail(r.error());
  if (auto r = optional_bool(o, "multiple", out.multiple); !r) return tolvasse::fail(r.error());

  const auto filters = o.find("filters");
  if (filters != o.end() && !filters->is_null()) {
    if (!filters->is_array())
      return tolvasse::fail("invalid type for `filters`: expected an array");
    for (const auto& f : *filters) {
      // Any malformed filter or any non-string extension fails the whole call, so no partial
      // filter list is ever returned.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array())
        return tolvasse::fail("a filter needs a `name` and a list of `extensions`");
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return tolvasse::fail("filter extensions must be strings");
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

tolvasse::Outcome<MessageDialogOptions> read_message_dialog_options(const nlohmann::json& args,
                                                                    MessageButtons buttons) {
  MessageDialogOptions out;
  out.buttons = buttons;
  auto message = required_string(args, "message");
  if (!message) return tolvasse::fail(message.error());
  out.message = std::move(message.value());
  auto title = optional_string(args, "title");
  if (!title) return tolvasse::fail(title.error());
  out.title = title.value();

  auto kind = optional_string(args, "kind");
  if (!kind) return tolvasse::fail(kind.error());
  // The kind is matched exactly and case-sensitively; an absent or null kind keeps info.
  if (kind.value()) {
    const std::string& k = *kind.value();
    if (k == "info")
      out.kind = MessageKind::info;
    else if (k == "warning")
      out.kind = MessageKind::warning;
    else if (k == "error")
      out.kind = MessageKind::error;
    else
      return tolvasse::fail("unknown dialog kind `" + k + "`: expected info, warning or error");
  }

  // Only yes_no reads the yes/no label keys. Both ok_cancel and ok read okButtonLabel and
  // cancelButtonLabel, so a plain message still gets a reject label. Without labels, yes_no gets
  // "Yes"/"No" and the others get "Ok"/"Cancel".
  const char* accept_key = buttons == MessageButtons::yes_no ? "yesButtonLabel" : "okButtonLabel";
  const char* reject_key =
      buttons == MessageButtons::yes_no ? "noButtonLabel" : "cancelButtonLabel";
  auto accept = optional_string(args, accept_key);
  if (!accept) return tolvasse::fail(accept.error());
  auto reject = optional_string(args, reject_key);
  if (!reject) return tolvasse::fail(reject.error());
  out.accept_label = accept.value().value_or(buttons == MessageButtons::yes_no ? "Yes" : "Ok");
  out.reject_label = reject.value().value_or(buttons == MessageButtons::yes_no ? "No" : "Cancel");
  return out;
}

}  // namespace webshell
