// How the web view draws where the machine has no GPU, and how its window is drawn again.
#pragma once

#include <gtk/gtk.h>

namespace webshell {

// No render node: OpenGL here is a software rasteriser. Looked at once.
bool without_gpu();

// Every repaint of `window` that reaches the web view `view` (its one child) repaints the
// whole view. Call before the window is shown.
void repaint_view_whole(GtkWindow* window, GtkWidget* view);

}  // namespace webshell
