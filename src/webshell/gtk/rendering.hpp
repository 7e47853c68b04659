// How the web view draws where the machine has no GPU, and how its window is drawn again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace webshell {

// No render node: OpenGL here is a software rasteriser. Looked at once.
bool without_gpu();

// How the web view's compositor draws its frames, set on the view's settings before its first
// load and kept for the page's whole life.
void choose_compositing(WebKitSettings* settings);

// Every repaint of `window` that reaches the web view `view` (its one child) repaints the
// whole view. Call before the window is shown.
void repaint_view_whole(GtkWindow* window, GtkWidget* view);

}  // namespace webshell
