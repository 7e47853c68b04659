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

// A file system whose write fails once N bytes have gone through, and whose creation of the
// temporary file, fsync or rename can be made to fail, all with a chosen errno.
class FailingFileSystem : public SaveFileSystem {
 public:
  std::size_t fail_after = SIZE_MAX;
  int write_errno = EIO;
  int create_errno = 0;
  int fsync_errno = 0;
  int rename_errno = 0;

  int openat(int folder, const char* name, int flags, mode_t mode) override {
    if (create_errno != 0) {
      errno = create_errno;
      return -1;
    }
    return SaveFileSystem::openat(folder, name, flags, mode);
  }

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
  int renameat(int from_folder, const char* from, int to_folder, const char* to) override {
    if (rename_errno != 0) {
      errno = rename_errno;
      return -1;
    }
    return SaveFileSystem::renameat(from_folder, from, to_folder, to);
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
    int write_errno, create_errno, fsync_errno, rename_errno;
    std::string cause;
  } cases[] = {
      {"write fails at once", 0, EIO, 0, 0, 0, "Input/output error (os error 5)"},
      {"after 1 byte", 1, EIO, 0, 0, 0, "Input/output error (os error 5)"},
      {"after the prefix", 3, EIO, 0, 0, 0, "Input/output error (os error 5)"},
      {"inside the body", 50, EIO, 0, 0, 0, "Input/output error (os error 5)"},
      {"one byte short", kNew.size() - 1, EIO, 0, 0, 0, "Input/output error (os error 5)"},
      {"disk full at once", 0, ENOSPC, 0, 0, 0, "No space left on device (os error 28)"},
      {"disk full midway", 40, ENOSPC, 0, 0, 0, "No space left on device (os error 28)"},
      {"no room for the temporary", SIZE_MAX, EIO, ENOSPC, 0, 0,
       "No space left on device (os error 28)"},
      {"flush fails", SIZE_MAX, EIO, 0, EIO, 0, "Input/output error (os error 5)"},
      {"rename fails", SIZE_MAX, EIO, 0, 0, EXDEV, "Invalid cross-device link (os error 18)"},
  };
  for (bool existed : {true, false}) {
    for (const auto& c : cases) {
      TempDir dir;
      const std::string target = dir / "space.vspace";
      if (existed) write_file(target, kOld);
      FailingFileSystem fs;
      fs.fail_after = c.fail_after;
      fs.write_errno = c.write_errno;
      fs.create_errno = c.create_errno;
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

// A file system that runs `swap` once, just before the step it is set for: a folder or link
// changed by someone else while the save is under way.
class SwappingFileSystem : public SaveFileSystem {
 public:
  enum Step { kCreate, kWrite, kFlush, kRename };
  SwappingFileSystem(Step step, std::function<void()> swap) : step_(step), swap_(std::move(swap)) {}

  int openat(int folder, const char* name, int flags, mode_t mode) override {
    at(kCreate);
    return SaveFileSystem::openat(folder, name, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    at(kWrite);
    return SaveFileSystem::write(fd, data, size);
  }
  int fsync(int fd) override {
    at(kFlush);
    return SaveFileSystem::fsync(fd);
  }
  int renameat(int from_folder, const char* from, int to_folder, const char* to) override {
    at(kRename);
    return SaveFileSystem::renameat(from_folder, from, to_folder, to);
  }
  bool swapped() const { return swap_ == nullptr; }

 private:
  void at(Step step) {
    if (step != step_ || swap_ == nullptr) return;
    swap_();
    swap_ = nullptr;
  }
  Step step_;
  std::function<void()> swap_;
};

// Points the link at `path` to `target`, replacing it in one step.
void repoint_link(const std::string& path, const std::string& target) {
  const std::string fresh = path + ".new";
  ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0) << fresh;
  ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0) << path;
}

// The save finishes in the folder the links led to when it began, whatever is swapped on the
// way meanwhile: the other folder is never written and no temporary file stays anywhere. The
// next save follows the links afresh and so writes where they lead now.
TEST(AtomicSave, AFolderOrLinkSwappedMidSaveCannotMoveTheWrite) {
  struct Case {
    const char* name;
    const char* saved;    // the path saved, under the test's folder
    const char* written;  // where the save must land, the folder as it is named afterwards
    void (*swap)(const TempDir&);
  } cases[] = {
      {"a link to the folder is re-pointed", "via/space.vspace", "real/space.vspace",
       [](const TempDir& dir) { repoint_link(dir / "via", "other"); }},
      {"the folder is moved and a link put in its place", "real/space.vspace", "moved/space.vspace",
       [](const TempDir& dir) {
         ASSERT_EQ(::rename((dir / "real").c_str(), (dir / "moved").c_str()), 0);
         ASSERT_EQ(::symlink("other", (dir / "real").c_str()), 0);
       }},
      {"the link to the file is re-pointed", "link.vspace", "real/space.vspace",
       [](const TempDir& dir) { repoint_link(dir / "link.vspace", "other/space.vspace"); }},
  };
  const std::pair<SwappingFileSystem::Step, const char*> steps[] = {
      {SwappingFileSystem::kCreate, "before the temporary is created"},
      {SwappingFileSystem::kWrite, "before the first write"},
      {SwappingFileSystem::kFlush, "before the flush"},
      {SwappingFileSystem::kRename, "before the rename"},
  };
  for (const auto& c : cases) {
    for (const auto& [step, when] : steps) {
      const std::string row = std::string(c.name) + ", " + when;
      TempDir dir;
      for (const char* folder : {"real", "other"}) {
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0700), 0);
        write_file(dir / folder + "/space.vspace", kOld);
      }
      ASSERT_EQ(::symlink("real", (dir / "via").c_str()), 0);
      ASSERT_EQ(::symlink("real/space.vspace", (dir / "link.vspace").c_str()), 0);

      SwappingFileSystem fs(step, [&] { c.swap(dir); });
      auto saved = replace(dir / c.saved, fs);
      ASSERT_TRUE(fs.swapped()) << row;
      ASSERT_TRUE(saved.ok()) << row << ": " << saved.error();
      EXPECT_EQ(read_file(dir / c.written), kNew) << row;
      EXPECT_EQ(read_file(dir / "other/space.vspace"), kOld) << row;
      for (const char* folder : {c.written, "other/space.vspace"}) {
        EXPECT_EQ(folder_entries(parent_folder(dir / folder)),
                  std::vector<std::string>{"space.vspace"})
            << row << ": " << folder;
      }

      const std::string next = "v1:the next save";
      ASSERT_TRUE(replace_file_contents(dir / c.saved, {span_of(next)}).ok()) << row;
      EXPECT_EQ(read_file(dir / "other/space.vspace"), next) << row;
      EXPECT_EQ(read_file(dir / c.written), kNew) << row;
    }
  }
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

// Sets both times of the entry itself (a link is not followed) to `seconds` before now. The
// entry is named within its folder, whose path may be close to the system's limit.
void age_entry(const std::string& path, long seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= seconds;
  const timespec times[2] = {now, now};
  const int folder = ::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0) << path;
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  ::close(folder);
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
// gives the name of the temporary file it left behind in the target's folder.
std::string killed_save(const std::string& target, std::size_t kill_after) {
  const std::string folder = parent_folder(target);
  const auto before = folder_entries(folder);
  const pid_t pid = ::fork();
  if (pid == 0) {
    KilledFileSystem fs(kill_after);
    (void)replace(target, fs);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const auto& name : folder_entries(folder))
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
  const std::string partial = killed_save(space, 10);
  const std::string complete = killed_save(space, kNew.size());
  const std::string exported = killed_save(shared, 1);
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

// A link whose size the system does not report truly (those of /proc give 64 bytes or none)
// is read whole: a save through it writes the file it names, not one named by the link's
// first bytes.
TEST(AtomicSave, ALinkLongerThanItsReportedSizeIsReadWhole) {
  TempDir dir;
  const std::string folder = dir / std::string(200, 'f');
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string target = folder + "/" + std::string(100, 's') + ".vspace";
  write_file(target, kOld);
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto saved = replace("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(target), kNew);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{std::string(200, 'f')});
  EXPECT_EQ(folder_entries(folder).size(), 1u);
}

// Makes folders under `root` until their path is `length` bytes long, and gives it.
std::string folder_of_length(const std::string& root, std::size_t length) {
  std::string folder = root;
  while (folder.size() < length) {
    std::size_t name = std::min<std::size_t>(200, length - folder.size() - 1);
    // Leave no remainder too short for a "/" and a name.
    if (length - folder.size() - 1 - name == 1) --name;
    folder += "/" + std::string(name, 'd');
    if (::mkdir(folder.c_str(), 0700) != 0) ADD_FAILURE() << "mkdir " << folder.size();
  }
  return folder;
}

// The temporary file's name is longer than the target's (by 14 bytes, or up to 30 for names
// cut to fit); the save names it within the opened folder only, so a target path up to the
// system's limit saves, exports, fails cleanly and clears its leftovers like any other.
TEST(AtomicSave, TargetsUpToThePathLimitSaveAndExport) {
  CheapKdf cheap;
  struct Case {
    std::size_t path_bytes;
    std::size_t name_bytes;
  } cases[] = {{4082, 12}, {4090, 12}, {4095, 12}, {4090, 200}, {4095, 240}};
  for (const auto& c : cases) {
    const std::string row = std::to_string(c.path_bytes) + "/" + std::to_string(c.name_bytes);
    TempDir dir;
    const std::string folder = folder_of_length(dir.path(), c.path_bytes - c.name_bytes - 1);
    const std::string name = "space-" + std::string(c.name_bytes - 6, 'x');
    const std::string target = folder + "/" + name;
    ASSERT_EQ(target.size(), c.path_bytes) << row;

    auto saved = save_vault(target, SecretString(std::string_view("pw")),
                            SecretString(std::string_view("[1]")));
    ASSERT_TRUE(saved.ok()) << row << ": " << saved.error();
    EXPECT_EQ(load_vault(target, SecretString(std::string_view("pw"))).value().view(), "[1]");
    auto exported = export_shared_file(target, SecretString(std::string_view("tmp")),
                                       SecretString(std::string_view("[2]")));
    ASSERT_TRUE(exported.ok()) << row << ": " << exported.error();
    EXPECT_EQ(load_vault(target, SecretString(std::string_view("tmp"))).value().view(), "[2]");

    FailingFileSystem failing;
    failing.fail_after = 10;
    EXPECT_EQ(replace(target, failing).error(), "Input/output error (os error 5)") << row;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{name}) << row;
    EXPECT_EQ(load_vault(target, SecretString(std::string_view("tmp"))).value().view(), "[2]");

    const std::string left = killed_save(target, 10);
    ASSERT_FALSE(left.empty()) << row;
    age_entry(folder + "/" + left, 120);
    ASSERT_TRUE(replace(target).ok()) << row;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{name}) << row;
    EXPECT_EQ(read_file(target), kNew) << row;
  }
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
    const std::string left_a = killed_save(dir / a, 10);
    const std::string left_b = killed_save(dir / b, 10);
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

// A folder this user may write but not read has always taken saves (only its flush and the
// listing of leftovers are skipped); one it may not write refuses them with nothing written.
TEST(AtomicSave, FoldersThisUserMayWriteButNotReadStillTakeSaves) {
  struct Case {
    mode_t folder_mode;
    const char* cause;  // empty: the save succeeds
  } cases[] = {{0333, ""}, {0111, "Permission denied (os error 13)"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir / "drop";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    write_file(folder + "/space.vspace", kOld);
    // Writable by the unprivileged user, so that only the folder's own mode decides.
    ASSERT_EQ(::chmod((folder + "/space.vspace").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

    const int code = as_unprivileged_user([&] {
      for (const char* name : {"/space.vspace", "/new.vspace"}) {
        auto result = replace(folder + name);
        if (*c.cause == '\0' ? !result.ok() : result.ok() || result.error() != c.cause) return 1;
      }
      return 0;
    });
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(code, 0) << std::oct << c.folder_mode;
    if (*c.cause == '\0') {
      EXPECT_EQ(read_file(folder + "/space.vspace"), kNew);
      EXPECT_EQ(sorted_entries(folder), (std::vector<std::string>{"new.vspace", "space.vspace"}));
    } else {
      EXPECT_EQ(read_file(folder + "/space.vspace"), kOld);
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"space.vspace"});
    }
  }
}

}  // namespace
}  // namespace tolvasse
