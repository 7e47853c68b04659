// The grant of shell calls to the page: which "plugin:" command keys the front end shown in
// the window "main" may invoke, and the URL patterns the opener accepts. Only the resolved
// table exists at run time; the program's own eight host commands never pass through it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvasse {

enum class ContentKind { local, remote };

// One way a command key may be called: from content of this kind, in a window whose label
// matches one of the window patterns (or a web view matching a webview pattern).
struct ResolvedEntry {
  ContentKind content = ContentKind::local;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct ScopeLists {
  std::vector<std::string> allow;  // URL glob patterns
  std::vector<std::string> deny;
};

struct PermissionTable {
  // command key ("plugin:window|set_title") -> its entries
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> denied;  // empty
  // global scopes by plugin name; only "opener" has one
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  bool has_app_manifest = false;

  // True when the call may run: the key is granted and one of its entries matches where
  // the page came from and the calling window's label.
  bool allows(std::string_view window_label, bool is_local_content,
              std::string_view command_key) const;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Builds the table: the 96 granted keys for window "main" with local content, nothing
// denied, the opener's four URL patterns as its global scope.
PermissionTable build_resolved_permission_table();

// The process's table, built once on first use.
const PermissionTable& resolved_permission_table();

// True when the opener may open this address: it matches one of "mailto:*", "tel:*",
// "http://*", "https://*" and no deny pattern.
bool opener_url_allowed(std::string_view url);

// Glob match as the permission patterns use it: '*' any run of bytes, '?' any one byte,
// everything else literal.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace tolvasse
