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

// Linux gives ENOENT for a missing folder on the way as for a missing file; the two must
// stay apart (a missing file opens a new space, a missing folder is an error), so after
// ENOENT a missing folder is named instead. The folder is that of the file the call really
// opens: a link in the last component is followed first, as the open and the save do, so a
// link into a missing folder names that folder rather than passing for a missing file.
Failure file_failure(const std::string& path, int err) {
  if (err == ENOENT) {
    auto target = final_link_target(path);
    const std::string folder = parent_folder(target ? target.value() : path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return Failure{texts::no_such_folder(folder)};
  }
  return os_failure(err);
}

// An open that fails on a file that is no regular one (a socket, a device without its
// driver) is named as such rather than by the system's code for the open; the look comes
// after the open and only words the failure.
Failure open_failure(const std::string& path, int err) {
  struct stat st {};
  if (err != ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode))
    return Failure{not_a_regular_file(path)};
  return file_failure(path, err);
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

Outcome<SecretString> read_whole_file(const std::string& path) {
  if (has_nul(path)) return os_failure(EINVAL);
  // Opened without waiting (a FIFO with no writer would hold the main thread for ever) and
  // without becoming the controlling terminal; whether it may be read is then judged from
  // this descriptor, the one read, so nothing swapped in after a look is ever read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return open_failure(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  // A FIFO or a device is never read: one may never end, another never have begun.
  if (!S_ISREG(st.st_mode)) return Failure{not_a_regular_file(path)};
  // A regular file is read as it always was, waiting for a file system that makes it wait.
  if (const int flags = ::fcntl(fd, F_GETFL);
      flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return os_failure(errno);

  // One buffer of the size fstat gives, filled once: the file comes in through a small piece
  // buffer that stays in the processor's cache and is appended from there, so the large
  // buffer is neither zero-filled first nor copied into a larger one to find the file's end
  // (a file that grew since fstat, or reports no size, still reads to its end). What is read
  // is ciphertext until it is opened in this same buffer, so a block left behind by growth
  // holds nothing secret.
  SecretString content;
  std::string& bytes = content.unsafe_mutable();
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  bytes.reserve(expected);
  prefer_huge_pages(bytes.data(), expected);
  // Under the size from which the C library maps a block for itself, so the piece is heap
  // memory, warm after the first read, not 64 fresh pages for every file.
  constexpr std::size_t kPiece = 64 * 1024;
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  for (;;) {
    const ssize_t n = ::read(fd, piece.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    bytes.append(piece.get(), static_cast<std::size_t>(n));
  }
  return content;
}

Outcome<bool> write_whole_file(const std::string& path,
                               std::initializer_list<std::span<const std::uint8_t>> parts) {
  auto written = replace_file_contents(path, parts);
  if (!written && written.error() == os_cause(ENOENT)) return file_failure(path, ENOENT);
  return written;
}

}  // namespace tolvasse
