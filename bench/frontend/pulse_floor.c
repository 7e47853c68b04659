/* The pulse's floor: the least a GTK + WebKitGTK program does to show the lock screen's error
 * line pulsing. One 800 x 600 window, one web view on the default context, drawn the way the
 * program draws (layers composited, WebKit's default mode; where there is no GPU, painted on
 * the CPU and composed only where a frame changed), and a page that holds nothing but the line,
 * with the line's own look: the same text size, colour and pulse (opacity down to 0.5 half-way
 * through a 2 s cycle, repeated without end). Prints "pulse-floor ready" once a frame with the
 * line has been drawn, then runs until it is ended. bench/frontend/pulse.mjs runs it beside the
 * program. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "../floor_drawing.h"

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>pulse floor</title><style>"
    "@keyframes pulse{50%{opacity:.5}}"
    "body{margin:0;font-family:ui-sans-serif,system-ui,sans-serif;background:#fff}"
    "p{margin:0;text-align:center;font-size:.875rem;line-height:1.25rem;"
    "color:oklch(63.7% .237 25.331);animation:pulse 2s cubic-bezier(.4,0,.6,1) infinite}"
    "div{position:fixed;inset:0;display:flex;align-items:center;justify-content:center}"
    "</style></head><body><div><p role=\"alert\">Incorrect password</p></div></body></html>";

static const char kDrawn[] =
    "return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "resolve(true))));";

static void on_drawn(GObject* source, GAsyncResult* result, gpointer user_data) {
  (void)user_data;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (value) {
    printf("pulse-floor ready\n");
    fflush(stdout);
    g_object_unref(value);
  }
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)user_data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kDrawn, -1, NULL, NULL, NULL, NULL,
                                                 on_drawn, NULL);
}

int main(int argc, char** argv) {
  const int gpu = has_render_node();
  if (!gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  if (!gpu) compose_damage_only(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
