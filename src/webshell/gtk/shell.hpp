// The desktop web-view shell on GTK 3 + WebKitGTK: an application built from a builder (start-up
// hook, plugins in order, command handler), one GTK window with one web view per window
// record, the embedded front end served from the custom scheme, the page transport and events.
// It knows nothing of the program it runs: the program hands it an AppSpec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/outcome.hpp"
#include "webshell/command_message.hpp"
#include "webshell/router.hpp"

typedef struct _GApplication GApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace webshell {

struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";  // application path inside the embedded assets
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

struct Icon {
  const std::uint8_t* rgba = nullptr;  // static data, four bytes a pixel, rows from the top
  int width = 0;
  int height = 0;
};

struct AppSpec {
  std::string identifier;  // also the single-instance name and the data folder's name
  std::string name;
  std::string version;
  std::vector<WindowSpec> windows;
  std::optional<Icon> default_window_icon;
  // Exact-path look-up in the embedded assets ("/index.html"); nothing for an unknown path.
  std::function<std::optional<Asset>(std::string_view)> assets;
  PermissionCheck permission_check;
  // Whether the opener may open an address.
  std::function<bool(std::string_view)> opener_accepts;
  // Told of each dropped file's path that does not go to the page (it is not valid UTF-8).
  std::function<void(std::string_view)> drop_path_refused;
  // The process's arguments, program path first.
  std::vector<std::string> argv;
  // WebDriver automation is accepted (the program decides when).
  bool automation = false;
};

// How the web view paints, set in the environment its web processes inherit; call it first
// in main, before any thread runs. Without a GPU (no render node: OpenGL is a software
// rasteriser) the page is painted on the CPU and only its layers are composited with OpenGL:
// painting through software OpenGL compiles its shaders first and holds the first frame for
// half a second, while compositing stays, which the dialogs' backdrop blur needs. A choice
// already in the environment is kept.
void choose_web_painting();

class App;
class FileDrop;

class Window {
 public:
  Window(App& app, WindowSpec desc);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app();
  const std::string& label() const noexcept { return desc_.label; }
  const WindowSpec& desc() const noexcept { return desc_; }
  GtkWindow* gtk_window() const noexcept { return window_; }
  WebKitWebView* view() const noexcept { return view_; }

  void set_title(const std::string& title);
  std::string title() const;
  void unminimize();
  void set_focus();
  bool minimized() const noexcept { return minimized_; }

  // Event listeners the page in this window registered (event name -> listener ids).
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;

  // Called by the shell.
  void build(WebKitWebContext* context, const std::vector<std::string>& page_scripts,
             bool automation);
  void show_and_load();
  void closed();  // the GTK window is gone

 private:
  friend class App;
  App& app_;
  WindowSpec desc_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool minimized_ = false;
  std::unique_ptr<FileDrop> file_drop_;
  static void on_state(GtkWidget*, void* event, Window* self);
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs while the application is built, in the order the plugins were added. A failure
  // stops the build.
  virtual tolvasse::Outcome<bool> setup(App&) { return true; }
  // A window and its web view exist and the window is not shown yet.
  virtual void window_created(App&, Window&) {}
  // A window is about to close.
  virtual void window_closing(App&, Window&) {}
};

using SetupHook = std::function<void(App&)>;

class App {
 public:
  explicit App(AppSpec desc);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The event loop on the main thread: when it is ready, creates the configured windows,
  // then runs the start-up hook; returns when the last window has closed.
  int run();

  // Sends `event` to every page listening to it, the payload as JSON text in a call argument.
  void emit(std::string_view event, const nlohmann::json& payload);

  Window* window(std::string_view label);
  Router& router() noexcept { return router_; }
  const AppSpec& desc() const noexcept { return desc_; }
  bool automation() const noexcept { return desc_.automation; }
  GApplication* gapplication() const noexcept { return gapp_; }
  const std::filesystem::path& data_folder() const noexcept { return data_folder_; }

  // A script every page gets at document start, after the transport object.
  void add_page_script(std::string source) { page_scripts_.push_back(std::move(source)); }
  // Where a link or new window to an outside address goes (set by the opener plugin);
  // without one such navigations are refused.
  void set_outside_opener(std::function<void(const std::string&)> open) {
    outside_opener_ = std::move(open);
  }
  // Called for every later launch when this process is the running instance (argv with the
  // program path first, working directory); set by the single-instance plugin.
  void set_second_instance_handler(
      std::function<void(const std::vector<std::string>&, const std::string&)> handler) {
    second_instance_ = std::move(handler);
  }
  void deliver_second_instance(const std::vector<std::string>& argv, const std::string& cwd);

  // Internal: the builder's parts.
  void install(SetupHook hook, std::vector<std::unique_ptr<Plugin>> plugins,
               CommandHandler handler);
  tolvasse::Outcome<bool> setup_plugins();
  tolvasse::Outcome<bool> start_toolkit();

  // Internal: called by the window code.
  void handle_message(Window& window, std::string_view header, std::vector<std::string> strings,
                      Reply reply);
  void navigation_outside(const std::string& url);
  bool opener_accepts(std::string_view url) const {
    return desc_.opener_accepts && desc_.opener_accepts(url);
  }
  void window_closing(Window& window);
  void window_closed(Window& window);
  const std::vector<std::unique_ptr<Plugin>>& plugins() const noexcept { return plugins_; }

 private:
  void on_ready();
  void register_shell_calls();
  WebKitWebContext* web_context();

  AppSpec desc_;
  Router router_;
  SetupHook hook_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::string> page_scripts_;
  std::function<void(const std::string&)> outside_opener_;
  std::function<void(const std::vector<std::string>&, const std::string&)> second_instance_;
  std::vector<std::unique_ptr<Window>> windows_;
  GApplication* gapp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::filesystem::path data_folder_;
  bool ready_ = false;
  bool held_ = false;
  friend struct AppSignals;
};

class Builder {
 public:
  Builder() = default;
  Builder& setup(SetupHook hook) {
    hook_ = std::move(hook);
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Builds the application: sets up the plugins in order (a later launch is recognised and
  // handed off here; the process then ends with code 0), then starts the toolkit. Failure:
  // the text says what did not work (e.g. no display).
  tolvasse::Outcome<std::unique_ptr<App>> build(AppSpec desc);

 private:
  SetupHook hook_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

}  // namespace webshell
