// The host commands as the page sees them: the eight names, the argument reading and its
// refusals, the reply forms and exactly one reply per handled message. Runs the real commands
// with the cheap key derivation, in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sealing/kdf_seam.hpp"
#include "shell/dispatch.hpp"
#include "shell/pending_paths.hpp"

namespace tolvasse {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Collects what the reply callback was given. `replies` counts every call, and `ok` and `value`
// keep only the last one, so a missing or doubled reply shows up as a count other than 1.
struct Sent {
  int replies = 0;
  bool ok = false;
  json value;
};

// Builds a CommandMessage for the window "main" and wires its reply to a shared Sent, so the test
// can read what came back after dispatch has consumed the message. `handled` keeps
// dispatch_command's return value.
struct Call {
  webshell::CommandMessage message;
  // Held through a shared_ptr because the reply lambda keeps its own copy of the pointer, so the
  // Sent outlives any copy or move of the message or the Call.
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  bool handled = false;

  Call(std::string name, std::variant<json, webshell::CommandMessage::Bytes> args) {
    message.name = std::move(name);
    message.args = std::move(args);
    message.window_label = "main";
    // The lambda captures this copy rather than `this`, so it never points at a Call that was
    // moved away.
    auto s = sent;
    // Each invocation adds one to `replies` and overwrites `ok` and `value`, so a second reply is
    // only visible through the count.
    message.reply = webshell::Reply([s](bool ok, json value) {
      ++s->replies;
      s->ok = ok;
      s->value = std::move(value);
    });
  }
  // Returns the Call itself so construction and dispatch can be chained, and the message can be
  // inspected afterwards.
  Call& run() {
    handled = dispatch_command(message);
    return *this;
  }
  // Throws std::bad_variant_access when the message carries bytes. Tests use it after run() to see
  // what dispatch left in the JSON arguments.
  json& args() { return std::get<json>(message.args); }
};

// Dispatches and checks that exactly one reply came back.
Sent dispatch(std::string name, std::variant<json, webshell::CommandMessage::Bytes> args) {
  Call c(std::move(name), std::move(args));
  c.run();
  // The streamed name tells which command failed when several are dispatched in a loop.
  EXPECT_TRUE(c.handled) << c.message.name;
  EXPECT_EQ(c.sent->replies, 1) << c.message.name;
  // Returns a copy, so the result survives the Call that is destroyed here.
  return *c.sent;
}

// Each test gets a fresh folder from mkdtemp, which is removed with its contents afterwards. Key
// derivation runs at the cheapest memory cost for as long as the fixture lives.
class DispatchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/tolvasse-dispatch-XXXXXX";
    // ASSERT stops the test here when no folder could be made, so no test runs with an empty dir_.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Every file a test names through this lives in its own folder and is removed with it.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Lives as long as the fixture, so every command a test runs derives keys at
  // kKdfCheapestMemoryKib.
  ScopedKdfMemoryForTesting cheap_{kKdfCheapestMemoryKib};
  fs::path dir_;
};

// A small binary payload, sent where a command expects JSON arguments.
const webshell::CommandMessage::Bytes kBytes{1, 2, 3};

// Process-wide list of the command names handed to the fault hook. Tests clear it before
// installing record_command and compare it after removing the hook.
std::vector<std::string> g_ran;
void record_command(std::string_view command) {
  g_ran.emplace_back(command);
}

