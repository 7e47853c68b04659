#include "shell/pending_paths.hpp"

#include <fstream>
#include <iterator>

#include "support/log_line.hpp"
#include "support/utf8.hpp"

namespace tolvasse {

constinit PendingPaths PENDING_PATHS;

void PendingPaths::append(std::string_view path) {
  with_lock([&](std::vector<std::string>& paths) {
    if (!poisoned_) paths.emplace_back(path);
  });
}

std::vector<std::string> PendingPaths::drain() {
  return with_lock([&](std::vector<std::string>& paths) {
    std::vector<std::string> out;
    if (poisoned_) return out;
    out.reserve(paths.size());
    for (auto& p : paths) out.push_back(std::move(p));
    paths.clear();  // keeps the storage for the next paths
    return out;
  });
}

bool PendingPaths::poisoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poisoned_;
}

bool is_vspace_path(std::string_view arg) noexcept {
  constexpr std::string_view suffix = ".vspace";
  return arg.size() >= suffix.size() && arg.substr(arg.size() - suffix.size()) == suffix;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

namespace {
// A path goes to the page unchanged or not at all: the page's texts hold nothing but
// well-formed UTF-8, so a file name in another encoding (Latin-1 from an old disk) would reach
// it altered and open or write another file. Such an argument does not qualify; its one line
// names it with the bytes escaped.
bool passes_to_page(std::string_view tag, std::string_view arg) noexcept {
  if (is_valid_utf8(arg)) return true;
  try {
    write_line_naming(std::string(tag) + "已忽略非 UTF-8 路径: ", arg);
  } catch (...) {
    // the line is dropped; the argument is refused all the same
  }
  return false;
}
}  // namespace

void note_refused_drop_path(std::string_view path) noexcept {
  write_line_naming("[Vorn FileDrop] 已忽略非 UTF-8 路径: ", path);
}

bool collect_cold_start_paths(const std::vector<std::string>& argv, PendingPaths& queue) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!is_vspace_path(arg) || !passes_to_page("[Vorn Boot] ", arg)) continue;
    write_line_naming("[Vorn Boot] 拿到冷启动参数: ", arg);
    queue.append(arg);
  }
  return true;
}

bool collect_cold_start_paths(const std::vector<std::string>& argv) {
  return collect_cold_start_paths(argv, PENDING_PATHS);
}

void hand_off_opened_path(HostApp& app, std::string path, PendingPaths& queue) {
  write_line_naming("[Vorn] 准备将路径交接给前端... ", path);
  queue.append(path);
  try {
    app.emit(kVspaceFileOpenedEvent, nlohmann::json(std::move(path)));
  } catch (...) {
    // The path stays queued; the page takes it on its next frontend_is_ready.
  }
}

void hand_off_opened_path(HostApp& app, std::string path) {
  hand_off_opened_path(app, std::move(path), PENDING_PATHS);
}

void handle_second_instance(HostApp& app, const std::vector<std::string>& argv,
                            const std::string& /*cwd*/, PendingPaths& queue) {
  for (const std::string& arg : argv) {
    if (!is_vspace_path(arg) || !passes_to_page("[Vorn SingleInstance] ", arg)) continue;
    write_line_naming("[Vorn SingleInstance] 收到新实例参数: ", arg);
    hand_off_opened_path(app, arg, queue);
    // Failures of the look-up and of both window requests are ignored: the path is already
    // queued and announced.
    HostWindow* window = nullptr;
    try {
      window = app.window(kMainWindowLabel);
    } catch (...) {
    }
    if (window != nullptr) {
      try {
        window->unminimize();
      } catch (...) {
      }
      try {
        window->set_focus();
      } catch (...) {
      }
    }
    return;  // later qualifying arguments are ignored
  }
}

void handle_second_instance(HostApp& app, const std::vector<std::string>& argv,
                            const std::string& cwd) {
  handle_second_instance(app, argv, cwd, PENDING_PATHS);
}

std::vector<std::string> frontend_is_ready(PendingPaths& queue) {
  return queue.drain();
}

std::vector<std::string> frontend_is_ready() {
  return frontend_is_ready(PENDING_PATHS);
}

void log_to_vorn(std::string_view message) {
  write_line_naming("[React 穿透日志] ", message);
}

}  // namespace tolvasse
