// The compiled-in application context: identity, the one window, security settings,
// package information, and the parsers its build relies on.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/app_context.hpp"

namespace tolvasse {
namespace {

TEST(ConfigContext, IdentityAndPackageInformation) {
  // An empty asset set still yields the full identity, so these values do not depend on the assets
  // passed in.
  const AppContext ctx = build_generated_context({});
  EXPECT_EQ(ctx.config.product_name, "Tolvasse");
  EXPECT_EQ(ctx.config.version, "1.0.4");
  EXPECT_EQ(ctx.config.identifier, "com.quorvane.tolvasse");
  EXPECT_EQ(ctx.package.name, "Tolvasse");
  // The version is held both as text and as a parsed SemVer, and to_string gives the text back.
  EXPECT_EQ(ctx.package.version, (SemVer{1, 0, 4, "", ""}));
  EXPECT_EQ(ctx.package.version.to_string(), "1.0.4");
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.package_name, "tolvasse");
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_TRUE(ctx.global_page_scripts.empty());
  EXPECT_TRUE(ctx.config.plugins.empty());
}

TEST(ConfigContext, MainWindowRecord) {
  const AppContext ctx = build_generated_context({});
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig* w = ctx.config.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ctx.config.window("other"), nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Tolvasse");
  EXPECT_EQ(w->width, 800.0);
  EXPECT_EQ(w->height, 600.0);
  // Each field here converts to false only when it is unset or false, so one EXPECT_FALSE covers
  // them all, but a failure does not say which one.
  EXPECT_FALSE(w->x || w->y || w->min_width || w->min_height || w->max_width || w->max_height ||
               w->prevent_overflow);
  EXPECT_EQ(w->scroll_bar_style, "default");
  EXPECT_FALSE(w->devtools || w->background_throttling || w->theme || w->background_color ||
               w->user_agent || w->additional_browser_args || w->proxy_url || w->data_directory ||
               w->window_classname || w->parent);

  // The names repeat the configuration keys and appear only in failure messages.
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"create", w->create, true},
      {"center", w->center, false},
      {"resizable", w->resizable, true},
      {"maximizable", w->maximizable, true},
      {"minimizable", w->minimizable, true},
      {"closable", w->closable, true},
      {"fullscreen", w->fullscreen, false},
      {"maximized", w->maximized, false},
      {"focus", w->focus, true},
      {"focusable", w->focusable, true},
      {"visible", w->visible, true},
      {"decorations", w->decorations, true},
      {"transparent", w->transparent, false},
      {"shadow", w->shadow, true},
      {"alwaysOnTop", w->always_on_top, false},
      {"alwaysOnBottom", w->always_on_bottom, false},
      {"visibleOnAllWorkspaces", w->visible_on_all_workspaces, false},
      {"contentProtected", w->content_protected, false},
      {"skipTaskbar", w->skip_taskbar, false},
      {"dragDropEnabled", w->drag_drop_enabled, true},
      {"useHttpsScheme", w->use_https_scheme, false},
      {"incognito", w->incognito, false},
      {"zoomHotkeysEnabled", w->zoom_hotkeys_enabled, false},
      {"browserExtensionsEnabled", w->browser_extensions_enabled, false},
      {"javascriptDisabled", w->javascript_disabled, false},
  };
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
}

TEST(ConfigContext, SecurityBuildAndPackagingSettings) {
  const AppContext ctx = build_generated_context({});
  const SecurityConfig& s = ctx.config.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_FALSE(s.asset_protocol_enabled);
  EXPECT_TRUE(s.asset_protocol_scope.empty());
  EXPECT_EQ(s.pattern, "brownfield");
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(ctx.config.with_global_page_object);
  EXPECT_FALSE(ctx.config.tray_icon);

  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.build.dev_url.scheme, "http");
  // The dev URL's host only has to be present; its exact value is not fixed here.
  EXPECT_FALSE(ctx.config.build.dev_url.host.empty());
  EXPECT_EQ(
      ctx.config.bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(ctx.config.bundle.fixed_webview_runtime);
  EXPECT_TRUE(ctx.config.bundle.file_associations.empty());
}

