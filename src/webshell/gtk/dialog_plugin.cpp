// The dialog plugin: file choosers and message dialogs that answer when the user does, or
// scripted answers in automation mode.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "webshell/dialog_answers.hpp"
#include "webshell/gtk/call_args.hpp"
#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/plugins.hpp"
#include "webshell/shell_calls.hpp"

namespace webshell {
namespace {

// Returns null when no window has that label or its GTK window is gone, and the dialog then opens
// without a parent.
GtkWindow* parent_of(App& app, const CommandMessage& m) {
  Window* w = app.window(m.window_label);
  return w ? w->gtk_window() : nullptr;
}

// The page's options are read first and a malformed set rejects the call before any dialog exists.
// Saving wins over a directory request, and multiple selection applies only to opening.
void show_file_dialog(App& app, CommandMessage& m, bool save) {
  auto options = read_file_dialog_options(object_args(m));
  if (!options) return m.reply.reject(options.error());
  const FileDialogOptions& o = options.value();
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  const char* title = o.title ? o.title->c_str() : (save ? "Save File" : "Open File");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent_of(app, m), action,
                                                              save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, o.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension becomes a glob pattern, so "png" adds "*.png" to that filter.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  if (o.default_path) {
    const std::string& d = *o.default_path;
    // An existing directory only sets the starting folder. For saving, any other path is split:
    // "/tmp/a/report.txt" starts in "/tmp/a" with the name "report.txt", while a relative
    // "report.txt" sets only the name. For opening, the path is preselected as a file.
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
  // The reply is copied into a heap object so the response handler can answer after this function
  // returns; the handler deletes it and drops the chooser's reference.
  auto* pending = new Pending{m.reply, o.multiple && !save};
  // Answered when the user answers; the loop runs on meanwhile.
  g_signal_connect(chooser, "response",
                   to_callback(+[](GtkNativeDialog* dialog, gint response, Pending* p) {
                     // Any response other than accept, such as cancel or the dialog being closed,
                     // resolves with null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The file names as the system has them: one the page cannot be given
                       // unchanged fails the call.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       std::vector<std::string> chosen;
                       for (GSList* f = files; f; f = f->next)
                         chosen.emplace_back(static_cast<char*>(f->data));
                       g_slist_free_full(files, g_free);
                       auto answer = file_dialog_answer(std::move(chosen), p->multiple);
                       if (answer)
                         p->reply.resolve(std::move(answer.value()));
                       else
                         p->reply.reject(answer.error());
                     } else {
                       p->reply.resolve(nullptr);
                     }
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
  // Warning and error kinds map to their own types; otherwise a single OK button gives INFO and
  // two buttons QUESTION. The check after this turns an info kind with OK and Cancel back to INFO,
  // so only an info ask stays QUESTION.
  GtkMessageType type = o.kind == MessageKind::warning  ? GTK_MESSAGE_WARNING
                        : o.kind == MessageKind::error  ? GTK_MESSAGE_ERROR
                        : buttons == MessageButtons::ok ? GTK_MESSAGE_INFO
                                                        : GTK_MESSAGE_QUESTION;
  if (o.kind == MessageKind::info && buttons != MessageButtons::yes_no) type = GTK_MESSAGE_INFO;
  // The message goes through "%s" so any percent signs in it are shown as text, not read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_of(app, m),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), o.title ? o.title->c_str() : app.desc().name.c_str());
  // The reject button exists only for the two-button forms; the accept button is always added and
  // is the default response.
  if (buttons != MessageButtons::ok)
    gtk_dialog_add_button(GTK_DIALOG(dialog), o.reject_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  struct Pending {
    Reply reply;
    bool message_only;
  };
  // A plain message resolves with null whatever the response; the other forms resolve true only
  // for accept, so cancel and closing the dialog both give false.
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

// answers_ is set only when the environment supplies scripted answers for automation mode; while
// it is null every call opens a real dialog.
class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  tolvasse::Outcome<bool> setup(App& app) override {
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
    // Without scripted answers the web view shows its own chooser.
    if (!answers_) return;
    // The web view's own chooser for <input type=file> takes its answer from the script too.
    g_signal_connect(window.view(), "run-file-chooser",
                     to_callback(+[](WebKitWebView*, WebKitFileChooserRequest* request,
                                     Dialog* self) -> gboolean {
                       // One scripted path is consumed per chooser request. A path selects that
                       // single file; a null answer or a script error cancels, and the error is
                       // also printed. Returning TRUE keeps the web view from opening its own
                       // chooser.
                       auto answer = self->answers_->next_path();
                       if (answer && answer.value()) {
                         const gchar* files[] = {answer.value()->c_str(), nullptr};
                         webkit_file_chooser_request_select_files(request, files);
                       } else {
                         if (!answer)
                           std::fprintf(stderr, "dialog answers: %s\n", answer.error().c_str());
                         webkit_file_chooser_request_cancel(request);
                       }
                       return TRUE;
                     }),
                     this);
  }

 private:
  // In automation the options are still read, so a malformed call is rejected exactly as it would
  // be with a real dialog. Each call consumes one scripted answer, and a null answer resolves null
  // as a cancel would.
  void file(App& app, CommandMessage& m, bool save) {
    if (answers_) {
      auto options = read_file_dialog_options(object_args(m));
      if (!options) return m.reply.reject(options.error());
      auto answer = answers_->next_path();
      if (!answer) return m.reply.reject(answer.error());
      if (!answer.value()) return m.reply.resolve(nullptr);
      // A scripted choice meets the same rule as the user's.
      auto reply = file_dialog_answer({std::move(*answer.value())}, /*multiple=*/false);
      if (!reply) return m.reply.reject(reply.error());
      return m.reply.resolve(std::move(reply.value()));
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

std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<Dialog>();
}

}  // namespace webshell
