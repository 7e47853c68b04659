// Page <-> host transport, inside a real web view (run it under Xvfb and a session bus:
// `xvfb-run -a dbus-run-session -- build/<dir>/bench/bench_transport [rounds [processes]]`;
// rounds 0 leaves out the timings, processes 0 the memory cases).
//
// Times are taken in the page with performance.now() around the page's own call. Every
// candidate of one comparison is measured once per round, the rounds interleaved (the order
// rotates each round), and each line gives min/median/max over the rounds; a ratio is taken
// within each round and summarised the same way.
//
// Page -> host candidates; each ends with the host holding the string argument as UTF-8 in
// its own std::string and answering `true`:
//   frame    the shell's transport itself: invoke() -> {h: JSON header, s: [strings]}, the
//            shell's decoder, router and reply
//   object   postMessage({cmd, args}); the host walks the argument object's properties and
//            reads each string straight from the script value
//   json     postMessage({cmd, args}); the host calls jsc_value_to_json and parses it
// (fetch() to a scheme of the shell's is no candidate: the page's content policy allows
// connections to its own origin only, whose scheme answers assets.)
// Host -> page: the shell's string reply and an event, against a bare handler that answers
// with a script string made from the same bytes.
//
// Host memory: the peak resident size of the host process above its idle size, measured
// before the first large call, as a multiple of the size of the text, for a bare echo (the
// handler answers with the very script value it got: what the web view itself holds, its
// script string and its serialised copy), the shell's echo, check_vault_exists with the text
// as the path, and save_vault / load_vault of a space of that size, ASCII and Chinese. Each
// case runs in fresh host processes (the call twice in each, both peaks above the one idle);
// the peak is reset before each call (/proc/self/clear_refs "5").
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/dispatch.hpp"
#include "webshell/gtk/shell.hpp"
#include "webshell/ipc_frame.hpp"

namespace {

webshell::App* g_app = nullptr;
WebKitWebView* g_view = nullptr;
int g_rounds = 7;
std::size_t g_last_size = 0;  // bytes of the last string argument the host received

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kSpace = 64 * kMiB;

// The page's own script is an asset: the page's content policy runs no inline script.
const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title>"
    "<script src=\"/bench.js\"></script></head><body></body></html>";
const char kScript[] =
    "window.__bench = {};"
    "window.__bench.make = (n) => {"  // text like a note with inline images: base64 runs
    "  const a = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';"
    "  let chunk = ''; for (let i = 0; i < 65536; i++) chunk += a[(i * 7919 + (i >> 5)) & 63];"
    "  const parts = []; for (let s = 0; s < n; s += 65536) parts.push(s + 65536 <= n ? chunk : "
    "chunk.slice(0, n - s));"
    "  const t = parts.join(''); t.charCodeAt(t.length - 1); return t; };"
    // A space of `bytes` bytes of UTF-8: one note whose text is ASCII or Chinese.
    "window.__bench.space = (bytes, chinese) => {"
    "  const head = '[{\"id\":\"1\",\"title\":\"t\",\"content\":\"<p>', tail = '</p>\"}]';"
    "  const room = bytes - head.length - tail.length;"
    "  const body = chinese ? '\\u96ea'.repeat(Math.floor(room / 3)) + 'x'.repeat(room % 3)"
    "                       : window.__bench.make(room);"
    "  const t = head + body + tail; t.charCodeAt(t.length - 1); return t; };"
    // A text cut as the transport script cuts a long one (the bench's texts hold no pair).
    "window.__bench.pieces = (t) => { const out = [];"
    "  for (let at = 0; at < t.length; at += 1048576) out.push(t.slice(at, at + 1048576));"
    "  return out; };";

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
    std::exit(1);
  }
  return result.value;
}

// ---- host sides of the candidate channels ---------------------------------------------

