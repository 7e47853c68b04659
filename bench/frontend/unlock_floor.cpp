// The host-side pieces of the unlock benchmark's floor (editor.mjs runs this between the
// program's own unlocks, on the same display and session bus). Nothing of the program runs
// here: no engine, no shell, no transport.
//   open    the space file opened with nothing around it: one read of the whole file into
//           fresh memory (floor_pieces.hpp: never filled before the read, huge pages or 4 KiB
//           pages, the faster counts), raw Argon2id (libargon2, the real cost, in a kept warm
//           arena), raw AES-256-GCM in place in that buffer, one UTF-8 check of the text;
//           timed in this process.
//   reply   the opened text handed to the page by WebKitGTK's own script-message reply: the
//           page posts one message to a handler of this process, which answers with one
//           string made from the opened bytes in place (wiped once the script engine lets go
//           of them); timed in the page from the call to the text in hand, as the page times
//           its own calls.
//
//   bench_unlock_floor <space file>
//
// Standard input: the password, then one line a request: a count N asks for N repetitions
// (the process stays up between requests, so its page is as warm as a running program's);
// the end of the input ends it. Prints one JSON line per repetition:
// {"read": ms, "decrypt": ms, "reply": ms, "bytes": n} ("decrypt" is the derivation, the
// cipher and the UTF-8 check; "bytes" the opened text's length in UTF-8).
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

#include "../floor_pieces.hpp"

namespace {

namespace fs = floor_support;

constexpr char kHandler[] = "benchUnlock";
const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>unlock floor</title></head>"
    "<body></body></html>";

WebKitWebView* g_view = nullptr;
GtkWidget* g_window = nullptr;
std::string g_file;
std::string g_password;
int g_status = 0;

// An opened text in the buffer its file was read into; wiped when it goes.
struct Opened {
  std::unique_ptr<fs::FreshBuffer> file;
  std::uint8_t* text = nullptr;
  std::size_t size = 0;
  double read_ms = 0, decrypt_ms = 0;
  ~Opened() {
    if (text != nullptr) fs::wipe(text, size);
  }
};
std::unique_ptr<Opened> g_reply;  // what the next message is answered with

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

// The open floor with one page policy; null (and a message) when the file does not open.
std::unique_ptr<Opened> open_file(fs::Pages pages) {
  auto o = std::make_unique<Opened>();
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::fprintf(stderr, "bench_unlock_floor: cannot read %s\n", g_file.c_str());
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  o->file = std::make_unique<fs::FreshBuffer>(size, pages);
  std::uint8_t* const bytes = o->file->data();
  for (std::size_t done = 0; done < size;) {
    const ssize_t r = ::read(fd, bytes + done, size - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      std::fprintf(stderr, "bench_unlock_floor: cannot read %s\n", g_file.c_str());
      return nullptr;
    }
    done += static_cast<std::size_t>(r);
  }
  ::close(fd);
  o->read_ms = since(t0);

  const auto t1 = std::chrono::steady_clock::now();
  // "v1:" and the blob: salt (32), nonce (12), ciphertext, tag (16). An untagged file is the
  // blob alone.
  const std::size_t tag = size >= 3 && std::memcmp(bytes, "v1:", 3) == 0 ? 3 : 0;
  if (size < tag + 60) {
    std::fprintf(stderr, "bench_unlock_floor: %s is no space file\n", g_file.c_str());
    return nullptr;
  }
  std::uint8_t* const blob = bytes + tag;
  const std::size_t n = size - tag - 60;
  std::uint8_t key[32];
  fs::warm_argon2().key(g_password, blob, key);
  std::uint8_t* const text = blob + 44;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex2(ctx, fs::gcm(), key, blob + 32, nullptr) == 1 &&
            (n == 0 || EVP_DecryptUpdate(ctx, text, &len, text, static_cast<int>(n)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, text + n) == 1;
  std::uint8_t none[16];
  ok = ok && EVP_DecryptFinal_ex(ctx, none, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  fs::wipe(key, sizeof key);
  o->text = text;
  o->size = n;
  ok = ok && fs::utf8_ok(text, n);
  o->decrypt_ms = since(t1);
  if (!ok) {
    std::fprintf(stderr, "bench_unlock_floor: the file does not open with this password\n");
    return nullptr;
  }
  return o;
}

// The page's message: answered with the opened text, one string made from its bytes in place.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  Opened* const o = g_reply.release();
  if (o == nullptr) {
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return TRUE;
  }
  GBytes* bytes = g_bytes_new_with_free_func(
      o->text, o->size, [](gpointer p) { delete static_cast<Opened*>(p); }, o);
  JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

bool measure_once() {
  auto huge = open_file(fs::Pages::huge);
  if (!huge) return false;
  auto small = open_file(fs::Pages::small);
  if (!small) return false;
  if (small->size != huge->size || std::memcmp(small->text, huge->text, huge->size) != 0) {
    std::fprintf(stderr, "bench_unlock_floor: the two opens differ\n");
    return false;
  }
  const bool small_wins = small->read_ms + small->decrypt_ms < huge->read_ms + huge->decrypt_ms;
  g_reply = std::move(small_wins ? small : huge);
  (small_wins ? huge : small).reset();
  const double read_ms = g_reply->read_ms, decrypt_ms = g_reply->decrypt_ms;
  const std::size_t bytes = g_reply->size;

  const auto reply_ms =
      run_in_page(std::string("const t0 = performance.now();"
                              "const text = await window.webkit.messageHandlers.") +
                  kHandler +
                  ".postMessage(null);"
                  "const ms = performance.now() - t0;"
                  "if (typeof text !== 'string' || new TextEncoder().encode(text).length !== " +
                  std::to_string(bytes) +
                  ") throw new Error('the page got other bytes');"
                  "return ms;");
  g_reply.reset();  // not taken: the page never asked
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

gboolean serve(gpointer) {
  // Waits for each request here: nothing else runs meanwhile.
  for (std::string line; g_status == 0 && read_line(line);) {
    for (int i = std::atoi(line.c_str()); i > 0; --i) {
      if (!measure_once()) {
        g_status = 1;
        break;
      }
    }
  }
  fs::wipe(g_password.data(), g_password.size());
  gtk_widget_destroy(g_window);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_unlock_floor <space file>  (stdin: password, counts)\n");
    return 2;
  }
  g_file = argv[1];
  read_line(g_password);
  gtk_init(&argc, &argv);
  fs::warm_argon2();  // as the program's arena is warm before its first unlock
  (void)fs::gcm();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         nullptr);
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "unlock floor");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 800, 600);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) g_idle_add(serve, nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_html(g_view, kPage, nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return g_status;
}
