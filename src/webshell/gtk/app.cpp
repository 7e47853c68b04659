// The application and its builder: start-up, the plugins, the windows' lives and the
// hand-over of later launches.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/startup_timeline.hpp"

namespace webshell {

// The application is created with HANDLES_COMMAND_LINE, so every launch, this process's own and
// any later one handed over by the system, arrives through the "command-line" handler below. The
// data folder is the user data directory joined with the identifier, for example "~/.local/share"
// plus "org.example.app".
App::App(AppSpec desc) : desc_(std::move(desc)) {
  gapp_ = g_application_new(desc_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  data_folder_ = std::filesystem::path(g_get_user_data_dir()) / desc_.identifier;
  g_signal_connect(gapp_, "command-line",
                   to_callback(+[](GApplication*, GApplicationCommandLine* cl, App* self) -> int {
                     // A local command line comes from this process's own g_application_run; a
                     // remote one is a later launch that found this instance already owning the
                     // name.
                     if (!g_application_command_line_get_is_remote(cl)) {
                       // Our own launch: the loop is about to run.
                       if (!self->held_) {
                         // The hold keeps g_application_run from returning once this handler does,
                         // since no window exists yet. held_ makes sure only one hold is taken
                         // even if a local command line arrives twice.
                         self->held_ = true;
                         g_application_hold(self->gapp_);
                         // The windows are built from an idle source at high priority rather than
                         // here, so on_ready runs once the loop is actually turning; it runs a
                         // single time because the source returns G_SOURCE_REMOVE.
                         g_idle_add_full(
                             G_PRIORITY_HIGH,
                             +[](gpointer p) -> gboolean {
                               static_cast<App*>(p)->on_ready();
                               return G_SOURCE_REMOVE;
                             },
                             self, nullptr);
                       }
                       return 0;
                     }
                     // The arguments are copied into strings before the GLib vector is freed; a
                     // missing working directory is handed on as an empty string.
                     int argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(cl, &argc);
                     std::vector<std::string> args;
                     for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
                     g_strfreev(argv);
                     const gchar* cwd = g_application_command_line_get_cwd(cl);
                     self->deliver_second_instance(args, cwd ? cwd : "");
                     return 0;
                   }),
                   this);
}

App::~App() {
  // The windows are cleared before the web context and the application are unreferenced, so each
  // window is torn down while the objects it was built from are still alive.
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (gapp_) g_object_unref(gapp_);
}

void App::install(SetupHook hook, std::vector<std::unique_ptr<Plugin>> plugins,
                  CommandHandler handler) {
  // Builder::build calls this before setup_plugins, which walks plugins_ and lets each plugin add
  // routes to router_; setup_plugins on an empty list does nothing.
  hook_ = std::move(hook);
  plugins_ = std::move(plugins);
  router_.set_permission_check(desc_.permission_check);
  router_.set_command_handler(std::move(handler));
  register_shell_calls();
}

// Plugins are set up in list order and the first failure stops the rest, its text prefixed with
// the plugin name, for example "dialog: " followed by the plugin's error. Registration happens
// here only when no plugin registered the application already, as the single-instance plugin does.
tolvasse::Outcome<bool> App::setup_plugins() {
  for (auto& plugin : plugins_) {
    auto r = plugin->setup(*this);
    if (!r) return tolvasse::fail(std::string(plugin->name()) + ": " + r.error());
    startup_mark(std::string("plugin set up: ") + std::string(plugin->name()));
  }
  if (!g_application_get_is_registered(gapp_)) {
    // Without the single-instance service every launch is its own instance.
    g_application_set_flags(gapp_,
                            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                           G_APPLICATION_NON_UNIQUE));
    GError* error = nullptr;
    if (!g_application_register(gapp_, nullptr, &error)) {
      std::string text = error ? error->message : "cannot register the application";
      g_clear_error(&error);
      return tolvasse::fail(text);
    }
  }
  return true;
}

tolvasse::Outcome<bool> App::start_toolkit() {
  // gtk_init_check reports failure instead of aborting, which lets the error below name both
  // display variables, each shown as "unset" when absent.
  const bool toolkit = gtk_init_check(nullptr, nullptr);
  startup_mark("gtk init");
  if (!toolkit) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return tolvasse::fail(std::string("cannot open a display (DISPLAY=") +
                          (display ? display : "unset") +
                          ", WAYLAND_DISPLAY=" + (wayland ? wayland : "unset") +
                          "); the program needs a graphical session");
  }
  // The icon is only used when it has pixels and a positive width. Each row is width times four
  // bytes of 8-bit RGBA, so a 32-pixel-wide icon has a 128-byte stride.
  if (desc_.default_window_icon && desc_.default_window_icon->rgba &&
      desc_.default_window_icon->width > 0) {
    const Icon& icon = *desc_.default_window_icon;
    // The pixels stay in the program's static data; the pixbuf only points at them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    // This drops only the local reference; the default icon keeps its own.
    g_object_unref(pixbuf);
  }
  startup_mark("default icon");
  // The web context is created now, during start-up, and the returned value is not needed here.
  web_context();
  startup_mark("web context");
  return true;
}

