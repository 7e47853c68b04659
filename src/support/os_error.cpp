#include "support/os_error.hpp"

#include <cstring>

#include "support/utf8.hpp"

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

std::string path_in_cause(std::string_view path) {
  return is_valid_utf8(path) ? std::string(path) : escape_bytes(path);
}

std::string not_a_regular_file(std::string_view path) {
  return "Not a regular file: " + path_in_cause(path);
}

std::string link_to_deleted_file(std::string_view path) {
  return "Link to a deleted file: " + path_in_cause(path);
}

std::string link_names_another_file(std::string_view path) {
  return "Link names another file: " + path_in_cause(path);
}

}  // namespace tolvasse
