// Painting and compositing on a machine without a GPU. OpenGL is then a software rasteriser
// that compiles every shader on the CPU before its first use: painting the page through it
// and setting up its compositor each hold the first frame for a good part of a second.
#include "webshell/gtk/rendering.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "webshell/gtk/shell.hpp"

namespace webshell {

bool without_gpu() {
  static const bool answer = [] {
    GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
    if (!dri) return true;
    bool render_node = false;
    while (const char* name = g_dir_read_name(dri))
      if (std::strncmp(name, "renderD", 7) == 0) render_node = true;
    g_dir_close(dri);
    return !render_node;
  }();
  return answer;
}

void choose_web_painting() {
  // The web processes read it when they start; a choice the user made stays.
  if (without_gpu()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void choose_compositing(WebKitSettings* settings) {
  // The compositor's OpenGL is a software rasteriser here, and by default it composes the
  // whole view for every frame: a line of text that pulses keeps the web process at more than
  // a core. Composed only where the frame changed, the same pulse looks the same and takes a
  // tenth of that. (WebKit composes so by default in its later versions.) A machine with a GPU
  // keeps WebKit's own choice.
  if (!without_gpu()) return;
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (std::strcmp(webkit_feature_get_identifier(feature),
                    "UseDamagingInformationForCompositing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}

namespace {

constexpr const char kViewKey[] = "webshell-view";

// A composited frame that reaches the view in shared memory (always so without a GPU) is drawn
// into the GTK 3 view turned top to bottom, and WebKit turns the rectangle it is asked to
// repaint with it: asked for part of the view, it draws the mirror image of that part and
// leaves the part asked for as it was, blank after the X server has dropped it (without a
// compositing manager, a window that passed over this one, a menu, a tooltip or a drag icon
// leaves only the window's background behind, until the page next draws a frame). A rectangle
// as high as the view turns into itself, so the view is always repainted whole: every frame
// of the page repaints it whole anyway, and drawing the frame again costs a fraction of a
// millisecond.
void widen_to_view(GdkWindow* window, cairo_region_t* region) {
  auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kViewKey));
  if (!view || !gtk_widget_get_realized(view)) return;
  // The view's allocation is in the coordinates of the window's own GDK window.
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  const cairo_rectangle_int_t whole{a.x, a.y, a.width, a.height};
  if (cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_OUT) return;
  cairo_region_union_rectangle(region, &whole);
}

}  // namespace

void repaint_view_whole(GtkWindow* window, GtkWidget* view) {
  // Set on the top-level GDK window, which every repaint passes: an exposure from the X server
  // starts there, and an invalidation of the view goes up through it.
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* top, gpointer view) {
                           GdkWindow* gdk = gtk_widget_get_window(top);
                           g_object_set_data(G_OBJECT(gdk), kViewKey, view);
                           gdk_window_set_invalidate_handler(gdk, widen_to_view);
                         }),
                         view);
}

}  // namespace webshell
