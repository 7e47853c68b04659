// The web context all windows share: browser storage in the data folder, the embedded front
// end served on the application's own scheme, and automation when the program accepts it.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "webshell/gtk/gsignal.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/navigation.hpp"
#include "webshell/startup_timeline.hpp"

namespace webshell {
namespace {

// What the page may load: its own origin, and data: and blob: URLs for what it makes itself.
// A note's HTML comes from files other people send and from web pages the user copies from;
// an <img> with an outside address in it must not tell its author when and where the note was
// opened, so nothing else is fetched (no images, style sheets, fonts, frames, fetch or
// sockets). The element keeps its address and shows as not loaded. Styles may be inline: the
// editor writes text colours and highlights as style attributes. Script messages to the shell
// and its event delivery are no loads and stay open. The page may read its own blob: URLs back:
// a picture pasted from the clipboard reaches it only as one, and the note keeps its bytes.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; "
    "connect-src 'self' blob:; object-src 'none'";

// Every answer carries the policy: a header costs nothing on the way to the first paint.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
            const char* reason, const char* mime_type) {
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers over
  webkit_uri_scheme_response_set_content_type(r, mime_type);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
}

void answer_not_found(WebKitURISchemeRequest* request) {
  static const char kNotFound[] = "Not Found";
  GInputStream* s = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
  finish(request, s, sizeof kNotFound - 1, 404, "Not Found", "text/plain");
  g_object_unref(s);
}

void answer_asset(WebKitURISchemeRequest* request, Asset asset) {
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset.bytes));
  GBytes* gb = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, bytes);
  const auto length = static_cast<gint64>(g_bytes_get_size(gb));
  GInputStream* s = g_memory_input_stream_new_from_bytes(gb);
  g_bytes_unref(gb);
  finish(request, s, length, 200, "OK", asset.mime_type.c_str());
  g_object_unref(s);
}

}  // namespace

WebKitWebContext* App::web_context() {
  if (context_) return context_;
  g_mkdir_with_parents(data_folder_.c_str(), 0700);
  const std::string web_data = (data_folder_ / "webview").string();
  const std::string web_cache = (data_folder_ / "webview-cache").string();
  // A persistent data manager: browser storage outlives the run.
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", web_data.c_str(),
                   "base-cache-directory", web_cache.c_str(), nullptr));
  startup_mark("data manager");
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Secure and CORS-enabled, never "local": a local scheme would stop module scripts, style
  // sheets and fetch.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
  webkit_web_context_register_uri_scheme(
      context_, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer p) {
        auto* self = static_cast<App*>(p);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<Asset> asset;
        // Only the exact path on the one origin; nothing a page asks for reaches the file
        // system.
        if (uri && path && on_app_origin(uri) && self->desc_.assets)
          asset = self->desc_.assets(path);
        if (asset)
          answer_asset(request, std::move(*asset));
        else
          answer_not_found(request);
      },
      this, nullptr);

  if (desc_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, App* self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, self->desc_.name.c_str());
          unsigned major = 0, minor = 0, micro = 0;
          std::sscanf(self->desc_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
          webkit_application_info_set_version(info, static_cast<guint64>(major),
                                              static_cast<guint64>(minor),
                                              static_cast<guint64>(micro));
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           to_callback(+[](WebKitAutomationSession*, App* app) -> WebKitWebView* {
                             // The driver gets the program's own window; it opens no other.
                             for (auto& w : app->windows_)
                               if (w->view()) return w->view();
                             return nullptr;
                           }),
                           self);
        }),
        this);
  }
  return context_;
}

}  // namespace webshell
