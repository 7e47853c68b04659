// What the space-file commands do with targets a save must not write: entries that are no
// regular file, paths the system itself would refuse, and links of the system's whose text
// does not name the file they reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/space_commands.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using namespace testing_support;

SecretString secret(std::string_view s) {
  return SecretString(s);
}

std::vector<std::string> sorted_entries(const std::string& dir) {
  auto entries = folder_entries(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What a look at an entry sees, the link itself and what it leads to: any change to either
// (replaced, rewritten, re-made, its mode or times touched) shows.
struct EntryState {
  struct stat link {
  }, reached{};
  bool link_seen = false, reached_seen = false;
};
EntryState state_of(const std::string& path) {
  EntryState s;
  s.link_seen = ::lstat(path.c_str(), &s.link) == 0;
  s.reached_seen = ::stat(path.c_str(), &s.reached) == 0;
  return s;
}
bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_rdev == b.st_rdev && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}
bool unchanged(const EntryState& before, const EntryState& after) {
  return before.link_seen == after.link_seen && before.reached_seen == after.reached_seen &&
         (!before.link_seen || same(before.link, after.link)) &&
         (!before.reached_seen || same(before.reached, after.reached));
}

// What a load of `path` under `password` gives: "(opened) <text>", or the failure text.
std::string loaded_text(const std::string& path, std::string_view password) {
  auto loaded = load_vault(path, secret(password));
  return loaded.ok() ? "(opened) " + std::string(loaded.value().view()) : loaded.error();
}

// What load_vault replies for `path`, asked in a child process, so that a load that blocks
// (a FIFO with no writer) fails its row instead of holding the whole run: "(no reply)" when
// none came within a deadline far beyond what a refusal takes.
std::string load_reply(const std::string& path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = loaded_text(path, "pw");
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      reply = "(no reply)";
      break;
    }
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return reply;
}

void make_socket(const std::string& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(s);  // the socket's entry stays
}

class SpaceTargets : public ::testing::Test {
 protected:
  CheapKdf cheap;
  TempDir dir;

  // `path` exists and is no regular file: a load refuses it at once without reading, a save
  // and an export refuse it and leave it (and the folder) exactly as it was; the check still
  // sees it. `shown` is the path as the cause names it.
  void expect_refused(const std::string& path, const std::string& shown, const std::string& row) {
    const EntryState before = state_of(path);
    const auto entries = sorted_entries(dir.path());
    const std::string cause = "Not a regular file: " + shown;
    EXPECT_EQ(load_reply(path), "Failed to read vault: " + cause) << row;
    auto saved = save_vault(path, secret("pw"), secret("[1]"));
    ASSERT_FALSE(saved.ok()) << row;
    EXPECT_EQ(saved.error(), "Failed to save vault: " + cause) << row;
    auto exported = export_shared_file(path, secret("tmp"), secret("[2]"));
    ASSERT_FALSE(exported.ok()) << row;
    EXPECT_EQ(exported.error(), "Failed to export shared file: " + cause) << row;
    EXPECT_TRUE(check_vault_exists(path)) << row;
    EXPECT_TRUE(unchanged(before, state_of(path))) << row << ": the entry was touched";
    EXPECT_EQ(sorted_entries(dir.path()), entries) << row;
  }
};

TEST_F(SpaceTargets, EntriesThatAreNoRegularFileAreRefusedAndLeftAsTheyWere) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo-\xe9").c_str(), 0600), 0);
  make_socket(dir / "socket");
  ASSERT_EQ(::symlink("fifo", (dir / "fifo-link.vspace").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "socket").c_str(), (dir / "socket-link.vspace").c_str()), 0);
  // A descriptor link of this process to a pipe, whose writer stays open: the text reads
  // "pipe:[N]", which names no file.
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const std::string pipe_link = "/proc/self/fd/" + std::to_string(pipe_ends[0]);

  const struct {
    const char* row;
    std::string path, shown;
  } cases[] = {
      {"a FIFO with no writer", dir / "fifo", dir / "fifo"},
      {"a FIFO whose name is not UTF-8", dir / "fifo-\xe9", dir / "fifo-\\xe9"},
      {"a socket", dir / "socket", dir / "socket"},
      {"a link to a FIFO", dir / "fifo-link.vspace", dir / "fifo-link.vspace"},
      {"a link to a socket", dir / "socket-link.vspace", dir / "socket-link.vspace"},
      {"a descriptor link to a pipe", pipe_link, pipe_link},
  };
  for (const auto& c : cases) expect_refused(c.path, c.shown, c.row);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// The node is the test's own, in its own folder: never the system's.
