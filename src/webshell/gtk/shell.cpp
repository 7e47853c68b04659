/*
 * Builds the GTK side of the shell: an App that owns a GApplication, one shared WebKit web context
 * and a list of Windows, each a GTK top-level holding one web view. Page calls arrive as script
 * messages on the channel, are unpacked into a header and a list of strings, decoded into a
 * command and handed to the router, whose Reply settles the page's promise exactly once. Events go
 * the other way through emit, which calls the page's deliver function in each window that has a
 * listener for the event. Builder::build fixes the start order (install, plugin setup, toolkit,
 * web context), and run enters the GApplication loop, whose first local command line schedules
 * on_ready to build and show the windows and run the setup hook. The application is held while a
 * window is open and released when none is left.
 */
#include "webshell/gtk/shell.hpp"
#include "webshell/gtk/gsignal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "webshell/ipc_frame.hpp"
#include "webshell/ipc_script.inc"
#include "webshell/navigation.hpp"
#include "webshell/shell_calls.hpp"
#include "support/secret.hpp"

namespace webshell {
namespace {

// Also the detail of the signal connected in build
// ("script-message-with-reply-received::tolvasse"), so the two must change together or no message
// reaches on_message.
constexpr const char* kChannelName = "tolvasse";

// One page call waiting for its answer. The reply goes back as one string (see
// ipc_frame.hpp). A call whose every Reply copy is dropped unanswered is rejected here, so
// no page promise is ever left hanging.
struct PendingReply {
  // A reference taken in the constructor and dropped in the destructor; the answer is returned to
  // the page through it.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  // Set by the first answer; any later answer, including the destructor's rejection, then does
  // nothing.
  bool answered = false;

  // Takes its own references to the reply and the script context, so both outlive the signal
  // handler that received them; the shared_ptr held by every Reply copy decides when they are
  // dropped.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // Runs when the last Reply copy goes: a call nobody answered is rejected with this text before
    // the references are released.
    if (!answered) answer(false, nlohmann::json("The shell dropped the call without an answer"));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(bool ok, const nlohmann::json& value) {
    if (answered) return;
    answered = true;
    // The encoded text lives on the heap so the GBytes below can point at its storage; the free
    // function, run when the last holder releases the GBytes, wipes and deletes it.
    auto* text = new std::string(encode_reply(ok, value));
    // A reply may carry an opened space or secret: the encoded copy is wiped once the script
    // engine has let go of it.
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(),
        [](gpointer p) {
          auto* t = static_cast<std::string*>(p);
          tolvasse::wipe_string(*t);
          delete t;
        },
        text);
    // The reply value is made in the context the message came from; the local references to bytes
    // and value are dropped once the reply holds the value.
    JSCValue* reply_value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, reply_value);
    g_object_unref(reply_value);
  }
};

// A script string as UTF-8 bytes (embedded NULs kept).
std::string string_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Built with an explicit size so embedded NUL bytes survive; a null data pointer gives an empty
  // string.
  std::string out(data ? data : "", size);
  // The engine made these bytes for this call alone; a password or note text must not stay
  // behind in them.
  tolvasse::secure_wipe(const_cast<char*>(data), size);
  g_bytes_unref(bytes);
  return out;
}

// An empty string when the request carries no URI, so the navigation decision always gets a string
// to judge.
std::string uri_of_request(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Window

Window::Window(App& app, WindowSpec desc) : app_(app), desc_(std::move(desc)) {}

Window::~Window() {
  // Only the content manager is owned here by reference; the GTK window and the view belong to GTK
  // and are merely forgotten in closed.
  if (content_) g_object_unref(content_);
}

void Window::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(window_, title.c_str());
}

std::string Window::title() const {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}

void Window::unminimize() {
  // Acts only when the last window-state event reported the window iconified; minimized_ is kept
  // up to date by on_state.
  if (window_ && minimized_) gtk_window_deiconify(window_);
}

void Window::set_focus() {
  // Presenting both raises the window and gives it the focus.
  if (window_) gtk_window_present(window_);
}

