// The window-state plugin: each window comes back with the size, place and state it closed
// with.
#include <gtk/gtk.h>

#include <cstdio>
#include <map>

#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/plugins.hpp"

namespace webshell {
namespace {

class WindowStatePlugin final : public Plugin {
 public:
  WindowStatePlugin(std::uint32_t flags, std::string file)
      : flags_(flags), file_(std::move(file)) {}
  std::string_view name() const override { return "window-state"; }

  void window_created(App& app, Window& window) override {
    const auto path = app.data_folder() / file_;
    auto& tracked = tracked_[window.label()];
    GtkWindow* w = window.gtk_window();
    tracked.width = static_cast<int>(window.desc().width);
    tracked.height = static_cast<int>(window.desc().height);
    if (auto saved = load_window_state(path, window.label())) {
      const WindowState& s = *saved;
      if ((flags_ & kStateSize) && s.width && s.height) {
        gtk_window_set_default_size(w, *s.width, *s.height);
        tracked.width = *s.width;
        tracked.height = *s.height;
      }
      if ((flags_ & kStatePosition) && s.x && s.y) {
        gtk_window_move(w, *s.x, *s.y);
        tracked.x = *s.x;
        tracked.y = *s.y;
      }
      if ((flags_ & kStateDecorations)) gtk_window_set_decorated(w, s.decorated);
      // A saved "hidden" is not applied: the program has no other way back to a hidden
      // window (no tray, no menu), so it would look as if it never started.
      if ((flags_ & kStateMaximized) && s.maximized) gtk_window_maximize(w);
      if ((flags_ & kStateFullscreen) && s.fullscreen) gtk_window_fullscreen(w);
      tracked.maximized = s.maximized;
      tracked.fullscreen = s.fullscreen;
      tracked.decorated = s.decorated;
    }
    g_signal_connect(w, "configure-event",
                     to_callback(+[](GtkWidget* widget, GdkEvent*, WindowState* t) -> gboolean {
                       // The size and place to come back to: only while the window is in
                       // its normal state.
                       t->visible = gtk_widget_get_visible(widget);
                       if (!t->maximized && !t->fullscreen) {
                         int width = 0, height = 0, x = 0, y = 0;
                         gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                         gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                         t->width = width;
                         t->height = height;
                         t->x = x;
                         t->y = y;
                       }
                       return FALSE;
                     }),
                     &tracked);
    g_signal_connect(
        w, "window-state-event",
        to_callback(+[](GtkWidget*, GdkEventWindowState* e, WindowState* t) -> gboolean {
          t->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
          t->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
          return FALSE;
        }),
        &tracked);
  }

  void window_closing(App& app, Window& window) override {
    auto it = tracked_.find(window.label());
    if (it == tracked_.end() || !window.gtk_window()) return;
    // Visibility as it was while the window lived: by now GTK has already hidden it.
    WindowState state = it->second;
    state.decorated = gtk_window_get_decorated(window.gtk_window());
    auto r = save_window_state(app.data_folder() / file_, window.label(), state, flags_);
    if (!r) std::fprintf(stderr, "window state: %s\n", r.error().c_str());
  }

 private:
  std::uint32_t flags_;
  std::string file_;
  std::map<std::string, WindowState> tracked_;
};

}  // namespace

std::unique_ptr<Plugin> window_state_plugin(std::uint32_t flags, std::string file_name) {
  return std::make_unique<WindowStatePlugin>(flags, std::move(file_name));
}

}  // namespace webshell
