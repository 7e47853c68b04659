/* The start-up floor: the least a GTK + WebKitGTK program does to show a focusable password
 * field. One window, one web view on the default context, a tiny page loaded from memory whose
 * field is focused by script as soon as it is parsed (the lock screen focuses its field the same
 * way; measured here no slower than the autofocus attribute). It
 * prints "startup-floor <step> mono=<CLOCK_MONOTONIC ms>" for its few steps, the last one
 * "ready": the field has the focus and a frame with it has been drawn, found the same way the
 * program's start-up timeline finds its own lock screen. Then it quits. bench/startup.py runs it
 * beside the program. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include "floor_drawing.h"

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><input type=\"password\" id=\"p\">"
    "<script>document.getElementById('p').focus()</script></body></html>";

static const char kPasswordFieldReady[] =
    "return new Promise((resolve) => {"
    "  const ready = () => {"
    "    const e = document.activeElement;"
    "    return e instanceof HTMLInputElement && e.type === 'password' && !e.disabled &&"
    "        e.getClientRects().length > 0;"
    "  };"
    "  const poll = () => ready() ? requestAnimationFrame(() => resolve(true)) :"
    "                               requestAnimationFrame(poll);"
    "  poll();"
    "});";

static double mono_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static void stamp(const char* step) {
  printf("startup-floor %s mono=%.3f\n", step, mono_ms());
  fflush(stdout);
}

static void on_ready(GObject* source, GAsyncResult* result, gpointer user_data) {
  (void)user_data;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (value) {
    stamp("ready");
    g_object_unref(value);
  }
  gtk_main_quit();
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)user_data;
  if (event == WEBKIT_LOAD_STARTED) stamp("load-started");
  if (event == WEBKIT_LOAD_FINISHED) stamp("load-finished");
  if (event != WEBKIT_LOAD_COMMITTED) return;
  stamp("load-committed");
  webkit_web_view_call_async_javascript_function(view, kPasswordFieldReady, -1, NULL,
                                                 "startup-floor", NULL, NULL, on_ready, NULL);
}

int main(int argc, char** argv) {
  stamp("main");
  /* Painted the way the program paints where there is no GPU: on the CPU, layers composited. */
  const int gpu = has_render_node();
  if (!gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  stamp("gtk-init");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  /* WebKit's default mode, always composited, as the program keeps it for its page's whole
   * life: switching the mode after the page is shown leaves the screen behind the page. */
  if (!gpu) compose_damage_only(WEBKIT_WEB_VIEW(view));
  stamp("web-view");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  stamp("load-html");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