bool bench_commands(webshell::CommandMessage& m) {
  auto* args = std::get_if<nlohmann::json>(&m.args);
  if (m.name == "bench_noop") {
    m.reply.resolve(nullptr);
  } else if (m.name == "bench_sink") {
    g_last_size = args ? (*args)["content"].get_ref<const std::string&>().size() : 0;
    m.reply.resolve(true);
  } else if (m.name == "bench_echo") {
    m.reply.resolve(std::move((*args)["content"].get_ref<std::string&>()));
  } else if (m.name == "bench_source") {
    const auto n = (*args)["size"].get<std::size_t>();
    m.reply.resolve(std::string(n, 'a'));
  } else if (m.name == "bench_emit") {
    const auto n = (*args)["size"].get<std::size_t>();
    g_app->emit("bench_event", std::string(n, 'a'));
    m.reply.resolve(nullptr);
  } else {
    return tolvasse::dispatch_command(m);
  }
  return true;
}

void reply_text(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& text) {
  JSCValue* r = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
  webkit_script_message_reply_return_value(reply, r);
  g_object_unref(r);
}

std::string string_of(JSCValue* v) {
  GBytes* b = jsc_value_to_string_as_bytes(v);
  gsize n = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string out(d ? d : "", n);
  g_bytes_unref(b);
  return out;
}

