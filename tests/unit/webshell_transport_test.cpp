// The shell's plain parts: the transport's framing, the routing of page calls, the navigation
// rule and the argument reading of the shell's own calls.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "freed_blocks.hpp"
#include "webshell/ipc_frame.hpp"
#include "webshell/navigation.hpp"
#include "webshell/router.hpp"
#include "webshell/shell_calls.hpp"

using nlohmann::json;
using namespace webshell;
using Strings = std::vector<std::string>;
using tolvasse::testing_support::FreedBlockWatch;
using tolvasse::testing_support::kSeesFreedBlocks;
using tolvasse::testing_support::pieces_of;

namespace {

struct Answer {
  bool sent = false;
  bool ok = false;
  json value;
};

CommandMessage message(std::string name, json args, Answer& answer) {
  CommandMessage m;
  m.name = std::move(name);
  m.args = std::move(args);
  m.window_label = "main";
  m.reply = Reply([&answer](bool ok, json v) {
    answer.sent = true;
    answer.ok = ok;
    answer.value = std::move(v);
  });
  return m;
}

}  // namespace

TEST(TransportFrame, RoundTripsStringsAndOtherArguments) {
  // Multi-byte text, a surrogate pair, an empty string and a NUL byte.
  const json args = {{"filename", "a/b.vspace"},
                     {"content", std::string("snow \xe2\x9d\x84 and \xf0\x9f\x98\x80 end\0x", 24)},
                     {"empty", ""},
                     {"options", {{"multiple", false}, {"filters", json::array()}}},
                     {"handler", 7}};
  auto wire = encode_request("save_vault", args);
  auto call = decode_request(wire.header, std::move(wire.strings));
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().name, "save_vault");
  EXPECT_EQ(std::get<json>(call.value().args), args);
}

TEST(TransportFrame, HeaderAloneForCallsWithoutStrings) {
  // What the page sends for a call with no string argument: the header and nothing else.
  const struct {
    std::string header;
    json args;
  } cases[] = {
      {R"({"cmd":"frontend_is_ready"})", json::object()},
      {R"({"cmd":"plugin:event|unlisten","args":{"eventId":3,"on":true}})",
       {{"eventId", 3}, {"on", true}}},
  };
  for (const auto& c : cases) {
    auto call = decode_request(c.header, {}, StringSource::script_engine);
    ASSERT_TRUE(call.ok()) << c.header << ": " << call.error();
    EXPECT_EQ(std::get<json>(call.value().args), c.args) << c.header;
  }
}

TEST(TransportFrame, BytesPayload) {
  const std::string raw("\x00\x7f\x80\xff", 4);
  auto wire = encode_request_bytes("load_vault", raw);
  auto call = decode_request(wire.header, std::move(wire.strings));
  ASSERT_TRUE(call.ok()) << call.error();
  const auto& bytes = std::get<CommandMessage::Bytes>(call.value().args);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), raw);
}

