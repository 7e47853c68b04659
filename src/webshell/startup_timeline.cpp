#include "webshell/startup_timeline.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace webshell {
namespace {

double clock_ms(clockid_t id) noexcept {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When the kernel started this process, on the monotonic clock: /proc gives it in clock ticks
// since boot (the boot-time clock), so it is moved over by the two clocks' present difference.
// Ticks are coarse (usually 10 ms); without /proc the first mark counts as the start.
double process_start_ms() noexcept {
  const double mono = clock_ms(CLOCK_MONOTONIC);
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  const long ticks = sysconf(_SC_CLK_TCK);
  if (close == std::string::npos || ticks <= 0) return mono;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 of the whole line is the start time; the text after ')' begins with field 3.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  char* end = nullptr;
  const double start_ticks = std::strtod(field.c_str(), &end);
  if (end == field.c_str()) return mono;
  const double boot = clock_ms(CLOCK_BOOTTIME);
  const double start = mono - (boot - start_ticks * 1e3 / static_cast<double>(ticks));
  return start <= mono ? start : mono;
}

}  // namespace

StartupTimeline::StartupTimeline(bool enabled, std::FILE* sink) noexcept
    : enabled_(enabled && sink != nullptr), sink_(sink) {
  if (enabled_) start_ms_ = process_start_ms();
}

void StartupTimeline::mark(std::string_view step) noexcept {
  if (!enabled_) return;
  const double now = clock_ms(CLOCK_MONOTONIC);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(sink_, "startup-timeline %8.1f ms mono=%.3f %.*s\n", now - start_ms_, now,
               static_cast<int>(step.size()), step.data());
  std::fflush(sink_);
}

StartupTimeline& startup_timeline() noexcept {
  static StartupTimeline timeline(
      [] {
        const char* v = std::getenv("TOLVASSE_STARTUP_TIMELINE");
        return v != nullptr && std::strcmp(v, "1") == 0;
      }(),
      stderr);
  return timeline;
}

}  // namespace webshell
