#include "support/os_error.hpp"

#include <cstring>

namespace tolvasse {

std::string os_cause(int err) {
  char buf[256];
  // GNU strerror_r: returns the message, in `buf` or in static storage; unlike strerror it
  // is safe on any thread.
  const char* msg = ::strerror_r(err, buf, sizeof buf);
  std::string text(msg);
  text.append(" (os error ").append(std::to_string(err)).append(")");
  return text;
}

}  // namespace tolvasse