TEST(ConfigContext, DefaultWindowIconIsTheDecodedIconFile) {
  const WindowIcon a = default_window_icon();
  const WindowIcon b = build_generated_context({}).default_window_icon;
  EXPECT_EQ(a.width, 32u);
  EXPECT_EQ(a.height, 32u);
  // 32 × 32 pixels at four RGBA bytes each gives 4096 bytes.
  EXPECT_EQ(a.size(), 4096u);
  // This compares the pixel pointers, so both icons must refer to one buffer.
  EXPECT_EQ(a.rgba, b.rgba) << "the pixels are referenced, never copied";

  png_image image;
  // The libpng simplified API needs a zeroed png_image with version set before reading.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The icon file is found three levels up from this source file, so the test depends on the
  // source tree's layout, not on the working directory.
  const std::string file =
      (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "icons" /
       "32x32.png")
          .string();
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << file;
  // Requesting PNG_FORMAT_RGBA makes PNG_IMAGE_SIZE equal width × height × 4, matching the icon's
  // layout.
  image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(PNG_IMAGE_SIZE(image), 4096u);
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows. No background or colormap is needed for RGBA
  // output.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(std::vector<std::uint8_t>(a.rgba, a.rgba + a.size()), decoded);
}

TEST(ConfigContext, EveryBuildIsTheSame) {
  // context_thread_body and build_generated_context must agree, and only a few fields are sampled.
  const AppContext a = context_thread_body({});
  const AppContext b = build_generated_context({});
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.permissions.allowed.size(), b.permissions.allowed.size());
  EXPECT_EQ(a.config.build.dev_url.text, b.config.build.dev_url.text);
}

TEST(ConfigContext, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    SemVer v;
  };
  // Accepted forms have three numeric parts with no leading zeros, an optional pre-release after
  // '-' made of non-empty dot-separated identifiers, and optional build metadata after '+'. A
  // numeric pre-release identifier may not start with zero ("01"), but a mixed one may ("0a"), and
  // build identifiers keep leading zeros ("007"). A twenty-digit major part is rejected, and so
  // are underscores.
  const Case cases[] = {
      {"1.0.4", true, {1, 0, 4, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0a.x-y", true, {1, 0, 0, "0a.x-y", ""}},
      {"1.0.0+build.007", true, {1, 0, 0, "", "build.007"}},
      {"1.0.0-rc.1+sha.5114f85", true, {1, 0, 0, "rc.1", "sha.5114f85"}},
      {"", false, {}},
      {"1", false, {}},
      {"1.0", false, {}},
      {"1.0.4.0", false, {}},
      {"01.0.4", false, {}},
      {"1.0.04", false, {}},
      {"1.0.x", false, {}},
      {"v1.0.4", false, {}},
      {" 1.0.4", false, {}},
      {"1.0.4-", false, {}},
      {"1.0.4-01", false, {}},
      {"1.0.4-a..b", false, {}},
      {"1.0.4+", false, {}},
      {"1.0.4-a_b", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(parse_semver(c.text), c.v) << c.text;
      // Each accepted text must round-trip exactly through to_string.
      EXPECT_EQ(parse_semver(c.text).to_string(), c.text);
    } else {
      // Every rejected text throws std::invalid_argument rather than returning a default SemVer.
      EXPECT_THROW(parse_semver(c.text), std::invalid_argument) << c.text;
    }
  }
}

TEST(ConfigContext, AbsoluteUrls) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;  // -1: none
  };
  // The scheme is lower-cased (HTTP becomes http) while the host keeps its case. Userinfo, path,
  // query and fragment stay out of host, an IPv6 host keeps its brackets, and a colon with no
  // digits gives no port. Rejected are a missing "//", an empty host, a port of 99999 or with
  // letters, a space in the host, and a scheme that starts with a digit.
  const Case cases[] = {
      {"http://localhost:5173/", true, "http", "localhost", 5173},
      {"HTTP://Example.org", true, "http", "Example.org", -1},
      {"https://user@[::1]:8443/x?q#f", true, "https", "[::1]", 8443},
      {"http://127.0.0.1:/", true, "http", "127.0.0.1", -1},
      {"localhost:5173", false, "", "", 0},
      {"/relative/path", false, "", "", 0},
      {"../dist", false, "", "", 0},
      {"http:/nohost", false, "", "", 0},
      {"http://", false, "", "", 0},
      {"http://:80/", false, "", "", 0},
      {"http://host:99999/", false, "", "", 0},
      {"http://host:8x/", false, "", "", 0},
      {"http://ho st/", false, "", "", 0},
      {"1http://host/", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const Case& c : cases) {
    if (!c.ok) {
      EXPECT_THROW(parse_absolute_url(c.text), std::invalid_argument) << c.text;
      continue;
    }
    const AbsoluteUrl u = parse_absolute_url(c.text);
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    // -1 in the table stands for an absent port.
    EXPECT_EQ(u.port ? int{*u.port} : -1, c.port) << c.text;
  }
}

}  // namespace
}  // namespace tolvasse
