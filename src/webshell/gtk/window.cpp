// One window: the GTK window and its web view, and the navigation rule (file drops: file_drop).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webshell/gtk/file_drop.hpp"
#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/rendering.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/gtk/transport.hpp"
#include "webshell/navigation.hpp"
#include "webshell/startup_timeline.hpp"

namespace webshell {
namespace {

// Returns an empty string when the request has no URI, so decide_navigation always receives a
// string and never a null pointer.
std::string uri_of_request(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

// Returning TRUE tells WebKit the decision was made here; every branch below calls use or ignore
// on the decision first. Decisions other than navigation and new-window actions (responses, for
// example) are accepted as they come.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* window = static_cast<Window*>(user_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = uri_of_request(webkit_navigation_action_get_request(action));
  // A new-window action is classed as new_window whatever its navigation type. Only a link click
  // inside the view becomes link_click; form posts, reloads, redirects and script-driven loads all
  // stay other.
  NavigationKind kind = NavigationKind::other;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    kind = NavigationKind::new_window;
  else if (webkit_navigation_action_get_navigation_type(action) ==
           WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    kind = NavigationKind::link_click;

  App& app = window->app();
  // The app's opener_accepts is passed as a predicate, so decide_navigation can ask whether the
  // program will open a given URI outside the shell.
  const NavigationVerdict verdict =
      decide_navigation(uri, kind, [&app](std::string_view u) { return app.opener_accepts(u); });
  switch (verdict) {
    case NavigationVerdict::allow:
      // An allowed target is refused as a new window all the same, so every page stays in this one
      // view.
      if (kind == NavigationKind::new_window) {
        // The shell keeps one window; a new window of the page's own origin is not opened.
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      break;
    // The view does not follow the link; the URI goes to the app, which opens it outside the
    // shell.
    case NavigationVerdict::open_outside:
      webkit_policy_decision_ignore(decision);
      app.navigation_outside(uri);
      break;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// For the start-up timeline only: the page's password field has the focus, and a frame with it
// has been drawn (one more frame). Both are checked once a frame, the way the start-up floor
// checks its own field, so neither side pays for a check the other does not make. Both run in a
// world of their own, so the page never sees them.
#define TOLVASSE_PASSWORD_FIELD_READY(POLL)                                             \
  "return new Promise((resolve) => {"                                                   \
  "  const ready = () => {"                                                             \
  "    const e = document.activeElement;"                                               \
  "    return e instanceof HTMLInputElement && e.type === 'password' && !e.disabled &&" \
  "        e.getClientRects().length > 0;"                                              \
  "  };"                                                                                \
  "  const poll = () => " POLL                                                          \
  ";"                                                                                   \
  "  poll();"                                                                           \
  "});"
// Resolves on the first animation frame where a visible, enabled password input has the focus.
constexpr const char kPasswordFieldFocused[] =
    TOLVASSE_PASSWORD_FIELD_READY("ready() ? resolve(true) : requestAnimationFrame(poll)");
// Once the field is ready, this waits one more animation frame before resolving, so the mark falls
// after a frame showing the focused field has been drawn.
constexpr const char kPasswordFieldDrawn[] = TOLVASSE_PASSWORD_FIELD_READY(
    "ready() ? requestAnimationFrame(() => resolve(true)) : requestAnimationFrame(poll)");
#undef TOLVASSE_PASSWORD_FIELD_READY

// The script runs in the isolated world "tolvasse-startup-timeline". The step label is a string
// literal passed as user data, so it outlives the asynchronous call. On failure the mark reads "no
// <step>: <error message>".
void mark_when_password_field_ready(WebKitWebView* view, bool drawn) {
  webkit_web_view_call_async_javascript_function(
      view, drawn ? kPasswordFieldDrawn : kPasswordFieldFocused, -1, nullptr,
      "tolvasse-startup-timeline", nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer step) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          startup_mark(static_cast<const char*>(step));
          g_object_unref(value);
        } else {
          startup_mark(std::string("no ") + static_cast<const char*>(step) + ": " +
                       (error ? error->message : "no answer"));
          g_clear_error(&error);
        }
      },
      const_cast<char*>(drawn ? "password field visible and focused" : "password field focused"));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  // Indexed directly by the WebKitLoadEvent value, which runs from STARTED at 0 to FINISHED at 3.
  // The range check on the next line keeps the index inside these four entries.
  static constexpr const char* kLoadSteps[] = {"load started", "load redirected", "load committed",
                                               "load finished"};
  if (startup_timeline().enabled() && event >= WEBKIT_LOAD_STARTED &&
      event <= WEBKIT_LOAD_FINISHED) {
    startup_mark(kLoadSteps[event]);
    // A function-level static is shared by every window and every load, so only the first commit
    // in the process starts the two password-field watchers.
    static bool watching = false;
    if (event == WEBKIT_LOAD_COMMITTED && !watching) {
      watching = true;
      mark_when_password_field_ready(view, false);
      mark_when_password_field_ready(view, true);
    }
  }
  // A new page starts with no listeners: the old page's registrations die with it.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    static_cast<Window*>(user_data)->listeners.clear();
}

// Returning no widget means WebKit never creates a second web view, whatever on_decide_policy
// decided.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

Window::Window(App& app, WindowSpec desc) : app_(app), desc_(std::move(desc)) {}

// Only the content manager is released here; the GTK window and the web view belong to the widget
// tree and go when the window is destroyed.
Window::~Window() {
  if (content_) g_object_unref(content_);
}

App& Window::app() {
  return app_;
}

void Window::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

std::string Window::title() const {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}

// minimized_ is kept up to date by on_state, so deiconify is asked for only when the window is
// known to be iconified.
void Window::unminimize() {
  if (window_ && minimized_) gtk_window_deiconify(window_);
}

void Window::set_focus() {
  if (window_) gtk_window_present(window_);
}

// Records just the iconified bit of the new state; other state changes such as maximized or
// fullscreen are not tracked.
void Window::on_state(GtkWidget*, void* event, Window* self) {
  auto* e = static_cast<GdkEventWindowState*>(event);
  self->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// The order matters. The transport script is added before the plugin page scripts, so they run
// after it at document start. The channel is opened on the content manager before the view is
// created with it. Must run once, before show_and_load.
void Window::build(WebKitWebContext* context, const std::vector<std::string>& page_scripts,
                   bool automation) {
  content_ = webkit_user_content_manager_new();
  add_transport_script(content_);
  for (const auto& source : page_scripts) {
    WebKitUserScript* s =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }
  open_channel(content_, *this);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Together with on_create, this stops a page script from opening windows.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_compositing(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, desc_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(desc_.width),
                              static_cast<int>(desc_.height));
  // The window is moved only when both coordinates are given; a lone x or y is ignored.
  if (desc_.x && desc_.y)
    gtk_window_move(window_, static_cast<int>(*desc_.x), static_cast<int>(*desc_.y));
  if (desc_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, desc_.resizable);
  gtk_window_set_deletable(window_, desc_.closable);
  gtk_window_set_decorated(window_, desc_.decorations);
  gtk_window_set_keep_above(window_, desc_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, desc_.skip_taskbar);
  gtk_window_set_focus_on_map(window_, desc_.focus);
  // Hints are set only if some limit is given. A missing minimum becomes 0, and a missing maximum
  // becomes G_MAXINT / 2. For example, max_width 800 alone gives a maximum of 800 by G_MAXINT / 2.
  if (desc_.min_width || desc_.min_height || desc_.max_width || desc_.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (desc_.min_width || desc_.min_height) {
      g.min_width = static_cast<int>(desc_.min_width.value_or(0));
      g.min_height = static_cast<int>(desc_.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (desc_.max_width || desc_.max_height) {
      g.max_width = static_cast<int>(desc_.max_width.value_or(G_MAXINT / 2));
      g.max_height = static_cast<int>(desc_.max_height.value_or(G_MAXINT / 2));
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  // These are requested before the window is shown and take effect when it is mapped.
  if (desc_.maximized) gtk_window_maximize(window_);
  if (desc_.fullscreen) gtk_window_fullscreen(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  repaint_view_whole(window_, GTK_WIDGET(view_));
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Window::on_state), this);
  // However the window goes (closed by the user, or by the automation session), its plugins
  // see it once more while it still exists.
  g_signal_connect(window_, "destroy", to_callback(+[](GtkWidget*, Window* self) {
                     self->app().window_closing(*self);
                     self->closed();
                   }),
                   this);

  // File drops are handled only when the window spec asks for them.
  if (desc_.drag_drop) file_drop_ = std::make_unique<FileDrop>(app_, GTK_WIDGET(view_));
}

// build must have run first, since view_ and window_ are used without checks. The view is always
// shown, but the window only when visible is set, so a hidden window still loads its page.
void Window::show_and_load() {
  webkit_web_view_load_uri(view_, app_url(desc_.url).c_str());
  startup_mark("load_uri");
  gtk_widget_show(GTK_WIDGET(view_));
  if (desc_.visible) gtk_widget_show(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  startup_mark("window shown");
}

// After this, view_ and window_ are null, so set_title, title, unminimize and set_focus do
// nothing.
void Window::closed() {
  window_ = nullptr;
  view_ = nullptr;
  app_.window_closed(*this);
}

}  // namespace webshell
