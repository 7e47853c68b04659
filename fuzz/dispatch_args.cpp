// Fuzzes the dispatcher's reading of a page message: arbitrary bytes become either a JSON
// message {"cmd": .., "args": ..}, a chosen command with arbitrary JSON arguments, or a chosen
// command with a raw bytes payload. Checks that a handled message gets exactly one reply, an
// unknown one none, and that no argument text stays behind in the message.
//
// Commands run for real, with the cheapest key derivation, inside a private temporary folder:
// every path argument that is a string is replaced by one of two fixed relative names there,
// so no input can reach a file outside it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sealing/kdf_seam.hpp"
#include "shell/dispatch.hpp"

namespace {

using nlohmann::json;

bool all_strings_empty(const json& j) {
  if (j.is_string()) return j.get_ref<const std::string&>().empty();
  if (j.is_object() || j.is_array())
    for (const auto& v : j)
      if (!all_strings_empty(v)) return false;
  return true;
}

// Keeps the JSON type of each path argument, but never its text.
void confine_paths(json& args) {
  if (!args.is_object()) return;
  for (const char* key : {"filename", "path", "filePath"}) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string())
      *it = it->get_ref<const std::string&>().size() % 2 ? "f.vspace" : "missing/f.vspace";
  }
}

void check(webshell::CommandMessage& m) {
  int replies = 0;
  m.reply = webshell::Reply([&replies](bool, json) { ++replies; });
  const bool handled = tolvasse::dispatch_command(m);
  if (handled != (replies == 1) || replies > 1) std::abort();
  if (!handled) return;
  if (auto* j = std::get_if<json>(&m.args)) {
    if (!all_strings_empty(*j)) std::abort();
  } else if (!std::get<webshell::CommandMessage::Bytes>(m.args).empty()) {
    std::abort();
  }
}

char g_dir[] = "/tmp/tolvasse-fuzz-dispatch-XXXXXX";

void remove_folder() {
  // Only the two names above can exist in it (the commands' temporary files are removed by
  // the commands themselves).
  const std::string dir = g_dir;
  unlink((dir + "/f.vspace").c_str());
  rmdir((dir + "/missing").c_str());
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tolvasse::set_kdf_memory_kib_for_testing(tolvasse::kKdfCheapestMemoryKib);
  if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0) std::abort();
  std::atexit(remove_folder);
  // log_to_vorn and the start-up lines would flood the fuzzer's output.
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::string_view names[] = {"save_vault",         "load_vault",     "check_vault_exists",
                                    "export_shared_file", "encrypt_secret", "decrypt_secret",
                                    "frontend_is_ready",  "log_to_vorn"};
  webshell::CommandMessage m;
  m.window_label = "main";

  if (mode == 0) {  // a whole message as the page would frame it
    json message = json::parse(data + 1, data + size, nullptr, false);
    if (!message.is_object()) return 0;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return 0;
    m.name = cmd->get<std::string>();
    auto args = message.find("args");
    m.args = args == message.end() ? json::object() : std::move(*args);
  } else if (mode == 1) {  // a known command with arbitrary JSON arguments
    if (size < 2) return 0;
    m.name = std::string(names[data[1] % 8]);
    json args = json::parse(data + 2, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    m.args = std::move(args);
  } else {  // a known command with a bytes payload
    if (size < 2) return 0;
    m.name = std::string(names[data[1] % 8]);
    m.args = webshell::CommandMessage::Bytes(data + 2, data + size);
  }
  if (auto* j = std::get_if<json>(&m.args)) confine_paths(*j);
  check(m);
  return 0;
}
