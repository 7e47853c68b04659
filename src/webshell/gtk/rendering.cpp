// Painting and compositing on a machine without a GPU. OpenGL is then a software rasteriser
// that compiles every shader on the CPU before its first use: painting the page through it
// and setting up its compositor each hold the first frame for a good part of a second.
#include "webshell/gtk/rendering.hpp"

#include <glib.h>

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

}  // namespace webshell
