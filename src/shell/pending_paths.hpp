// The queue of opened space-file paths: filled by the start-up hook and by later launches,
// drained by the page's frontend_is_ready. The one piece of host state that outlives a command.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/host_window.hpp"

namespace tolvasse {

// A list of texts behind a mutex with a poison flag. The flag is set when a holder of the
// lock leaves its critical section by an exception; from then on the queue is unusable:
// appends are skipped and a drain hands out nothing and keeps what is stored. (C++ mutexes
// have no such notion of their own, so it is kept here explicitly.)
class PendingPaths {
 public:
  constexpr PendingPaths() = default;
  PendingPaths(const PendingPaths&) = delete;
  PendingPaths& operator=(const PendingPaths&) = delete;

  // Appends a copy of `path` unless the queue is poisoned.
  void append(std::string_view path);
  // The whole list in insertion order, emptying the stored list (keeping its storage);
  // an empty list, and the stored paths untouched, when the queue is poisoned.
  std::vector<std::string> drain();
  bool poisoned() const;

  // Runs `fn(paths)` under the lock. If `fn` exits by an exception the queue is poisoned
  // and the exception goes on. Returns what `fn` returns. Used by the three functions above
  // and by tests that need a holder to fail.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct PoisonOnUnwind {
      PendingPaths& q;
      int uncaught = std::uncaught_exceptions();
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > uncaught) q.poisoned_ = true;
      }
    } guard{*this};
    return std::forward<Fn>(fn)(paths_);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  bool poisoned_ = false;
};

// The process-wide queue, empty before any code runs.
extern constinit PendingPaths PENDING_PATHS;

inline constexpr std::string_view kVspaceFileOpenedEvent = "vspace-file-opened";
inline constexpr std::string_view kMainWindowLabel = "main";

// True when `arg` is at least 7 bytes long and ends in exactly ".vspace" (byte comparison).
bool is_vspace_path(std::string_view arg) noexcept;

// The process's command-line arguments as the kernel received them, program path first
// (read from /proc/self/cmdline, so nothing that GTK's option parsing removes is lost).
std::vector<std::string> process_arguments();

// The start-up hook: queues every argument after the program path that passes the ".vspace"
// test, writing "[Vorn Boot] 拿到冷启动参数: {}" for each. Always succeeds. An argument that
// passes the test but is not valid UTF-8 cannot reach the page unchanged: it is not queued,
// and "[Vorn Boot] 已忽略非 UTF-8 路径: {}" names it with its bytes escaped.
bool collect_cold_start_paths(const std::vector<std::string>& argv);
bool collect_cold_start_paths(const std::vector<std::string>& argv, PendingPaths& queue);

// The single-instance callback: takes the first element of the later launch's argument list
// (its program path included) that passes the ".vspace" test, hands it off, then restores and
// focuses the window "main" if it exists. With no such element it does nothing at all. An
// element that passes the test but is not valid UTF-8 does not qualify either: it gets only the
// line "[Vorn SingleInstance] 已忽略非 UTF-8 路径: {}" (bytes escaped), and the walk goes on.
// `cwd` is not used: a relative path is resolved later as this process resolves it.
void handle_second_instance(HostApp& app, const std::vector<std::string>& argv,
                            const std::string& cwd);
void handle_second_instance(HostApp& app, const std::vector<std::string>& argv,
                            const std::string& cwd, PendingPaths& queue);

// Queues `path` and announces it with "vspace-file-opened" (payload: the path as a JSON
// string), after writing "[Vorn] 准备将路径交接给前端... {}".
void hand_off_opened_path(HostApp& app, std::string path);
void hand_off_opened_path(HostApp& app, std::string path, PendingPaths& queue);

// The shell's word for a dropped file's path that does not go to the page (not valid UTF-8):
// the line "[Vorn FileDrop] 已忽略非 UTF-8 路径: {}" names it with its bytes escaped, as for an
// argument or a later launch refused for the same reason.
void note_refused_drop_path(std::string_view path) noexcept;

// Host command: drains the queue.
std::vector<std::string> frontend_is_ready();
std::vector<std::string> frontend_is_ready(PendingPaths& queue);

// Host command: writes "[React 穿透日志] {}" with the message. Like the path in every line
// above, the message is written unchanged unless it would break the line, and then escaped in
// full (write_line_naming in support/log_line.hpp): a page's message or a file name holding a
// line feed cannot write a line that reads as the host's own.
void log_to_vorn(std::string_view message);

}  // namespace tolvasse
