// The host-side pieces of the unlock benchmark's floor (editor.mjs runs this between the
// program's own unlocks, on the same display and session bus):
//   open    the sealing engine's open of the space file with nothing around it: one read of the
//           whole file into memory nothing has touched yet (no fill before the read), then the
//           engine's open of those bytes; timed in this process. The engine also opens a file's
//           buffer in place (open_vault_file): both ways are timed and the faster counts.
//   reply   the bare reply of the opened text through the shell's transport: a page call whose
//           command does nothing but resolve with the text, already opened (the reply
//           `load_vault` sends, without the command); timed in the page from the call to the
//           text in hand, as the page times its own calls.
//
//   bench_unlock_floor <space file>
//
// Standard input: the password, then one line a request: a count N asks for N repetitions
// (the process stays up between requests, so its page is as warm as a running program's);
// the end of the input ends it. Prints one JSON line per repetition:
// {"read": ms, "decrypt": ms, "reply": ms, "bytes": n}.
#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sealing/engine.hpp"
#include "support/secret.hpp"
#include "webshell/gtk/shell.hpp"

namespace {

webshell::App* g_app = nullptr;
WebKitWebView* g_view = nullptr;
std::string g_file;
std::string g_password;
std::string g_reply;  // the opened text the next bench_unlock_reply hands over
int g_status = 0;

const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>unlock floor</title></head>"
    "<body></body></html>";

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `body` (an async function body returning a number) in the page; returns its value.
std::optional<double> run_in_page(const std::string& body) {
  struct Result {
    bool done = false;
    std::optional<double> value;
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
          std::fprintf(stderr, "page error: %s\n", error ? error->message : "failed");
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.value;
}

// The whole file in memory that nothing has written before the read.
bool read_file(const std::string& path, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  size = static_cast<std::size_t>(st.st_size);
  data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  for (std::size_t done = 0; done < size;) {
    const ssize_t r = ::read(fd, data.get() + done, size - done);
    if (r <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return true;
}

// The engine's open of the file read into a buffer it then opens in place.
std::optional<tolvasse::SecretString> open_in_place(double& read_ms, double& decrypt_ms) {
  const auto t0 = std::chrono::steady_clock::now();
  tolvasse::SecretString stored;
  std::string& buf = stored.unsafe_mutable();
  const int fd = ::open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) == 0) buf.reserve(static_cast<std::size_t>(st.st_size));
  // Read through a piece that stays in the cache: a std::string cannot be sized unfilled.
  constexpr std::size_t kPiece = 256 * 1024;
  const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
  for (ssize_t n; (n = ::read(fd, piece.get(), kPiece)) > 0;)
    buf.append(piece.get(), static_cast<std::size_t>(n));
  ::close(fd);
  read_ms = since(t0);
  const auto t1 = std::chrono::steady_clock::now();
  auto opened = tolvasse::open_vault_file(std::move(stored), g_password);
  decrypt_ms = since(t1);
  if (!opened) return std::nullopt;
  return std::move(opened.value());
}

bool measure_once() {
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<std::uint8_t[]> stored;
  std::size_t size = 0;
  if (!read_file(g_file, stored, size)) {
    std::fprintf(stderr, "bench_unlock_floor: cannot read %s\n", g_file.c_str());
    return false;
  }
  double read_ms = since(t0);
  const auto t1 = std::chrono::steady_clock::now();
  auto opened = tolvasse::decrypt_vault_bytes({stored.get(), size}, g_password);
  double decrypt_ms = since(t1);
  if (!opened) {
    std::fprintf(stderr, "bench_unlock_floor: %s\n", opened.error().c_str());
    return false;
  }
  stored.reset();
  double in_place_read = 0, in_place_decrypt = 0;
  if (auto other = open_in_place(in_place_read, in_place_decrypt);
      other && in_place_read + in_place_decrypt < read_ms + decrypt_ms) {
    if (other->view() != opened.value().view()) {
      std::fprintf(stderr, "bench_unlock_floor: the two opens differ\n");
      return false;
    }
    read_ms = in_place_read;
    decrypt_ms = in_place_decrypt;
  }
  const std::size_t bytes = opened.value().size();
  // Taken over without a copy, as the command's reply takes the opened text.
  g_reply = std::move(opened.value().unsafe_mutable());

  const auto reply_ms = run_in_page(
      "const t0 = performance.now();"
      "const text = await window.__TOLVASSE_IPC__.invoke('bench_unlock_reply', {});"
      "const ms = performance.now() - t0;"
      "if (typeof text !== 'string' || new TextEncoder().encode(text).length !== " +
      std::to_string(bytes) +
      ") throw new Error('the page got other bytes');"
      "return ms;");
  if (!reply_ms) return false;
  std::printf("{\"read\": %.3f, \"decrypt\": %.3f, \"reply\": %.3f, \"bytes\": %zu}\n", read_ms,
              decrypt_ms, *reply_ms, bytes);
  std::fflush(stdout);
  return true;
}

// One line of standard input, read without reading ahead; false at its end.
bool read_line(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

bool commands(webshell::CommandMessage& m) {
  if (m.name != "bench_unlock_reply") return false;
  // The reply a command sends for an opened text: a text already checked.
  m.reply.resolve_text(std::move(g_reply));
  tolvasse::wipe_string(g_reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_unlock_floor <space file>  (stdin: password, counts)\n");
    return 2;
  }
  g_file = argv[1];
  read_line(g_password);

  webshell::AppSpec desc;
  desc.identifier = "com.quorvane.tolvasse.bench.unlock";
  desc.name = "bench";
  desc.version = "0";
  desc.windows.push_back(webshell::WindowSpec{});
  desc.windows.back().title = "unlock floor";
  desc.assets = [](std::string_view path) -> std::optional<webshell::Asset> {
    if (path != "/index.html") return std::nullopt;
    return webshell::Asset{std::vector<std::uint8_t>(kPage, kPage + sizeof kPage - 1), "text/html"};
  };
  desc.permission_check = [](std::string_view, bool, std::string_view) { return true; };
  desc.argv = {argv[0]};

  webshell::Builder builder;
  builder.invoke_handler(commands);
  builder.setup([](webshell::App& app) {
    g_view = app.window("main")->view();
    g_signal_connect(g_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       g_idle_add(
                           +[](gpointer) -> gboolean {
                             // Waits for each request here: nothing else runs meanwhile.
                             for (std::string line; g_status == 0 && read_line(line);) {
                               for (int i = std::atoi(line.c_str()); i > 0; --i) {
                                 if (!measure_once()) {
                                   g_status = 1;
                                   break;
                                 }
                               }
                             }
                             tolvasse::wipe_string(g_password);
                             gtk_widget_destroy(GTK_WIDGET(g_app->window("main")->gtk_window()));
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                     }),
                     nullptr);
  });
  auto app = builder.build(std::move(desc));
  if (!app) {
    std::fprintf(stderr, "bench_unlock_floor: %s\n", app.error().c_str());
    return 1;
  }
  g_app = app.value().get();
  const int code = g_app->run();
  return g_status != 0 ? g_status : code;
}
