#include "support/log_line.hpp"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/utf8.hpp"

namespace tolvasse {

void write_diagnostic_line(std::string_view line) noexcept {
  std::string text;
  try {
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
  } catch (...) {
    return;  // dropped
  }
  // A closed reader must not end the process: hold SIGPIPE blocked for the write and take
  // away a SIGPIPE this write raised, so only EPIPE is seen (and the line dropped).
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const char* p = text.data();
  std::size_t left = text.size();
  bool broken_pipe = false;
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_pipe = errno == EPIPE;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (broken_pipe && !was_pending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

void write_line_naming(std::string_view lead, std::string_view value) noexcept {
  std::string line;
  try {
    line.append(lead).append(log_line_value(value));
  } catch (...) {
    return;  // dropped
  }
  write_diagnostic_line(line);
}

}  // namespace tolvasse
