// The shell's own calls of its core groups: events, window, path and app.
#include <glib.h>

#include <utility>

#include "webshell/gtk/call_args.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/shell_calls.hpp"

namespace webshell {

// Each handler settles its reply once: a failed argument read returns early through reject, so the
// closing resolve is reached only with valid arguments.
void App::register_shell_calls() {
  router_.add("plugin:event|listen", [this](CommandMessage& m) {
    auto listener = read_listen_args(object_args(m));
    if (!listener) return m.reply.reject(listener.error());
    // If the calling window is no longer found, the id is still resolved but nothing is recorded
    // for it.
    if (Window* w = window(m.window_label))
      w->listeners[listener.value().event].insert(listener.value().id);
    m.reply.resolve(listener.value().id);
  });
  router_.add("plugin:event|unlisten", [this](CommandMessage& m) {
    auto listener = read_unlisten_args(object_args(m));
    if (!listener) return m.reply.reject(listener.error());
    if (Window* w = window(m.window_label)) {
      auto it = w->listeners.find(listener.value().event);
      if (it != w->listeners.end()) {
        it->second.erase(listener.value().id);
        // Dropping an emptied set keeps only events with at least one listener in the map; an
        // unknown event or id is not an error and still resolves with null.
        if (it->second.empty()) w->listeners.erase(it);
      }
    }
    m.reply.resolve(nullptr);
  });
  router_.add("plugin:window|set_title", [this](CommandMessage& m) {
    const nlohmann::json& a = object_args(m);
    auto value = required_string(a, "value");
    if (!value) return m.reply.reject(value.error());
    auto label = optional_string(a, "label");
    if (!label) return m.reply.reject(label.error());
    // The optional label lets a page act on another window; without it the caller's own window is
    // used, so {"value":"Notes"} retitles the sender.
    Window* w = window(label.value().value_or(m.window_label));
    if (!w) return m.reply.reject("window not found");
    w->set_title(value.value());
    m.reply.resolve(nullptr);
  });
  router_.add("plugin:window|title", [this](CommandMessage& m) {
    auto label = optional_string(object_args(m), "label");
    if (!label) return m.reply.reject(label.error());
    Window* w = window(label.value().value_or(m.window_label));
    if (!w) return m.reply.reject("window not found");
    m.reply.resolve(w->title());
  });
  router_.add("plugin:path|resolve_directory", [](CommandMessage& m) {
    auto dir = required_string(object_args(m), "directory");
    if (!dir) return m.reply.reject(dir.error());
    // Only "Document" is resolved; any other name, such as "Download", is rejected with the name
    // quoted.
    if (dir.value() != "Document") return m.reply.reject("unknown directory `" + dir.value() + "`");
    // GLib gives null when no documents folder is set, and documents_folder_answer turns that
    // result into the reply or the rejection text.
    auto documents = documents_folder_answer(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
    if (!documents) return m.reply.reject(documents.error());
    m.reply.resolve(std::move(documents.value()));
  });
  router_.add("plugin:path|join", [](CommandMessage& m) {
    const nlohmann::json& args = object_args(m);
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return m.reply.reject("plugin:path|join needs a list of `paths`");
    std::vector<std::string> parts;
    for (const auto& p : args["paths"]) {
      // A single non-string element rejects the whole call before anything is joined.
      if (!p.is_string()) return m.reply.reject("plugin:path|join: every path must be a string");
      parts.push_back(p.get<std::string>());
    }
    m.reply.resolve(join_paths(parts));
  });
  // The app calls ignore their arguments and answer from the AppSpec the App was built with.
  router_.add("plugin:app|version", [this](CommandMessage& m) { m.reply.resolve(desc_.version); });
  router_.add("plugin:app|name", [this](CommandMessage& m) { m.reply.resolve(desc_.name); });
  router_.add("plugin:app|identifier",
              [this](CommandMessage& m) { m.reply.resolve(desc_.identifier); });
}

}  // namespace webshell