TEST(TransportFrame, RefusesMalformedMessages) {
  const struct {
    const char* what;
    std::string header;
    std::vector<std::string> strings;
  } cases[] = {
      {"header not JSON", "{", {}},
      {"header not an object", "[1]", {}},
      {"no command", R"({"args":{}})", {}},
      {"command not a string", R"({"cmd":1})", {}},
      {"args not an object", R"({"cmd":"x","args":[1]})", {}},
      {"more strings than keys", R"({"cmd":"x","strings":["a"]})", {"1", "2"}},
      {"fewer strings than keys", R"({"cmd":"x","strings":["a","b"]})", {"1"}},
      {"strings without keys", R"({"cmd":"x"})", {"1"}},
      {"key not a string", R"({"cmd":"x","strings":[1]})", {"1"}},
      {"key twice", R"({"cmd":"x","args":{"a":1},"strings":["a"]})", {"b"}},
      {"invalid UTF-8 in a string", R"({"cmd":"x","strings":["a"]})", {"\xff"}},
      {"bytes above U+00FF", R"({"cmd":"x","bytes":true})", {"\xc4\x80"}},
      {"bytes in two strings", R"({"cmd":"x","bytes":true})", {"a", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(decode_request(c.header, Strings(c.strings)).ok()) << c.what;
}

// Whether `needle` is in the bytes of the string object itself (a short text lives there) or
// anywhere in its buffer, up to its capacity.
bool keeps(const std::string& s, std::string_view needle) {
  const std::string_view object(reinterpret_cast<const char*>(&s), sizeof s);
  const std::string_view buffer(s.data(), s.capacity());
  return object.find(needle) != std::string_view::npos ||
         buffer.find(needle) != std::string_view::npos;
}

TEST(TransportFrame, LeavesNoTextOfThePageBehindOnAnyWayOut) {
  // A short password (held inside its string object, where a move leaves all but its first
  // character) and a long note text, sent with headers the decoder refuses at each of its
  // steps, and with one it accepts.
  const std::string password = "hunter2";
  const std::string note(300, 'n');
  const std::string pair = R"("strings":["password","content"])";
  const struct {
    const char* what;
    std::string header;
    bool accepted;
  } cases[] = {
      {"accepted", R"({"cmd":"save_vault","args":{},)" + pair + "}", true},
      {"header not JSON", "{", false},
      {"no command", "{" + pair + "}", false},
      {"args not an object", R"({"cmd":"x","args":[1],)" + pair + "}", false},
      {"count mismatch", R"({"cmd":"x","strings":["password"]})", false},
      {"strings without keys", R"({"cmd":"x"})", false},
      {"key given twice in the list", R"({"cmd":"x","strings":["password","password"]})", false},
      {"key given twice beside args", R"({"cmd":"x","args":{"content":1},)" + pair + "}", false},
      {"key not a string", R"({"cmd":"x","strings":["password",2]})", false},
      {"bad not-Unicode mark", R"({"cmd":"x",)" + pair + R"(,"notUnicode":["other"]})", false},
      {"not-Unicode marks not a list", R"({"cmd":"x",)" + pair + R"(,"notUnicode":"a"})", false},
      {"bytes payload of two strings", R"({"cmd":"x","bytes":true})", false},
  };
  for (const auto& c : cases) {
    Strings strings{password, note};
    auto call = decode_request(c.header, std::move(strings));
    EXPECT_EQ(call.ok(), c.accepted) << c.what;
    ASSERT_EQ(strings.size(), 2u) << c.what << ": the texts stay where the transport read them";
    for (const auto& left : strings) {
      EXPECT_TRUE(left.empty()) << c.what;
      EXPECT_FALSE(keeps(left, password.substr(1))) << c.what;
      EXPECT_FALSE(keeps(left, note.substr(0, 32))) << c.what;
    }
    if (c.accepted) {
      EXPECT_EQ(std::get<json>(call.value().args),
                (json{{"password", password}, {"content", note}}));
    }
  }
  // One text that is not UTF-8 refuses the call before any of them is taken.
  Strings strings{password, "\xff"};
  EXPECT_FALSE(decode_request(R"({"cmd":"x",)" + pair + "}", std::move(strings)).ok());
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_FALSE(keeps(strings[0], password.substr(1)));
}

TEST(TransportFrame, WipesTheBytesOfAPayloadRefusedPartWay) {
  if (!kSeesFreedBlocks) GTEST_SKIP() << "needs the sanitizers' allocator to see freed blocks";
  // The bytes decoded before the character that refuses the payload: a pass phrase's worth and
  // a space file's worth, every byte value among them.
  const std::string phrase = "pass\xe9phrase\xff\x01!";
  std::string file(4096, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 37 + 11);
  const struct {
    const char* what;
    const std::string& decoded;
    std::string refusing;
  } cases[] = {
      {"U+0100 after a pass phrase", phrase, "\xc4\x80"},
      {"a euro sign after a file", file, "\xe2\x82\xac"},
      {"an emoji", phrase, "\xf0\x9f\x98\x80"},
      {"a lone continuation byte", file, "\x80"},
      {"a lead byte cut short at the end", file, "\xc3"},
  };
  {
    // The watch sees a text freed unwiped.
    const std::vector<std::string> watched = pieces_of(phrase, 8);
    FreedBlockWatch watch(watched);
    {
      const std::string copy = phrase + phrase;
      EXPECT_EQ(copy.size(), 2 * phrase.size());
    }
    watch.close();
    ASSERT_TRUE(watch.seen_any());
  }
  for (const auto& c : cases) {
    auto wire = encode_request_bytes("load_vault", c.decoded);
    wire.strings.front() += c.refusing;
    const std::vector<std::string> watched = pieces_of(c.decoded, 8);
    FreedBlockWatch watch(watched);
    {
      auto call = decode_request(wire.header, std::move(wire.strings));
      ASSERT_FALSE(call.ok()) << c.what;
      EXPECT_EQ(call.error(), "bytes payload holds a character above U+00FF") << c.what;
    }
    wire.strings = Strings();  // what the transport read, freed as it is after a refusal
    watch.close();
    EXPECT_FALSE(watch.seen_any()) << c.what << ": decoded bytes freed unwiped";
  }
}

TEST(TransportFrame, RepliesCarryStatusAndReplaceInvalidUtf8) {
  EXPECT_EQ(encode_reply(true, json("x\xffy")), "1x\xef\xbf\xbdy");
  EXPECT_EQ(encode_reply(true, json::array({"a\xc3"})), "0[\"a\xef\xbf\xbd\"]");
  EXPECT_EQ(encode_reply(true, json(nullptr)), "0null");
  EXPECT_EQ(encode_reply(true, json(true)), "0true");
  EXPECT_EQ(encode_reply(false, json("Command x not found")), "2Command x not found");
  EXPECT_EQ(encode_reply(false, json("bad \xed\xa0\x80")),
            "2bad \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(tolvasse::is_valid_utf8(encode_reply(true, json(std::string("\xf5\x80\x80\x80")))));
}

TEST(TransportFrame, NamesTheFirstTextThatIsNotUnicode) {
  // The page sends such a text as an empty string and names its key; the call is refused
  // before any command runs.
  auto call =
      decode_request(R"({"cmd":"save_vault","args":{},"strings":["filename","password","content"],)"
                     R"("notUnicode":["password","content"]})",
                     {"a.vspace", "", ""});
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().not_unicode, std::optional<std::string>("password"));
  auto plain = decode_request(R"({"cmd":"x","strings":["a"]})", {"b"});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().not_unicode);

  const std::string bad[] = {
      R"({"cmd":"x","strings":["a"],"notUnicode":"a"})",
      R"({"cmd":"x","strings":["a"],"notUnicode":["b"]})",
      R"({"cmd":"x","strings":["a"],"notUnicode":[1]})",
      R"({"cmd":"x","notUnicode":["a"]})",
  };
  for (const auto& header : bad) {
    Strings strings = header.find("strings") == std::string::npos ? Strings{} : Strings{""};
    EXPECT_FALSE(decode_request(header, std::move(strings)).ok()) << header;
  }
}

TEST(TransportFrame, TrustsOnlyTheScriptEnginesUtf8) {
  // Text from elsewhere is checked; the script engine's UTF-8 is valid by construction.
  const std::string header = R"({"cmd":"x","strings":["a"]})";
  EXPECT_FALSE(decode_request(header, {"\xff"}).ok());
  EXPECT_TRUE(decode_request(header, {"snow \xe2\x9d\x84"}, StringSource::script_engine).ok());
}

TEST(TransportFrame, MovesAStringReplyWithoutCopying) {
  std::string opened(1 << 20, 'n');
  opened += "\xe2\x9d\x84";
  const std::string expected = opened;
  json value(std::move(opened));
  const char* buffer = value.get_ref<const std::string&>().data();
  ReplyText reply = take_reply(true, std::move(value));
  EXPECT_EQ(reply.status, kReplyString);
  EXPECT_EQ(reply.text, expected);
  EXPECT_EQ(reply.text.data(), buffer);  // the same buffer: no second copy to wipe

  // Only invalid text is copied, with U+FFFD in place of what is not UTF-8.
  ReplyText replaced = take_reply(false, json("bad \xc3"));
  EXPECT_EQ(replaced.status, kReplyFailure);
  EXPECT_EQ(replaced.text, "bad \xef\xbf\xbd");
  ReplyText tree = take_reply(true, json::array({1, "a\xff"}));
  EXPECT_EQ(tree.status, kReplyJson);
  EXPECT_EQ(tree.text, "[1,\"a\xef\xbf\xbd\"]");
}

TEST(Reply, CopiesShareTheOneAnswer) {
  // A shell call keeps a copy of the message's reply for later (a dialog answers when the
  // user does); whichever copy answers first is the answer.
  std::vector<json> answers;
  Reply first([&answers](bool, json v) { answers.push_back(std::move(v)); });
  Reply second = first;
  second.resolve("from the copy");
  first.reject("too late");
  EXPECT_EQ(answers, std::vector<json>{json("from the copy")});
  EXPECT_TRUE(first.sent());
  Reply unbound;
  Reply unbound_copy = unbound;
  unbound_copy.resolve(nullptr);
  EXPECT_TRUE(unbound.sent());
}

TEST(Router, ChecksPluginCallsThenShellThenProgram) {
  std::vector<std::string> program_calls;
  Router router(
      [](std::string_view label, bool local, std::string_view key) {
        return label == "main" && local &&
               (key == "plugin:app|version" || key == "plugin:window|theme");
      },
      [&](CommandMessage& m) {
        program_calls.push_back(m.name);
        if (m.name != "log_to_vorn") return false;
        m.reply.resolve(nullptr);
        return true;
      });
  router.add("plugin:app|version", [](CommandMessage& m) { m.reply.resolve("1.0.4"); });
  router.add("plugin:fs|read_file", [](CommandMessage& m) { m.reply.resolve("secret"); });

  const struct {
    const char* name;
    bool local;
    bool ok;
    json value;
  } cases[] = {
      {"plugin:app|version", true, true, "1.0.4"},
      {"plugin:app|version", false, false, "Command plugin:app|version not allowed by ACL"},
      // Registered with the shell but not granted: the check comes first.
      {"plugin:fs|read_file", true, false, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:", true, false, "Command plugin: not allowed by ACL"},
      // Granted but the shell has no such call.
      {"plugin:window|theme", true, false, "Command plugin:window|theme not found"},
      {"log_to_vorn", false, true, nullptr},
      {"Save_vault", true, false, "Command Save_vault not found"},
  };
  for (const auto& c : cases) {
    Answer a;
    auto m = message(c.name, json::object(), a);
    router.route(m, c.local);
    EXPECT_TRUE(a.sent) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.value, c.value) << c.name;
  }
  // The program never saw a "plugin:" key.
  EXPECT_EQ(program_calls, (std::vector<std::string>{"log_to_vorn", "Save_vault"}));

  // A string argument that was not well-formed Unicode: a granted shell call refuses it in the
  // shell's words; the permission check still comes first; a program call is the program's to
  // refuse.
  const struct {
    const char* name;
    json value;
  } lone[] = {
      {"plugin:app|version", "invalid value for `label`: a text that is not valid Unicode"},
      {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
  };
  for (const auto& c : lone) {
    Answer a;
    auto m = message(c.name, json{{"label", ""}}, a);
    m.not_unicode = "label";
    router.route(m, true);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.value, c.value) << c.name;
  }
  Answer a;
  auto m = message("log_to_vorn", json{{"message", ""}}, a);
  m.not_unicode = "message";
  router.route(m, true);
  EXPECT_EQ(program_calls.back(), "log_to_vorn");
}

// Whether a tree still holds a text: a string value at any depth, or raw bytes.
bool holds_text(const std::variant<json, CommandMessage::Bytes>& args) {
  if (const auto* bytes = std::get_if<CommandMessage::Bytes>(&args)) return !bytes->empty();
  const auto any_text = [](const auto& self, const json& j) -> bool {
    if (j.is_string()) return !j.get_ref<const std::string&>().empty();
    for (const auto& v : j)
      if ((v.is_structured() || v.is_string()) && self(self, v)) return true;
    return false;
  };
  return any_text(any_text, std::get<json>(args));
}

TEST(Router, WipesTheArgumentsOnEveryWayOut) {
  // Whatever way a message leaves the router, refused or run, by the shell or by the program,
  // what it carries is wiped before it is freed: the program's handler and the shell's calls
  // here read their arguments and leave them as they are.
  Router router([](std::string_view, bool local,
                   std::string_view key) { return local && key != "plugin:fs|read_file"; },
                [](CommandMessage& m) {
                  if (m.name != "log_to_vorn") return false;
                  m.reply.resolve(nullptr);
                  return true;
                });
  router.add("plugin:app|version", [](CommandMessage& m) { m.reply.resolve("1.0.4"); });
  router.add("plugin:fs|read_file", [](CommandMessage& m) { m.reply.resolve(""); });
  router.add("plugin:fs|write_file",
             [](CommandMessage&) -> void { throw std::runtime_error("disk gone"); });

  const std::string password = "hunter2-pw";  // held inside its string object
  const std::string note(300, 'n');
  const std::string deep = "a text inside a list";
  const std::string raw = "raw \xff bytes\x01 of a page";
  const json tree = {{"password", password},
                     {"content", note},
                     {"options", {{"items", json::array({deep})}, {"n", 1}}}};
  std::vector<std::string> watched = pieces_of(note, 8);
  for (const auto& t : {password, deep, raw}) watched.push_back(t);

  const struct {
    const char* way;
    const char* name;
    bool local;
    bool not_unicode;
  } cases[] = {
      {"not allowed by the permission table", "plugin:fs|read_file", true, false},
      {"not allowed from a remote page", "plugin:app|version", false, false},
      {"granted but not a shell call", "plugin:window|theme", true, false},
      {"a text that is not Unicode", "plugin:app|version", true, true},
      {"run by the shell", "plugin:app|version", true, false},
      {"ended by an exception", "plugin:fs|write_file", true, false},
      {"declined by the program", "Save_vault", true, false},
      {"taken by the program", "log_to_vorn", true, false},
  };
  for (const auto& c : cases) {
    for (const bool bytes : {false, true}) {
      Answer a;
      auto m = std::make_unique<CommandMessage>(message(c.name, json::object(), a));
      if (bytes)
        m->args = CommandMessage::Bytes(raw.begin(), raw.end());
      else
        m->args = tree;
      if (c.not_unicode) m->not_unicode = "password";
      FreedBlockWatch watch(watched);
      router.route(*m, c.local);
      EXPECT_TRUE(a.sent) << c.way;
      EXPECT_FALSE(holds_text(m->args)) << c.way << (bytes ? ", bytes" : "");
      m.reset();
      watch.close();
      EXPECT_FALSE(watch.seen_any()) << c.way << (bytes ? ", bytes" : "") << ": freed unwiped";
    }
  }
}

TEST(Navigation, StaysOnTheEmbeddedOrigin) {
  const auto opener = [](std::string_view u) {
    return u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") ||
           u.starts_with("tel:");
  };
  using K = NavigationKind;
  using V = NavigationVerdict;
  const struct {
    const char* url;
    K kind;
    V verdict;
  } cases[] = {
      {"tolvasse://localhost/index.html", K::other, V::allow},
      {"tolvasse://localhost", K::other, V::allow},
      {"tolvasse://localhost.evil/index.html", K::other, V::refuse},
      {"tolvasse://localhost:8080/index.html", K::other, V::refuse},
      {"tolvasse://localhost@evil/", K::other, V::refuse},
      {"tolvasse://other/index.html", K::link_click, V::refuse},
      {"https://example.org/", K::link_click, V::open_outside},
      {"https://example.org/", K::new_window, V::open_outside},
      {"mailto:a@b.c", K::link_click, V::open_outside},
      {"tel:123", K::new_window, V::open_outside},
      {"https://example.org/", K::other, V::refuse},  // a script redirect
      {"file:///etc/passwd", K::other, V::refuse},    // a dropped file
      {"file:///etc/passwd", K::link_click, V::refuse},
      {"javascript:alert(1)", K::link_click, V::refuse},
      {"data:text/html,x", K::new_window, V::refuse},
      {"about:blank", K::other, V::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.url, c.kind, opener), c.verdict) << c.url;
  EXPECT_EQ(app_url("index.html"), "tolvasse://localhost/index.html");
}

TEST(ShellCalls, JoinsPaths) {
  EXPECT_EQ(join_paths({"/home/u/Documents", "Tolvasse.vspace"}),
            "/home/u/Documents/Tolvasse.vspace");
  EXPECT_EQ(join_paths({"/home/u/Documents/", "Tolvasse.vspace"}),
            "/home/u/Documents/Tolvasse.vspace");
  EXPECT_EQ(join_paths({"a", "", "b"}), "a/b");
  EXPECT_EQ(join_paths({"a", "/b", "c"}), "/b/c");
  EXPECT_EQ(join_paths({}), "");
}

TEST(ShellCalls, ReadsDialogOptions) {
  auto file = read_file_dialog_options(json::parse(
      R"({"options":{"filters":[{"name":"VeskelSpace","extensions":["vspace"]}],"multiple":false}})"));
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file.value().filters.size(), 1u);
  EXPECT_EQ(file.value().filters[0].name, "VeskelSpace");
  EXPECT_EQ(file.value().filters[0].extensions, std::vector<std::string>{"vspace"});
  EXPECT_TRUE(read_file_dialog_options(json::object()).ok());
  EXPECT_FALSE(
      read_file_dialog_options(json::parse(R"({"options":{"filters":[{"name":1}]}})")).ok());

  auto ask = read_message_dialog_options(
      json::parse(R"({"message":"Save?","title":"T","kind":"warning","yesButtonLabel":"Save"})"),
      MessageButtons::yes_no);
  ASSERT_TRUE(ask.ok()) << ask.error();
  EXPECT_EQ(ask.value().kind, MessageKind::warning);
  EXPECT_EQ(ask.value().accept_label, "Save");
  EXPECT_EQ(ask.value().reject_label, "No");
  auto confirm =
      read_message_dialog_options(json::parse(R"({"message":"m"})"), MessageButtons::ok_cancel);
  ASSERT_TRUE(confirm.ok());
  EXPECT_EQ(confirm.value().accept_label, "Ok");
  EXPECT_EQ(confirm.value().reject_label, "Cancel");
  EXPECT_FALSE(
      read_message_dialog_options(json::parse(R"({"title":"t"})"), MessageButtons::ok).ok());
  EXPECT_FALSE(read_message_dialog_options(json::parse(R"({"message":"m","kind":"fatal"})"),
                                           MessageButtons::ok)
                   .ok());
}

TEST(ShellCalls, ChosenPathsThatAreNotUtf8NeverGoToThePage) {
  // A Latin-1 name from an old disk, beside the name the page would have made of it.
  const std::string latin1 = "/media/usb/caf\xe9.vspace";
  const std::string replaced = "/media/usb/caf\xef\xbf\xbd.vspace";
  const std::string refusal = "The chosen path is not valid UTF-8: /media/usb/caf\\xe9.vspace";
  EXPECT_EQ(not_utf8_path_refusal(latin1), refusal);

  const struct {
    const char* what;
    Strings chosen;
    bool multiple;
    std::optional<json> answer;  // nothing: the call fails with the refusal
  } dialogs[] = {
      {"one path", {replaced}, false, json(replaced)},
      {"several, one wanted", {"/a.vspace", "/b.vspace"}, false, json("/a.vspace")},
      {"none chosen", {}, false, json(nullptr)},
      {"several wanted", {"/a", "/b"}, true, json::array({"/a", "/b"})},
      {"none of several", {}, true, json::array()},
      {"not UTF-8", {latin1}, false, std::nullopt},
      {"one of several not UTF-8", {"/a", latin1}, true, std::nullopt},
      {"not UTF-8 after the one wanted", {"/a", latin1}, false, std::nullopt},
  };
  for (const auto& c : dialogs) {
    auto answer = file_dialog_answer(c.chosen, c.multiple);
    ASSERT_EQ(answer.ok(), c.answer.has_value()) << c.what;
    if (c.answer)
      EXPECT_EQ(answer.value(), *c.answer) << c.what;
    else
      EXPECT_EQ(answer.error(), refusal) << c.what;
  }
}
