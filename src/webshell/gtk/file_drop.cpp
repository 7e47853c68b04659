#include "webshell/gtk/file_drop.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <utility>

#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/shell_calls.hpp"

// How the web view's drop handling goes (GTK 3): on a drag's first motion over it, it asks the
// source for every form it knows (the URI list among them) and tells the page once they have
// all come; GTK signals a leave right before every drop, and the web view waits one turn of
// the loop before it forgets the drag, so that a drop right behind the leave still finds it.
// Its handlers run last, after the ones here, so these see every step first and can keep a
// step from it.

namespace webshell {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_uri_list(GdkDragContext* drag) {
  for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

}  // namespace

FileDrop::FileDrop(App& app, GtkWidget* view)
    : app_(app), view_(view), fetcher_(GTK_WIDGET(g_object_ref_sink(gtk_invisible_new()))) {
  g_signal_connect(view_, "drag-motion",
                   to_callback(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint,
                                   FileDrop* self) -> gboolean { return self->on_motion(drag); }),
                   this);
  g_signal_connect(
      view_, "drag-leave",
      to_callback(+[](GtkWidget* view, GdkDragContext* drag, guint time, FileDrop* self) {
        if (self->on_leave(drag, time)) g_signal_stop_emission_by_name(view, "drag-leave");
      }),
      this);
  g_signal_connect(
      view_, "drag-drop",
      to_callback(+[](GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time,
                      FileDrop* self) -> gboolean { return self->on_drop(drag, x, y, time); }),
      this);
  const auto received =
      to_callback(+[](GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                      guint, FileDrop* self) { self->on_data(drag, data); });
  g_signal_connect(view_, "drag-data-received", received, this);
  g_signal_connect(fetcher_, "drag-data-received", received, this);
  // Nothing is left to run once the view is gone, and a held leave has no one to go to.
  g_signal_connect(view_, "destroy", to_callback(+[](GtkWidget*, FileDrop* self) {
                     self->view_ = nullptr;
                     self->forget();
                   }),
                   this);
}

FileDrop::~FileDrop() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  forget();
  g_signal_handlers_disconnect_by_data(fetcher_, this);
  gtk_widget_destroy(fetcher_);
  g_object_unref(fetcher_);
}

void FileDrop::start(GdkDragContext* drag) {
  forget();
  drag_ = GDK_DRAG_CONTEXT(g_object_ref(drag));
  // A drag that began in this process is one inside the page: the web view's alone.
  from_outside_ = gtk_drag_get_source_widget(drag) == nullptr;
  offers_uris_ = offers_uri_list(drag);
}

void FileDrop::forget() {
  if (forget_source_) g_source_remove(forget_source_);
  if (settle_source_) g_source_remove(settle_source_);
  forget_source_ = settle_source_ = 0;
  release_leave();
  if (drag_) g_object_unref(drag_);
  drag_ = nullptr;
  from_outside_ = offers_uris_ = uris_known_ = names_file_ = false;
  paths_.clear();
  dropped_ = fetching_ = false;
}

// The web view learns of a leave the shell held back, and forgets the drag in its turn.
void FileDrop::release_leave() {
  if (!leave_held_) return;
  leave_held_ = false;
  if (passing_ || !drag_ || !view_) return;
  passing_ = true;
  g_signal_emit_by_name(view_, "drag-leave", drag_, leave_time_);
  passing_ = false;
}

void FileDrop::later(guint& source, void (FileDrop::*step)()) {
  if (source) return;
  struct Call {
    FileDrop* self;
    guint* source;
    void (FileDrop::*step)();
  };
  source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        const Call* call = static_cast<Call*>(data);
        *call->source = 0;
        (call->self->*call->step)();
        return G_SOURCE_REMOVE;
      },
      new Call{this, &source, step}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

