#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <string>

#include "commands/file_access.hpp"
#include "commands/space_commands.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using namespace testing_support;

// A file system whose write fails once N bytes have gone through, and whose fsync or rename
// can be made to fail, all with a chosen errno.
class FailingFileSystem : public SaveFileSystem {
 public:
  std::size_t fail_after = SIZE_MAX;
  int write_errno = EIO;
  int fsync_errno = 0;
  int rename_errno = 0;

  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (written_ >= fail_after) {
      errno = write_errno;
      return -1;
    }
    const ssize_t n = SaveFileSystem::write(fd, data, std::min(size, fail_after - written_));
    if (n > 0) written_ += static_cast<std::size_t>(n);
    return n;
  }
  int fsync(int fd) override {
    if (fsync_errno != 0) {
      errno = fsync_errno;
      return -1;
    }
    return SaveFileSystem::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (rename_errno != 0) {
      errno = rename_errno;
      return -1;
    }
    return SaveFileSystem::rename(from, to);
  }

 private:
  std::size_t written_ = 0;
};

const std::string kPrefix = "v1:";
const std::string kBody(100, 'n');
const std::string kNew = kPrefix + kBody;
const std::string kOld = "v1:the old space, which must survive any failed save";

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Outcome<bool> replace(const std::string& path, SaveFileSystem& fs = real_file_system()) {
  return replace_file_contents(path, {span_of(kPrefix), span_of(kBody)}, fs);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicSave, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::size_t fail_after;
    int write_errno, fsync_errno, rename_errno;
    std::string cause;
  } cases[] = {
      {"write fails at once", 0, EIO, 0, 0, "Input/output error (os error 5)"},
      {"after 1 byte", 1, EIO, 0, 0, "Input/output error (os error 5)"},
      {"after the prefix", 3, EIO, 0, 0, "Input/output error (os error 5)"},
      {"inside the body", 50, EIO, 0, 0, "Input/output error (os error 5)"},
      {"one byte short", kNew.size() - 1, EIO, 0, 0, "Input/output error (os error 5)"},
      {"disk full at once", 0, ENOSPC, 0, 0, "No space left on device (os error 28)"},
      {"disk full midway", 40, ENOSPC, 0, 0, "No space left on device (os error 28)"},
      {"flush fails", SIZE_MAX, EIO, EIO, 0, "Input/output error (os error 5)"},
      {"rename fails", SIZE_MAX, EIO, 0, EXDEV, "Invalid cross-device link (os error 18)"},
  };
  for (bool existed : {true, false}) {
    for (const auto& c : cases) {
      TempDir dir;
      const std::string target = dir / "space.vspace";
      if (existed) write_file(target, kOld);
      FailingFileSystem fs;
      fs.fail_after = c.fail_after;
      fs.write_errno = c.write_errno;
      fs.fsync_errno = c.fsync_errno;
      fs.rename_errno = c.rename_errno;
      auto result = replace(target, fs);
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.cause) << c.name;
      if (existed) {
        EXPECT_EQ(read_file(target), kOld) << c.name;
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"space.vspace"}) << c.name;
      } else {
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << c.name;
      }
    }
  }
}

TEST(AtomicSave, ReplacesWholeAndKeepsTheMode) {
  TempDir dir;
  const std::string target = dir / "space.vspace";
  write_file(target, std::string(10000, 'o'));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(replace(target).ok());
  EXPECT_EQ(read_file(target), kNew);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"space.vspace"});

  // A new file gets the usual mode for this user's file-creation mask.
  const mode_t mask = ::umask(027);
  auto created = replace(dir / "new.vspace");
  ::umask(mask);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(mode_of(dir / "new.vspace"), 0640u);
}