void Window::on_state(GtkWidget*, void* event, Window* self) {
  auto* e = static_cast<GdkEventWindowState*>(event);
  // Connected to window-state-event in build; the event is a GdkEventWindowState, and minimized_
  // follows the iconified bit of each new state, so it turns false again when the window is
  // restored.
  self->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

namespace {

// Expects an object whose `h` is a string (the header) and whose `s` is an array of strings;
// anything else is rejected as malformed without reaching the router. Returns TRUE in both cases,
// as the message is answered through the Reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* window = static_cast<Window*>(user_data);
  // Shared by every copy of the Reply, so the page's promise is settled by the first answer or, if
  // none comes, by PendingReply's destructor.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Reply channel([pending](bool ok, nlohmann::json v) {
    pending->answer(ok, v);
    // v is the channel's own copy of the value, so a string result is wiped after it has been
    // encoded for the page.
    if (v.is_string()) tolvasse::wipe_string(*v.get_ptr<std::string*>());
  });

  // Wiping boundary: the host owns the texts read here (and its commands wipe what they take
  // over); the copies inside the web process and the script engine are out of its reach.
  std::string header;
  std::vector<std::string> strings;
  bool readable = jsc_value_is_object(value);
  if (readable) {
    JSCValue* h = jsc_value_object_get_property(value, "h");
    JSCValue* s = jsc_value_object_get_property(value, "s");
    readable = jsc_value_is_string(h) && jsc_value_is_array(s);
    if (readable) {
      header = string_of(h);
      JSCValue* length = jsc_value_object_get_property(s, "length");
      // The array's length is read as a script property; for an array of three strings n is 3 and
      // three items are read.
      const auto n = static_cast<guint>(jsc_value_to_int32(length));
      g_object_unref(length);
      strings.reserve(n);
      // The loop stops at the first item that is not a string; readable is then false and the
      // whole message is rejected, not only that item.
      for (guint i = 0; i < n && readable; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(s, i);
        readable = jsc_value_is_string(item);
        if (readable) strings.push_back(string_of(item));
        g_object_unref(item);
      }
    }
    // Property reads return new references, so both are released whether or not the message was
    // readable.
    g_object_unref(h);
    g_object_unref(s);
  }
  if (!readable) {
    // Answering here settles the page's promise at once; the command router never sees the
    // message.
    channel.reject(malformed_message_text("not a shell message"));
    return TRUE;
  }
  // Called on the main thread for each message in the order the page posted them; the
  // command runs to completion before the next message is looked at.
  window->app().handle_message(*window, header, std::move(strings), std::move(channel));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* window = static_cast<Window*>(user_data);
  // Only navigations and new-window requests are judged; every other decision (such as a response)
  // is allowed unchanged.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = uri_of_request(webkit_navigation_action_get_request(action));
  NavigationKind kind = NavigationKind::other;
  // A new-window request counts as new_window, a navigation started by a link click as link_click,
  // and any other navigation as other.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    kind = NavigationKind::new_window;
  else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    kind = NavigationKind::link_click;

  App& app = window->app();
  const NavigationVerdict verdict =
      decide_navigation(uri, kind, [&app](std::string_view u) { return app.opener_accepts(u); });
  switch (verdict) {
    case NavigationVerdict::allow:
      // Even an allowed new window is ignored, so the shell never gets a second view from a page.
      if (kind == NavigationKind::new_window) {
        // The shell keeps one window; a new window of the page's own origin is not opened.
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      break;
    case NavigationVerdict::open_outside:
      // The navigation is ignored in this view first; navigation_outside then hands the address to
      // the outside opener, and does nothing when none is set.
      webkit_policy_decision_ignore(decision);
      app.navigation_outside(uri);
      break;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // TRUE on every path, as each branch has used or ignored the decision itself.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  // A new page starts with no listeners: the old page's registrations die with it.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    static_cast<Window*>(user_data)->listeners.clear();
}

// Returning null means WebKit gets no new view for a window.open or a targeted link, backing up
// the new-window refusal in on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::vector<std::string> paths_from_uris(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  return paths;
}

}  // namespace

App& Window::app() { return app_; }