bool FileDrop::on_motion(GdkDragContext* drag) {
  if (passing_) return false;
  if (drag != drag_) {
    start(drag);
  } else if (forget_source_) {
    // Back over the view before the leave was acted on: the same drag goes on.
    g_source_remove(forget_source_);
    forget_source_ = 0;
  }
  // Back over the view with its leave held: the web view never saw it go.
  leave_held_ = false;
  return false;
}

bool FileDrop::on_leave(GdkDragContext* drag, guint time) {
  if (passing_ || drag != drag_) return false;
  // The drag left, or a drop follows at once: which one shows after this turn of the loop.
  later(forget_source_, &FileDrop::forget_if_not_dropped);
  if (!from_outside_ || uris_known_ || !offers_uris_) return false;
  // A drop right behind this leave may wait for its list; the web view must still know the
  // drag then, to be handed the drop if it names no file.
  leave_held_ = true;
  leave_time_ = time;
  return true;
}

void FileDrop::forget_if_not_dropped() {
  if (!dropped_) forget();
}

bool FileDrop::on_drop(GdkDragContext* drag, gint x, gint y, guint time) {
  if (passing_) return false;
  if (drag != drag_ || !from_outside_) {
    forget();
    return false;
  }
  if (uris_known_) {
    if (!names_file_) {
      forget();
      return false;
    }
    take(x, y, time);
    return true;
  }
  if (!offers_uris_) {
    forget();
    return false;
  }
  // The list has not come yet: asked for again (out of the web view's sight, which counts
  // what it asked for), and the drop waits for it.
  dropped_ = true;
  drop_x_ = x;
  drop_y_ = y;
  drop_time_ = time;
  if (!fetching_) {
    fetching_ = true;
    gtk_drag_get_data(fetcher_, drag, uri_list_atom(), time);
  }
  return true;
}

void FileDrop::on_data(GdkDragContext* drag, GtkSelectionData* data) {
  if (drag != drag_ || uris_known_ || gtk_selection_data_get_target(data) != uri_list_atom())
    return;
  uris_known_ = true;
  gchar** uris = gtk_selection_data_get_uris(data);  // none when the source gave no list
  for (gchar** u = uris; u && *u; ++u) {
    const char* scheme = g_uri_peek_scheme(*u);
    if (!scheme || std::strcmp(scheme, "file") != 0) continue;
    names_file_ = true;
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths_.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  // Settled once the web view has had this list too, when it asked for it.
  if (dropped_) later(settle_source_, &FileDrop::settle);
}

void FileDrop::settle() {
  if (!drag_ || !dropped_ || !view_) return;
  if (names_file_) {
    take(drop_x_, drop_y_, drop_time_);
    return;
  }
  // No file in it: the web view's drop after all, as if it had come just now.
  GdkDragContext* drag = GDK_DRAG_CONTEXT(g_object_ref(drag_));
  const bool held = leave_held_;
  leave_held_ = false;
  const gint x = drop_x_, y = drop_y_;
  const guint time = drop_time_, left = leave_time_;
  forget();
  passing_ = true;
  if (held) g_signal_emit_by_name(view_, "drag-leave", drag, left);
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "drag-drop", drag, x, y, time, &handled);
  passing_ = false;
  if (!handled) gtk_drag_finish(drag, FALSE, FALSE, time);
  g_object_unref(drag);
}

// The drop is the shell's: the page hears of the paths and of nothing else, and the source is
// told of a copy, so it never deletes what it gave.
void FileDrop::take(gint x, gint y, guint time) {
  std::vector<std::string> paths =
      announced_drop_paths(std::move(paths_), app_.desc().drop_path_refused);
  if (!paths.empty())
    app_.emit("tolvasse://file-drop",
              {{"paths", std::move(paths)}, {"position", {{"x", x}, {"y", y}}}});
  if (gdk_drag_context_get_selected_action(drag_) != GDK_ACTION_COPY)
    gdk_drag_status(drag_, GDK_ACTION_COPY, time);
  gtk_drag_finish(drag_, TRUE, FALSE, time);
  forget();
}

}  // namespace webshell