TEST(AtomicSave, FollowsSymbolicLinksAndKeepsThem) {
  TempDir dir;
  ::mkdir((dir / "real").c_str(), 0700);
  write_file(dir / "real/space.vspace", kOld);
  // link -> hop -> real/space.vspace, both relative to the link's own folder.
  ASSERT_EQ(::symlink("real/space.vspace", (dir / "hop").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (dir / "link.vspace").c_str()), 0);
  ASSERT_EQ(::symlink("real/created.vspace", (dir / "dangling.vspace").c_str()), 0);

  ASSERT_TRUE(replace(dir / "link.vspace").ok());
  EXPECT_EQ(read_file(dir / "real/space.vspace"), kNew);
  ASSERT_TRUE(replace(dir / "dangling.vspace").ok());
  EXPECT_EQ(read_file(dir / "real/created.vspace"), kNew);

  char buf[64] = {};
  ASSERT_GT(::readlink((dir / "link.vspace").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "hop");
  auto entries = folder_entries(dir.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"dangling.vspace", "hop", "link.vspace", "real"}));
  entries = folder_entries(dir / "real");
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"created.vspace", "space.vspace"}));

  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  EXPECT_EQ(replace(dir / "loop").error(), "Too many levels of symbolic links (os error 40)");
}

TEST(AtomicSave, RefusesFoldersAndMissingFolders) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0700);
  EXPECT_EQ(replace(dir / "folder").error(), "Is a directory (os error 21)");
  EXPECT_EQ(replace(dir / "missing/space.vspace").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(folder_entries(dir / "folder").empty());
}

