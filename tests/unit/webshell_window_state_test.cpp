// The window-state file: what a run writes, the next run reads back; whatever is missing or
// damaged falls back to defaults instead of stopping start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "webshell/window_state.hpp"

namespace fs = std::filesystem;
using webshell::WindowState;

namespace {

class WebshellWindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array; on
    // failure it returns null and the ASSERT ends SetUp before dir_ is set.
    char tmpl[] = "/tmp/tolvasse-window-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = webshell::window_state_file(dir_);
  }
  // Removes the folder with everything in it, so a test may leave files, links or subfolders
  // behind.
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next load reads them.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  fs::path dir_;
  fs::path file_;
};

// Fills size, position and all four flags, so one equality check after a round trip covers each
// field.
WindowState sample() {
  WindowState s;
  s.width = 1024;
  s.height = 700;
  s.x = -40;
  s.y = 25;
  s.maximized = true;
  s.visible = false;
  s.decorated = false;
  s.fullscreen = true;
  return s;
}

TEST_F(WebshellWindowState, NamedInTheDataFolder) {
  EXPECT_EQ(file_.filename(), ".window-state.json");
  EXPECT_EQ(file_.parent_path(), dir_);
}

TEST_F(WebshellWindowState, AllSixKindsSurviveARoundTrip) {
  ASSERT_TRUE(webshell::save_window_state(file_, "main", sample()).ok());
  auto back = webshell::load_window_state(file_, "main");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, sample());
}

TEST_F(WebshellWindowState, FirstRunHasNoState) {
  EXPECT_FALSE(webshell::load_window_state(file_, "main").has_value());
  EXPECT_TRUE(webshell::read_window_states(file_).empty());
}

// Saving "main" must read the file and keep the "other" entry, which leaves exactly two keys.
TEST_F(WebshellWindowState, SavingOneWindowKeepsTheOthers) {
  ASSERT_TRUE(webshell::save_window_state(file_, "other", sample()).ok());
  WindowState main;
  main.width = 800;
  main.height = 600;
  ASSERT_TRUE(webshell::save_window_state(file_, "main", main).ok());
  auto all = webshell::read_window_states(file_);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all["other"], sample());
  EXPECT_EQ(all["main"], main);
}

TEST_F(WebshellWindowState, FlagsLimitWhatIsTaken) {
  ASSERT_TRUE(webshell::save_window_state(file_, "main", sample()).ok());
  WindowState moved;  // defaults everywhere except the position
  moved.x = 5;
  moved.y = 6;
  // With kStatePosition only x and y are taken from moved; every other field keeps the value saved
  // from sample().
  ASSERT_TRUE(webshell::save_window_state(file_, "main", moved, webshell::kStatePosition).ok());
  WindowState expected = sample();
  expected.x = 5;
  expected.y = 6;
  EXPECT_EQ(webshell::load_window_state(file_, "main"), expected);
}

TEST_F(WebshellWindowState, DamagedContentFallsBackToDefaults) {
  struct Case {
    const char* text;
    WindowState expected;
    bool present;
  };
  WindowState defaults;
  WindowState sized;
  sized.width = 640;
  sized.height = 480;
  // The first four texts give no entry at all. The rest give an entry whose bad values fall back:
  // a string width, or "maximized": 1, is not accepted; 640.0 counts as 640 but 640.5 does not; an
  // x without a y is ignored; unknown keys are skipped.
  const Case cases[] = {
      {"", {}, false},
      {"{\"main\": {\"width\": 800", {}, false},  // torn write
      {"[1, 2, 3]", {}, false},                   // not an object
      {"{\"main\": 7}", {}, false},               // entry not an object
      {"{\"main\": {}}", defaults, true},
      {"{\"main\": {\"width\": \"800\", \"height\": 600, \"maximized\": 1}}", defaults, true},
      {"{\"main\": {\"width\": -5, \"height\": 600}}", defaults, true},
      {"{\"main\": {\"width\": 0, \"height\": 0}}", defaults, true},
      {"{\"main\": {\"width\": 1e12, \"height\": 600}}", defaults, true},
      {"{\"main\": {\"width\": 640.5, \"height\": 480}}", defaults, true},
      {"{\"main\": {\"width\": 640.0, \"height\": 480, \"x\": 3}}", sized, true},  // x needs y
      {"{\"main\": {\"width\": 640, \"height\": 480, \"extra\": null}}", sized, true},
  };
  for (const auto& c : cases) {
    // The same file is overwritten for each case.
    write(c.text);
    auto got = webshell::load_window_state(file_, "main");
    EXPECT_EQ(got.has_value(), c.present) << c.text;
    // Compares only when presence matches, so an empty optional is never dereferenced.
    if (got && c.present) {
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
}

TEST_F(WebshellWindowState, WriteReplacesAtomicallyAndLeavesNoTemporaryFile) {
  // Unparsable old content must not stop a save; the whole file is replaced.
  write("garbage");
  ASSERT_TRUE(webshell::save_window_state(file_, "main", sample()).ok());
  int entries = 0;
  // Only the state file may remain, so any temporary used to replace it must be gone afterwards.
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), ".window-state.json");
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(WebshellWindowState, CreatesAMissingDataFolder) {
  const fs::path nested = webshell::window_state_file(dir_ / "a" / "b");
  // The save creates the missing folders a/b before writing.
  ASSERT_TRUE(webshell::save_window_state(nested, "main", sample()).ok());
  EXPECT_EQ(webshell::load_window_state(nested, "main"), sample());
}

TEST_F(WebshellWindowState, UnwritableFolderIsAFailureAndKeepsTheOldFile) {
  ASSERT_TRUE(webshell::save_window_state(file_, "main", sample()).ok());
  // Tests may run as root, who writes anywhere: then the save runs as an unprivileged user.
  auto try_save = [&] {
    auto r = webshell::save_window_state(file_, "main", WindowState{});
    // The save must fail with the system's permission-denied code, error 13.
    return !r.ok() && r.error().find("(os error 13)") != std::string::npos;
  };
  if (::geteuid() == 0) {
    ::chmod(dir_.c_str(), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Exit 4 means the privileges could not be dropped, 3 means the save did not fail as
      // expected, 0 means it did.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
      ::_exit(try_save() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    ::chmod(dir_.c_str(), 0500);
    EXPECT_TRUE(try_save());
    ::chmod(dir_.c_str(), 0700);
  }
  // The failed save must leave the earlier content intact.
  EXPECT_EQ(webshell::load_window_state(file_, "main"), sample());
}

TEST_F(WebshellWindowState, SavesThroughALinkAndNamesTheFileOnFailure) {
  // The file is replaced the way every save of the host replaces a file: a link to it stays
  // a link, and a failure names the file and the system's cause.
  const fs::path real = dir_ / "elsewhere.json";
  // The link points to a file that does not yet exist; the save writes through it and creates that
  // file.
  fs::create_symlink(real, file_);
  ASSERT_TRUE(webshell::save_window_state(file_, "main", sample()).ok());
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(webshell::load_window_state(real, "main"), sample());

  fs::create_directory(dir_ / "folder");
  // A directory as the target must fail with a message that names the path and the system's cause,
  // error 21.
  auto r = webshell::write_window_states(dir_ / "folder", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to write " + (dir_ / "folder").string() + ": Is a directory (os error 21)");
}

TEST_F(WebshellWindowState, TargetInMissingPlaceFails) {
  write("{}");
  // A regular file where the folder should be.
  auto r = webshell::write_window_states(file_ / "x.json", {});
  EXPECT_FALSE(r.ok());
}

}  // namespace