void Window::build(WebKitWebContext* context, const std::vector<std::string>& page_scripts,
                   bool automation) {
  // The content manager, its scripts and its message handler are all set up before the view is
  // created, since the view takes the manager as a construct property.
  content_ = webkit_user_content_manager_new();
  // The IPC script is added first and each page script after it, all in the top frame only and at
  // document start.
  WebKitUserScript* ipc = webkit_user_script_new(
      kIpcScriptSource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, ipc);
  webkit_user_script_unref(ipc);
  for (const auto& source : page_scripts) {
    WebKitUserScript* s = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }
  // Registered with replies, in the default script world, so each page post gets a promise that
  // on_message answers.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kChannelName,
                                                                          nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tolvasse",
                   G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content_,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer tools are off, and page scripts cannot open windows on their own.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, desc_.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(desc_.width),
                              static_cast<int>(desc_.height));
  // A position is applied only when both x and y are given; one of them alone is ignored.
  if (desc_.x && desc_.y)
    gtk_window_move(window_, static_cast<int>(*desc_.x), static_cast<int>(*desc_.y));
  if (desc_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, desc_.resizable);
  gtk_window_set_deletable(window_, desc_.closable);
  gtk_window_set_decorated(window_, desc_.decorations);
  gtk_window_set_keep_above(window_, desc_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, desc_.skip_taskbar);
  gtk_window_set_focus_on_map(window_, desc_.focus);
  // Geometry hints are set only when at least one limit is given, leaving GTK's own limits
  // otherwise.
  if (desc_.min_width || desc_.min_height || desc_.max_width || desc_.max_height) {
    GdkGeometry g{};
    int mask = 0;
    if (desc_.min_width || desc_.min_height) {
      // A missing minimum side becomes 0, so a min_width of 300 alone gives 300 x 0.
      g.min_width = static_cast<int>(desc_.min_width.value_or(0));
      g.min_height = static_cast<int>(desc_.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (desc_.max_width || desc_.max_height) {
      // A missing maximum side becomes a very large bound, so a max_width of 800 alone limits only
      // the width.
      g.max_width = static_cast<int>(desc_.max_width.value_or(G_MAXINT / 2));
      g.max_height = static_cast<int>(desc_.max_height.value_or(G_MAXINT / 2));
      mask |= GDK_HINT_MAX_SIZE;
    }
    // A null geometry widget makes the hints apply to the window itself.
    gtk_window_set_geometry_hints(window_, nullptr, &g, static_cast<GdkWindowHints>(mask));
  }
  if (desc_.maximized) gtk_window_maximize(window_);
  if (desc_.fullscreen) gtk_window_fullscreen(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Keeps minimized_ current for unminimize.
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Window::on_state), this);
  // However the window goes (closed by the user, or by the automation session), its plugins
  // see it once more while it still exists.
  g_signal_connect(window_, "destroy", to_callback(+[](GtkWidget*, Window* self) {
                     // Plugins see the window while it still exists (for instance to save its
                     // state); closed then forgets the GTK pointers and lets the App release its
                     // hold when no window is left.
                     self->app().window_closing(*self);
                     self->closed();
                   }),
                   this);

  // The two handlers below share drop_paths_ and drop_pending_: whichever of the data and the drop
  // comes second sends the file-drop event, so it is sent once per drop that carries file paths.
  if (desc_.drag_drop) {
    // WebKitGTK gives the page no File objects for files dropped from outside, so the shell
    // takes the paths from GTK's drag-and-drop and announces them as its own event. The data
    // arrives (during the motion) before the drop itself.
    g_signal_connect(view_, "drag-data-received",
                     to_callback(+[](GtkWidget*, GdkDragContext*, gint x, gint y,
                                    GtkSelectionData* data, guint, guint, Window* self) {
                       // Selection data without URIs (text, for instance) leaves the stored paths
                       // as they were.
                       gchar** uris = gtk_selection_data_get_uris(data);
                       if (!uris) return;
                       // Data arrives with each motion, so each arrival replaces the paths from
                       // the previous one.
                       self->drop_paths_ = paths_from_uris(uris);
                       g_strfreev(uris);
                       // The drop came first and is waiting: the event goes out now with this
                       // position, e.g. paths ["/a"] at (10, 20) give
                       // {"paths":["/a"],"position":{"x":10,"y":20}}.
                       if (self->drop_pending_ && !self->drop_paths_.empty()) {
                         self->drop_pending_ = false;
                         self->app().emit("tolvasse://file-drop",
                                          {{"paths", self->drop_paths_},
                                           {"position", {{"x", x}, {"y", y}}}});
                         self->drop_paths_.clear();
                       }
                     }),
                     this);
    g_signal_connect(view_, "drag-drop",
                     to_callback(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                    Window* self) -> gboolean {
                       // No paths yet: the drop is marked pending and the data handler sends the
                       // event when the data comes.
                       if (self->drop_paths_.empty()) {
                         self->drop_pending_ = true;
                       } else {
                         self->app().emit("tolvasse://file-drop",
                                          {{"paths", self->drop_paths_},
                                           {"position", {{"x", x}, {"y", y}}}});
                         // Cleared after sending so the next drag does not reuse these paths.
                         self->drop_paths_.clear();
                       }
                       return FALSE;  // the web view goes on with its own handling
                     }),
                     this);
  }
}