// Sets both times of the entry itself (a link is not followed) to `seconds` before now.
void age_entry(const std::string& path, long seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= seconds;
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> sorted_entries(const std::string& dir) {
  auto entries = folder_entries(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(AtomicSave, ASuccessfulSaveRemovesOnlyItsOwnStaleTemporaryFiles) {
  enum Kind { kFile, kLink, kFolder, kOtherUsersFile };
  struct Case {
    std::string name;
    Kind kind;
    long age_seconds;
    bool removed;
  } cases[] = {
      {".space.vspace.tmp-0123abcd", kFile, 120, true},
      {".space.vspace.tmp-ffffffff", kFile, 90, true},
      {".space.vspace.tmp-00000000", kFile, 86400 * 400, true},
      // Young files may belong to a save still in flight. The ages keep well away from the
      // one-minute rule, so that a slow run cannot move a file across it.
      {".space.vspace.tmp-11111111", kFile, 30, false},
      {".space.vspace.tmp-22222222", kFile, 0, false},
      {".space.vspace.tmp-33333333", kFile, -3600, false},
      // Only regular files of this user.
      {".space.vspace.tmp-aaaaaaaa", kLink, 120, false},
      {".space.vspace.tmp-bbbbbbbb", kFolder, 120, false},
      {".space.vspace.tmp-cccccccc", kOtherUsersFile, 120, false},
      // Names that come close to the pattern but are not it.
      {".space.vspace.tmp-4444444", kFile, 120, false},
      {".space.vspace.tmp-555555555", kFile, 120, false},
      {".space.vspace.tmp-ABCDEF12", kFile, 120, false},
      {".space.vspace.tmp-6666666g", kFile, 120, false},
      {".space.vspace.tmp-7777777 ", kFile, 120, false},
      {".space.vspace.tmp-88888888.bak", kFile, 120, false},
      {".space.vspace.tmp88888888", kFile, 120, false},
      {"space.vspace.tmp-99999999", kFile, 120, false},
      {"..space.vspace.tmp-99999999", kFile, 120, false},
      {".space.vspac.tmp-99999999", kFile, 120, false},
      {".space.vspacex.tmp-99999999", kFile, 120, false},
      {".other.vspace.tmp-99999999", kFile, 120, false},
      {".space.vspace", kFile, 120, false},
  };
  TempDir dir;
  const std::string target = dir / "space.vspace";
  write_file(target, kOld);
  write_file(dir / "linked", kOld);
  std::vector<std::string> kept = {"linked", "space.vspace"};
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    if (c.kind == kOtherUsersFile && ::geteuid() != 0) continue;  // only root can make one
    switch (c.kind) {
      case kFile:
      case kOtherUsersFile:
        write_file(path, kOld);
        if (c.kind == kOtherUsersFile) {
          ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        break;
      case kLink:
        ASSERT_EQ(::symlink("linked", path.c_str()), 0);
        break;
      case kFolder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
    }
    age_entry(path, c.age_seconds);
    if (!c.removed) kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());
  const auto before = sorted_entries(dir.path());

  // A save that fails removes nothing.
  FailingFileSystem failing;
  failing.rename_errno = EXDEV;
  ASSERT_FALSE(replace(target, failing).ok());
  EXPECT_EQ(sorted_entries(dir.path()), before);

  ASSERT_TRUE(replace(target).ok());
  EXPECT_EQ(sorted_entries(dir.path()), kept);
  EXPECT_EQ(read_file(target), kNew);
  EXPECT_EQ(read_file(dir / "linked"), kOld);
  for (const auto& c : cases) {
    if (!c.removed && c.kind != kFolder && (c.kind != kOtherUsersFile || ::geteuid() == 0)) {
      EXPECT_EQ(read_file(dir / c.name), kOld) << c.name;
    }
  }
}

// A writer that kills its own process once N bytes have gone through, or at the flush when
// every byte has, as a crash or a SIGKILL in the middle of a save would.
class KilledFileSystem : public SaveFileSystem {
 public:
  explicit KilledFileSystem(std::size_t kill_after) : kill_after_(kill_after) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (written_ >= kill_after_) ::raise(SIGKILL);
    const ssize_t n = SaveFileSystem::write(fd, data, std::min(size, kill_after_ - written_));
    if (n > 0) written_ += static_cast<std::size_t>(n);
    return n;
  }
  int fsync(int) override { return ::raise(SIGKILL); }

 private:
  std::size_t kill_after_;
  std::size_t written_ = 0;
};

// Runs a save of `target` in a child process that is killed after `kill_after` bytes, and
// gives the name of the temporary file it left behind.
std::string killed_save(const TempDir& dir, const std::string& target, std::size_t kill_after) {
  const auto before = folder_entries(dir.path());
  const pid_t pid = ::fork();
  if (pid == 0) {
    KilledFileSystem fs(kill_after);
    (void)replace(target, fs);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const auto& name : folder_entries(dir.path()))
    if (std::find(before.begin(), before.end(), name) == before.end()) return name;
  ADD_FAILURE() << "the killed save left nothing behind";
  return {};
}

TEST(AtomicSave, TheNextSaveOrExportRemovesWhatKilledSavesLeftBehind) {
  CheapKdf cheap;
  TempDir dir;
  const std::string space = dir / "space.vspace";
  const std::string shared = dir / "shared.vspace";
  ASSERT_TRUE(
      save_vault(space, SecretString(std::string_view("pw")), SecretString(std::string_view("[]")))
          .ok());
  const std::string partial = killed_save(dir, space, 10);
  const std::string complete = killed_save(dir, space, kNew.size());
  const std::string exported = killed_save(dir, shared, 1);
  EXPECT_EQ(read_file(dir / partial), kPrefix + kBody.substr(0, 7));
  EXPECT_EQ(read_file(dir / complete), kNew);
  EXPECT_EQ(folder_entries(dir.path()).size(), 4u);

  // While young they may still be in flight: a save leaves them.
  ASSERT_TRUE(
      save_vault(space, SecretString(std::string_view("pw")), SecretString(std::string_view("[]")))
          .ok());
  EXPECT_EQ(folder_entries(dir.path()).size(), 4u);

  for (const auto& name : {partial, complete, exported}) age_entry(dir / name, 120);
  ASSERT_TRUE(
      save_vault(space, SecretString(std::string_view("pw")), SecretString(std::string_view("[1]")))
          .ok());
  EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{exported, "space.vspace"}));
  ASSERT_TRUE(export_shared_file(shared, SecretString(std::string_view("tmp")),
                                 SecretString(std::string_view("[2]")))
                  .ok());
  EXPECT_EQ(sorted_entries(dir.path()),
            (std::vector<std::string>{"shared.vspace", "space.vspace"}));
  EXPECT_EQ(load_vault(space, SecretString(std::string_view("pw"))).value().view(), "[1]");
  EXPECT_EQ(load_vault(shared, SecretString(std::string_view("tmp"))).value().view(), "[2]");
}

