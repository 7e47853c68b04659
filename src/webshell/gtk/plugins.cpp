/*
 * Built-in plugins and the factories that create them: single-instance launch handling, a
 * file-system plugin with no calls of its own, saving and restoring window state, opening outside
 * addresses, and the dialog calls. Each plugin reaches the application through setup, where it
 * adds routes, handlers or page scripts, and through window_created and window_closing. The
 * single-instance plugin registers the GApplication itself, so App::setup_plugins then skips its
 * own non-unique registration. Window state lives in one map entry per window label, which GTK
 * signals keep current and window_closing writes out.
 */
#include "webshell/gtk/plugins.hpp"
#include "webshell/gtk/gsignal.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "webshell/dialog_answers.hpp"
#include "webshell/instance_socket.hpp"
#include "webshell/opener_script.inc"
#include "webshell/shell_calls.hpp"

namespace webshell {
namespace {

// Yields the call's JSON arguments, or a shared empty object when the page sent raw bytes, so
// lookups never need to check the argument kind.
const nlohmann::json& object_args(const CommandMessage& m) {
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* a = std::get_if<nlohmann::json>(&m.args);
  return a ? *a : empty;
}

// ---------------------------------------------------------------------------------------

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback cb) : callback_(std::move(cb)) {}
  // The descriptor watch is removed so it cannot fire into a destroyed plugin.
  ~SingleInstance() override {
    if (source_) g_source_remove(source_);
  }
  std::string_view name() const override { return "single-instance"; }

  tolvasse::Outcome<bool> setup(App& app) override {
    // The handler is set before registering, so a later launch reaches the callback whether it
    // comes over the session bus or over the socket; an empty callback drops it.
    app.set_second_instance_handler(
        [this, &app](const std::vector<std::string>& argv, const std::string& cwd) {
          if (callback_) callback_(app, argv, cwd);
        });
    GApplication* g = app.gapplication();
    GError* error = nullptr;
    // Registering on the session bus is what tells whether another process already owns the
    // identifier.
    if (!g_application_register(g, nullptr, &error)) {
      std::string text = error ? error->message : "cannot register the application";
      g_clear_error(&error);
      return tolvasse::fail(text);
    }
    if (g_application_get_is_remote(g)) {
      // A running instance owns the name: it gets this launch's arguments and working
      // directory (GApplication carries both) and answers; this process then ends.
      std::vector<char*> argv;
      for (const auto& a : app.desc().argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // Running the application here sends this launch's command line to the primary, whose
      // handler delivers it as a second instance; this process then exits with the status that
      // comes back and never returns to the builder.
      const int status = g_application_run(g, static_cast<int>(app.desc().argv.size()), argv.data());
      std::fflush(stdout);
      std::exit(status);
    }
    // With a bus connection, bus ownership alone decides uniqueness and nothing more is needed.
    if (g_application_get_dbus_connection(g) != nullptr) return true;

    // No session bus: GApplication registered without a connection, so every launch would
    // become a running instance. The per-user socket decides instead.
    LaunchRequest request;
    request.argv = app.desc().argv;
    gchar* cwd = g_get_current_dir();
    request.cwd = cwd ? cwd : "";
    g_free(cwd);
    // The socket name is built from the identifier and the user id, so each user has a separate
    // running instance. The claim either hands this launch to a running instance, fails, or yields
    // a listener that makes this process the running one.
    auto claim = claim_or_hand_off(instance_socket_name(app.desc().identifier, getuid()), request);
    if (std::holds_alternative<HandedOff>(claim)) {
      std::fflush(stdout);
      std::exit(0);
    }
    if (auto* failure = std::get_if<tolvasse::Failure>(&claim)) {
      // A running instance that does not answer must not keep this one from starting.
      std::fprintf(stderr, "single instance: %s; starting as a separate instance\n",
                   failure->text.c_str());
      return true;
    }
    // The listener and the application are kept for the watch below, which reads both on every
    // later launch.
    listener_.emplace(std::move(std::get<InstanceListener>(claim)));
    app_ = &app;
    // The watch returns G_SOURCE_CONTINUE, so every later launch is accepted for the life of the
    // plugin; a read that yields no request delivers nothing.
    source_ = g_unix_fd_add(listener_->listen_fd(), G_IO_IN,
                            +[](gint, GIOCondition, gpointer p) -> gboolean {
                              auto* self = static_cast<SingleInstance*>(p);
                              if (auto req = self->listener_->accept_and_read())
                                self->app_->deliver_second_instance(req->argv, req->cwd);
                              return G_SOURCE_CONTINUE;
                            },
                            this);
    return true;
  }

 private:
  SecondInstanceCallback callback_;
  std::optional<InstanceListener> listener_;
  App* app_ = nullptr;
  guint source_ = 0;
};

// ---------------------------------------------------------------------------------------

class Fs final : public Plugin {
 public:
  // Only a name: this plugin adds no route and no window handling.
  std::string_view name() const override { return "fs"; }
};

// ---------------------------------------------------------------------------------------

class WindowStatePlugin final : public Plugin {
 public:
  // flags holds kState bits choosing which parts of the state are restored and saved; file is a
  // name inside the application's data folder.
  WindowStatePlugin(std::uint32_t flags, std::string file) : flags_(flags), file_(std::move(file)) {}
  std::string_view name() const override { return "window-state"; }

