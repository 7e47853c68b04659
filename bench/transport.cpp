// Page <-> host transport: every candidate channel measured in one run, inside a real web
// view (run it under Xvfb: `xvfb-run -a build/<dir>/bench/bench_transport`). Times are taken
// in the page with performance.now() around the page's own call, so the cost of starting the
// measurement is not counted. Candidates, page -> host, each next to a no-op on the same
// channel:
//   frame    the shell's transport: {h: JSON header, s: [string arguments]}, each string
//            read straight from the script value, the header parsed by the shell's decoder
//   object   postMessage({cmd, args}); the host walks the argument object's properties and
//            reads each string straight from the script value
//   json     postMessage({cmd, args}); the host calls jsc_value_to_json and parses it
//   fetch    fetch() POST of "header\n" + the string to a custom scheme, reply in the body
// host -> page: the shell's string reply, and an event with the payload in a call argument.
// A memcpy of the same size is the floor.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <vector>

#include "webshell/gtk/shell.hpp"
#include "webshell/ipc_frame.hpp"

namespace {

webshell::App* g_app = nullptr;
WebKitWebView* g_view = nullptr;
std::size_t g_last_size = 0;  // bytes of the last string argument the host received

const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body>"
    "<script>"
    "window.__bench = {};"
    "window.__bench.make = (n) => {"  // text like a note with inline images: base64 runs
    "  const a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';"
    "  let chunk = ''; for (let i = 0; i < 65536; i++) chunk += a[(i * 7919 + (i >> 5)) & 63];"
    "  const parts = []; for (let s = 0; s < n; s += 65536) parts.push(s + 65536 <= n ? chunk : "
    "chunk.slice(0, n - s));"
    "  const t = parts.join(''); t.charCodeAt(t.length - 1); return t; };"
    "</script></body></html>";

// Runs `body` (an async function body returning a number) in the page; returns its value.
double run_in_page(const std::string& body) {
  struct Result {
    bool done = false;
    double value = -1;
    std::string error;
  } result;
  webkit_web_view_call_async_javascript_function(
      g_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<Result*>(p);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (v) {
          r->value = jsc_value_to_double(v);
          g_object_unref(v);
        } else {
          r->error = error ? error->message : "failed";
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  if (!result.error.empty()) {
    std::fprintf(stderr, "page error: %s\n", result.error.c_str());
    return -1;
  }
  return result.value;
}

// ---- host sides of the candidate channels ---------------------------------------------

bool bench_commands(webshell::CommandMessage& m) {
  const auto* args = std::get_if<nlohmann::json>(&m.args);
  if (m.name == "bench_noop") {
    m.reply.resolve(nullptr);
  } else if (m.name == "bench_sink") {
    g_last_size = args ? (*args)["content"].get_ref<const std::string&>().size() : 0;
    m.reply.resolve(true);
  } else if (m.name == "bench_source") {
    const auto n = (*args)["size"].get<std::size_t>();
    m.reply.resolve(std::string(n, 'a'));
  } else if (m.name == "bench_emit") {
    const auto n = (*args)["size"].get<std::size_t>();
    g_app->emit("bench_event", std::string(n, 'a'));
    m.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

void reply_text(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& text) {
  JSCValue* r = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, r);
  g_object_unref(r);
}

gboolean on_object(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  // Each argument read straight from the script value: strings by jsc_value_to_string.
  nlohmann::json args = nlohmann::json::object();
  JSCValue* a = jsc_value_object_get_property(value, "args");
  gchar** keys = jsc_value_object_enumerate_properties(a);
  for (gchar** k = keys; k && *k; ++k) {
    JSCValue* v = jsc_value_object_get_property(a, *k);
    if (jsc_value_is_string(v)) {
      GBytes* b = jsc_value_to_string_as_bytes(v);
      gsize n = 0;
      const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      args[*k] = std::string(d, n);
      g_bytes_unref(b);
    } else {
      gchar* j = jsc_value_to_json(v, 0);
      args[*k] = nlohmann::json::parse(j ? j : "null", nullptr, false);
      g_free(j);
    }
    g_object_unref(v);
  }
  g_strfreev(keys);
  g_object_unref(a);
  g_last_size = args.contains("content") ? args["content"].get_ref<const std::string&>().size() : 0;
  reply_text(reply, value, "0true");
  return TRUE;
}

gboolean on_json(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  gchar* j = jsc_value_to_json(value, 0);
  auto message = nlohmann::json::parse(j, nullptr, false);
  g_free(j);
  g_last_size = message["args"].contains("content")
                    ? message["args"]["content"].get_ref<const std::string&>().size()
                    : 0;
  reply_text(reply, value, "0true");
  return TRUE;
}

void on_fetch(WebKitURISchemeRequest* request, gpointer) {
  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[1 << 16];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0)
      body.append(buf, static_cast<std::size_t>(n));
    g_object_unref(in);
  }
  const auto nl = body.find('\n');
  auto call =
      webshell::decode_request(std::string_view(body).substr(0, nl),
                               {nl == std::string::npos ? std::string() : body.substr(nl + 1)});
  g_last_size = call && std::holds_alternative<nlohmann::json>(call.value().args) &&
                        std::get<nlohmann::json>(call.value().args).contains("content")
                    ? std::get<nlohmann::json>(call.value().args)["content"]
                          .get_ref<const std::string&>()
                          .size()
                    : 0;
  auto* text = new std::string(webshell::encode_reply(true, true));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(s, static_cast<gint64>(g_bytes_get_size(bytes)));
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_response_set_content_type(r, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(s);
  g_bytes_unref(bytes);
}

// ---- page sides -----------------------------------------------------------------------

std::string page_to_host_js(const std::string& channel, std::size_t size, bool noop) {
  std::string call;
  const std::string cmd = noop ? "bench_noop" : "bench_sink";
  const std::string args = noop ? "{}" : "{content: t}";
  if (channel == "frame")
    call = "await window.__TOLVASSE_IPC__.invoke('" + cmd + "', " + args + ");";
  else if (channel == "object")
    call = "await window.webkit.messageHandlers.bench_object.postMessage({cmd: '" + cmd +
           "', args: " + args + "});";
  else if (channel == "json")
    call = "await window.webkit.messageHandlers.bench_json.postMessage({cmd: '" + cmd +
           "', args: " + args + "});";
  else  // fetch: the same frame as the shell's transport, as a request body
    call = "{ const h = JSON.stringify({cmd: '" + cmd +
           "', args: {}, strings: " + (noop ? std::string("[]") : std::string("['content']")) +
           "}) + '\\n';"
           " await (await fetch('tvbench://localhost/ipc', {method: 'POST', body: " +
           (noop ? std::string("h") : std::string("h + t")) + "})).text(); }";
  return "const t = window.__bench.t" + std::to_string(size) + " || (window.__bench.t" +
         std::to_string(size) + " = window.__bench.make(" + std::to_string(size) +
         "));"
         "const t0 = performance.now();" +
         call + "return performance.now() - t0;";
}

void PageToHost(benchmark::State& state, std::string channel, bool noop) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string js = page_to_host_js(channel, size, noop);
  for (auto _ : state) {
    const double ms = run_in_page(js);
    state.SetIterationTime(ms / 1000.0);
  }
  if (!noop && g_last_size != size) state.SkipWithError("the host got a different size");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(noop ? 0 : size));
}

void TinyCall(benchmark::State& state, std::string channel) {
  // 200 sequential calls per iteration; the time reported is per call.
  std::string js = page_to_host_js(channel, 1, true);
  js.replace(js.find("const t0"), std::string::npos, "");
  const std::string call = page_to_host_js(channel, 1, true);
  const auto at =
      call.find("const t0 = performance.now();") + std::strlen("const t0 = performance.now();");
  const auto end = call.find("return performance.now()");
  js += "const t0 = performance.now(); for (let i = 0; i < 200; i++) {" +
        call.substr(at, end - at) + "} return (performance.now() - t0) / 200;";
  for (auto _ : state) state.SetIterationTime(run_in_page(js) / 1000.0);
}

void HostToPageReply(benchmark::State& state) {
  const auto size = state.range(0);
  const std::string js =
      "const t0 = performance.now(); const r = await "
      "window.__TOLVASSE_IPC__.invoke('bench_source', {size: " +
      std::to_string(size) + "}); if (r.length !== " + std::to_string(size) +
      ") throw 'size'; return performance.now() - t0;";
  for (auto _ : state) state.SetIterationTime(run_in_page(js) / 1000.0);
  state.SetBytesProcessed(state.iterations() * size);
}

void HostToPageEvent(benchmark::State& state) {
  const auto size = state.range(0);
  const std::string js =
      "const ipc = window.__TOLVASSE_IPC__; let got;"
      "const seen = new Promise(res => { got = res; });"
      "const id = await ipc.listen('bench_event', e => got(e.payload.length));"
      "const t0 = performance.now(); await ipc.invoke('bench_emit', {size: " +
      std::to_string(size) +
      "});"
      "const n = await seen; const ms = performance.now() - t0; await ipc.unlisten('bench_event', "
      "id);"
      "if (n !== " +
      std::to_string(size) + ") throw 'size'; return ms;";
  for (auto _ : state) state.SetIterationTime(run_in_page(js) / 1000.0);
  state.SetBytesProcessed(state.iterations() * size);
}

void MemcpyFloor(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> a(size, 'a'), b(size);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), size);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