// Each row pairs a command and its arguments with the exact refusal text: a missing key, a wrong
// JSON type, or a bytes payload. A JSON array or null is reported like an object without the first
// key, key names are case sensitive ("Filename"), and a bytes payload is reported against the
// first key the command reads.
TEST_F(DispatchCommands, RefusedArguments) {
  struct Case {
    const char* cmd;
    std::variant<json, webshell::CommandMessage::Bytes> args;
    const char* rejection;
  };
  const std::string file = path("never.vspace");
  // The key named in each text shows the reading order. For example, load_vault given only
  // filename complains about password, while save_vault given nothing complains about filename
  // first.
  const Case cases[] = {
      {"load_vault", json{{"filename", file}},
       "invalid args `password` for command `load_vault`: command load_vault missing required "
       "key password"},
      {"save_vault", json::object(),
       "invalid args `filename` for command `save_vault`: command save_vault missing required "
       "key filename"},
      {"save_vault", json::array({file, "pw", "[]"}),
       "invalid args `filename` for command `save_vault`: command save_vault missing required "
       "key filename"},
      {"save_vault", json(nullptr),
       "invalid args `filename` for command `save_vault`: command save_vault missing required "
       "key filename"},
      {"save_vault", json{{"filename", file}, {"password", 5}},
       "invalid args `password` for command `save_vault`: invalid type: number, expected a "
       "string"},
      {"save_vault", json{{"filename", file}, {"password", "pw"}, {"content", json::object()}},
       "invalid args `content` for command `save_vault`: invalid type: object, expected a "
       "string"},
      {"save_vault", json{{"Filename", file}, {"password", "pw"}, {"content", "[]"}},
       "invalid args `filename` for command `save_vault`: command save_vault missing required "
       "key filename"},
      {"check_vault_exists", json{{"path", 3}},
       "invalid args `path` for command `check_vault_exists`: invalid type: number, expected a "
       "string"},
      {"check_vault_exists", json{{"path", 2.5}},
       "invalid args `path` for command `check_vault_exists`: invalid type: number, expected a "
       "string"},
      {"check_vault_exists", json{{"path", nullptr}},
       "invalid args `path` for command `check_vault_exists`: invalid type: null, expected a "
       "string"},
      {"check_vault_exists", json{{"path", true}},
       "invalid args `path` for command `check_vault_exists`: invalid type: boolean, expected a "
       "string"},
      {"check_vault_exists", json{{"path", json::array({file})}},
       "invalid args `path` for command `check_vault_exists`: invalid type: array, expected a "
       "string"},
      {"export_shared_file", json{{"filePath", file}, {"content", "[]"}},
       "invalid args `tempPassword` for command `export_shared_file`: command "
       "export_shared_file missing required key tempPassword"},
      {"encrypt_secret", json{{"key", "k"}},
       "invalid args `plaintext` for command `encrypt_secret`: command encrypt_secret missing "
       "required key plaintext"},
      {"decrypt_secret", json{{"ciphertext", "v1:AAAA"}},
       "invalid args `key` for command `decrypt_secret`: command decrypt_secret missing "
       "required key key"},
      {"log_to_vorn", json::object(),
       "invalid args `message` for command `log_to_vorn`: command log_to_vorn missing required "
       "key message"},
      {"log_to_vorn", json{{"message", nullptr}},
       "invalid args `message` for command `log_to_vorn`: invalid type: null, expected a "
       "string"},
      {"save_vault", kBytes,
       "invalid args `filename` for command `save_vault`: command save_vault expected a value "
       "for key filename but the IPC call used a bytes payload"},
      {"load_vault", kBytes,
       "invalid args `filename` for command `load_vault`: command load_vault expected a value "
       "for key filename but the IPC call used a bytes payload"},
      {"check_vault_exists", kBytes,
       "invalid args `path` for command `check_vault_exists`: command check_vault_exists "
       "expected a value for key path but the IPC call used a bytes payload"},
      {"export_shared_file", kBytes,
       "invalid args `filePath` for command `export_shared_file`: command export_shared_file "
       "expected a value for key filePath but the IPC call used a bytes payload"},
      {"encrypt_secret", kBytes,
       "invalid args `plaintext` for command `encrypt_secret`: command encrypt_secret expected "
       "a value for key plaintext but the IPC call used a bytes payload"},
      {"decrypt_secret", kBytes,
       "invalid args `ciphertext` for command `decrypt_secret`: command decrypt_secret "
       "expected a value for key ciphertext but the IPC call used a bytes payload"},
      {"log_to_vorn", kBytes,
       "invalid args `message` for command `log_to_vorn`: command log_to_vorn expected a value "
       "for key message but the IPC call used a bytes payload"},
  };
  // Cleared because g_ran is shared with other tests that also record into it.
  g_ran.clear();
  // With the recording hook in place, any case that got past argument reading would leave its
  // command name in g_ran; the check after both loops expects none.
  set_dispatch_fault_for_testing(record_command);
  for (const Case& c : cases) {
    // Captures stdout to prove a refusal prints nothing. log_to_vorn does print the messages it
    // accepts.
    testing::internal::CaptureStdout();
    const Sent s = dispatch(c.cmd, c.args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.rejection;
    EXPECT_FALSE(s.ok) << c.rejection;
    // The refusal arrives as a JSON string with ok false, compared byte for byte.
    EXPECT_EQ(s.value, json(c.rejection));
  }
  // Complete arguments, one of which the page held as a text with a lone surrogate: what arrived
  // of it is cut short, so the command must not run on it.
  for (const char* key : {"filename", "password", "content"}) {
    // All three arguments are well formed, so the refusal can only come from not_unicode. The text
    // names whichever key was marked.
    Call c("save_vault", json{{"filename", file}, {"password", "pw"}, {"content", "[]"}});
    c.message.not_unicode = key;
    c.run();
    EXPECT_EQ(c.sent->replies, 1);
    EXPECT_EQ(c.sent->value, json("invalid args `" + std::string(key) +
                                  "` for command `save_vault`: invalid value: a text that is not "
                                  "valid Unicode, expected a string"));
  }
  // Removed before the closing checks, so later tests dispatch without the recorder.
  set_dispatch_fault_for_testing(nullptr);
  EXPECT_EQ(g_ran, std::vector<std::string>{}) << "no refused call reaches its command";
  // No case wrote the file, so the save_vault refusals happened before any disk access.
  EXPECT_FALSE(fs::exists(file));
}

// Names that differ from a host command only by case, surrounding spaces, an embedded NUL, being a
// prefix or a plugin-style key are not handled. dispatch_command returns false and sends no reply,
// which leaves the message to the shell.
TEST_F(DispatchCommands, UnknownNamesAreLeftToTheShell) {
  // The length 11 keeps the trailing NUL byte, which the const char* constructor would stop at.
  const std::string names[] = {"Save_vault",  "SAVE_VAULT",
                               "save_Vault",  "save_vault ",
                               " save_vault", "",
                               "save",        "plugin:fs|read_file",
                               "saveVault",   std::string("save_vault\0", 11),
                               "unknown"};
  for (const std::string& name : names) {
    Call c(name, json{{"filename", path("x.vspace")}, {"password", "p"}, {"content", "[]"}});
    c.run();
    EXPECT_FALSE(c.handled) << name;
    EXPECT_EQ(c.sent->replies, 0) << name;
    // The reply object itself was not used, so the shell can still answer it.
    EXPECT_FALSE(c.message.reply.sent()) << name;
    // Refused by name alone; what the page sent with it goes like every other copy.
    for (const char* key : {"filename", "password", "content"})
      EXPECT_EQ(c.args()[key], json("")) << name << ": " << key;
  }
  // Even with complete save_vault arguments, no file was written for any of these names.
  EXPECT_FALSE(fs::exists(path("x.vspace")));
}

TEST_F(DispatchCommands, SpaceFileRoundTrip) {
  const std::string file = path("space.vspace");
  const std::string content = R"([{"id":"1","title":"t","content":"<p>hi</p>"}])";

  g_ran.clear();
  set_dispatch_fault_for_testing(record_command);
  // The hook receives the command name before the command runs, as g_ran shows afterwards.
  Sent s = dispatch("check_vault_exists", json{{"path", file}});
  set_dispatch_fault_for_testing(nullptr);
  EXPECT_EQ(g_ran, std::vector<std::string>{"check_vault_exists"}) << "the hook sees commands";
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json(false));

  // The unknown key "extra" is ignored rather than refused.
  s = dispatch("save_vault",
               json{{"filename", file}, {"password", "pw"}, {"content", content}, {"extra", 1}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json(true));

  s = dispatch("check_vault_exists", json{{"path", file}});
  EXPECT_EQ(s.value, json(true));

  s = dispatch("load_vault", json{{"filename", file}, {"password", "pw"}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json(content));

  // A wrong password gives the same text the engine uses for corrupted data.
  s = dispatch("load_vault", json{{"filename", file}, {"password", "wrong"}});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.value, json("Decryption failed: Incorrect password or corrupted data"));

  s = dispatch("load_vault", json{{"filename", path("missing.vspace")}, {"password", "pw"}});
  EXPECT_FALSE(s.ok);
  // A missing file's text carries the operating system message and its error code, here 2.
  EXPECT_EQ(s.value, json("Failed to read vault: No such file or directory (os error 2)"));

  const std::string shared = path("shared.vspace");
  // export_shared_file seals the content under tempPassword, so load_vault opens the result with
  // "share".
  s = dispatch("export_shared_file",
               json{{"filePath", shared}, {"tempPassword", "share"}, {"content", "[]"}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json(true));
  s = dispatch("load_vault", json{{"filename", shared}, {"password", "share"}});
  EXPECT_EQ(s.value, json("[]"));

  s = dispatch(
      "save_vault",
      json{{"filename", path("no/such/folder/x.vspace")}, {"password", "p"}, {"content", "[]"}});
  EXPECT_FALSE(s.ok);
  // Only the prefix is checked because the rest is the operating system's message; rfind at
  // position 0 tests a prefix.
  EXPECT_EQ(s.value.get<std::string>().rfind("Failed to save vault: ", 0), 0u) << s.value;
}

// An opened text (a space, a secret) reaches a reply that takes checked texts whole through
// that path alone, exactly once; failures and every other value keep the ordinary one. A
// reply without it gets the same text as a JSON string.
TEST_F(DispatchCommands, OpenedTextsGoToTheCheckedTextSinkWhole) {
  const std::string file = path("space.vspace");
  const std::string content = R"([{"id":"1","content":"<p>日记 ok</p>"}])";
  ASSERT_TRUE(
      dispatch("save_vault", json{{"filename", file}, {"password", "pw"}, {"content", content}})
          .ok);
  // A sealed secret for the decrypt_secret row below, made with the same key "river".
  const std::string sealed =
      dispatch("encrypt_secret", json{{"plaintext", "the secret"}, {"key", "river"}})
          .value.get<std::string>();

  struct Case {
    std::string name;
    json args;
    bool as_text;
    std::string expected;
  } cases[] = {
      {"load_vault", json{{"filename", file}, {"password", "pw"}}, true, content},
      {"decrypt_secret", json{{"ciphertext", sealed}, {"key", "river"}}, true, "the secret"},
      {"load_vault", json{{"filename", file}, {"password", "no"}}, false,
       "Decryption failed: Incorrect password or corrupted data"},
      {"check_vault_exists", json{{"path", file}}, false, "true"},
  };
  // Each message gets a two-callback Reply: the first takes ok and a JSON value, the second takes
  // a whole text. The counters show which path each result took.
  for (const auto& c : cases) {
    int values = 0, texts = 0;
    std::string text;
    json value;
    webshell::CommandMessage m;
    m.name = c.name;
    m.args = c.args;
    m.reply = webshell::Reply(
        [&](bool, json v) {
          ++values;
          value = std::move(v);
        },
        [&](std::string t) {
          ++texts;
          text = std::move(t);
        });
    // ASSERT stops the loop if a known command is suddenly not handled, since the counts would
    // mean nothing.
    ASSERT_TRUE(dispatch_command(m)) << c.name;
    EXPECT_EQ(values + texts, 1) << c.name;
    if (c.as_text) {
      EXPECT_EQ(texts, 1) << c.name;
      EXPECT_EQ(text, c.expected) << c.name;
    } else {
      EXPECT_EQ(values, 1) << c.name;
      // Non-string values are compared in dumped form, so check_vault_exists's true is compared as
      // "true".
      EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), c.expected) << c.name;
    }
  }

  // The one-callback Reply used by Call gets the same opened space as a JSON string with ok true.
  Sent plain = dispatch("load_vault", json{{"filename", file}, {"password", "pw"}});
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.value, json(content));
}

