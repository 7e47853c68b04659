#include "shell/gtk/run_application.hpp"

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "config/app_context.hpp"
#include "config/permissions.hpp"
#include "sealing/engine.hpp"
#include "sealing/kdf.hpp"
#include "shell/config_thread.hpp"
#include "shell/dispatch.hpp"
#include "shell/host_window.hpp"
#include "shell/pending_paths.hpp"
#include "webshell/gtk/plugins.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/startup_timeline.hpp"

namespace tolvasse {
namespace {

// The opened-file hand-off's view of the running shell.
class ShellWindow final : public HostWindow {
 public:
  explicit ShellWindow(webshell::Window& w) : w_(w) {}
  void unminimize() override { w_.unminimize(); }
  void set_focus() override { w_.set_focus(); }

 private:
  webshell::Window& w_;
};

class ShellApp final : public HostApp {
 public:
  explicit ShellApp(webshell::App& app) : app_(app) {}
  HostWindow* window(std::string_view label) override {
    webshell::Window* w = app_.window(label);
    if (!w) return nullptr;
    window_.emplace(*w);
    return &*window_;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    app_.emit(event, payload);
  }

 private:
  webshell::App& app_;
  std::optional<ShellWindow> window_;
};

bool automation_requested(const std::vector<std::string>& argv) {
  const char* env = std::getenv("TOLVASSE_AUTOMATION");
  if (!env || std::string(env) != "1") return false;
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] == "--automation") return true;
  return false;
}

webshell::WindowSpec window_spec(const WindowConfig& w) {
  webshell::WindowSpec s;
  s.label = w.label;
  s.url = w.url;
  s.title = w.title;
  s.width = w.width;
  s.height = w.height;
  s.x = w.x;
  s.y = w.y;
  s.center = w.center;
  s.min_width = w.min_width;
  s.min_height = w.min_height;
  s.max_width = w.max_width;
  s.max_height = w.max_height;
  s.resizable = w.resizable;
  s.closable = w.closable;
  s.fullscreen = w.fullscreen;
  s.maximized = w.maximized;
  s.focus = w.focus;
  s.visible = w.visible;
  s.decorations = w.decorations;
  s.always_on_top = w.always_on_top;
  s.skip_taskbar = w.skip_taskbar;
  s.drag_drop = w.drag_drop_enabled;
  return s;
}

// Warms the key-derivation arena on a thread of its own at the lowest priority, started once the
// event loop is idle after the window began loading, so the first unlock finds warm memory and
// the lock screen never waits for it. Joined when the event loop has ended.
class ArenaWarmUp {
 public:
  ArenaWarmUp() = default;
  ArenaWarmUp(const ArenaWarmUp&) = delete;
  ArenaWarmUp& operator=(const ArenaWarmUp&) = delete;
  ~ArenaWarmUp() {
    if (source_ != 0) g_source_remove(source_);
    if (thread_.joinable()) thread_.join();
  }

  // Starts the thread when the main loop next has nothing more urgent to do.
  void schedule() {
    source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer p) -> gboolean {
          auto* self = static_cast<ArenaWarmUp*>(p);
          self->source_ = 0;
          self->start();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

 private:
  void start() {
    try {
      thread_ = std::thread([] {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        warm_kdf_arena();
        prepare_sealing();
        webshell::startup_mark("key-derivation arena warmed");
      });
    } catch (const std::system_error&) {
      // Without a thread the first derivation warms the arena itself.
    }
  }

  guint source_ = 0;
  std::thread thread_;
};

}  // namespace

int run_application() {
  webshell::startup_mark("main");
  webshell::choose_web_painting();
  const std::vector<std::string> argv = process_arguments();
  const bool automation = automation_requested(argv);
  if (!automation) {
    // An inherited inspector address would open a TCP port into the web view.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // The builder: the start-up hook, the plugins in the order they are set up, and the command
  // handler.
  webshell::Builder builder;
  builder.setup([](webshell::App&) { collect_cold_start_paths(process_arguments()); });
  builder.plugin(webshell::single_instance_plugin(
      [](webshell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        ShellApp host(app);
        handle_second_instance(host, args, cwd);
      }));
  builder.plugin(webshell::fs_plugin());
  builder.plugin(
      webshell::window_state_plugin(webshell::kAllStateFlags, webshell::kWindowStateFileName));
  builder.plugin(webshell::opener_plugin(/*open_links_on_click=*/true));
  builder.plugin(webshell::dialog_plugin());
  builder.invoke_handler([](webshell::CommandMessage& m) {
    if (webshell::startup_timeline().enabled()) {
      static int count = 0;
      if (count++ < 12) webshell::startup_mark("page command: " + m.name);
    }
    return dispatch_command(m);
  });

  // The context, built on its own thread with an 8 MiB stack.
  auto context = std::make_shared<const AppContext>(
      build_context_on_config_thread(generated_embedded_assets()));
  webshell::startup_mark("context built");

  // The application; a later launch is handed off and ends in here.
  webshell::AppSpec desc;
  desc.identifier = context->config.identifier;
  desc.name = context->package.name;
  desc.version = context->package.version.to_string();
  for (const auto& w : context->config.windows)
    if (w.create) desc.windows.push_back(window_spec(w));
  if (context->default_window_icon.rgba)
    desc.default_window_icon = webshell::Icon{
        context->default_window_icon.rgba, static_cast<int>(context->default_window_icon.width),
        static_cast<int>(context->default_window_icon.height)};
  desc.assets = [context](std::string_view path) -> std::optional<webshell::Asset> {
    auto bytes = context->assets.get(path);
    if (!bytes) return std::nullopt;
    auto mime = context->assets.mime_type(path);
    return webshell::Asset{std::move(*bytes),
                           mime ? std::string(*mime) : std::string("application/octet-stream")};
  };
  desc.permission_check = [context](std::string_view label, bool local, std::string_view key) {
    return context->permissions.allows(label, local, key);
  };
  desc.opener_accepts = [](std::string_view url) { return opener_url_allowed(url); };
  desc.drop_path_refused = note_refused_drop_path;
  desc.argv = argv;
  desc.automation = automation;
  context->assets.setup();

  auto app = builder.build(std::move(desc));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::exit(kFatalStartupExit);
  }
  // The event loop, until the window closes.
  ArenaWarmUp warm_up;
  warm_up.schedule();
  return app.value()->run();
}

int main_entry() {
  return run_application();
}

}  // namespace tolvasse
