/* What both desktop floors share: they draw the way the program draws on this machine. */
#pragma once

#include <glib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int has_render_node(void) {
  GDir* dri = g_dir_open("/dev/dri", 0, NULL);
  int found = 0;
  if (!dri) return 0;
  for (const char* name; (name = g_dir_read_name(dri));)
    if (strncmp(name, "renderD", 7) == 0) found = 1;
  g_dir_close(dri);
  return found;
}

/* Composed only where a frame changed, as the program composes where there is no GPU. */
static void compose_damage_only(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(all);
}