// Each described window is built, shown to the plugins, shown and loaded, and only then kept in
// windows_. Plugins see it before show_and_load, so restored size and position apply before the
// window appears.
void App::on_ready() {
  startup_mark("event loop ready");
  ready_ = true;
  for (const auto& desc : desc_.windows) {
    auto window = std::make_unique<Window>(*this, desc);
    window->build(web_context(), page_scripts_, desc_.automation);
    startup_mark("window and web view built");
    if (desc_.automation) {
      // In automation mode a page's request to close its window destroys the GTK window.
      g_signal_connect(window->view(), "close", to_callback(+[](WebKitWebView*, Window* w) {
                         if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
                       }),
                       window.get());
    }
    for (auto& plugin : plugins_) plugin->window_created(*this, *window);
    startup_mark("window state restored");
    window->show_and_load();
    windows_.push_back(std::move(window));
  }
  // The hook runs in the same main-loop turn, so it has finished before any page message
  // is handled.
  if (hook_) hook_(*this);
  startup_mark("start-up hook run");
  // With no window at all, window_closed would never be called, so the hold is dropped here and
  // the loop can end.
  if (windows_.empty() && held_) {
    held_ = false;
    g_application_release(gapp_);
  }
}

int App::run() {
  startup_mark("event loop starting");
  // The argument vector points into desc_.argv's strings and ends with a null entry that argc does
  // not count; three arguments give a vector of four.
  std::vector<char*> argv;
  for (auto& a : desc_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return g_application_run(gapp_, static_cast<int>(desc_.argv.size()), argv.data());
}

// Returns the first window with that label whose GTK window still exists; windows kept in windows_
// after their GTK window is gone are skipped.
Window* App::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label && w->gtk_window()) return w.get();
  return nullptr;
}

void App::deliver_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  // A later launch is dropped when no handler has been set.
  if (second_instance_) second_instance_(argv, cwd);
}

void App::window_closing(Window& window) {
  for (auto& plugin : plugins_) plugin->window_closing(*this, window);
}

// The hold is released once no kept window has a live GTK window left, and only once, through
// held_.
void App::window_closed(Window&) {
  bool any = false;
  for (auto& w : windows_)
    if (w->gtk_window()) any = true;
  if (!any && held_) {
    held_ = false;
    g_application_release(gapp_);
  }
}

void App::navigation_outside(const std::string& url) {
  // Without an opener set, the address is ignored.
  if (outside_opener_) outside_opener_(url);
}

tolvasse::Outcome<std::unique_ptr<App>> Builder::build(AppSpec desc) {
  // Order matters: plugins are installed and set up before the toolkit starts, so a plugin that
  // ends the process, such as a launch handed to a running instance, does so before any display is
  // opened.
  auto app = std::make_unique<App>(std::move(desc));
  app->install(std::move(hook_), std::move(plugins_), std::move(handler_));
  if (auto r = app->setup_plugins(); !r) return tolvasse::fail(r.error());
  if (auto r = app->start_toolkit(); !r) return tolvasse::fail(r.error());
  return app;
}

}  // namespace webshell