TEST_F(SpaceTargets, DeviceNodesAreRefusedAndLeftAsTheyWere) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes a device node";
  const std::string node = dir / "null-device";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node may be made here: " << std::strerror(errno);
  ASSERT_EQ(::symlink("null-device", (dir / "device-link.vspace").c_str()), 0);
  expect_refused(node, node, "a character device");
  expect_refused(dir / "device-link.vspace", dir / "device-link.vspace", "a link to one");
}

// Makes folders under `root` until their path is `length` bytes long, each made and opened
// relative to the one before, since the path may be longer than the system takes; gives it.
std::string deep_folder(const std::string& root, std::size_t length) {
  std::string path = root;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && path.size() < length) {
    std::size_t size = std::min<std::size_t>(200, length - path.size() - 1);
    if (length - path.size() - 1 - size == 1) --size;  // no remainder too short for a name
    const std::string name(size, 'd');
    if (::mkdirat(fd, name.c_str(), 0700) != 0) ADD_FAILURE() << "mkdirat " << path.size();
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  if (fd < 0) ADD_FAILURE() << "cannot open " << path.size();
  ::close(fd);
  return path;
}

// Opens an absolute path one name at a time, however long it is.
int open_by_parts(const std::string& path, int flags) {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t at = 1; fd >= 0 && at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, end - at);
    const bool last = end == path.size();
    const int next =
        ::openat(fd, name.c_str(), last ? flags : O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0600);
    ::close(fd);
    fd = next;
    at = end + 1;
  }
  return fd;
}