// encrypt_secret returns a text starting with "v1:". decrypt_secret opens it only under the same
// key, and otherwise gives the engine's decryption failure text. A body that is not Base64 gives
// an error beginning "Invalid Base64 format: ".
TEST_F(DispatchCommands, VeskelRoundTrip) {
  Sent s = dispatch("encrypt_secret", json{{"plaintext", "the secret"}, {"key", "river"}});
  ASSERT_TRUE(s.ok);
  const std::string sealed = s.value.get<std::string>();
  EXPECT_EQ(sealed.rfind("v1:", 0), 0u);

  s = dispatch("decrypt_secret", json{{"ciphertext", sealed}, {"key", "river"}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json("the secret"));

  s = dispatch("decrypt_secret", json{{"ciphertext", sealed}, {"key", "sea"}});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.value, json("Decryption failed: Incorrect password or corrupted data"));

  s = dispatch("decrypt_secret", json{{"ciphertext", "v1:@@@@"}, {"key", "river"}});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.value.get<std::string>().rfind("Invalid Base64 format: ", 0), 0u) << s.value;
}

TEST_F(DispatchCommands, QueueAndLogCommands) {
  (void)frontend_is_ready();  // start from an empty process-wide queue
  testing::internal::CaptureStdout();
  // The first entry is treated as the program and is not queued. Each later entry is queued and
  // printed with the boot prefix, giving the first two captured lines.
  collect_cold_start_paths({"prog", "a.vspace", "b.vspace"});
  // frontend_is_ready hands back the whole queue and empties it, ignoring its arguments; the next
  // call returns an empty array.
  Sent s = dispatch("frontend_is_ready", json{{"unused", "x"}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json::array({"a.vspace", "b.vspace"}));
  s = dispatch("frontend_is_ready", json::object());
  EXPECT_EQ(s.value, json::array());
  // Accepted even as a bytes payload, since this command reads no key.
  s = dispatch("frontend_is_ready", kBytes);  // it reads no key
  EXPECT_EQ(s.value, json::array());

  // log_to_vorn prints the message after a fixed prefix and replies null. An empty message still
  // prints the prefix and a space.
  s = dispatch("log_to_vorn", json{{"message", ""}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.value, json(nullptr));
  // The extra key "level" is ignored.
  s = dispatch("log_to_vorn", json{{"message", "from the page"}, {"level", 3}});
  EXPECT_EQ(s.value, json(nullptr));
  // One capture spans both commands, so the expected output is the two cold-start lines followed
  // by the two log lines, in that order.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Vorn Boot] 拿到冷启动参数: a.vspace\n"
            "[Vorn Boot] 拿到冷启动参数: b.vspace\n"
            "[React 穿透日志] \n"
            "[React 穿透日志] from the page\n");
}

// After dispatch, every string in the arguments is replaced by "": read or unread, at any depth
// inside objects and arrays, and also on refusal. A bytes payload is emptied.
TEST_F(DispatchCommands, ArgumentTextsDoNotStayInTheMessage) {
  Call save("save_vault", json{{"filename", path("s.vspace")},
                               {"password", "a fairly long password, not small-string"},
                               {"content", "[]"},
                               {"stray", "unread secret"},
                               {"nested", {{"deep", json::array({"also unread"})}}}});
  save.run();
  // The save succeeded, so the wiping below happened after a command that ran to the end.
  ASSERT_EQ(save.sent->value, json(true));
  const json& a = save.args();
  for (const char* key : {"filename", "password", "content", "stray"})
    EXPECT_EQ(a.at(key), json("")) << key;
  EXPECT_EQ(a["nested"]["deep"][0], json(""));

  // The numeric key makes encrypt_secret refuse. The plaintext, already read, must still be
  // emptied.
  Call refused("encrypt_secret", json{{"plaintext", "read before the refusal"}, {"key", 1}});
  refused.run();
  EXPECT_FALSE(refused.sent->ok);
  EXPECT_EQ(refused.args()["plaintext"], json(""));

  Call bytes("encrypt_secret", webshell::CommandMessage::Bytes{9, 9, 9});
  bytes.run();
  // The bytes payload is refused, as in RefusedArguments, and is still left empty.
  EXPECT_TRUE(std::get<webshell::CommandMessage::Bytes>(bytes.message.args).empty());
}

// Fault hook that throws a std::exception type, whose what() appears in the reply.
void throw_runtime(std::string_view) {
  throw std::runtime_error("stray failure");
}
// Fault hook that throws something outside std::exception, reported as "unknown error".
void throw_int(std::string_view) {
  throw 7;
}

// An exception thrown while a command is being handled does not leave dispatch. It becomes exactly
// one failure reply: "Command <name> failed unexpectedly: " followed by what() or "unknown error".
TEST_F(DispatchCommands, StrayExceptionBecomesOneFailureReply) {
  struct Case {
    DispatchFaultHook hook;
    const char* cmd;
    json args;
    const char* rejection;
  };
  const Case cases[] = {
      {throw_runtime,
       "load_vault",
       {{"filename", path("x")}, {"password", "p"}},
       "Command load_vault failed unexpectedly: stray failure"},
      {throw_runtime, "frontend_is_ready", json::object(),
       "Command frontend_is_ready failed unexpectedly: stray failure"},
      {throw_int,
       "check_vault_exists",
       {{"path", path("x")}},
       "Command check_vault_exists failed unexpectedly: unknown error"},
      {throw_int,
       "log_to_vorn",
       {{"message", "m"}},
       "Command log_to_vorn failed unexpectedly: unknown error"},
  };
  for (const Case& c : cases) {
    // Installed per case and removed right after dispatch, so only that one call throws.
    set_dispatch_fault_for_testing(c.hook);
    const Sent s = dispatch(c.cmd, c.args);
    set_dispatch_fault_for_testing(nullptr);
    EXPECT_FALSE(s.ok) << c.cmd;
    EXPECT_EQ(s.value, json(c.rejection));
  }
}

// When the reply sink itself throws, dispatch_command still returns true and does not try to
// answer a second time; the count stays 1.
TEST_F(DispatchCommands, SinkThatThrowsStillGetsOneAnswer) {
  int calls = 0;
  webshell::CommandMessage m;
  m.name = "check_vault_exists";
  m.args = json{{"path", path("x")}};
  m.reply = webshell::Reply([&calls](bool, json) {
    ++calls;
    throw std::runtime_error("transport gone");
  });
  EXPECT_TRUE(dispatch_command(m));
  EXPECT_EQ(calls, 1);
}

// kHostCommandNames holds exactly these eight names in this order.
TEST(DispatchNames, PageOrder) {
  const std::vector<std::string_view> names(std::begin(kHostCommandNames),
                                            std::end(kHostCommandNames));
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "save_vault", "load_vault", "check_vault_exists", "export_shared_file",
                       "encrypt_secret", "decrypt_secret", "frontend_is_ready", "log_to_vorn"}));
}

}  // namespace
}  // namespace tolvasse
