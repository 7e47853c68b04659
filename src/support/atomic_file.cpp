#include "support/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string temp_name_for(const std::string& folder, const std::string& base, unsigned attempt) {
  std::uint32_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
    r = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
  r ^= attempt;
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", r);
  return folder + "/" + temp_stem(base) + digits;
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
void remove_leftover_temp_files(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string stem = temp_stem(base);
  timespec cutoff{};
  ::clock_gettime(CLOCK_REALTIME, &cutoff);
  cutoff.tv_sec -= kLeftoverAgeSeconds;
  const uid_t me = ::geteuid();
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name, stem)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    const timespec& written = st.st_mtim;
    if (written.tv_sec > cutoff.tv_sec ||
        (written.tv_sec == cutoff.tv_sec && written.tv_nsec >= cutoff.tv_nsec))
      continue;
    (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Removes the temporary file of a save that did not complete.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; 0 or the errno of close.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ssize_t SaveFileSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int SaveFileSystem::fsync(int fd) {
  return ::fsync(fd);
}
int SaveFileSystem::rename(const char* from, const char* to) {
  return ::rename(from, to);
}

Outcome<std::string> final_link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return os_failure(errno);
    target.resize(static_cast<std::size_t>(n));
    current =
        (!target.empty() && target[0] == '/') ? target : parent_folder(current) + "/" + target;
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
  auto resolved = final_link_target(path);
  if (!resolved) return Failure{resolved.error()};
  const std::string& target = resolved.value();

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return os_failure(errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    // A rename needs only the folder's permission; a file this user may not write must
    // still not be replaced.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_failure(errno);
  }

  const std::string folder = parent_folder(target);
  const std::string base = base_name(target);
  int fd = -1;
  std::string temp_path;
  for (unsigned attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp_path = temp_name_for(folder, base, attempt);
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return os_failure(errno);
  }
  if (fd < 0) return os_failure(EEXIST);
  TempFile temp(fd, temp_path);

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
  if (fs.rename(temp.path().c_str(), target.c_str()) != 0) return os_failure(errno);
  temp.keep();
  remove_leftover_temp_files(folder, base);

  // The new name (and the leftovers' removal) must survive a crash too. The content is already in
  // place, so a folder that cannot be flushed does not turn the save into a failure.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace tolvasse