constexpr std::int64_t kMiB = 1 << 20;

void register_all() {
  benchmark::RegisterBenchmark("memcpy_floor", MemcpyFloor)
      ->Arg(kMiB)
      ->Arg(16 * kMiB)
      ->Arg(64 * kMiB)
      ->Unit(benchmark::kMillisecond);
  for (const char* ch : {"frame", "object", "json", "fetch"}) {
    benchmark::RegisterBenchmark((std::string("tiny_call/") + ch).c_str(), TinyCall,
                                 std::string(ch))
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("page_to_host/") + ch).c_str(), PageToHost,
                                 std::string(ch), false)
        ->Arg(kMiB)
        ->Arg(16 * kMiB)
        ->Arg(64 * kMiB)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("host_to_page/reply", HostToPageReply)
      ->Arg(kMiB)
      ->Arg(16 * kMiB)
      ->Arg(64 * kMiB)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("host_to_page/event", HostToPageEvent)
      ->Arg(kMiB)
      ->Arg(16 * kMiB)
      ->Arg(64 * kMiB)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_all();

  webshell::AppSpec desc;
  desc.identifier = "com.quorvane.tolvasse.bench";
  desc.name = "bench";
  desc.version = "0";
  desc.windows.push_back(webshell::WindowSpec{});
  desc.windows.back().title = "transport bench";
  desc.assets = [](std::string_view path) -> std::optional<webshell::Asset> {
    if (path != "/index.html") return std::nullopt;
    return webshell::Asset{std::vector<std::uint8_t>(kPage, kPage + sizeof kPage - 1), "text/html"};
  };
  desc.permission_check = [](std::string_view, bool, std::string_view) { return true; };
  desc.argv = {argv[0]};

  webshell::Builder builder;
  builder.invoke_handler(bench_commands);
  builder.setup([](webshell::App& app) {
    g_view = app.window("main")->view();
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(g_view);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench_object",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench_json",
                                                                           nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bench_object", G_CALLBACK(on_object),
                     nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bench_json", G_CALLBACK(on_json),
                     nullptr);
    WebKitWebContext* ctx = webkit_web_view_get_context(g_view);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(ctx), "tvbench");
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(ctx), "tvbench");
    webkit_web_context_register_uri_scheme(ctx, "tvbench", on_fetch, nullptr, nullptr);
    g_signal_connect(g_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       g_idle_add(
                           +[](gpointer) -> gboolean {
                             // Every payload exists before the first measurement, so no
                             // candidate pays for building (and collecting) another's.
                             run_in_page(
                                 "for (const n of [1, 1048576, 16777216, 67108864])"
                                 " window.__bench['t' + n] = window.__bench.make(n); return 0;");
                             benchmark::RunSpecifiedBenchmarks();
                             benchmark::Shutdown();
                             gtk_widget_destroy(GTK_WIDGET(g_app->window("main")->gtk_window()));
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                     }),
                     nullptr);
  });
  auto app = builder.build(std::move(desc));
  if (!app) {
    std::fprintf(stderr, "bench_transport: %s\n", app.error().c_str());
    return 1;
  }
  g_app = app.value().get();
  return g_app->run();
}
