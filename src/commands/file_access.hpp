// File access of the space-file commands: the path rule, reading a whole file, and replacing
// a file's content whole so that a failed save never leaves a partial, empty or mixed file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "support/outcome.hpp"

namespace tolvasse {

// "<strerror(err)> (os error <err>)".
std::string os_cause(int err);

// An absolute name is used unchanged; any other is joined to the current directory ("."
// when it cannot be read) with one "/".
std::string resolve_against_current_dir(const std::string& filename);

// The whole content of the file, or the failure cause. After ENOENT, a missing folder is
// named ("No such folder: <folder>") rather than reported as a missing file.
Outcome<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// The file-system calls a save makes, as a seam: tests substitute a writer that fails after
// N bytes, a full disk or a failing rename, without privileges. Each returns what the POSIX
// call returns and leaves errno set on failure.
class SaveFileSystem {
 public:
  virtual ~SaveFileSystem() = default;
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};
SaveFileSystem& real_file_system();

// Replaces the content of the file at `path` with the concatenation of `parts`, or gives the
// failure cause. The bytes go to a temporary file in the target's folder, which is flushed to
// the disk and renamed over the target; the folder is then flushed too. On failure the
// temporary file is removed and the target keeps its old bytes. A symbolic link is followed
// (the link stays, its target is replaced); the mode of a replaced file is kept; a target
// this user may not write is refused before anything is written; folders are never created.
Outcome<bool> replace_file_contents(const std::string& path,
                                    std::initializer_list<std::span<const std::uint8_t>> parts,
                                    SaveFileSystem& fs = real_file_system());

}  // namespace tolvasse
