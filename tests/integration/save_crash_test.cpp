// Saves and exports of a large space, each in a child process killed with SIGKILL at a random
// moment: whatever the moment, the target opens to its old or its new content, byte for byte,
// and once the temporary files the killed saves left are a minute old, the next successful
// save or export of each target removes its own and no other.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/space_commands.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSpaceBytes = 24u << 20;
constexpr int kKilledRounds = 12;

// One note whose content is `kSpaceBytes` of text that differs from round to round, so that
// a file holding any other round's bytes cannot pass for this one.
std::string space_content(unsigned round) {
  const std::string head = R"([{"id":"n)" + std::to_string(round) + R"(","title":"round )" +
                           std::to_string(round) + R"(","content":"<p>)";
  const std::string tail = R"(</p>"}])";
  std::string text = head;
  text.reserve(kSpaceBytes);
  std::uint64_t x = 0x9e3779b97f4a7c15ull * (round + 1);
  while (text.size() + tail.size() < kSpaceBytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    text += static_cast<char>('a' + x % 26);
  }
  return text + tail;
}

struct Version {
  std::string content;
  std::string password;
};

struct Target {
  std::string name;  // in the test's folder
  bool exported;     // written by export_shared_file rather than save_vault
  Version current;
};

bool is_leftover_of(const std::string& entry, const std::string& target_name) {
  const std::string stem = "." + target_name + ".tmp-";
  return entry.size() == stem.size() + 8 && entry.compare(0, stem.size(), stem) == 0;
}

std::vector<std::string> leftovers_of(const TempDir& dir, const std::string& target_name) {
  std::vector<std::string> found;
  for (const auto& entry : folder_entries(dir.path()))
    if (is_leftover_of(entry, target_name)) found.push_back(entry);
  std::sort(found.begin(), found.end());
  return found;
}

pid_t start_save(const TempDir& dir, const Target& target, const Version& next) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string path = dir / target.name;
    auto written = target.exported
                       ? export_shared_file(path, SecretString(std::string_view(next.password)),
                                            SecretString(std::string_view(next.content)))
                       : save_vault(path, SecretString(std::string_view(next.password)),
                                    SecretString(std::string_view(next.content)));
    ::_exit(written.ok() ? 0 : 1);
  }
  return pid;
}

// Waits until a new temporary file of the target (one not among `before`) appears while the
// child runs (true), or until the child ends (false: it is reaped here, and its save must
// have succeeded).
bool wait_for_temp_file(const TempDir& dir, const Target& target, pid_t pid,
                        const std::vector<std::string>& before) {
  for (;;) {
    if (leftovers_of(dir, target.name) != before) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The content the target opens to, checked against the old and the new version.
void expect_opens_as_old_or_new(const TempDir& dir, Target& target, const Version& next,
                                bool save_completed) {
  const std::string path = dir / target.name;
  auto opened = load_vault(path, SecretString(std::string_view(next.password)));
  if (opened.ok()) {
    ASSERT_TRUE(opened.value().view() == next.content) << target.name << ": new password, "
                                                       << "other content";
    target.current = next;
    return;
  }
  ASSERT_FALSE(save_completed) << target.name
                               << ": a completed save does not open: " << opened.error();
  auto old = load_vault(path, SecretString(std::string_view(target.current.password)));
  ASSERT_TRUE(old.ok()) << target.name << ": opens under neither password: " << old.error();
  ASSERT_TRUE(old.value().view() == target.current.content)
      << target.name << ": old password, other content";
}

void age(const std::string& path, long seconds) {
  timespec then{};
  ::clock_gettime(CLOCK_REALTIME, &then);
  then.tv_sec -= seconds;
  const timespec times[2] = {then, then};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SaveCrash, KilledSavesLoseNothingAndTheNextSaveClearsTheirLeftovers) {
  const auto started = Clock::now();
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << "\n";
  std::mt19937 random(seed);

  TempDir dir;
  Target targets[] = {{"space.vspace", false, {}}, {"shared.vspace", true, {}}};
  unsigned round = 0;

  // A first, whole save of each target, which also measures how long one takes.
  Clock::duration whole{}, writing{};
  for (auto& target : targets) {
    const Version next{space_content(round), "password " + std::to_string(round)};
    ++round;
    const auto begin = Clock::now();
    const pid_t pid = start_save(dir, target, next);
    const bool saw_temp = wait_for_temp_file(dir, target, pid, {});
    const auto temp_seen = Clock::now();
    if (saw_temp) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto end = Clock::now();
    whole = std::max(whole, end - begin);
    writing = std::max(writing, end - temp_seen);
    target.current = next;
    auto opened = load_vault(dir / target.name, SecretString(std::string_view(next.password)));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(opened.value().view() == next.content);
  }
  std::cout << "one save: " << std::chrono::duration<double>(whole).count() << " s, writing "
            << std::chrono::duration<double>(writing).count() << " s\n";

  int killed = 0;
  for (int i = 0; i < kKilledRounds; ++i) {
    Target& target = targets[i % 2];
    // A change of password with each round: a complete copy left behind is then the space
    // under another password.
    const Version next{space_content(round), "password " + std::to_string(round)};
    ++round;
    const auto before = leftovers_of(dir, target.name);
    const pid_t pid = start_save(dir, target, next);
    bool reaped = false;
    // Half the rounds die anywhere in the save (sealing included), half while the
    // temporary file is being written or flushed, so that some surely leave one behind.
    if (i % 4 < 2) {
      std::uniform_int_distribution<long> at(
          0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
      std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
    } else {
      reaped = !wait_for_temp_file(dir, target, pid, before);
      std::uniform_int_distribution<long> at(
          0, std::chrono::duration_cast<std::chrono::microseconds>(writing).count() / 2);
      if (!reaped) std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
    }
    bool completed = reaped;
    if (!reaped) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      completed = WIFEXITED(status);
      if (completed) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
      } else {
        ++killed;
      }
    }
    expect_opens_as_old_or_new(dir, target, next, completed);
    if (::testing::Test::HasFatalFailure()) return;
  }

  const auto space_leftovers = leftovers_of(dir, "space.vspace");
  const auto shared_leftovers = leftovers_of(dir, "shared.vspace");
  std::cout << killed << " of " << kKilledRounds
            << " saves killed; leftovers: " << space_leftovers.size() << " of the space, "
            << shared_leftovers.size() << " of the export\n";
  ASSERT_FALSE(space_leftovers.empty() && shared_leftovers.empty())
      << "no killed save left a temporary file: the kills proved nothing";

  // A minute later, one more save of each target leaves only the targets.
  for (const auto& name : space_leftovers) age(dir / name, 120);
  for (const auto& name : shared_leftovers) age(dir / name, 120);
  for (auto& target : targets) {
    const Version next{target.current.content, "final " + target.name};
    const pid_t pid = start_save(dir, target, next);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(leftovers_of(dir, target.name).empty()) << target.name;
    expect_opens_as_old_or_new(dir, target, next, true);
    if (&target == &targets[0]) {
      // The save of the space leaves the export's leftovers alone.
      EXPECT_EQ(leftovers_of(dir, "shared.vspace"), shared_leftovers);
    }
  }
  auto entries = folder_entries(dir.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"shared.vspace", "space.vspace"}));
  std::cout << "took " << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";
}

}  // namespace
}  // namespace tolvasse
