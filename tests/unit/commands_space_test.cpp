#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/file_access.hpp"
#include "commands/space_commands.hpp"
#include "sealing/engine.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using namespace testing_support;

SecretString secret(std::string_view s) {
  return SecretString(s);
}

class SpaceCommands : public ::testing::Test {
 protected:
  CheapKdf cheap;
  TempDir dir;
};

TEST_F(SpaceCommands, SavedSpaceOpensAndHoldsExactlyTheStoredForm) {
  const std::string path = dir / "notes.vspace";
  write_file(path, std::string(5000, 'x'));  // a longer old file must not leave a tail
  const std::string content = R"([{"id":"1","title":"t","content":"<p>日记</p>"}])";
  auto saved = save_vault(path, secret("pw"), secret(content));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value());

  const std::string stored = read_file(path);
  EXPECT_EQ(stored.size(), 3 + content.size() + 60);
  EXPECT_EQ(stored.substr(0, 3), "v1:");

  auto opened = load_vault(path, secret("pw"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().view(), content);

  // A second save of the same content changes the whole file, and it still opens.
  ASSERT_TRUE(save_vault(path, secret("pw"), secret(content)).ok());
  EXPECT_NE(read_file(path), stored);
  EXPECT_EQ(load_vault(path, secret("pw")).value().view(), content);
}

TEST_F(SpaceCommands, RelativeNamesFollowTheCurrentDirectoryOfTheMoment) {
  ::mkdir((dir / "a").c_str(), 0700);
  ::mkdir((dir / "b").c_str(), 0700);
  {
    ScopedCurrentDir in_a(dir / "a");
    ASSERT_TRUE(save_vault("s.vspace", secret("pw"), secret("[]")).ok());
  }
  {
    ScopedCurrentDir in_b(dir / "b");
    EXPECT_EQ(load_vault("s.vspace", secret("pw")).error(),
              "Failed to read vault: No such file or directory (os error 2)");
    EXPECT_EQ(load_vault(dir / "a/s.vspace", secret("pw")).value().view(), "[]");
    ASSERT_TRUE(export_shared_file("shared.vspace", secret("tmp"), secret("[1]")).ok());
  }
  EXPECT_EQ(load_vault(dir / "b/shared.vspace", secret("tmp")).value().view(), "[1]");
}

TEST_F(SpaceCommands, PathRule) {
  EXPECT_EQ(resolve_against_current_dir("/abs/x.vspace"), "/abs/x.vspace");
  {
    ScopedCurrentDir here(dir.path());
    EXPECT_EQ(resolve_against_current_dir("x.vspace"), dir / "x.vspace");
    EXPECT_EQ(resolve_against_current_dir("sub/x.vspace"), dir / "sub/x.vspace");
  }
  {
    ScopedCurrentDir root("/");
    EXPECT_EQ(resolve_against_current_dir("x.vspace"), "/x.vspace");
  }
  // A current directory that no longer exists cannot be read: "." stands in for it.
  ::mkdir((dir / "gone").c_str(), 0700);
  ScopedCurrentDir gone(dir / "gone");
  ::rmdir((dir / "gone").c_str());
  EXPECT_EQ(resolve_against_current_dir("x.vspace"), "./x.vspace");
}

// A file is read whole, every byte once, into a buffer sized as the file system reports; a
// file that reports no size (as those under /proc do) or grew since is still read to its end.
TEST_F(SpaceCommands, ReadWholeFileReadsEveryByteOnce) {
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {{"empty", 0},
               {"one byte", 1},
               {"one piece", 256 << 10},
               {"past a piece", (256 << 10) + 1},
               {"odd size", 65536 + 7},
               {"huge-page size", 9 << 20}};
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i)
      content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    const std::string path = dir / "file.bin";
    write_file(path, content);
    auto read = read_whole_file(path);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(read.value().view(), content) << c.name;
  }

  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/smaps", &st), 0);
  ASSERT_EQ(st.st_size, 0) << "a file that reports no size";
  auto status = read_whole_file("/proc/self/smaps");
  ASSERT_TRUE(status.ok()) << status.error();
  const std::string text(status.value().view());
  EXPECT_NE(text.find("\nRss:"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_GT(text.size(), 0u) << "read although it reports no size";
}

TEST_F(SpaceCommands, LoadFailures) {
  ::mkdir((dir / "folder").c_str(), 0700);
  write_file(dir / "empty.vspace", "");
  ASSERT_TRUE(save_vault(dir / "good.vspace", secret("pw"), secret("[]")).ok());
  std::string v2 = read_file(dir / "good.vspace");
  v2[1] = '2';
  write_file(dir / "v2.vspace", v2);

  struct Case {
    std::string path, password, expected;
  } cases[] = {
      {dir / "missing.vspace", "pw",
       "Failed to read vault: No such file or directory (os error 2)"},
      {dir / "nope/missing.vspace", "pw",
       "Failed to read vault: No such folder: " + (dir / "nope")},
      {dir / "nope/deeper/x.vspace", "pw",
       "Failed to read vault: No such folder: " + (dir / "nope/deeper")},
      {dir / "folder", "pw", "Failed to read vault: Is a directory (os error 21)"},
      {dir / "good.vspace/x", "pw", "Failed to read vault: Not a directory (os error 20)"},
      {std::string("bad\0name", 8), "pw", "Failed to read vault: Invalid argument (os error 22)"},
      {dir / "empty.vspace", "pw", std::string(texts::kDataTooShort)},
      {dir / "good.vspace", "wrong", std::string(texts::kDecryptionFailed)},
      {dir / "v2.vspace", "pw", std::string(texts::kNewerVersion)},
  };
  for (const auto& c : cases) {
    auto opened = load_vault(c.path, secret(c.password));
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error(), c.expected) << c.path;
  }
}

