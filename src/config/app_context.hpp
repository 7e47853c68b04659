// The application context: everything the shell needs to know about Tolvasse, compiled in and
// built once at start-up. Nothing in it changes afterwards; the program reads no
// configuration file, environment or argument to build it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/embedded_asset.hpp"
#include "config/permissions.hpp"

namespace tolvasse {

// An absolute URL split into its parts (only what the context needs to know about it).
struct AbsoluteUrl {
  std::string text;    // as given
  std::string scheme;  // lower case, without ':'
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // from the first '/' after the authority, "/" when absent
};

// Throws std::invalid_argument when `text` is not an absolute URL with an authority.
AbsoluteUrl parse_absolute_url(const std::string& text);

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // empty: none
  std::string build_metadata;  // empty: none
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Semantic Versioning 2.0.0. Throws std::invalid_argument for anything else.
SemVer parse_semver(const std::string& text);

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // an application path inside the embedded assets
  std::string title = "Tolvasse";
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y;  // none: the system places the window
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;  // files dragged onto the window reach the page as an event
  bool use_https_scheme = false;
  bool incognito = false;  // the web view keeps its data, browser storage included
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;               // not set: the shell's default
  std::optional<bool> background_throttling;  // not set
  std::optional<std::string> theme;           // not set
  std::optional<std::string> background_color;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<std::string> window_classname;
  std::optional<std::string> parent;
  std::string scroll_bar_style = "default";
  // Options that matter only on other systems.
  std::string title_bar_style = "visible";
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;              // none: the shell adds no policy to pages
  std::optional<std::string> dev_csp;          // none
  std::map<std::string, std::string> headers;  // none
  std::vector<std::string> capabilities;       // none: the grant is carried resolved only
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  std::string pattern = "brownfield";             // the plain page pattern, no isolation frame
  bool freeze_prototype = false;
};

struct BuildConfig {
  AbsoluteUrl dev_url;  // parsed, never used by the released program
  std::string frontend_dist = "../dist";
  bool remove_unused_commands = false;
};

struct BundleConfig {
  std::vector<std::string> icons;
  bool fixed_webview_runtime = false;          // the loader finds the runtime on the system
  std::vector<std::string> file_associations;  // none
};

struct AppConfig {
  std::string product_name = "Tolvasse";
  std::string version = "1.0.4";
  std::string identifier = "com.quorvane.tolvasse";
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // empty: every plugin on its defaults
  bool tray_icon = false;
  bool with_global_page_object = false;  // the page imports the shell interface as modules
  bool macos_private_api = false;
  bool gtk_application_id = false;

  // The window record with this label, or nullptr.
  const WindowConfig* window(const std::string& label) const noexcept;
};

struct PackageInfo {
  std::string name = "Tolvasse";
  SemVer version;
  std::string authors = "you";
  std::string description;
  std::string package_name = "tolvasse";
};

// RGBA pixels, four bytes a pixel, rows from the top; the data lies in static storage.
struct WindowIcon {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t size() const noexcept { return std::size_t{width} * height * 4; }
};

// The 32 x 32 default window icon.
WindowIcon default_window_icon();

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<WindowIcon> app_icon;  // none
  WindowIcon default_window_icon;
  PermissionTable permissions;
  AssetTable assets;
  std::vector<std::string> global_page_scripts;  // none
};

// Builds the context from nothing but constants and the asset table it is given. Throws when
// one of its parsed values does not parse (which cannot happen with the built-in values);
// no partial context is ever returned.
AppContext build_generated_context(EmbeddedAssets assets);

// Body of the configuration thread: builds the context and returns it to the thread's owner.
AppContext context_thread_body(EmbeddedAssets assets);

}  // namespace tolvasse