// Names longer than the temporary name has room for are cut; the digest of the whole name
// keeps the leftovers of two targets that share their start apart, so a save never removes
// the other target's leftover (which may hold its newest content). Shorter names keep the
// plain pattern, which earlier versions left behind too.
TEST(AtomicSave, LeftoversOfNamesThatShareTheirStartStayApart) {
  struct Case {
    std::size_t length;     // of both names
    std::size_t differ_at;  // the first byte that tells them apart
  } cases[] = {{12, 11}, {200, 199}, {201, 200}, {240, 200}, {240, 239}, {255, 254}};
  for (const auto& c : cases) {
    const std::string row = std::to_string(c.length) + "/" + std::to_string(c.differ_at);
    std::string a(c.length, 'x');
    std::string b = a;
    a.replace(0, 6, "space-");
    b.replace(0, 6, "space-");
    b[c.differ_at] = 'y';
    TempDir dir;
    write_file(dir / a, kOld);
    write_file(dir / b, kOld);
    const std::string left_a = killed_save(dir, dir / a, 10);
    const std::string left_b = killed_save(dir, dir / b, 10);
    ASSERT_FALSE(left_a.empty() || left_b.empty()) << row;
    EXPECT_LE(left_a.size(), 255u) << row;
    // Each leftover ends in its eight random digits; what comes before is the target's pattern.
    const std::string stem_a = left_a.substr(0, left_a.size() - 8);
    const std::string stem_b = left_b.substr(0, left_b.size() - 8);
    EXPECT_NE(stem_a, stem_b) << row;
    std::string old_pattern;  // what earlier versions named a leftover of `a`
    if (c.length <= 200) {
      EXPECT_EQ(stem_a, "." + a + ".tmp-") << row;
    } else {
      // An old leftover of a long name cannot be told from another target's: it stays.
      old_pattern = "." + a.substr(0, 200) + ".tmp-0123abcd";
      write_file(dir / old_pattern, kOld);
      age_entry(dir / old_pattern, 120);
    }
    age_entry(dir / left_a, 120);
    age_entry(dir / left_b, 120);

    ASSERT_TRUE(replace(dir / a).ok()) << row;
    std::vector<std::string> expected = {a, b, left_b};
    if (!old_pattern.empty()) expected.push_back(old_pattern);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_entries(dir.path()), expected) << row;
    EXPECT_EQ(read_file(dir / left_b), kPrefix + kBody.substr(0, 7)) << row;

    ASSERT_TRUE(replace(dir / b).ok()) << row;
    expected = {a, b};
    if (!old_pattern.empty()) expected.push_back(old_pattern);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_entries(dir.path()), expected) << row;
    EXPECT_EQ(read_file(dir / a), kNew) << row;
    EXPECT_EQ(read_file(dir / b), kNew) << row;
  }
}

// Runs `body` as an unprivileged user: as "nobody" in a child process when the tests run as
// root (root may write any file), in this process otherwise. Gives the body's exit code.
int as_unprivileged_user(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(AtomicSave, ATargetThisUserMayNotWriteIsRefusedBeforeWriting) {
  CheapKdf cheap;
  TempDir dir;
  // The folder is open to everyone, so a rename over the file would succeed: the refusal
  // must come from the file's own permission.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string target = dir / "space.vspace";
  write_file(target, kOld);
  ASSERT_EQ(::chmod(target.c_str(), ::geteuid() == 0 ? 0644 : 0444), 0);

  const int code = as_unprivileged_user([&] {
    auto direct = replace(target);
    if (direct.ok() || direct.error() != "Permission denied (os error 13)") return 1;
    auto saved = save_vault(target, SecretString(std::string_view("pw")),
                            SecretString(std::string_view("[]")));
    if (saved.ok() || saved.error() != "Failed to save vault: Permission denied (os error 13)")
      return 2;
    auto exported = export_shared_file(target, SecretString(std::string_view("pw")),
                                       SecretString(std::string_view("[]")));
    if (exported.ok() ||
        exported.error() != "Failed to export shared file: Permission denied (os error 13)")
      return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(target), kOld);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"space.vspace"});
}

}  // namespace
}  // namespace tolvasse