TEST_F(SpaceCommands, SaveAndExportFailuresLeaveNothingBehind) {
  ::mkdir((dir / "folder").c_str(), 0700);
  struct Case {
    std::string path, expected_cause;
  } cases[] = {
      {dir / "nope/x.vspace", "No such folder: " + (dir / "nope")},
      {dir / "nope/deeper/x.vspace", "No such folder: " + (dir / "nope/deeper")},
      {dir / "folder", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(save_vault(c.path, secret("pw"), secret("[]")).error(),
              "Failed to save vault: " + c.expected_cause)
        << c.path;
    auto exported = export_shared_file(c.path, secret("tmp"), secret("[]"));
    EXPECT_EQ(exported.error(), "Failed to export shared file: " + c.expected_cause) << c.path;
  }
  // The empty name: an export names no file; a save names the current directory.
  {
    ScopedCurrentDir here(dir / "folder");
    EXPECT_EQ(export_shared_file("", secret("tmp"), secret("[]")).error(),
              "Failed to export shared file: No such file or directory (os error 2)");
    EXPECT_EQ(save_vault("", secret("pw"), secret("[]")).error(),
              "Failed to save vault: Is a directory (os error 21)");
  }
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(folder_entries(dir / "folder").empty());

  // A seal that fails is the reply unchanged, and nothing is written.
  ScopedKdfMemoryForTesting refused(1);
  EXPECT_EQ(save_vault(dir / "x.vspace", secret("pw"), secret("[]")).error(),
            texts::key_derivation_failed("Memory cost is too small"));
  EXPECT_EQ(export_shared_file(dir / "x.vspace", secret("pw"), secret("[]")).error(),
            texts::key_derivation_failed("Memory cost is too small"));
  EXPECT_FALSE(check_vault_exists(dir / "x.vspace"));
}

// A link is judged by the folder of the file it leads to, not by its own folder: a link into
// a missing folder is a missing folder (no new space that no save could ever write), a link
// into an existing folder whose file is missing is a missing file, which a save creates there.
TEST_F(SpaceCommands, LinksAreJudgedByTheFolderTheyLeadInto) {
  // Names are relative to a fresh folder per case; a target starting with "/" is written as
  // an absolute path into that folder, any other exactly as given.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target; the first is called
    std::string missing_folder;  // empty: the folder exists and a save creates `created`
    std::string created;
  };
  const Case cases[] = {
      {"absolute target", {{"link.vspace", "/nope/x.vspace"}}, "nope", ""},
      {"relative target", {{"link.vspace", "nope/x.vspace"}}, "nope", ""},
      {"relative to the link's own folder",
       {{"real/link.vspace", "gone/x.vspace"}},
       "real/gone",
       ""},
      {"a chain of links",
       {{"link.vspace", "hop"}, {"hop", "nope/deeper/x.vspace"}},
       "nope/deeper",
       ""},
      {"a link to a link inside the missing folder", {{"link.vspace", "nope/hop"}}, "nope", ""},
      {"existing folder, absolute target",
       {{"link.vspace", "/real/x.vspace"}},
       "",
       "real/x.vspace"},
      {"existing folder, relative chain",
       {{"real/link.vspace", "../hop"}, {"hop", "real/y.vspace"}},
       "",
       "real/y.vspace"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = dir / std::to_string(++n);
    const auto at = [&](const std::string& name) { return base + "/" + name; };
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(at("real").c_str(), 0700), 0);
    for (const auto& [link, target] : c.links) {
      const std::string written = target.starts_with('/') ? base + target : target;
      ASSERT_EQ(::symlink(written.c_str(), at(link).c_str()), 0) << c.name;
    }
    const std::string path = at(c.links.front().first);
    const auto top_before = folder_entries(base);
    const auto real_before = folder_entries(at("real"));

    auto loaded = load_vault(path, secret("pw"));
    auto saved = save_vault(path, secret("pw"), secret("[1]"));
    auto exported = export_shared_file(path, secret("tmp"), secret("[2]"));
    ASSERT_FALSE(loaded.ok()) << c.name;
    if (!c.missing_folder.empty()) {
      const std::string cause = "No such folder: " + at(c.missing_folder);
      EXPECT_EQ(loaded.error(), "Failed to read vault: " + cause) << c.name;
      ASSERT_FALSE(saved.ok()) << c.name;
      EXPECT_EQ(saved.error(), "Failed to save vault: " + cause) << c.name;
      ASSERT_FALSE(exported.ok()) << c.name;
      EXPECT_EQ(exported.error(), "Failed to export shared file: " + cause) << c.name;
      EXPECT_EQ(folder_entries(base), top_before) << c.name;
      EXPECT_EQ(folder_entries(at("real")), real_before) << c.name;
      continue;
    }
    EXPECT_EQ(loaded.error(), "Failed to read vault: No such file or directory (os error 2)")
        << c.name;
    ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error();
    ASSERT_TRUE(exported.ok()) << c.name << ": " << exported.error();
    // The link stays a link; the file it leads to holds the last write.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
    EXPECT_EQ(load_vault(path, secret("tmp")).value().view(), "[2]") << c.name;
    EXPECT_EQ(load_vault(at(c.created), secret("tmp")).value().view(), "[2]") << c.name;
  }
}

