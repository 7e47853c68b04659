// Scripted dialog answers: handed out one line at a time, in order, typed by dialog kind;
// ignored outside automation mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "webshell/dialog_answers.hpp"

namespace fs = std::filesystem;
using webshell::DialogAnswers;

namespace {

// Fixture that gives each test its own empty temporary answers file, then removes it and unsets
// the answers variable, so no test sees another's file or environment.
class WebshellDialogAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the six X's with a unique suffix and creates the file, so the path exists
    // and is empty before any test writes to it. The descriptor is only needed for that, so it is
    // closed at once.
    char tmpl[] = "/tmp/tolvasse-answers-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    file_ = tmpl;
  }
  void TearDown() override {
    fs::remove(file_);
    ::unsetenv(webshell::kDialogAnswersVariable);
  }
  // Rewrites the whole file by default. With append set it adds to the end, which lets a test grow
  // the script after a DialogAnswers has already read from it. The stream is a temporary, so the
  // text is flushed and the file closed before the next statement.
  void write(const std::string& text, bool append = false) {
    std::ofstream(file_, append ? std::ios::app : std::ios::trunc) << text;
  }
  fs::path file_;
};

TEST_F(WebshellDialogAnswers, HandsOutEachKindInOrder) {
  // Two paths (the second cancelled), a blank line, two choices and one dismissal. used() ends at
  // 5, so the blank line is skipped and not counted.
  write("\"/home/u/Documents/a.vspace\"\nnull\n\ntrue\nfalse\nnull\n");
  DialogAnswers answers(file_);
  auto p1 = answers.next_path();
  ASSERT_TRUE(p1.ok());
  EXPECT_EQ(p1.value(), std::optional<std::string>("/home/u/Documents/a.vspace"));
  auto p2 = answers.next_path();
  ASSERT_TRUE(p2.ok());
  EXPECT_FALSE(p2.value().has_value());            // cancelled
  EXPECT_EQ(answers.next_choice().value(), true);  // the blank line is skipped
  EXPECT_EQ(answers.next_choice().value(), false);
  EXPECT_TRUE(answers.next_dismissal().ok());
  // next() with nothing left fails rather than waiting. Its message is checked by substring only.
  auto done = answers.next();
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("No scripted dialog answer left"), std::string::npos);
  EXPECT_EQ(answers.used(), 5u);
}

TEST_F(WebshellDialogAnswers, LinesAppendedWhileRunningAreSeen) {
  write("true\n");
  DialogAnswers answers(file_);
  EXPECT_TRUE(answers.next_choice().value());
  EXPECT_FALSE(answers.next().ok());
  // The answers object was built before this line was added, yet it still hands it out, so the
  // script need not be complete when reading starts.
  write("\"/tmp/b.vspace\"\n", /*append=*/true);
  EXPECT_EQ(answers.next_path().value(), std::optional<std::string>("/tmp/b.vspace"));
}

TEST_F(WebshellDialogAnswers, WrongKindOrBadLineFailsAndIsConsumed) {
  struct Case {
    const char* line;
    int kind;  // 0 path, 1 choice, 2 dismissal
  };
  // Each line is either the wrong kind for the reader it meets or not valid JSON. Each is followed
  // by "true", so the next choice shows the bad line was consumed and not tried again.
  const Case cases[] = {
      {"true", 0},  {"42", 0},     {"[\"/a\"]", 0},  {"null", 1},     {"\"yes\"", 1},
      {"false", 2}, {"\"/a\"", 2}, {"{not json", 0}, {"'single'", 1},
  };
  for (const auto& c : cases) {
    write(std::string(c.line) + "\ntrue\n");
    DialogAnswers answers(file_);
    // kind picks which typed reader receives the bad line.
    bool ok = c.kind == 0   ? answers.next_path().ok()
              : c.kind == 1 ? answers.next_choice().ok()
                            : answers.next_dismissal().ok();
    EXPECT_FALSE(ok) << c.line;
    EXPECT_TRUE(answers.next_choice().value()) << "the bad line is not retried: " << c.line;
  }
}

TEST_F(WebshellDialogAnswers, AFileNameThatIsNotUtf8IsGivenAsItsFileUri) {
  // No JSON string holds the byte 0xE9 alone: such a choice is scripted as its file URI.
  write(R"({"uri":"file:///media/usb/caf%E9.vspace"})"
        "\n"
        R"({"uri":"file://localhost/a%20b/%c3%a9%25.vspace"})"
        "\n"
        R"({"uri":"file:///x%0"})"
        "\n"
        R"({"uri":"/media/usb/caf%E9.vspace"})"
        "\n"
        R"({"uri":"file:///a","path":"/b"})"
        "\n");
  DialogAnswers answers(file_);
  // %E9 decodes to the single byte 0xE9, giving a path that is not UTF-8. The next URI shows a
  // localhost host accepted, %20 becoming a space, lowercase %c3%a9 becoming two bytes, and %25
  // becoming a literal percent sign.
  EXPECT_EQ(answers.next_path().value(), std::optional<std::string>("/media/usb/caf\xe9.vspace"));
  EXPECT_EQ(answers.next_path().value(), std::optional<std::string>("/a b/\xc3\xa9%.vspace"));
  // The last three lines fail: a cut-off escape %0, a value without the file: scheme, and an
  // object carrying both uri and path.
  for (int bad = 0; bad < 3; ++bad) EXPECT_FALSE(answers.next_path().ok()) << bad;
}

// Only an empty host or localhost is accepted. Other hosts, a URI without //, other schemes,
// incomplete or non-hex escapes, and an escaped zero byte all give nullopt. An escaped %2F decodes
// to a slash inside the path.
TEST(WebshellFileUri, LocalPathsOnly) {
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/a.vspace", "/tmp/a.vspace"},
      {"file://localhost/tmp/a.vspace", "/tmp/a.vspace"},
      {"file:///tmp/caf%e9%2Fx", "/tmp/caf\xe9/x"},
      {"file:///", "/"},
      {"file://host/tmp/a", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:tmp/a", std::nullopt},
      {"http://localhost/a", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%4", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///a%00b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(webshell::path_of_file_uri(c.uri), c.path) << c.uri;
}

TEST_F(WebshellDialogAnswers, MissingFileFails) {
  DialogAnswers answers(file_ / "nope");
  EXPECT_FALSE(answers.next().ok());
}

// from_environment returns nullptr outside automation mode, and also when the variable is empty or
// unset. Otherwise it uses the file the variable names.
TEST_F(WebshellDialogAnswers, OnlyAutomationModeReadsTheVariable) {
  ::setenv(webshell::kDialogAnswersVariable, file_.c_str(), 1);
  EXPECT_EQ(DialogAnswers::from_environment(false), nullptr);
  auto answers = DialogAnswers::from_environment(true);
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(answers->file(), file_);
  ::setenv(webshell::kDialogAnswersVariable, "", 1);
  EXPECT_EQ(DialogAnswers::from_environment(true), nullptr);
  ::unsetenv(webshell::kDialogAnswersVariable);
  EXPECT_EQ(DialogAnswers::from_environment(true), nullptr);
}

}  // namespace
