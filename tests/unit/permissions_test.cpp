// The page's grant of shell calls: exactly the 96 keys for the window "main" with local
// content, nothing for anyone else, and the opener's four URL patterns.
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tolvasse {
namespace {

// Every allowed key is "plugin:<group>|<command>" with a single entry: local content, window
// pattern "main" only, no webview pattern. The per-group counts add up to the 96 keys.
TEST(Permissions, GrantsNinetySixKeysByGroup) {
  const PermissionTable& t = resolved_permission_table();
  EXPECT_EQ(t.allowed.size(), 96u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.has_app_manifest);

  std::map<std::string, int> per_group;
  for (const auto& [key, entries] : t.allowed) {
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // Skips the 7 characters of "plugin:" and takes the group up to the bar. For
    // "plugin:window|title" that is "window".
    ++per_group[key.substr(7, bar - 7)];
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].content, ContentKind::local) << key;
    EXPECT_EQ(entries[0].window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entries[0].webview_patterns.empty()) << key;
  }
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 7},
                                                   {"dialog", 5},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"opener", 2},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 11},
                                                   {"webview", 4},
                                                   {"window", 27}}));
}

TEST(Permissions, CallsOfTheMainWindow) {
  struct Case {
    const char* key;
    bool allowed;
  };
  // Keys match only exactly: other case, a trailing space, a wildcard in the key, no "plugin:"
  // prefix, a granted group with an ungranted command, or another permission spelling all give
  // false.
  const Case cases[] = {
      // what the front end calls
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|set_title", true},
      {"plugin:path|resolve_directory", true},
      {"plugin:path|join", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|ask", true},
      {"plugin:dialog|confirm", true},
      {"plugin:dialog|message", true},
      {"plugin:app|version", true},
      {"plugin:opener|open_url", true},
      // other granted keys
      {"plugin:window|title", true},
      {"plugin:app|shell_version", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:menu|set_as_windows_menu_for_nsapp", true},
      {"plugin:resources|close", true},
      {"plugin:tray|set_temp_dir_path", true},
      {"plugin:webview|internal_toggle_devtools", true},
      // not granted
      {"plugin:window|set_size", false},
      {"plugin:window|create", false},
      {"plugin:window|close", false},
      {"plugin:window|minimize", false},
      {"plugin:app|app_show", false},
      {"plugin:webview|create_webview", false},
      {"plugin:opener|open_path", false},
      {"plugin:fs|read_file", false},
      {"plugin:fs|write_file", false},
      {"plugin:fs|exists", false},
      {"plugin:window-state|save_window_state", false},
      {"plugin:window-state|restore_state", false},
      {"plugin:nothing|at_all", false},
      {"plugin:", false},
      {"plugin:window|", false},
      {"plugin:window|set_title ", false},
      {"plugin:Window|set_title", false},
      {"plugin:window|SET_TITLE", false},
      {"plugin:window|set_*", false},
      {"window|set_title", false},
      {"core:window:allow-set-title", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved_permission_table().allows("main", true, c.key), c.allowed) << c.key;
  }
  // A 21-byte view holding the granted "plugin:window|title", a NUL and "x". The whole view is the
  // key, so it must not match the part before the NUL.
  EXPECT_FALSE(resolved_permission_table().allows("main", true,
                                                  std::string_view("plugin:window|title\0x", 21)));
}

// For every granted key, only the exact label "main" together with local content (true) is
// allowed. Remote content is refused even for "main", and near-miss labels are refused either way.
TEST(Permissions, NoOtherWindowAndNoRemoteContent) {
  const char* labels[] = {"Main", "main2", "", "mai", "settings", "main "};
  for (const auto& [key, entries] : resolved_permission_table().allowed) {
    EXPECT_TRUE(resolved_permission_table().allows("main", true, key)) << key;
    EXPECT_FALSE(resolved_permission_table().allows("main", false, key)) << key;
    for (const char* label : labels) {
      EXPECT_FALSE(resolved_permission_table().allows(label, true, key)) << label << " " << key;
      EXPECT_FALSE(resolved_permission_table().allows(label, false, key)) << label << " " << key;
    }
  }
}

// The opener group is the only global scope: four allow patterns and no deny.
TEST(Permissions, OpenerScope) {
  const auto& scopes = resolved_permission_table().global_scopes;
  ASSERT_EQ(scopes.size(), 1u);
  ASSERT_EQ(scopes.count("opener"), 1u);
  EXPECT_EQ(scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scopes.at("opener").deny.empty());

  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/a?b#c", true},
      {"http://example.org", true},
      {"http://", true},
      {"mailto:someone@example.org", true},
      {"mailto:", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"tolvasse://localhost/index.html", false},
      {"data:text/html,hi", false},
      {"http:example.org", false},
      {"https:/example.org", false},
      {" https://example.org", false},
      {"smb://host/share", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

// glob_match requires the pattern to cover the whole text. '*' matches any run, including an empty
// one and '/', and '?' matches exactly one character. A '*' in the text is an ordinary character,
// so "*a" does not match "ba*".
TEST(Permissions, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"*", "", true},
      {"*", "anything/at/all", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"**", "x", true},
      {"a*", "a", true},
      {"*a", "ba*", false},
      {"*a*", "xxaxx", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace tolvasse
