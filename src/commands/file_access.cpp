#include "commands/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "commands/command_texts.hpp"

namespace tolvasse {
namespace {

// A name with a NUL byte would be cut short by every system call and so name another file.
bool has_nul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

Failure os_failure(int err) {
  return Failure{os_cause(err)};
}

}  // namespace

std::string resolve_against_current_dir(const std::string& filename) {
  if (!filename.empty() && filename.front() == '/') return filename;
  std::string dir = ".";
  if (std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free); cwd)
    dir = cwd.get();
  if (dir.back() != '/') dir += '/';
  return dir + filename;
}

Outcome<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  if (has_nul(path)) return os_failure(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) {
      const std::string folder = parent_folder(path);
      struct stat st {};
      if (::stat(folder.c_str(), &st) != 0) return Failure{texts::no_such_folder(folder)};
    }
    return os_failure(err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);

  std::vector<std::uint8_t> bytes(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);  // grew since fstat
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace tolvasse
