// The command path the user waits for on unlock and save, next to its floor, in one run.
//
// Path: `load_vault` / `save_vault` as the page reaches them: the request decoded from the
// shell's wire form, `dispatch_command`, the command, and the reply encoded into the text the
// shell hands the script engine (then wiped, as the shell does once the engine lets go of
// it). Only what happens inside the web process is left out, for path and floor alike.
//
// Floor: the same required work with nothing extra.
//   load: open + read of the file into fresh memory, raw Argon2id, raw AES-256-GCM in place
//         in that buffer (the reply is the status and that text), one UTF-8 check of the
//         opened text, one wipe.
//   save: raw Argon2id, raw AES-256-GCM into fresh memory that already holds the envelope,
//         write + fsync + rename + folder fsync, one wipe of the content.
// (floor_support.hpp says what "fresh memory" and the kept Argon2 arena are.)
//
//   bench_commands [--cpus LIST] [Google Benchmark options]
//
// --cpus holds path and floor to the same processors (floor_support.hpp); the summary gives
// the minor page faults of each per call too.
//
// Files live in one folder on a real disk: $TOLVASSE_BENCH_DIR, or a new folder in the
// current one. The inputs of each call (the page's strings) are made while the clock is
// stopped; the same bytes reach path and floor.
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "floor_support.hpp"
#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "shell/dispatch.hpp"
#include "support/secret.hpp"
#include "webshell/ipc_frame.hpp"