  // The entry starts from the descriptor's size, so a window that is never configured still has a
  // size to save. Saved size and position apply only when both of their values are present.
  // Decorations follow the saved value whenever their flag is set, while the saved maximized and
  // fullscreen states are copied into the entry whatever the flags.
  void window_created(App& app, Window& window) override {
    const auto path = app.data_folder() / file_;
    // Signal handlers keep a pointer to this map entry, which std::map leaves in place when other
    // labels are added; windows sharing a label share one entry.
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
    // Size and position are recorded only while the window is neither maximized nor fullscreen. An
    // 800 by 600 window maximized to 1920 by 1080 keeps 800 by 600 here, the size it returns to.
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
    // The maximized and fullscreen bits follow each state change, and the configure handler reads
    // them to decide whether to record geometry.
    g_signal_connect(w, "window-state-event",
                     to_callback(+[](GtkWidget*, GdkEventWindowState* e, WindowState* t) -> gboolean {
                       t->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                       t->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       return FALSE;
                     }),
                     &tracked);
  }

  // Nothing is saved for a window that was never tracked or whose GTK window is already gone. The
  // entry is copied and only decoration is read from the live window. A failed save is printed and
  // does not stop the close.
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
  // One tracked state per window label.
  std::map<std::string, WindowState> tracked_;
};

// ---------------------------------------------------------------------------------------

tolvasse::Outcome<bool> open_outside(App& app, const std::string& url) {
  // The address is checked before anything is launched, so a refused address never reaches the
  // system's default handler; without a GLib error object the message says "unknown error".
  if (!app.opener_accepts(url)) return tolvasse::fail("Not allowed to open url " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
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
    app.set_outside_opener([&app](const std::string& url) {
      // The outside opener has no page to answer, so a failure is only printed.
      auto r = open_outside(app, url);
      if (!r) std::fprintf(stderr, "opener: %s\n", r.error().c_str());
    });
    if (links_) app.add_page_script(kOpenerScriptSource);
    return true;
  }

 private:
  bool links_;
};

// ---------------------------------------------------------------------------------------

GtkWindow* parent_of(App& app, const CommandMessage& m) {
  // Returns null when no window has that label or its GTK window is gone, and the dialog opens
  // without a parent.
  Window* w = app.window(m.window_label);
  return w ? w->gtk_window() : nullptr;
}

// Save wins over a directory request, and multiple selection applies only to opening. A default
// directory sets the starting folder; for saving, "/tmp/a/report.txt" starts in "/tmp/a" named
// "report.txt", and a relative path sets only the name.
void show_file_dialog(App& app, CommandMessage& m, bool save) {
  auto options = read_file_dialog_options(object_args(m));
  if (!options) return m.reply.reject(options.error());
  const FileDialogOptions& o = options.value();
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN);
  const char* title = o.title ? o.title->c_str() : (save ? "Save File" : "Open File");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title, parent_of(app, m), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, o.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a glob pattern, so "png" adds "*.png".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  if (o.default_path) {
    const std::string& d = *o.default_path;
    if (g_file_test(d.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, d.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(d.c_str());
      gchar* base = g_path_get_basename(d.c_str());
      if (g_path_is_absolute(d.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, d.c_str());
    }
  }
  struct Pending {
    Reply reply;
    bool multiple;
  };
  // The reply is copied into a heap object so the handler can answer later; the handler deletes it
  // and drops the chooser's reference.
  auto* pending = new Pending{m.reply, o.multiple && !save};
  // Answered when the user answers; the loop runs on meanwhile.
  g_signal_connect(chooser, "response",
                   to_callback(+[](GtkNativeDialog* dialog, gint response, Pending* p) {
                     // The chosen names are passed on as the system gives them. With multiple
                     // selection the answer is the whole array; otherwise it is the first name, or
                     // null when the list is empty. Any response other than accept resolves with
                     // null.
                     nlohmann::json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* f = files; f; f = f->next) {
                         list.push_back(std::string(static_cast<char*>(f->data)));
                       }
                       g_slist_free_full(files, g_free);
                       if (p->multiple)
                         answer = list;
                       else if (!list.empty())
                         answer = list.front();
                     }
                     p->reply.resolve(answer);
                     delete p;
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message_dialog(App& app, CommandMessage& m, MessageButtons buttons) {
  auto options = read_message_dialog_options(object_args(m), buttons);
  if (!options) return m.reply.reject(options.error());
  const MessageDialogOptions& o = options.value();
  // Warning and error get their own types; otherwise OK alone gives INFO and two buttons QUESTION.
  // The check after this makes an info confirm INFO again, so only an info ask stays QUESTION.
  GtkMessageType type = o.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                        : o.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                        : buttons == MessageButtons::ok ? GTK_MESSAGE_INFO
                                                        : GTK_MESSAGE_QUESTION;
  if (o.kind == MessageKind::info && buttons != MessageButtons::yes_no) type = GTK_MESSAGE_INFO;
  // The message goes through "%s" so percent signs in it are shown as text.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_of(app, m), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, GTK_BUTTONS_NONE, "%s", o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), o.title ? o.title->c_str() : app.desc().name.c_str());
  if (buttons != MessageButtons::ok)
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.reject_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  struct Pending {
    Reply reply;
    bool message_only;
  };
  // A plain message resolves null; the other forms resolve true only for accept, so cancel and
  // closing the dialog both give false.
  auto* pending = new Pending{m.reply, buttons == MessageButtons::ok};
  g_signal_connect(dialog, "response", to_callback(+[](GtkDialog* d, gint response, Pending* p) {
                     if (p->message_only)
                       p->reply.resolve(nullptr);
                     else
                       p->reply.resolve(response == GTK_RESPONSE_ACCEPT);
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  tolvasse::Outcome<bool> setup(App& app) override {
    // answers_ is set only when the environment supplies scripted answers for automation mode;
    // while it is null every call opens a real dialog.
    answers_ = DialogAnswers::from_environment(app.automation());
    auto& r = app.router();
    r.add("plugin:dialog|open", [this, &app](CommandMessage& m) { file(app, m, false); });
    r.add("plugin:dialog|save", [this, &app](CommandMessage& m) { file(app, m, true); });
    r.add("plugin:dialog|ask",
          [this, &app](CommandMessage& m) { message(app, m, MessageButtons::yes_no); });
    r.add("plugin:dialog|confirm",
          [this, &app](CommandMessage& m) { message(app, m, MessageButtons::ok_cancel); });
    r.add("plugin:dialog|message",
          [this, &app](CommandMessage& m) { message(app, m, MessageButtons::ok); });
    return true;
  }

  void window_created(App&, Window& window) override {
    if (!answers_) return;
    // The web view's own chooser for <input type=file> takes its answer from the script too.
    g_signal_connect(window.view(), "run-file-chooser",
                     to_callback(+[](WebKitWebView*, WebKitFileChooserRequest* request,
                                    Dialog* self) -> gboolean {
                       // One scripted path is consumed per chooser request; a null answer or a
                       // script error cancels it. Returning TRUE keeps the web view's own chooser
                       // from opening.
                       auto answer = self->answers_->next_path();
                       if (answer && answer.value()) {
                         const gchar* files[] = {answer.value()->c_str(), nullptr};
                         webkit_file_chooser_request_select_files(request, files);
                       } else {
                         if (!answer) std::fprintf(stderr, "dialog answers: %s\n", answer.error().c_str());
                         webkit_file_chooser_request_cancel(request);
                       }
                       return TRUE;
                     }),
                     this);
  }

 private:
  // In automation the options are still read so malformed calls are rejected, and the scripted
  // path is resolved as a plain string whether the call is for opening or saving.
  void file(App& app, CommandMessage& m, bool save) {
    if (answers_) {
      auto options = read_file_dialog_options(object_args(m));
      if (!options) return m.reply.reject(options.error());
      auto answer = answers_->next_path();
      if (!answer) return m.reply.reject(answer.error());
      if (answer.value()) return m.reply.resolve(*answer.value());
      return m.reply.resolve(nullptr);
    }
    show_file_dialog(app, m, save);
  }
  void message(App& app, CommandMessage& m, MessageButtons buttons) {
    if (answers_) {
      auto options = read_message_dialog_options(object_args(m), buttons);
      if (!options) return m.reply.reject(options.error());
      // A plain message consumes a dismissal and resolves null; ask and confirm consume a choice
      // and resolve with its value.
      if (buttons == MessageButtons::ok) {
        auto answer = answers_->next_dismissal();
        if (!answer) return m.reply.reject(answer.error());
        return m.reply.resolve(nullptr);
      }
      auto answer = answers_->next_choice();
      if (!answer) return m.reply.reject(answer.error());
      return m.reply.resolve(answer.value());
    }
    show_message_dialog(app, m, buttons);
  }

  std::unique_ptr<DialogAnswers> answers_;
};

}  // namespace

// Each factory returns a new plugin ready for Builder; nothing is set up until App::setup_plugins
// calls setup.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}
std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<Fs>(); }
std::unique_ptr<Plugin> window_state_plugin(std::uint32_t flags, std::string file_name) {
  return std::make_unique<WindowStatePlugin>(flags, std::move(file_name));
}
std::unique_ptr<Plugin> opener_plugin(bool open_links_on_click) {
  return std::make_unique<Opener>(open_links_on_click);
}
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<Dialog>(); }

}  // namespace webshell