std::vector<std::string> entries_by_parts(const std::string& folder) {
  std::vector<std::string> names;
  const int fd = open_by_parts(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A save or an export never succeeds on a path the system refuses (4,096 bytes or more,
// its terminating NUL counted): the file would then be there, saved, while every load and
// every check of that path failed, and a space created there would be created over it.
// Nothing is written. Below the limit all works; a link is held to the limit for the target
// it builds, though the system follows it to its file.
TEST_F(SpaceTargets, PathsTheSystemRefusesAreRefusedBeforeAnythingIsWritten) {
  const std::string too_long = "File name too long (os error 36)";
  struct Case {
    const char* row;
    std::string folder, path;  // the folder of the file saved, the path the commands get
    std::string cwd;           // set: the commands run there
    bool saves, exports;       // else refused with `too_long`
    std::string load;          // what a load of `path` replies, "(opened) ..." on success
    bool check;
  };
  for (const char* sub : {"a", "b", "c", "d"}) ASSERT_EQ(::mkdir((dir / sub).c_str(), 0700), 0);
  std::vector<Case> cases;
  {
    const std::string folder = deep_folder(dir / "a", 4095 - 13);
    cases.push_back(
        {"4,095 bytes", folder, folder + "/space.vspace", "", true, true, "(opened) [2]", true});
  }
  {
    const std::string folder = deep_folder(dir / "b", 4096 - 13);
    cases.push_back({"4,096 bytes", folder, folder + "/space.vspace", "", false, false,
                     "Failed to read vault: " + too_long, false});
  }
  {
    const std::string folder = deep_folder(dir / "c", 4100);
    cases.push_back({"a folder over the limit", folder, folder + "/space.vspace", "", false, false,
                     "Failed to read vault: " + too_long, false});
  }
  {
    // The working folder and the name cross the limit together. A save joins them and is
    // refused; an export takes the name as given, which the system resolves, and the check
    // takes it so too.
    const std::string folder = deep_folder(dir / "d", 4085);
    cases.push_back({"a relative name that crosses it", folder, "tolvasse.vspace", folder, false,
                     true, "Failed to read vault: " + too_long, true});
  }
  for (auto& c : cases) {
    const std::string row = c.row;
    SCOPED_TRACE(row);
    const int previous_cwd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(previous_cwd, 0);
    if (!c.cwd.empty()) {
      const int fd = open_by_parts(c.cwd, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::fchdir(fd), 0);
      ::close(fd);
    }
    auto saved = save_vault(c.path, secret("pw"), secret("[1]"));
    EXPECT_EQ(saved.ok(), c.saves) << (saved.ok() ? "" : saved.error());
    if (!c.saves) {
      EXPECT_EQ(saved.error(), "Failed to save vault: " + too_long);
      EXPECT_EQ(entries_by_parts(c.folder), std::vector<std::string>{}) << "a save wrote";
    }
    auto exported = export_shared_file(c.path, secret("pw"), secret("[2]"));
    EXPECT_EQ(exported.ok(), c.exports) << (exported.ok() ? "" : exported.error());
    if (!c.exports) {
      EXPECT_EQ(exported.error(), "Failed to export shared file: " + too_long);
      EXPECT_EQ(entries_by_parts(c.folder), std::vector<std::string>{}) << "an export wrote";
    }
    if (c.saves || c.exports) {
      EXPECT_EQ(entries_by_parts(c.folder),
                std::vector<std::string>{c.path.substr(c.path.rfind('/') + 1)});
    }
    EXPECT_EQ(loaded_text(c.path, "pw"), c.load);
    EXPECT_EQ(check_vault_exists(c.path), c.check);
    ASSERT_EQ(::fchdir(previous_cwd), 0);
    ::close(previous_cwd);
  }
}

TEST_F(SpaceTargets, ALinkWhoseBuiltTargetCrossesTheLimitIsRefused) {
  // link.vspace -> "sub/<150 bytes>", in a folder of 3,950 bytes: the target built from it is
  // 4,105 bytes long, its folder 3,954, which the system would still open.
  const std::string folder = deep_folder(dir.path(), 3950);
  const std::string name(150, 'n');
  const std::string target = folder + "/sub/" + name;
  ASSERT_GE(target.size(), 4096u);
  ASSERT_TRUE(save_vault(dir / "space.vspace", secret("pw"), secret("[0]")).ok());
  const std::string stored = read_file(dir / "space.vspace");
  {
    const int f = open_by_parts(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::mkdirat(f, "sub", 0700), 0);
    ASSERT_EQ(::symlinkat(("sub/" + name).c_str(), f, "link.vspace"), 0);
    ::close(f);
    const int out = open_by_parts(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, stored.data(), stored.size()), static_cast<ssize_t>(stored.size()));
    ::close(out);
  }
  const std::string link = folder + "/link.vspace";
  ASSERT_LT(link.size(), 4096u);

  // The system follows the link to its file; the save would have to name the file by the
  // target it builds, which the system refuses.
  EXPECT_TRUE(check_vault_exists(link));
  EXPECT_EQ(loaded_text(link, "pw"), "(opened) [0]");
  EXPECT_EQ(save_vault(link, secret("pw"), secret("[1]")).error(),
            "Failed to save vault: File name too long (os error 36)");
  EXPECT_EQ(export_shared_file(link, secret("pw"), secret("[2]")).error(),
            "Failed to export shared file: File name too long (os error 36)");
  EXPECT_EQ(loaded_text(link, "pw"), "(opened) [0]");
  EXPECT_EQ(entries_by_parts(folder + "/sub"), std::vector<std::string>{name});
  EXPECT_EQ(entries_by_parts(folder), (std::vector<std::string>{"link.vspace", "sub"}));
}

// A save through a descriptor link (/proc/<pid>/fd/N) replaces the file it was opened on;
// the descriptor then holds the old file, which has no name any more, and its link's text
// reads "<path> (deleted)". The next save through it is refused, naming no file of that
// text's making.
TEST_F(SpaceTargets, ADescriptorLinkWhoseFileIsGoneIsRefused) {
  const std::string path = dir / "space.vspace";
  ASSERT_TRUE(save_vault(path, secret("pw"), secret("[0]")).ok());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);

  auto first = save_vault(link, secret("pw"), secret("[1]"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(loaded_text(path, "pw"), "(opened) [1]");

  const std::string cause = "Link to a deleted file: " + link;
  EXPECT_EQ(save_vault(link, secret("pw"), secret("[2]")).error(),
            "Failed to save vault: " + cause);
  EXPECT_EQ(export_shared_file(link, secret("tmp"), secret("[3]")).error(),
            "Failed to export shared file: " + cause);
  // A link to the descriptor link is judged by the file it reaches too.
  ASSERT_EQ(::symlink(link.c_str(), (dir / "via.vspace").c_str()), 0);
  EXPECT_EQ(save_vault(dir / "via.vspace", secret("pw"), secret("[4]")).error(),
            "Failed to save vault: Link to a deleted file: " + (dir / "via.vspace"));
  EXPECT_EQ(sorted_entries(dir.path()), (std::vector<std::string>{"space.vspace", "via.vspace"}));
  EXPECT_EQ(loaded_text(path, "pw"), "(opened) [1]");
  ::close(fd);
}

// A file that really bears a name ending in " (deleted)" is saved through a link as any other.
TEST_F(SpaceTargets, AFileReallyNamedDeletedIsSavedThroughLinks) {
  const std::string real = dir / "space.vspace (deleted)";
  ASSERT_TRUE(save_vault(real, secret("pw"), secret("[0]")).ok());
  ASSERT_EQ(::symlink(real.c_str(), (dir / "link.vspace").c_str()), 0);
  for (const char* content : {"[1]", "[2]"}) {
    auto saved = save_vault(dir / "link.vspace", secret("pw"), secret(content));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(loaded_text(real, "pw"), "(opened) " + std::string(content));
  }
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto saved = save_vault("/proc/self/fd/" + std::to_string(fd), secret("pw"), secret("[3]"));
  ::close(fd);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(loaded_text(real, "pw"), "(opened) [3]");
  EXPECT_EQ(sorted_entries(dir.path()),
            (std::vector<std::string>{"link.vspace", "space.vspace (deleted)"}));
}

// Writes `text` to a file of /proc/self, as a user namespace's maps are set.
bool write_proc(const char* name, const std::string& text) {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A descriptor link whose text, in this process's view of the file system, names another
// live file than the one the descriptor holds (here the file's folder has been covered by
// another file system since it was opened): the save is refused and neither file changes.
TEST_F(SpaceTargets, ADescriptorLinkWhoseTextNamesAnotherFileIsRefused) {
  const std::string folder = dir / "covered";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/space.vspace";
  write_file(path, "the file the descriptor holds");
  constexpr int kSkipped = 77;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // A mount namespace of its own (in a user namespace when not root), mounts kept from
    // reaching the rest of the system.
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kSkipped);
      if (!write_proc("/proc/self/setgroups", "deny") ||
          !write_proc("/proc/self/uid_map",
                      std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        ::_exit(kSkipped);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tolvasse-test", folder.c_str(), "tmpfs", 0, "mode=0700") != 0)
      ::_exit(kSkipped);
    write_file(path, "another file of the same name");
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    auto saved = save_vault(link, secret("pw"), secret("[1]"));
    if (saved.ok()) ::_exit(1);
    if (saved.error() != "Failed to save vault: Link names another file: " + link) ::_exit(2);
    if (read_file(path) != "another file of the same name") ::_exit(3);
    if (folder_entries(folder) != std::vector<std::string>{"space.vspace"}) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no mount namespace may be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "the file the descriptor holds");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"space.vspace"});
}

}  // namespace
}  // namespace tolvasse