// The folder a link leads into need not be UTF-8. Named raw, the reply would show U+FFFD in
// its place, naming another folder; it is named with its bytes escaped instead, as a refused
// path is. A UTF-8 name stays as it is, backslash and all.
TEST_F(SpaceCommands, AMissingFolderThatIsNotUtf8IsNamedEscaped) {
  const struct {
    std::string target;  // inside `dir`
    std::string named;   // the folder as the failure names it, after `dir`
  } cases[] = {
      {"/Dok\xe9/gone/x.vspace", "/Dok\\xe9/gone"},
      {"/Dok\xe9\\/x.vspace", "/Dok\\xe9\\x5c"},
      {"/Dok\xc3\xa9\\/x.vspace", "/Dok\xc3\xa9\\"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string link = dir / ("link" + std::to_string(++n) + ".vspace");
    ASSERT_EQ(::symlink((dir.path() + c.target).c_str(), link.c_str()), 0);
    const std::string cause = "No such folder: " + dir.path() + c.named;
    auto loaded = load_vault(link, secret("pw"));
    auto saved = save_vault(link, secret("pw"), secret("[1]"));
    auto exported = export_shared_file(link, secret("tmp"), secret("[2]"));
    ASSERT_FALSE(loaded.ok() || saved.ok() || exported.ok()) << c.named;
    EXPECT_EQ(loaded.error(), "Failed to read vault: " + cause);
    EXPECT_EQ(saved.error(), "Failed to save vault: " + cause);
    EXPECT_EQ(exported.error(), "Failed to export shared file: " + cause);
  }
}

TEST_F(SpaceCommands, ExportOpensOnlyUnderTheTemporaryPassword) {
  const std::string path = dir / "share.vspace";
  ASSERT_TRUE(export_shared_file(path, secret("temporary"), secret("[\"n\"]")).ok());
  EXPECT_EQ(load_vault(path, secret("temporary")).value().view(), "[\"n\"]");
  EXPECT_EQ(load_vault(path, secret("space password")).error(), texts::kDecryptionFailed);
}

TEST_F(SpaceCommands, CheckVaultExists) {
  write_file(dir / "file", "x");
  ::mkdir((dir / "folder").c_str(), 0700);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  const std::pair<std::string, bool> cases[] = {
      {dir / "file", true},
      {dir / "folder", true},
      {dir / "link", true},
      {dir / "dangling", false},
      {dir / "missing", false},
      {dir / "nope/missing", false},
      {"", false},
      {(dir / "file") + std::string("\0x", 2), false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(check_vault_exists(path), exists) << path;
}

}  // namespace
}  // namespace tolvasse
