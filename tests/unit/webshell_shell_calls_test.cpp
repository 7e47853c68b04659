// The argument checks of the shell's event calls: a page registers and drops its listeners
// with an event name and its own numeric listener id, and anything else is refused with the
// call's own text. And which dropped paths and which Documents folder may go to the page.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/shell_calls.hpp"

using nlohmann::json;
using namespace webshell;

namespace {

constexpr const char* kListenRefusal =
    "plugin:event|listen needs an `event` name and a numeric `handler`";
constexpr const char* kUnlistenRefusal =
    "plugin:event|unlisten needs an `event` name and a numeric `eventId`";

struct Case {
  const char* args;                // JSON text
  bool listen;                     // plugin:event|listen, else plugin:event|unlisten
  std::optional<std::int64_t> id;  // the id read, or nothing for a refusal
  const char* event = "";
};

}  // namespace

TEST(ShellCalls, ReadsEventListenerArguments) {
  const Case cases[] = {
      {R"({"event":"vspace-file-opened","handler":7})", true, 7, "vspace-file-opened"},
      {R"({"event":"tolvasse://file-drop","handler":-3,"target":{"kind":"Any"}})", true, -3,
       "tolvasse://file-drop"},
      {R"({"event":"","handler":0})", true, 0, ""},
      {R"({"event":"e","eventId":9007199254740991})", false, 9007199254740991, "e"},
      // The id names the call's own key: the other call's key does not count.
      {R"({"event":"e","eventId":1})", true, std::nullopt},
      {R"({"event":"e","handler":1})", false, std::nullopt},
      {R"({"handler":1})", true, std::nullopt},
      {R"({"eventId":1})", false, std::nullopt},
      {R"({"event":"e"})", true, std::nullopt},
      {R"({"event":"e"})", false, std::nullopt},
      {R"({"event":5,"handler":1})", true, std::nullopt},
      {R"({"event":null,"eventId":1})", false, std::nullopt},
      {R"({"event":"e","handler":"1"})", true, std::nullopt},
      {R"({"event":"e","handler":1.5})", true, std::nullopt},
      {R"({"event":"e","eventId":null})", false, std::nullopt},
      {R"({"event":"e","eventId":true})", false, std::nullopt},
      {R"([])", true, std::nullopt},
      {R"("e")", false, std::nullopt},
      {R"(null)", true, std::nullopt},
      {R"({})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen ? "listen " : "unlisten ") + c.args);
    const json args = json::parse(c.args);
    const auto read = c.listen ? read_listen_args(args) : read_unlisten_args(args);
    if (c.id) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read.value().event, c.event);
      EXPECT_EQ(read.value().id, *c.id);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.listen ? kListenRefusal : kUnlistenRefusal);
    }
  }
}

TEST(ShellCalls, DroppedPathsThatAreNotUtf8NeverGoToThePage) {
  // A Latin-1 name from an old disk, beside the name the page would have made of it.
  using Strings = std::vector<std::string>;
  const std::string latin1 = "/media/usb/caf\xe9.vspace";
  const std::string replaced = "/media/usb/caf\xef\xbf\xbd.vspace";
  const struct {
    const char* what;
    Strings dropped;
    Strings announced;
    Strings refused;  // what the program is told of, in order
  } cases[] = {
      {"all UTF-8", {"/tmp/a\\b.vspace", "/tmp/b.txt"}, {"/tmp/a\\b.vspace", "/tmp/b.txt"}, {}},
      {"the replaced name is a name like any other",
       {"/tmp/with space/a.vspace", replaced},
       {"/tmp/with space/a.vspace", replaced},
       {}},
      {"first not UTF-8: nothing announced", {latin1, "/tmp/b.txt"}, {}, {latin1}},
      {"a later one left out",
       {"/tmp/a.vspace", latin1, "/tmp/b.txt"},
       {"/tmp/a.vspace", "/tmp/b.txt"},
       {latin1}},
      {"each one named, in order",
       {latin1, "/tmp/a.vspace", "/x/\xff\n\\.txt"},
       {},
       {latin1, "/x/\xff\n\\.txt"}},
      {"nothing dropped", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Strings refused;
    const auto note = [&refused](std::string_view path) { refused.emplace_back(path); };
    EXPECT_EQ(announced_drop_paths(c.dropped, note), c.announced) << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
  }
  // A shell told of nothing still leaves such paths out.
  EXPECT_EQ(announced_drop_paths({"/tmp/a.vspace", latin1}, nullptr), Strings{"/tmp/a.vspace"});
}

TEST(ShellCalls, DocumentsFolderGoesToThePageUnchangedOrNotAtAll) {
  // The page makes its space's path from the folder: a Latin-1 name would reach it as
  // "Dok\ufffd" and the first space would be created in, or looked for in, another folder.
  const struct {
    const char* folder;
    std::optional<std::string> answer;
    std::string refusal;
  } cases[] = {
      {"/home/u/Documents", "/home/u/Documents", ""},
      {"/home/u/Dok\xc3\xa9 \\ x", "/home/u/Dok\xc3\xa9 \\ x", ""},
      {"/home/u/Dok\xe9", std::nullopt,
       "The Documents folder is not valid UTF-8: /home/u/Dok\\xe9"},
      {"/home/u/Dok\xe9\\", std::nullopt,
       "The Documents folder is not valid UTF-8: /home/u/Dok\\xe9\\x5c"},
      {"", std::nullopt, "unknown path: the Documents folder is not set"},
      {nullptr, std::nullopt, "unknown path: the Documents folder is not set"},
  };
  for (const auto& c : cases) {
    const auto answer = documents_folder_answer(c.folder);
    ASSERT_EQ(answer.ok(), c.answer.has_value()) << c.refusal;
    if (c.answer)
      EXPECT_EQ(answer.value(), *c.answer);
    else
      EXPECT_EQ(answer.error(), c.refusal);
  }
}
