// Files dragged from outside the window onto its web view. WebKitGTK gives the page no
// File objects for them and would drop their addresses into the page as text, so the shell
// takes such a drop whole and announces the paths as its own event; every other drop (text,
// a link, a drag inside the page) stays the web view's.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;
typedef struct _GtkWidget GtkWidget;

namespace webshell {

class App;

class FileDrop {
 public:
  // `view` is the web view the drops land on.
  FileDrop(App& app, GtkWidget* view);
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  // The web view's own drop handling runs after these: each returns whether it ends there.
  bool on_motion(GdkDragContext* drag);
  bool on_leave(GdkDragContext* drag, guint time);
  bool on_drop(GdkDragContext* drag, gint x, gint y, guint time);
  void on_data(GdkDragContext* drag, GtkSelectionData* data);

  void start(GdkDragContext* drag);
  void forget();
  void later(guint& source, void (FileDrop::*step)());
  void forget_if_not_dropped();
  void settle();
  void take(gint x, gint y, guint time);
  void release_leave();

  App& app_;
  GtkWidget* view_;
  // Receives the list of a drop the shell had to ask for itself, out of the web view's sight.
  // No drop target (a window is one), so nothing else takes what comes to it.
  GtkWidget* fetcher_;
  // The drag now over the view (a reference held) and what its URI list says once it is known.
  GdkDragContext* drag_ = nullptr;
  bool from_outside_ = false;  // not a drag that began in this process (inside the page)
  bool offers_uris_ = false;
  bool uris_known_ = false;
  bool names_file_ = false;
  std::vector<std::string> paths_;
  // A drop that waits for the URI list, and the leave held back from the web view meanwhile.
  bool dropped_ = false;
  gint drop_x_ = 0, drop_y_ = 0;
  guint drop_time_ = 0;
  bool leave_held_ = false;
  guint leave_time_ = 0;
  bool fetching_ = false;
  bool passing_ = false;  // the shell hands a signal on to the web view
  guint forget_source_ = 0;
  guint settle_source_ = 0;
};

}  // namespace webshell
