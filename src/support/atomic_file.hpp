// Replacing a file's content whole, so that a failed or interrupted write never leaves a
// partial, empty or mixed file: every layer that saves a file does it through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "support/outcome.hpp"

namespace tolvasse {

// The file-system calls a save makes, as a seam: tests substitute a writer that fails after
// N bytes, a full disk, a failing creation or rename, or one that swaps a folder or a link
// between two steps, without privileges. Each returns what the POSIX call of its name returns
// and leaves errno set on failure. `openat` creates the temporary file only; `folder` is the
// target's folder, opened once for the whole save.
class SaveFileSystem {
 public:
  virtual ~SaveFileSystem() = default;
  virtual int openat(int folder, const char* name, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int renameat(int from_folder, const char* from, int to_folder, const char* to);
};
SaveFileSystem& real_file_system();

// A temporary file not written for this long belongs to no save in flight.
inline constexpr long kLeftoverAgeSeconds = 60;

// Replaces the content of the file at `path` with the concatenation of `parts`, or gives the
// failure cause (os_cause). The bytes go to a temporary file in the target's folder, which is
// flushed to the disk and renamed over the target; the folder is then flushed too. On failure
// the temporary file is removed and the target keeps its old bytes. A symbolic link is
// followed (the link stays, its target is replaced); the mode of a replaced file is kept; a
// target this user may not write is refused before anything is written; folders are never
// created. Refused before anything is written too, and left exactly as they are: a target
// that is a folder, or that exists and is no regular file (a FIFO, a socket or a device
// node, or a link to one: not_a_regular_file); a path of PATH_MAX bytes or more, or a link
// whose target the walk builds to that length (ENAMETOOLONG, as the system refuses such a
// path); a link of the system's whose text does not lead to the file it reaches (a
// descriptor link whose file is gone: link_to_deleted_file; any other:
// link_names_another_file), since the file reached through a link is judged, never its
// text. After a successful replacement, the temporary files that earlier saves of the same
// target left behind when they were killed, and that are older than kLeftoverAgeSeconds,
// are removed.
//
// The links are followed by name at each call, so a link re-pointed since the last save
// writes its new target. The target's folder is then opened once, and every later step (the
// look at the target, the temporary file's creation and removal, the flushes, the rename,
// the leftovers' removal) works relative to it and names only the file within it: a folder
// or link swapped on the way during the save cannot move the write into another folder, and
// a target whose path is close to the system's limit saves although the temporary file's
// full path would be longer than the limit.
Outcome<bool> replace_file_contents(const std::string& path,
                                    std::initializer_list<std::span<const std::uint8_t>> parts,
                                    SaveFileSystem& fs = real_file_system());

// The folder that holds the last component of `path`: "." for a bare name, "/" at the root.
std::string parent_folder(const std::string& path);

// The file that opening or replacing `path` really reaches: a chain of symbolic links in the
// last component is followed to its end (at most 40 links, as the kernel allows), a relative
// link target taken against the folder of its link. A last component that is no link, or does
// not exist, gives `path` itself; a longer chain gives ELOOP, an unreadable link its cause,
// a path or a link target built to PATH_MAX bytes or more ENAMETOOLONG.
// A link's target is read whole even where the size the system reports for the link is
// wrong (those of /proc) or the link is re-pointed to a longer target while it is read.
Outcome<std::string> final_link_target(const std::string& path);

}  // namespace tolvasse
