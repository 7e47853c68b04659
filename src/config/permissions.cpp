/*
 * Holds the page's fixed grant as groups of command names, expands it into a table keyed
 * "plugin:<group>|<command>", and answers permission and opener-URL questions from that table with
 * one glob matcher. resolved_permission_table builds the table once per process.
 * build_resolved_permission_table returns a fresh copy on each call, which the application context
 * also uses.
 */
#include "config/permissions.hpp"

#include <array>
#include <string>

namespace tolvasse {
namespace {

// Command names are views of string literals, so the static array refers to them without owning
// them.
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The page's grant: the default sets of the shell's core groups, of the dialog and opener
// plugins, and the window title setter on its own. Nothing of the file-system or window-state
// plugins, and nothing for remote content.
const std::array<Group, 11>& granted_groups() {
  // A function-local static, built on the first call, so the lists last for the whole process.
  static const std::array<Group, 11> groups{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "shell_version", "version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_title",
        "theme",
        "title"}},
  }};
  return groups;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matcher with one backtrack point for the last '*': linear in practice and
  // never recursive, whatever the input.
  std::size_t p = 0, t = 0;
  // `star` is the position of the latest '*' in the pattern and `star_t` the text position where
  // its absorbed run ends; npos means no star has been seen yet.
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more byte and matching resumes just after
      // it: "a*c" against "abbc" retries at text positions 2 and 3 until 'c' matches.
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionTable::allows(std::string_view window_label, bool is_local_content,
                             std::string_view command_key) const {
  // A matching deny entry wins over any allow entry for the same key.
  auto denied_it = denied.find(command_key);
  auto matches = [&](const ResolvedEntry& e) {
    // An entry applies only to the content kind it names, so local and remote callers never share
    // entries.
    if ((e.content == ContentKind::local) != is_local_content) return false;
    for (const auto& w : e.window_patterns)
      if (glob_match(w, window_label)) return true;
    return false;
  };
  if (denied_it != denied.end())
    for (const auto& e : denied_it->second)
      if (matches(e)) return false;
  auto it = allowed.find(command_key);
  // Keys not in the grant are refused.
  if (it == allowed.end()) return false;
  for (const auto& e : it->second)
    if (matches(e)) return true;
  return false;
}

PermissionTable build_resolved_permission_table() {
  PermissionTable table;
  // Every granted key gets the same single entry: local content in the window labelled exactly
  // "main", with no webview patterns.
  const ResolvedEntry entry{ContentKind::local, {"main"}, {}};
  for (const auto& group : granted_groups())
    for (auto command : group.commands) {
      std::string key{kPluginPrefix};
      // Group "window" and command "set_title" give the key "plugin:window|set_title".
      key.append(group.name).append("|").append(command);
      table.allowed[key].push_back(entry);
    }
  table.global_scopes["opener"].allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

const PermissionTable& resolved_permission_table() {
  static const PermissionTable table = build_resolved_permission_table();
  return table;
}

bool opener_url_allowed(std::string_view url) {
  const auto& scopes = resolved_permission_table().global_scopes;
  auto it = scopes.find("opener");
  if (it == scopes.end()) return false;
  // Deny patterns are checked first; the opener's deny list is empty, so only the four allow
  // patterns decide.
  for (const auto& d : it->second.deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : it->second.allow)
    if (glob_match(a, url)) return true;
  return false;
}

}  // namespace tolvasse
