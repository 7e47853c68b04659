#include "support/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "support/os_error.hpp"

namespace tolvasse {
namespace {

Failure os_failure(int err) {
  return Failure{os_cause(err)};
}

// The system refuses a path of PATH_MAX bytes or more (its terminating NUL counted) with
// ENAMETOOLONG. A save names the file within the folder it opened, where no such refusal
// would come, and would write a file that neither a read nor a look by its path could ever
// reach: every path a save is given or builds on its way is held to the system's own limit.
bool too_long_for_the_system(const std::string& path) {
  return path.size() >= PATH_MAX;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file of a save of `base` is named "." + base + ".tmp-" + 8 lowercase hex
// digits. A base longer than 200 bytes would not fit the 255-byte limit of a name: it is cut to
// 200 bytes and followed by "." and the first 16 hex digits of the SHA-256 of the whole base,
// so that two targets sharing their first 200 bytes never share a pattern (a save of one would
// remove the other's leftover, which may hold its newest content). Such a name is 231 bytes.
// Shorter bases keep the plain pattern, so that leftovers of earlier versions are still known.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempDigits = 8;
constexpr std::size_t kTempBaseBytes = 200;
constexpr std::size_t kTempDigestDigits = 16;

std::string name_digest(const std::string& base) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  // SHA-256 of a few hundred bytes in memory cannot fail short of a broken library.
  if (EVP_Digest(base.data(), base.size(), md, &md_len, EVP_sha256(), nullptr) != 1) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (std::size_t i = 0; i < kTempDigestDigits / 2; ++i) {
    digits += kHex[md[i] >> 4];
    digits += kHex[md[i] & 15];
  }
  return digits;
}

std::string temp_stem(const std::string& base) {
  if (base.size() <= kTempBaseBytes) return "." + base + std::string(kTempMark);
  return "." + base.substr(0, kTempBaseBytes) + "." + name_digest(base) + std::string(kTempMark);
}

std::string temp_name_for(const std::string& base, unsigned attempt) {
  std::uint32_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
    r = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
  r ^= attempt;
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", r);
  return temp_stem(base) + digits;
}

bool is_temp_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kTempDigits || !name.starts_with(stem)) return false;
  for (const char c : name.substr(stem.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A save killed between creating its temporary file and the rename leaves that file behind,
// often a complete sealed copy (after a change of password, the space under its old
// password). Once a save of the same target has succeeded, such a file is of no use: it is
// removed when it carries this target's temporary name, is a regular file of this user and
// has not been written for a minute, so that a save still in flight is never touched.
// Anything that cannot be looked at or removed is left as it is.
void remove_leftover_temp_files(int folder, const std::string& base) {
  // A descriptor of its own for the listing (closedir closes it); a folder this user may not
  // read is not listed, as before.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const std::string stem = temp_stem(base);
  timespec cutoff{};
  ::clock_gettime(CLOCK_REALTIME, &cutoff);
  cutoff.tv_sec -= kLeftoverAgeSeconds;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name, stem)) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const timespec& written = st.st_mtim;
    if (written.tv_sec > cutoff.tv_sec ||
        (written.tv_sec == cutoff.tv_sec && written.tv_nsec >= cutoff.tv_nsec))
      continue;
    (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

// The target's folder, held open for the whole save.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the folder a save works in, or gives -1 with errno set. Reading the folder serves
// only to flush it and to list the leftovers, two steps a save has always done without in a
// folder this user may write but not read: such a folder is opened as a place only (O_PATH),
// which still anchors every other step.
int open_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Removes the temporary file of a save that did not complete.
class TempFile {
 public:
  TempFile(int folder, int fd, std::string name)
      : folder_(folder), fd_(fd), name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor; 0 or the errno of close.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void keep() { name_.clear(); }

 private:
  int folder_;
  int fd_;
  std::string name_;
};

// The target of the link at `path`. The size lstat reported is only where to start: /proc's
// links report none or a wrong one, and the link may be re-pointed in between, so a target
// that fills the buffer may have been cut and is read again into one twice as large.
Outcome<std::string> read_link(const std::string& path, std::size_t reported_size) {
  std::string target((reported_size > 0 ? reported_size : 256) + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return os_failure(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.assign(target.size() * 2, '\0');
  }
}

}  // namespace

std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SaveFileSystem::openat(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
ssize_t SaveFileSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int SaveFileSystem::fsync(int fd) {
  return ::fsync(fd);
}
int SaveFileSystem::renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to);
}

Outcome<std::string> final_link_target(const std::string& path) {
  if (too_long_for_the_system(path)) return os_failure(ENAMETOOLONG);
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    auto read = read_link(current, st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
    if (!read) return Failure{read.error()};
    const std::string& target = read.value();
    current =
        (!target.empty() && target[0] == '/') ? target : parent_folder(current) + "/" + target;
    if (too_long_for_the_system(current)) return os_failure(ENAMETOOLONG);
  }
  return os_failure(ELOOP);
}

SaveFileSystem& real_file_system() {
  static SaveFileSystem fs;
  return fs;
}

Outcome<bool> replace_file_contents(const std::string& path,
                                    std::initializer_list<std::span<const std::uint8_t>> parts,
                                    SaveFileSystem& fs) {
  if (path.empty()) return os_failure(ENOENT);
  // A name with a NUL byte would be cut short by every system call and so name another file.
  if (path.find('\0') != std::string::npos) return os_failure(EINVAL);
  if (too_long_for_the_system(path)) return os_failure(ENAMETOOLONG);
  // The file the system itself reaches by `path`, links followed. A link of the system's own
  // (/proc/<pid>/fd/N and its like) reaches its file whatever its text says: the text of one
  // whose file is gone reads "<old name> (deleted)", and that of a pipe "pipe:[N]". So the
  // file reached is what is judged, never the text.
  struct stat reached {};
  const bool reaches = ::stat(path.c_str(), &reached) == 0;
  if (reaches && !S_ISREG(reached.st_mode) && !S_ISDIR(reached.st_mode))
    return Failure{not_a_regular_file(path)};
  auto resolved = final_link_target(path);
  if (!resolved) return Failure{resolved.error()};
  const std::string& target = resolved.value();

  Folder folder(open_folder(parent_folder(target)));
  if (folder.fd() < 0) return os_failure(errno);
  const std::string base = base_name(target);
  // A path ending in "/" names its folder itself.
  const char* const entry = base.empty() ? "." : base.c_str();

  struct stat st {};
  const bool exists = ::fstatat(folder.fd(), entry, &st, 0) == 0;
  if (!exists && errno != ENOENT) return os_failure(errno);
  // The links' texts lead to the file the system reaches through them, or the save would
  // write a file of their text's making beside it (or over another one).
  if (reaches && target != path &&
      (!exists || st.st_dev != reached.st_dev || st.st_ino != reached.st_ino))
    return Failure{reached.st_nlink == 0 ? link_to_deleted_file(path)
                                         : link_names_another_file(path)};
  if (exists) {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    // A FIFO, socket or device node is never replaced: it stays exactly as it was.
    if (!S_ISREG(st.st_mode)) return Failure{not_a_regular_file(path)};
    // A rename needs only the folder's permission; a file this user may not write must
    // still not be replaced.
    if (::faccessat(folder.fd(), entry, W_OK, AT_EACCESS) != 0) return os_failure(errno);
  }

  int fd = -1;
  std::string temp_name;
  for (unsigned attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp_name = temp_name_for(base, attempt);
    fd = fs.openat(folder.fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return os_failure(errno);
  }
  if (fd < 0) return os_failure(EEXIST);
  TempFile temp(folder.fd(), fd, temp_name);

  // The replaced file keeps its mode. A file system that cannot represent it (FAT) must not
  // make every save fail, so a refusal is not an error.
  if (exists) (void)::fchmod(temp.fd(), st.st_mode & 07777);

  for (const auto& part : parts) {
    std::size_t done = 0;
    while (done < part.size()) {
      const ssize_t n = fs.write(temp.fd(), part.data() + done, part.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (n == 0) return os_failure(EIO);
      done += static_cast<std::size_t>(n);
    }
  }
  if (fs.fsync(temp.fd()) != 0) return os_failure(errno);
  if (const int err = temp.close(); err != 0) return os_failure(err);
  if (fs.renameat(folder.fd(), temp.name().c_str(), folder.fd(), entry) != 0)
    return os_failure(errno);
  temp.keep();
  remove_leftover_temp_files(folder.fd(), base);

  // The new name (and the leftovers' removal) must survive a crash too. The content is already in
  // place, so a folder that cannot be flushed (or was opened as a place only) does not turn the
  // save into a failure.
  (void)::fsync(folder.fd());
  return true;
}

}  // namespace tolvasse