namespace {

namespace fs = floor_support;

constexpr const char* kPassword = "correct horse battery";
const std::vector<std::int64_t> kSizes = {1 << 10, 1 << 20, 16 << 20, 64 << 20};
constexpr int kRepetitions = 9;

std::string g_dir;

struct SizeData {
  std::string text;         // the space's content
  std::string stored_path;  // a vault file of `text`, read by both loads
  webshell::OutgoingCall load_call;
  webshell::OutgoingCall save_call;
};
std::map<std::int64_t, SizeData> g_data;

// What the shell does with a reply (src/webshell/gtk/transport.cpp): the value is taken over
// as its status and text, the text handed to the script engine and wiped once the engine
// releases it, here at once. `*last` keeps the status and the text for the correctness check.
webshell::Reply shell_reply(std::string* last) {
  return webshell::Reply([last](bool ok, nlohmann::json v) {
    auto* encoded = new webshell::ReplyText(webshell::take_reply(ok, std::move(v)));
    if (v.is_string()) tolvasse::wipe_string(*v.get_ptr<std::string*>());
    benchmark::DoNotOptimize(encoded->text.data());
    if (last != nullptr) *last = encoded->status + encoded->text;
    tolvasse::wipe_string(encoded->text);
    delete encoded;
  });
}

// One page call through the transport's decoder and the dispatcher.
void call_through_dispatch(const std::string& header, std::vector<std::string> strings,
                           std::string* last) {
  auto call =
      webshell::decode_request(header, std::move(strings), webshell::StringSource::script_engine);
  if (!call) std::abort();
  webshell::CommandMessage m;
  m.name = std::move(call.value().name);
  m.args = std::move(call.value().args);
  m.window_label = "main";
  m.reply = shell_reply(last);
  if (!tolvasse::dispatch_command(m)) std::abort();
}

void BM_LoadPath(benchmark::State& state) {
  const SizeData& d = g_data.at(state.range(0));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> strings = d.load_call.strings;  // the page's strings, as read
    state.ResumeTiming();
    faults.begin();
    call_through_dispatch(d.load_call.header, std::move(strings), nullptr);
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Gives the reply (its status and the text) in `*check` when asked.
void load_floor(const SizeData& d, std::string* check, fs::Pages pages) {
  const int fd = ::open(d.stored_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  const auto size = static_cast<std::size_t>(st.st_size);
  fs::FreshBuffer file(size, pages);
  for (std::size_t done = 0; done < size;) {
    const ssize_t r = ::read(fd, file.data() + done, size - done);
    if (r <= 0) std::abort();
    done += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (size < 63 || std::memcmp(file.data(), "v1:", 3) != 0) std::abort();
  const std::uint8_t* blob = file.data() + 3;
  const std::size_t n = size - 63;

  std::uint8_t key[32];
  fs::warm_argon2().key(kPassword, blob, key);
  // The reply's text is opened in place, in the buffer the file was read into.
  std::uint8_t* const text = file.data() + 3 + 44;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex2(ctx, fs::gcm(), key, blob + 32, nullptr);
  EVP_DecryptUpdate(ctx, text, &len, text, static_cast<int>(n));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(blob + 44 + n));
  std::uint8_t none[16];
  if (EVP_DecryptFinal_ex(ctx, none, &len) != 1) std::abort();
  EVP_CIPHER_CTX_free(ctx);
  fs::wipe(key, sizeof key);
  if (!fs::utf8_ok(text, n)) std::abort();
  benchmark::DoNotOptimize(text);
  if (check != nullptr)
    *check = webshell::kReplyString + std::string(reinterpret_cast<const char*>(text), n);
  fs::wipe(text, n);
}

template <fs::Pages kPages>
void BM_LoadFloor(benchmark::State& state) {
  const SizeData& d = g_data.at(state.range(0));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    faults.begin();
    load_floor(d, nullptr, kPages);
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SavePath(benchmark::State& state) {
  const SizeData& d = g_data.at(state.range(0));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> strings = d.save_call.strings;  // the page's strings, as read
    state.ResumeTiming();
    faults.begin();
    call_through_dispatch(d.save_call.header, std::move(strings), nullptr);
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void save_floor(std::string& content, std::string& password, const std::string& target,
                fs::Pages pages) {
  const std::size_t n = content.size();
  fs::FreshBuffer out(3 + n + 60, pages);
  std::memcpy(out.data(), "v1:", 3);
  std::uint8_t* salt = out.data() + 3;
  std::uint8_t* nonce = salt + 32;
  std::uint8_t* body = nonce + 12;
  RAND_bytes(salt, 32);
  std::uint8_t key[32];
  fs::warm_argon2().key(password, salt, key);
  fs::wipe(password.data(), password.size());
  RAND_bytes(nonce, 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex2(ctx, fs::gcm(), key, nonce, nullptr);
  EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const std::uint8_t*>(content.data()),
                    static_cast<int>(n));
  EVP_EncryptFinal_ex(ctx, body + n, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, body + n);
  EVP_CIPHER_CTX_free(ctx);
  fs::wipe(key, sizeof key);
  fs::wipe(content.data(), n);

  const std::string temp = target + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
  if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
  const int dir = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) std::abort();
  ::close(dir);
}

std::string floor_save_path(std::int64_t n) {
  return g_dir + "/floor-save-" + std::to_string(n) + ".vspace";
}
std::string path_save_path(std::int64_t n) {
  return g_dir + "/path-save-" + std::to_string(n) + ".vspace";
}

template <fs::Pages kPages>
void BM_SaveFloor(benchmark::State& state) {
  const SizeData& d = g_data.at(state.range(0));
  const std::string target = floor_save_path(state.range(0));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::string content = d.text;
    std::string password = kPassword;
    state.ResumeTiming();
    faults.begin();
    save_floor(content, password, target, kPages);
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

std::vector<std::uint8_t> read_all(const std::string& path) {
  std::vector<std::uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::uint8_t buf[1 << 16];
  for (std::size_t r; (r = std::fread(buf, 1, sizeof buf, f)) > 0;)
    out.insert(out.end(), buf, buf + r);
  std::fclose(f);
  return out;
}

// Path and floor must do the same work: each size is checked once before timing.
void check_or_die(bool ok, const char* what, std::int64_t n) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s at %lld bytes\n", what, static_cast<long long>(n));
  std::exit(1);
}

void prepare() {
  if (const char* dir = std::getenv("TOLVASSE_BENCH_DIR"); dir != nullptr && *dir != '\0') {
    g_dir = dir;
  } else {
    char templ[] = "tolvasse-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    char* cwd = ::getcwd(nullptr, 0);
    g_dir = std::string(cwd) + "/" + templ;
    std::free(cwd);
  }
  struct statfs sf {};
  constexpr long kTmpfsMagic = 0x01021994;
  if (::statfs(g_dir.c_str(), &sf) != 0) std::abort();
  std::printf(
      "files in %s%s\n", g_dir.c_str(),
      sf.f_type == kTmpfsMagic ? " (WARNING: tmpfs, not a disk; set TOLVASSE_BENCH_DIR)" : "");

  for (const auto n : kSizes) {
    SizeData& d = g_data[n];
    d.text = fs::text_of_size(static_cast<std::size_t>(n));
    d.stored_path = g_dir + "/load-" + std::to_string(n) + ".vspace";
    auto blob = tolvasse::derive_and_encrypt(d.text, kPassword);
    FILE* f = std::fopen(d.stored_path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(tolvasse::kEnvelopePrefix.data(), 1, tolvasse::kEnvelopePrefix.size(), f);
    std::fwrite(blob.value().data(), 1, blob.value().size(), f);
    std::fclose(f);
    d.load_call = webshell::encode_request("load_vault",
                                           {{"filename", d.stored_path}, {"password", kPassword}});
    d.save_call = webshell::encode_request(
        "save_vault",
        {{"filename", path_save_path(n)}, {"password", kPassword}, {"content", d.text}});

    std::string path_reply, floor_reply;
    call_through_dispatch(d.load_call.header, d.load_call.strings, &path_reply);
    load_floor(d, &floor_reply, fs::Pages::huge);
    check_or_die(path_reply == floor_reply, "load replies differ", n);
    check_or_die(floor_reply.size() == d.text.size() + 1 &&
                     floor_reply.compare(1, d.text.size(), d.text) == 0,
                 "load reply is not the text", n);

    call_through_dispatch(d.save_call.header, d.save_call.strings, &path_reply);
    check_or_die(path_reply == "0true", "save_vault failed", n);
    std::string content = d.text, password = kPassword;
    save_floor(content, password, floor_save_path(n), fs::Pages::huge);
    for (const auto& saved : {path_save_path(n), floor_save_path(n)}) {
      auto opened = tolvasse::decrypt_vault_bytes(read_all(saved), kPassword);
      check_or_die(opened.ok() && opened.value().view() == d.text, "saved file does not open", n);
    }
  }
}

// Peak memory of one call above what the process held just before it, in a child process of
// its own (the kernel's high-water mark is reset right before the call): load from idle, save
// from the moment the transport has handed over the page's string (that string itself is the
// transport's and not counted here).
long status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) std::abort();
  char line[256];
  long value = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
  std::fclose(f);
  return value;
}

double peak_multiple_of_call(const std::string& text, bool save) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string stored = g_dir + "/memory.vspace";
    {
      auto blob = tolvasse::derive_and_encrypt(text, kPassword);
      FILE* f = std::fopen(stored.c_str(), "wb");
      std::fwrite(tolvasse::kEnvelopePrefix.data(), 1, tolvasse::kEnvelopePrefix.size(), f);
      std::fwrite(blob.value().data(), 1, blob.value().size(), f);
      std::fclose(f);
    }
    webshell::OutgoingCall call =
        save ? webshell::encode_request(
                   "save_vault", {{"filename", stored}, {"password", kPassword}, {"content", text}})
             : webshell::encode_request("load_vault",
                                        {{"filename", stored}, {"password", kPassword}});
    for (auto& s : call.strings) benchmark::DoNotOptimize(s.data());
    const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (clear < 0 || ::write(clear, "5", 1) != 1) std::abort();
    ::close(clear);
    const long before = status_kib("VmRSS:");
    call_through_dispatch(call.header, std::move(call.strings), nullptr);
    const double multiple = static_cast<double>(status_kib("VmHWM:") - before) * 1024.0 /
                            static_cast<double>(text.size());
    ::unlink(stored.c_str());
    if (::write(pipe_fd[1], &multiple, sizeof multiple) != sizeof multiple) std::_Exit(1);
    std::_Exit(0);
  }
  double multiple = -1;
  if (::read(pipe_fd[0], &multiple, sizeof multiple) != sizeof multiple) multiple = -1;
  ::close(pipe_fd[0]);
  ::close(pipe_fd[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return multiple;
}

// The same size in Chinese: three bytes of UTF-8 per character.
std::string chinese_text_of_size(std::size_t n) {
  static const char* const words[] = {"日", "记", "中", "文", "内", "容", "笔", "本"};
  std::string t;
  t.reserve(n);
  for (std::size_t i = 0; t.size() + 3 <= n; ++i) t += words[(i * 5 + i / 8) % 8];
  t.append(n - t.size(), 'x');
  return t;
}

void memory_report() {
  const std::size_t n = 64 << 20;
  const std::string ascii = fs::text_of_size(n), chinese = chinese_text_of_size(n);
  std::printf("\npeak memory of the command path above the process before the call, x %zu MiB\n",
              n >> 20);
  std::printf("%-6s %8s %8s\n", "op", "ASCII", "Chinese");
  for (const bool save : {false, true})
    std::printf("%-6s %8.2f %8.2f\n", save ? "save" : "load", peak_multiple_of_call(ascii, save),
                peak_multiple_of_call(chinese, save));
}

void clean_up() {
  for (const auto n : kSizes) {
    ::unlink(g_data[n].stored_path.c_str());
    ::unlink(path_save_path(n).c_str());
    ::unlink(floor_save_path(n).c_str());
  }
  if (std::getenv("TOLVASSE_BENCH_DIR") == nullptr) ::rmdir(g_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  fs::pin_to_processors(&argc, argv);
  // glibc raises its threshold for mapping large blocks as blocks come and go, and then keeps
  // freed space-sized blocks in its heap for the next call: a kept buffer by another name. A
  // fixed threshold makes every large block of the path a fresh mapping, as on the first
  // unlock or save of a session, which is what the floor gets too.
  // (Blocks of 2 MiB and more the program maps for themselves anyway, support/secret.hpp.)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // As the program does after start-up: the derivation arena is warm before the first call.
  tolvasse::warm_kdf_arena();
  fs::warm_argon2();
  prepare();

  fs::register_per_size({{"load/path", &BM_LoadPath},
                         {"load/floor", &BM_LoadFloor<fs::Pages::huge>},
                         {"load/floor-4k", &BM_LoadFloor<fs::Pages::small>},
                         {"save/path", &BM_SavePath},
                         {"save/floor", &BM_SaveFloor<fs::Pages::huge>},
                         {"save/floor-4k", &BM_SaveFloor<fs::Pages::small>}},
                        kSizes, 0.2, kRepetitions);
  fs::run_with_summary(argc, argv, {"load", "save"}, kSizes, "command path");
  memory_report();
  benchmark::Shutdown();
  clean_up();
  return 0;
}