void Window::show_and_load() {
  // The load starts before the window is shown; the view is shown on its own because showing the
  // top-level does not show its children.
  webkit_web_view_load_uri(view_, app_url(desc_.url).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // An invisible window is built and loaded all the same, and only its view is marked shown.
  if (desc_.visible) gtk_widget_show(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::closed() {
  // Called from the destroy handler; with the pointers null, title, set_title, set_focus and
  // App::window treat this Window as gone, while the object itself stays in windows_.
  window_ = nullptr;
  view_ = nullptr;
  app_.window_closed(*this);
}

// ---------------------------------------------------------------------------------------
// App

App::App(AppSpec desc) : desc_(std::move(desc)) {
  // With command-line handling, every launch, local or remote, reaches the command-line handler
  // below.
  gapp_ = g_application_new(desc_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Everything this app stores goes under the user data directory in a folder named by the
  // application identifier.
  data_folder_ = std::filesystem::path(g_get_user_data_dir()) / desc_.identifier;
  g_signal_connect(gapp_, "command-line",
                   to_callback(+[](GApplication*, GApplicationCommandLine* cl, App* self) -> int {
                     // The application's own launch: hold it so the loop keeps running after this
                     // handler returns, and build the windows on the first idle turn at high
                     // priority; held_ keeps a second local command line from holding twice.
                     if (!g_application_command_line_get_is_remote(cl)) {
                       // Our own launch: the loop is about to run.
                       if (!self->held_) {
                         self->held_ = true;
                         g_application_hold(self->gapp_);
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
                     // A remote launch: its arguments and working directory go to the
                     // second-instance callback, and the 0 returned here becomes that launch's
                     // exit status.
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
  // Windows go first, before the web context and the GApplication they were built from.
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (gapp_) g_object_unref(gapp_);
}

void App::install(SetupHook hook, std::vector<std::unique_ptr<Plugin>> plugins,
                  CommandHandler handler) {
  hook_ = std::move(hook);
  plugins_ = std::move(plugins);
  // The permission check comes from the spec; the shell's own calls are registered after the app's
  // handler is set.
  router_.set_permission_check(desc_.permission_check);
  router_.set_command_handler(std::move(handler));
  register_shell_calls();
}

tolvasse::Outcome<bool> App::setup_plugins() {
  // Plugins are set up in order; the first failure stops the rest and comes back prefixed with
  // that plugin's name and a colon.
  for (auto& plugin : plugins_) {
    auto r = plugin->setup(*this);
    if (!r) return tolvasse::fail(std::string(plugin->name()) + ": " + r.error());
  }
  // A plugin may already have registered the application; otherwise it is registered as
  // non-unique, so each launch becomes its own primary instance.
  if (!g_application_get_is_registered(gapp_)) {
    // Without the single-instance service every launch is its own instance.
    g_application_set_flags(gapp_, static_cast<GApplicationFlags>(
                                       G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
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
  // Fails when no display can be opened; the message names both display variables, or "unset" for
  // each one missing.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return tolvasse::fail(std::string("cannot open a display (DISPLAY=") +
                          (display ? display : "unset") +
                          ", WAYLAND_DISPLAY=" + (wayland ? wayland : "unset") +
                          "); the program needs a graphical session");
  }
  // The icon is used only when it has pixels and a positive width; each row is width * 4 bytes of
  // 8-bit RGBA, so a 32-pixel-wide icon has rows of 128 bytes.
  if (desc_.default_window_icon && desc_.default_window_icon->rgba &&
      desc_.default_window_icon->width > 0) {
    const Icon& icon = *desc_.default_window_icon;
    // The pixels stay in the program's static data; the pixbuf only points at them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 icon.width, icon.height, icon.width * 4,
                                                 nullptr, nullptr);
    // The default icon keeps its own reference, so the local one is dropped at once.
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  // The web context is created here, once the toolkit is up, rather than when the first window
  // asks for it.
  web_context();
  return true;
}

WebKitWebContext* App::web_context() {
  // Created once and reused by every window, so all of them share storage, cache and the app
  // scheme.
  if (context_) return context_;
  // Mode 0700 keeps the data folder to its owner; web storage and cache go in two folders under
  // it.
  g_mkdir_with_parents(data_folder_.c_str(), 0700);
  const std::string web_data = (data_folder_ / "webview").string();
  const std::string web_cache = (data_folder_ / "webview-cache").string();
  // A persistent data manager: browser storage outlives the run.
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", web_data.c_str(),
                   "base-cache-directory", web_cache.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document-viewer model keeps the smallest cache of WebKit's models.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure and CORS-enabled, never "local": a local scheme would stop module scripts, style
  // sheets and fetch.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
  // Pages under the app scheme are served from the spec's asset function only; an unknown path,
  // another origin or a spec without assets gets a plain-text 404.
  webkit_web_context_register_uri_scheme(
      context_, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer p) {
        auto* self = static_cast<App*>(p);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<Asset> asset;
        // Only the exact path on the one origin; nothing a page asks for reaches the file
        // system.
        if (uri && path && on_app_origin(uri) && self->desc_.assets)
          asset = self->desc_.assets(path);
        if (!asset) {
          static const char kNotFound[] = "Not Found";
          GInputStream* s = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1,
                                                                nullptr);
          WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kNotFound - 1);
          webkit_uri_scheme_response_set_status(r, 404, "Not Found");
          webkit_uri_scheme_response_set_content_type(r, "text/plain");
          webkit_uri_scheme_request_finish_with_response(request, r);
          g_object_unref(r);
          g_object_unref(s);
          return;
        }
        // The asset's bytes move into a heap vector that the GBytes frees when the stream and the
        // response have let go of them, so the page data is not copied again here.
        auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
        GBytes* gb = g_bytes_new_with_free_func(
            bytes->data(), bytes->size(),
            [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, bytes);
        const auto length = static_cast<gint64>(g_bytes_get_size(gb));
        GInputStream* s = g_memory_input_stream_new_from_bytes(gb);
        g_bytes_unref(gb);
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, length);
        webkit_uri_scheme_response_set_status(r, 200, "OK");
        webkit_uri_scheme_response_set_content_type(r, asset->mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, r);
        g_object_unref(r);
        g_object_unref(s);
      },
      this, nullptr);

  // The automation session is given the app's name and version and served the program's own view.
  if (desc_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, App* self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, self->desc_.name.c_str());
          unsigned major = 0, minor = 0, micro = 0;
          // Version parts that are missing stay 0, so "2.5" gives 2.5.0 and a version with no
          // leading number gives 0.0.0.
          std::sscanf(self->desc_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
          webkit_application_info_set_version(info, static_cast<guint64>(major),
                                              static_cast<guint64>(minor),
                                              static_cast<guint64>(micro));
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           to_callback(+[](WebKitAutomationSession*, App* app) -> WebKitWebView* {
                             // The driver gets the program's own window; it opens no other.
                             for (auto& w : app->windows_)
                               if (w->view()) return w->view();
                             // The first window whose view still exists is the one returned; with
                             // none left the session gets null.
                             return nullptr;
                           }),
                           self);
        }),
        this);
  }
  return context_;
}

void App::on_ready() {
  ready_ = true;
  // Each window is built, offered to every plugin, then shown and loaded, in that order, so
  // plugins act on it before its first show.
  for (const auto& desc : desc_.windows) {
    auto window = std::make_unique<Window>(*this, desc);
    window->build(web_context(), page_scripts_, desc_.automation);
    if (desc_.automation) {
      // Under automation, a page or driver request to close the view destroys its GTK window,
      // which goes through the same closing path as a user close.
      g_signal_connect(window->view(), "close", to_callback(+[](WebKitWebView*, Window* w) {
                         if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
                       }),
                       window.get());
    }
    for (auto& plugin : plugins_) plugin->window_created(*this, *window);
    window->show_and_load();
    windows_.push_back(std::move(window));
  }
  // The hook runs in the same main-loop turn, so it has finished before any page message
  // is handled.
  if (hook_) hook_(*this);
  // With no windows described, the hold is released at once, so run returns once the loop has
  // nothing left to do.
  if (windows_.empty() && held_) {
    held_ = false;
    g_application_release(gapp_);
  }
}

int App::run() {
  std::vector<char*> argv;
  // GApplication expects a null-terminated argument vector; the count passed excludes the
  // terminator.
  for (auto& a : desc_.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return g_application_run(gapp_, static_cast<int>(desc_.argv.size()), argv.data());
}

Window* App::window(std::string_view label) {
  // Only windows still open are found; a closed Window stays in the list but never matches.
  for (auto& w : windows_)
    if (w->label() == label && w->gtk_window()) return w.get();
  return nullptr;
}

void App::deliver_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  // Does nothing when no second-instance callback is set.
  if (second_instance_) second_instance_(argv, cwd);
}

void App::window_closing(Window& window) {
  for (auto& plugin : plugins_) plugin->window_closing(*this, window);
}

void App::window_closed(Window&) {
  // The hold is released only when no window is left open, and only once, guarded by held_.
  bool any = false;
  for (auto& w : windows_)
    if (w->gtk_window()) any = true;
  if (!any && held_) {
    held_ = false;
    g_application_release(gapp_);
  }
}

void App::navigation_outside(const std::string& url) {
  if (outside_opener_) outside_opener_(url);
}

void App::handle_message(Window& window, std::string_view header,
                         std::vector<std::string> strings, Reply reply) {
  // A request that cannot be decoded is rejected with the malformed-message text and reaches no
  // command.
  auto call = decode_request(header, std::move(strings));
  if (!call) {
    reply.reject(malformed_message_text(call.error()));
    return;
  }
  CommandMessage message;
  message.name = std::move(call.value().name);
  message.args = std::move(call.value().args);
  message.window_label = window.label();
  message.reply = std::move(reply);
  const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
  // Whether the call came from the app origin is judged from the view's current URI; a view with
  // no URI counts as another origin.
  router_.route(message, uri && on_app_origin(uri));
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  // The payload is serialised at most once, and only when some window has a listener for the
  // event.
  std::string json;
  bool serialised = false;
  for (auto& w : windows_) {
    if (!w->view()) continue;
    const auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    if (!serialised) {
      json = to_json_text(payload);
      serialised = true;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // Made valid UTF-8 because GVariant strings must be; the payload goes to the page as a JSON
    // text string.
    g_variant_builder_add(&args, "{sv}", "event",
                          g_variant_new_take_string(g_utf8_make_valid(std::string(event).c_str(), -1)));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json.c_str()));
    // Nothing waits for the result: each delivery runs on its own, and a failing one does not stop
    // the rest.
    webkit_web_view_call_async_javascript_function(
        w->view(), "window.__TOLVASSE_IPC__.__deliver(event, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------------------
// The shell's own calls of its core groups.

void App::register_shell_calls() {
  // A listener id is stored for the event in the calling window and the same id is returned; if
  // that window is gone, nothing is stored but the call still resolves.
  router_.add("plugin:event|listen", [this](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string() ||
        !args->contains("handler") || !(*args)["handler"].is_number_integer()) {
      m.reply.reject("plugin:event|listen needs an `event` name and a numeric `handler`");
      return;
    }
    Window* w = window(m.window_label);
    const auto id = (*args)["handler"].get<std::int64_t>();
    if (w) w->listeners[(*args)["event"].get<std::string>()].insert(id);
    m.reply.resolve(id);
  });
  // Removing an id that is not stored still resolves; an event left with no ids loses its entry,
  // so emit skips it.
  router_.add("plugin:event|unlisten", [this](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string() ||
        !args->contains("eventId") || !(*args)["eventId"].is_number_integer()) {
      m.reply.reject("plugin:event|unlisten needs an `event` name and a numeric `eventId`");
      return;
    }
    if (Window* w = window(m.window_label)) {
      auto it = w->listeners.find((*args)["event"].get<std::string>());
      if (it != w->listeners.end()) {
        it->second.erase((*args)["eventId"].get<std::int64_t>());
        if (it->second.empty()) w->listeners.erase(it);
      }
    }
    m.reply.resolve(nullptr);
  });
  router_.add("plugin:window|set_title", [this](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    // Missing arguments are read as an empty object, so the required value reports as missing
    // rather than as a bad type.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json& a = args ? *args : empty;
    auto value = required_string(a, "value");
    if (!value) return m.reply.reject(value.error());
    auto label = optional_string(a, "label");
    if (!label) return m.reply.reject(label.error());
    // Without a label, the call acts on the window it came from.
    Window* w = window(label.value().value_or(m.window_label));
    if (!w) return m.reply.reject("window not found");
    w->set_title(value.value());
    m.reply.resolve(nullptr);
  });
  router_.add("plugin:window|title", [this](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    const nlohmann::json empty = nlohmann::json::object();
    auto label = optional_string(args ? *args : empty, "label");
    if (!label) return m.reply.reject(label.error());
    Window* w = window(label.value().value_or(m.window_label));
    if (!w) return m.reply.reject("window not found");
    m.reply.resolve(w->title());
  });
  router_.add("plugin:path|resolve_directory", [](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    const nlohmann::json empty = nlohmann::json::object();
    auto dir = required_string(args ? *args : empty, "directory");
    if (!dir) return m.reply.reject(dir.error());
    // Only "Document" is known; any other name, e.g. "Download", is rejected with its name in the
    // text.
    if (dir.value() != "Document") return m.reply.reject("unknown directory `" + dir.value() + "`");
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (!documents || !*documents) return m.reply.reject("unknown path: the Documents folder is not set");
    m.reply.resolve(std::string(documents));
  });
  router_.add("plugin:path|join", [](CommandMessage& m) {
    const auto* args = std::get_if<nlohmann::json>(&m.args);
    if (!args || !args->is_object() || !args->contains("paths") || !(*args)["paths"].is_array())
      return m.reply.reject("plugin:path|join needs a list of `paths`");
    std::vector<std::string> parts;
    for (const auto& p : (*args)["paths"]) {
      // One element that is not a string rejects the whole call.
      if (!p.is_string()) return m.reply.reject("plugin:path|join: every path must be a string");
      parts.push_back(p.get<std::string>());
    }
    m.reply.resolve(join_paths(parts));
  });
  router_.add("plugin:app|version", [this](CommandMessage& m) { m.reply.resolve(desc_.version); });
  router_.add("plugin:app|name", [this](CommandMessage& m) { m.reply.resolve(desc_.name); });
  router_.add("plugin:app|identifier",
              [this](CommandMessage& m) { m.reply.resolve(desc_.identifier); });
}

// ---------------------------------------------------------------------------------------

tolvasse::Outcome<std::unique_ptr<App>> Builder::build(AppSpec desc) {
  // Plugins are set up before the toolkit starts, so a later launch can be handed to the running
  // instance and end before any display is opened.
  auto app = std::make_unique<App>(std::move(desc));
  app->install(std::move(hook_), std::move(plugins_), std::move(handler_));
  if (auto r = app->setup_plugins(); !r) return tolvasse::fail(r.error());
  if (auto r = app->start_toolkit(); !r) return tolvasse::fail(r.error());
  return app;
}

}  // namespace webshell
