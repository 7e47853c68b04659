// The opener plugin: outside addresses open in the user's own programs, never in the window.
#include <gio/gio.h>

#include <cstdio>

#include "webshell/gtk/call_args.hpp"
#include "webshell/gtk/plugins.hpp"
#include "webshell/opener_script.inc"
#include "webshell/shell_calls.hpp"

namespace webshell {
namespace {

tolvasse::Outcome<bool> open_outside(App& app, const std::string& url) {
  // The address is checked before anything is launched, so a refused address never reaches the
  // system's default handler.
  if (!app.opener_accepts(url)) return tolvasse::fail("Not allowed to open url " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message falls back to "unknown error" when GLib gives no error object.
    std::string text = "Failed to open " + url + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return tolvasse::fail(text);
  }
  return true;
}

class Opener final : public Plugin {
 public:
  // links_ decides whether the page script that sends link clicks to the opener is added.
  explicit Opener(bool links) : links_(links) {}
  std::string_view name() const override { return "opener"; }
  tolvasse::Outcome<bool> setup(App& app) override {
    app.router().add("plugin:opener|open_url", [&app](CommandMessage& m) {
      // A call without a string "url" argument is rejected; a successful launch resolves with
      // null.
      auto url = required_string(object_args(m), "url");
      if (!url) return m.reply.reject(url.error());
      auto r = open_outside(app, url.value());
      if (!r) return m.reply.reject(r.error());
      m.reply.resolve(nullptr);
    });
    // The outside opener has no page to answer, so a refusal or failed launch is only printed.
    app.set_outside_opener([&app](const std::string& url) {
      auto r = open_outside(app, url);
      if (!r) std::fprintf(stderr, "opener: %s\n", r.error().c_str());
    });
    if (links_) app.add_page_script(kOpenerScriptSource);
    return true;
  }

 private:
  bool links_;
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin(bool open_links_on_click) {
  return std::make_unique<Opener>(open_links_on_click);
}

}  // namespace webshell