gboolean on_object(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  nlohmann::json args = nlohmann::json::object();
  JSCValue* a = jsc_value_object_get_property(value, "args");
  gchar** keys = jsc_value_object_enumerate_properties(a);
  for (gchar** k = keys; k && *k; ++k) {
    JSCValue* v = jsc_value_object_get_property(a, *k);
    if (jsc_value_is_string(v)) {
      args[*k] = string_of(v);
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

// The floors of host memory: the web view's own copies and nothing of the host's.
gboolean on_raw_sink(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer) {
  JSCValue* r = jsc_value_new_boolean(jsc_value_get_context(value),
                                      jsc_value_is_string(value) || jsc_value_is_array(value));
  webkit_script_message_reply_return_value(reply, r);
  g_object_unref(r);
  return TRUE;
}

gboolean on_raw_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                     gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// The floor of host -> page: script strings made from the bytes, nothing else; one string
// (for a number) or pieces of 1 MiB (for [number]).
gboolean on_raw_source(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
  const bool pieces = jsc_value_is_array(value);
  JSCValue* first = pieces ? jsc_value_object_get_property_at_index(value, 0) : nullptr;
  const auto n = static_cast<std::size_t>(jsc_value_to_double(first ? first : value));
  if (first) g_object_unref(first);
  auto* text = new std::string(n, 'a');
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* r = nullptr;
  if (!pieces) {
    r = jsc_value_new_string_from_bytes(context, bytes);
  } else {
    GPtrArray* list = g_ptr_array_new_full(n / kMiB + 1, g_object_unref);
    for (std::size_t at = 0; at < n; at += kMiB) {
      GBytes* piece = g_bytes_new_from_bytes(bytes, at, std::min(kMiB, n - at));
      g_ptr_array_add(list, jsc_value_new_string_from_bytes(context, piece));
      g_bytes_unref(piece);
    }
    r = jsc_value_new_array_from_garray(context, list);
    g_ptr_array_unref(list);
  }
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, r);
  g_object_unref(r);
  return TRUE;
}

// ---- page sides -----------------------------------------------------------------------

// The page's text of `size` characters (made once, before any measurement).
std::string text_js(std::size_t size) {
  return "window.__bench.t" + std::to_string(size);
}

// One page -> host call through `channel` with the text of `size` (or a no-op).
std::string call_js(const std::string& channel, std::size_t size, bool noop) {
  const std::string cmd = noop ? "bench_noop" : "bench_sink";
  const std::string args = noop ? "{}" : "{content: " + text_js(size) + "}";
  if (channel == "frame")
    return "await window.__TOLVASSE_IPC__.invoke('" + cmd + "', " + args + ");";
  // Every candidate hands its caller the answer's value, as invoke() does.
  return "await window.webkit.messageHandlers.bench_" + channel + ".postMessage({cmd: '" + cmd +
         "', args: " + args +
         "}).then(r => { if (r[0] !== '0') throw r; JSON.parse(r.slice(1)); });";
}

double time_page_to_host(const std::string& channel, std::size_t size) {
  g_last_size = 0;
  const double ms = run_in_page("const t0 = performance.now();" + call_js(channel, size, false) +
                                "return performance.now() - t0;");
  if (g_last_size != size) {
    std::fprintf(stderr, "%s: the host got %zu bytes, not %zu\n", channel.c_str(), g_last_size,
                 size);
    std::exit(1);
  }
  return ms;
}

double time_tiny(const std::string& channel) {
  // 200 sequential calls; the time per call.
  return run_in_page("const t0 = performance.now(); for (let i = 0; i < 200; i++) {" +
                     call_js(channel, 1, true) + "} return (performance.now() - t0) / 200;");
}

double time_host_to_page(const std::string& how, std::size_t size) {
  const std::string n = std::to_string(size);
  std::string call;
  if (how == "reply")
    call = "const r = await window.__TOLVASSE_IPC__.invoke('bench_source', {size: " + n +
           "}); if (r.length !== " + n + ") throw 'size';";
  else if (how == "bare")
    call = "const r = await window.webkit.messageHandlers.bench_raw_source.postMessage(" + n +
           "); if (r.length !== " + n + ") throw 'size';";
  else
    call =
        "const ipc = window.__TOLVASSE_IPC__; let got;"
        "const seen = new Promise(res => { got = res; });"
        "const id = await ipc.listen('bench_event', e => got(e.payload.length));"
        "const t0 = performance.now(); await ipc.invoke('bench_emit', {size: " +
        n + "}); const k = await seen; const ms = performance.now() - t0;" +
        " await ipc.unlisten('bench_event', id); if (k !== " + n + ") throw 'size'; return ms;";
  if (how == "event") return run_in_page(call);
  return run_in_page("const t0 = performance.now();" + call + "return performance.now() - t0;");
}

// ---- summaries ------------------------------------------------------------------------

struct Stats {
  double min, median, max;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

void print_row(const std::string& name, const std::vector<double>& v, const char* unit) {
  const Stats s = stats(v);
  std::printf("  %-34s %10.3f %10.3f %10.3f %s\n", name.c_str(), s.min, s.median, s.max, unit);
}

// Measures every candidate once per round, in an order that rotates each round; prints each
// one and, for `chosen`, its ratio to the fastest of the others in the same round.
void compare(const std::string& title, const std::vector<std::string>& names,
             const std::function<double(const std::string&)>& measure, const std::string& chosen,
             const char* unit) {
  std::map<std::string, std::vector<double>> samples;
  std::vector<double> ratio;
  for (int r = 0; r < g_rounds; ++r) {
    std::map<std::string, double> round;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[(i + static_cast<std::size_t>(r)) % names.size()];
      round[name] = measure(name);
      samples[name].push_back(round[name]);
    }
    double best = -1;
    for (const auto& [name, t] : round)
      if (name != chosen && (best < 0 || t < best)) best = t;
    if (!chosen.empty() && best > 0) ratio.push_back(round[chosen] / best);
  }
  std::printf("%s (min / median / max over %d interleaved rounds)\n", title.c_str(), g_rounds);
  for (const auto& name : names) print_row(name, samples[name], unit);
  if (!ratio.empty()) print_row(chosen + " / best other", ratio, "x");
  std::fflush(stdout);
}

// ---- host memory ----------------------------------------------------------------------

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

// Lets the web view finish with the last call (its script context lets go of what it held
// after a while) before the next one is measured.
void settle() {
  const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20000);
  }
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The memory cases. Each runs in a fresh host process (this binary started again with
// `--memory-case <index> <folder>`), so no earlier large call of the same process (freed
// memory the allocator kept, script strings not yet collected) is counted against it. The
// load cases open the file that the save case of the same text wrote just before.
struct MemoryCase {
  const char* name;
  const char* text;  // "ascii", "chinese" or "" (none made)
  std::string js;
};

std::vector<MemoryCase> memory_cases(const std::string& folder) {
  const std::string file = "'" + folder + "/bench.vspace'";
  const auto check = [](const std::string& call, const std::string& test) {
    return "const r = await " + call + "; if (!(" + test + ")) throw 'unexpected reply'; return 0;";
  };
  const std::string ipc = "window.__TOLVASSE_IPC__.invoke";
  const std::string bare = "window.webkit.messageHandlers.bench_raw_";
  const std::string ascii = "window.__bench.spaceAscii", chinese = "window.__bench.spaceChinese";
  const std::string size = std::to_string(kSpace);
  return {
      {"floor: bare page -> host, pieces", "ascii",
       check(bare + "sink.postMessage(window.__bench.pieces(" + ascii + "))", "r === true")},
      {"floor: bare host -> page, pieces", "",
       check(bare + "source.postMessage([" + size + "])", "r.join('').length === " + size)},
      {"floor: bare echo, one string", "ascii",
       check(bare + "echo.postMessage(" + ascii + ")", "r.length === " + ascii + ".length")},
      {"floor: bare echo, pieces", "ascii",
       check(bare + "echo.postMessage(window.__bench.pieces(" + ascii + "))",
             "r.join('').length === " + ascii + ".length")},
      {"shell echo", "ascii",
       check(ipc + "('bench_echo', {content: " + ascii + "})",
             "r.length === " + ascii + ".length")},
      {"check_vault_exists(64 MiB path)", "ascii",
       check(ipc + "('check_vault_exists', {path: " + ascii + "})", "r === false")},
      {"save_vault ASCII", "ascii",
       check(ipc + "('save_vault', {filename: " + file + ", password: 'bench', content: " + ascii +
                 "})",
             "r === true")},
      {"load_vault ASCII", "ascii",
       check(ipc + "('load_vault', {filename: " + file + ", password: 'bench'})",
             "r === " + ascii)},
      {"save_vault Chinese", "chinese",
       check(ipc + "('save_vault', {filename: " + file +
                 ", password: 'bench', content: " + chinese + "})",
             "r === true")},
      {"load_vault Chinese", "chinese",
       check(ipc + "('load_vault', {filename: " + file + ", password: 'bench'})",
             "r === " + chinese)},
  };
}

// One case in this (fresh) process: idle is taken once the page holds its text and before
// any large call; the call runs twice, and each peak is taken above that idle, so whatever
// the first call leaves behind counts against the second. Prints "<first> <second>" in KiB.
void memory_case(std::size_t index, const std::string& folder) {
  const MemoryCase c = memory_cases(folder).at(index);
  const std::string bytes = std::to_string(kSpace);
  if (std::string_view(c.text) == "ascii")
    run_in_page("window.__bench.spaceAscii = window.__bench.space(" + bytes +
                ", false); return 0;");
  else if (std::string_view(c.text) == "chinese")
    run_in_page("window.__bench.spaceChinese = window.__bench.space(" + bytes +
                ", true); return 0;");
  settle();
  const std::size_t idle = status_kib("VmRSS");
  std::size_t above[2] = {0, 0};
  for (auto& a : above) {
    reset_peak();
    run_in_page(c.js);
    const std::size_t peak = status_kib("VmHWM");
    a = peak - std::min(peak, idle);
    settle();
  }
  std::printf("%zu %zu %zu\n", idle, above[0], above[1]);
  std::fflush(stdout);
}

// Runs every case in fresh processes, the cases in turn, `rounds` times.
int memory_report(const char* self, int rounds) {
  gchar* folder = g_dir_make_tmp("tolvasse-bench-XXXXXX", nullptr);
  const auto cases = memory_cases(folder);
  std::vector<std::vector<double>> first(cases.size()), second(cases.size()), idle(cases.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string index = std::to_string(i);
      const gchar* child_argv[] = {self, "--memory-case", index.c_str(), folder, nullptr};
      gchar* out = nullptr;
      gint status = 0;
      GError* error = nullptr;
      if (!g_spawn_sync(nullptr, const_cast<gchar**>(child_argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                        nullptr, &out, nullptr, &status, &error) ||
          !g_spawn_check_wait_status(status, &error)) {
        std::fprintf(stderr, "memory case %s: %s\n", cases[i].name,
                     error ? error->message : "failed");
        return 1;
      }
      std::size_t kib[3] = {0, 0, 0};
      if (std::sscanf(out, "%zu %zu %zu", &kib[0], &kib[1], &kib[2]) != 3) {
        std::fprintf(stderr, "memory case %s: no figures\n", cases[i].name);
        return 1;
      }
      g_free(out);
      idle[i].push_back(static_cast<double>(kib[0]) / 1024);
      first[i].push_back(static_cast<double>(kib[1]) * 1024 / kSpace);
      second[i].push_back(static_cast<double>(kib[2]) * 1024 / kSpace);
    }
  }
  std::printf(
      "host peak memory above idle, each case in fresh processes (idle taken before the first "
      "large call), as a multiple of the 64 MiB space (min / median / max over %d processes)\n",
      rounds);
  std::printf("  first call\n");
  for (std::size_t i = 0; i < cases.size(); ++i) print_row(cases[i].name, first[i], "x");
  std::printf("  second call of the same process, above the same idle\n");
  for (std::size_t i = 0; i < cases.size(); ++i) print_row(cases[i].name, second[i], "x");
  std::printf("  idle resident size\n");
  for (std::size_t i = 0; i < cases.size(); ++i) print_row(cases[i].name, idle[i], "MiB");
  std::fflush(stdout);
  std::string space = std::string(folder) + "/bench.vspace";
  std::remove(space.c_str());
  g_rmdir(folder);
  g_free(folder);
  return 0;
}

void run_all() {
  const std::vector<std::string> channels = {"frame", "object", "json"};
  {
    // Cheap and noisy: three times the rounds.
    const int rounds = g_rounds;
    g_rounds *= 3;
    compare("tiny call, page -> host -> page, per call", channels, time_tiny, "frame", "ms");
    g_rounds = rounds;
  }
  for (const std::size_t size : {kMiB, 16 * kMiB, 64 * kMiB}) {
    compare(
        "page -> host, " + std::to_string(size / kMiB) + " MiB", channels,
        [size](const std::string& ch) { return time_page_to_host(ch, size); }, "frame", "ms");
  }
  for (const std::size_t size : {kMiB, 16 * kMiB, 64 * kMiB}) {
    compare(
        "host -> page, " + std::to_string(size / kMiB) + " MiB", {"reply", "event", "bare"},
        [size](const std::string& how) { return time_host_to_page(how, size); }, "", "ms");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A memory case in a process of its own, started by the report below.
  static std::optional<std::pair<std::size_t, std::string>> one_case;
  if (argc == 4 && std::string_view(argv[1]) == "--memory-case") {
    one_case.emplace(std::strtoull(argv[2], nullptr, 10), argv[3]);
  } else {
    if (argc > 1) g_rounds = std::max(0, std::atoi(argv[1]));
    const int processes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    // Before this process opens its own window: each case process is the one instance of
    // the program while it runs.
    if (processes > 0 && memory_report(argv[0], processes) != 0) return 1;
    if (g_rounds == 0) return 0;
  }

  webshell::AppSpec desc;
  desc.identifier = "com.quorvane.tolvasse.bench";
  desc.name = "bench";
  desc.version = "0";
  desc.windows.push_back(webshell::WindowSpec{});
  desc.windows.back().title = "transport bench";
  desc.assets = [](std::string_view path) -> std::optional<webshell::Asset> {
    if (path == "/bench.js")
      return webshell::Asset{std::vector<std::uint8_t>(kScript, kScript + sizeof kScript - 1),
                             "text/javascript"};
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
    const std::pair<const char*, GCallback> handlers[] = {
        {"bench_object", G_CALLBACK(on_object)},
        {"bench_json", G_CALLBACK(on_json)},
        {"bench_raw_sink", G_CALLBACK(on_raw_sink)},
        {"bench_raw_echo", G_CALLBACK(on_raw_echo)},
        {"bench_raw_source", G_CALLBACK(on_raw_source)},
    };
    for (const auto& [name, callback] : handlers) {
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name, nullptr);
      const std::string signal = std::string("script-message-with-reply-received::") + name;
      g_signal_connect(ucm, signal.c_str(), callback, nullptr);
    }
    g_signal_connect(g_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       g_idle_add(
                           +[](gpointer) -> gboolean {
                             if (one_case) {
                               memory_case(one_case->first, one_case->second);
                             } else {
                               // Every payload exists before the first measurement, so no
                               // candidate pays for building (and collecting) another's.
                               run_in_page(
                                   "for (const n of [1, 1048576, 16777216, 67108864])"
                                   " window.__bench['t' + n] = window.__bench.make(n); return 0;");
                               run_all();
                             }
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
