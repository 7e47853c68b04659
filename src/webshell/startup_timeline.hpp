// Start-up timeline for tuning cold start (off unless TOLVASSE_STARTUP_TIMELINE=1): one line per
// step on standard error, with the time since the process started and the monotonic clock.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace webshell {

class StartupTimeline {
 public:
  // `enabled` decides once whether marks are written; `sink` receives the lines.
  StartupTimeline(bool enabled, std::FILE* sink) noexcept;

  bool enabled() const noexcept { return enabled_; }

  // Writes "startup-timeline <ms since process start> ms mono=<CLOCK_MONOTONIC ms> <step>".
  // Safe from any thread; does nothing when disabled.
  void mark(std::string_view step) noexcept;

 private:
  bool enabled_;
  std::FILE* sink_;
  double start_ms_ = 0;  // the process's start on the monotonic clock
  std::mutex mutex_;
};

// The process's timeline, enabled by the environment variable.
StartupTimeline& startup_timeline() noexcept;

// Shorthand for startup_timeline().mark(step).
inline void startup_mark(std::string_view step) noexcept {
  startup_timeline().mark(step);
}

}  // namespace webshell
