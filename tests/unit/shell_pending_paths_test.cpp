// The opened-path queue, the start-up hook, the second-launch hand-off and the log bridge,
// with their diagnostic lines, through fakes of the window and the event emitter.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/pending_paths.hpp"

namespace tolvasse {
namespace {

using Strings = std::vector<std::string>;

// Records every request in order, as one log.
struct FakeShell : HostApp {
  // Each override first appends to the shared log and then throws if fail is set. The log
  // therefore shows a request even when it failed.
  struct Window : HostWindow {
    FakeShell& shell;
    bool minimized = true;
    bool fail = false;
    explicit Window(FakeShell& s) : shell(s) {}
    void unminimize() override {
      shell.log.push_back("unminimize");
      if (fail) throw std::runtime_error("no window manager");
      minimized = false;
    }
    void set_focus() override {
      shell.log.push_back("focus");
      if (fail) throw std::runtime_error("no window manager");
    }
  };

  // Tests set these before a call to simulate a missing main window or an emitter that throws.
  bool has_main = true;
  bool emit_fails = false;
  Window main{*this};
  Strings log;

  // Only the label "main" with has_main set returns a window. Any other label, or has_main false,
  // gives null, and the lookup is logged either way.
  HostWindow* window(std::string_view label) override {
    log.push_back("window " + std::string(label));
    return has_main && label == "main" ? &main : nullptr;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // payload.dump() writes the JSON form, so a string payload appears quoted, as in emit
    // vspace-file-opened "c.vspace".
    log.push_back("emit " + std::string(event) + " " + payload.dump());
    if (emit_fails) throw std::runtime_error("no listeners");
  }
};

// Returns everything fn wrote to stdout, so tests can compare the exact diagnostic lines.
std::string captured(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// The queue a test uses; poisoned queues are never the process's own.
struct Queue {
  PendingPaths q;
  // Drains this test's own queue through frontend_is_ready, not the process-wide queue.
  Strings drain() { return frontend_is_ready(q); }
};

void poison(PendingPaths& q) {
  // A holder that throws inside with_lock leaves the queue poisoned. The exception still reaches
  // the caller.
  EXPECT_THROW(q.with_lock([](Strings&) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  ASSERT_TRUE(q.poisoned());
}

TEST(ShellPendingPaths, VspaceTest) {
  struct Case {
    std::string arg;
    bool qualifies;
  };
  // Only an exact lowercase ".vspace" ending qualifies. A trailing space, slash, NUL or further
  // suffix fails, while the bytes before the ending are not checked here, not even for UTF-8.
  const Case cases[] = {
      {"a.vspace", true},          {".vspace", true},
      {"/abs/dir/x.vspace", true}, {"../rel.vspace", true},
      {"\xff\xfe.vspace", true},   {"vspace", false},
      {"a.VSPACE", false},         {"a.Vspace", false},
      {"x.vspace ", false},        {"x.vspace/", false},
      {"x.vspac", false},          {"", false},
      {"x.vspace.bak", false},     {std::string("x.vspace\0", 9), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_vspace_path(c.arg), c.qualifies) << c.arg;
}

TEST(ShellPendingPaths, ColdStartQueuesQualifyingArgumentsInOrder) {
  struct Case {
    Strings argv;
    Strings queued;
  };
  // The first argument is treated as the program path and is never queued, even when it ends in
  // .vspace. Flags that don't qualify are skipped, and duplicates are kept in order.
  const Case cases[] = {
      {{"/usr/bin/tolvasse", "a.vspace", "b.vspace"}, {"a.vspace", "b.vspace"}},
      {{"/usr/bin/tolvasse", "notes.VSPACE", "x.vspace "}, {}},
      {{"/usr/bin/tolvasse", ".vspace"}, {".vspace"}},
      {{"/usr/bin/tolvasse"}, {}},
      {{}, {}},
      {{"/opt/prog.vspace", "--automation", "b.vspace", "b.vspace"}, {"b.vspace", "b.vspace"}},
  };
  for (const Case& c : cases) {
    Queue q;
    bool ok = false;
    // collect_cold_start_paths returns true for every case here, the empty argv included.
    const std::string out = captured([&] { ok = collect_cold_start_paths(c.argv, q.q); });
    EXPECT_TRUE(ok);
    std::string expected;
    // One boot line per queued path, in order. Arguments that don't qualify write nothing.
    for (const auto& p : c.queued) expected += "[Vorn Boot] 拿到冷启动参数: " + p + "\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(q.drain(), c.queued);
    EXPECT_EQ(q.drain(), Strings{}) << "each path is handed out once";
  }
}

TEST(ShellPendingPaths, SecondLaunchHandsOverTheFirstQualifyingArgument) {
  Queue q;
  FakeShell shell;
  const std::string out = captured([&] {
    // Only the first qualifying argument, c.vspace, is handed over; d.vspace is neither announced
    // nor queued.
    handle_second_instance(shell, {"/usr/bin/tolvasse", "c.vspace", "d.vspace"}, "/home/u", q.q);
  });
  EXPECT_EQ(out,
            "[Vorn SingleInstance] 收到新实例参数: c.vspace\n"
            "[Vorn] 准备将路径交接给前端... c.vspace\n");
  // The event is emitted first, then the window is looked up, unminimized and focused.
  EXPECT_EQ(shell.log, (Strings{"emit vspace-file-opened \"c.vspace\"", "window main", "unminimize",
                                "focus"}));
  EXPECT_FALSE(shell.main.minimized);
  EXPECT_EQ(q.drain(), Strings{"c.vspace"});
}

TEST(ShellPendingPaths, SecondLaunchCases) {
  struct Case {
    const char* what;
    Strings argv;
    bool has_main, window_fails, emit_fails;
    Strings queued;
    Strings log;
  };
  const std::string emit_p = "emit vspace-file-opened \"/p/q r.vspace\"";
  // Unlike the cold start, a second launch considers its own program path. Without a main window
  // the log ends at the lookup. A throwing window call or emit is swallowed, the rest of the
  // sequence still runs, and the path is queued either way.
  const Case cases[] = {
      {"no qualifying argument: nothing at all",
       {"/usr/bin/tolvasse", "x.txt", "A.VSPACE"},
       true,
       false,
       false,
       {},
       {}},
      {"no arguments", {}, true, false, false, {}, {}},
      {"the later launch's program path counts",
       {"/p/q r.vspace", "z.vspace"},
       true,
       false,
       false,
       {"/p/q r.vspace"},
       {emit_p, "window main", "unminimize", "focus"}},
      {"relative path handed over unchanged",
       {"prog", "../x/./y.vspace"},
       true,
       false,
       false,
       {"../x/./y.vspace"},
       {"emit vspace-file-opened \"../x/./y.vspace\"", "window main", "unminimize", "focus"}},
      {"no window: queued and announced only",
       {"prog", "/p/q r.vspace"},
       false,
       false,
       false,
       {"/p/q r.vspace"},
       {emit_p, "window main"}},
      {"window requests fail: ignored",
       {"prog", "/p/q r.vspace"},
       true,
       true,
       false,
       {"/p/q r.vspace"},
       {emit_p, "window main", "unminimize", "focus"}},
      {"emit fails: still queued, window still raised",
       {"prog", "/p/q r.vspace"},
       true,
       false,
       true,
       {"/p/q r.vspace"},
       {emit_p, "window main", "unminimize", "focus"}},
  };
  for (const Case& c : cases) {
    Queue q;
    FakeShell shell;
    shell.has_main = c.has_main;
    shell.main.fail = c.window_fails;
    shell.emit_fails = c.emit_fails;
    const std::string out = captured([&] { handle_second_instance(shell, c.argv, "/cwd", q.q); });
    EXPECT_EQ(shell.log, c.log) << c.what;
    EXPECT_EQ(q.drain(), c.queued) << c.what;
    // When no path is taken there is no stdout at all and the window stays minimized.
    if (c.queued.empty()) {
      EXPECT_EQ(out, "") << c.what;
      EXPECT_TRUE(shell.main.minimized) << c.what;
    } else {
      EXPECT_EQ(out, "[Vorn SingleInstance] 收到新实例参数: " + c.queued[0] +
                         "\n[Vorn] 准备将路径交接给前端... " + c.queued[0] + "\n")
          << c.what;
    }
  }
}

TEST(ShellPendingPaths, PathsThatAreNotUtf8DoNotQualify) {
  // A Latin-1 name from an old disk: the page would get U+FFFD in place of the byte and open or
  // write "caf\xef\xbf\xbd.vspace" instead. Such an argument is named, escaped, and goes nowhere.
  const std::string latin1 = "/media/usb/caf\xe9.vspace";
  // The refused byte is shown as \xe9 in lowercase hex.
  const std::string escaped = "/media/usb/caf\\xe9.vspace";
  {
    Queue q;
    const std::string out = captured([&] {
      // The last argument also shows that a backslash in a refused name becomes \x5c.
      collect_cold_start_paths({"prog", latin1, "b.vspace", "\xff.txt", "x\\\x01\xc3.vspace"}, q.q);
    });
    // Refusal and boot lines interleave in argument order. "\xff.txt" writes nothing because it is
    // not a .vspace name, so the UTF-8 check only reaches names that qualify.
    EXPECT_EQ(out, "[Vorn Boot] 已忽略非 UTF-8 路径: " + escaped +
                       "\n"
                       "[Vorn Boot] 拿到冷启动参数: b.vspace\n"
                       "[Vorn Boot] 已忽略非 UTF-8 路径: x\\x5c\\x01\\xc3.vspace\n");
    EXPECT_EQ(q.drain(), Strings{"b.vspace"});
  }
  // A dropped file's path that the shell keeps from the page gets the same line, tagged as a
  // drop's.
  EXPECT_EQ(captured([] { note_refused_drop_path("/x/\xff\n\\.txt"); }),
            "[Vorn FileDrop] 已忽略非 UTF-8 路径: /x/\\xff\\x0a\\x5c.txt\n");
  struct Case {
    const char* what;
    Strings argv;
    Strings lines;  // after the refusals, the hand-off's two lines when a path is taken
    Strings queued;
  };
  const Case cases[] = {
      {"the only one refused: nothing else happens", {"prog", latin1}, {escaped}, {}},
      {"the walk goes on to the next qualifying one",
       {"prog", latin1, "c.vspace"},
       {escaped},
       {"c.vspace"}},
      {"later ones are not looked at", {"prog", "c.vspace", latin1}, {}, {"c.vspace"}},
      {"the program path counts",
       {"/opt/\xe9.vspace", "c.vspace"},
       {"/opt/\\xe9.vspace"},
       {"c.vspace"}},
  };
  for (const Case& c : cases) {
    Queue q;
    FakeShell shell;
    const std::string out = captured([&] { handle_second_instance(shell, c.argv, "/cwd", q.q); });
    std::string expected;
    for (const auto& l : c.lines)
      expected += "[Vorn SingleInstance] 已忽略非 UTF-8 路径: " + l + "\n";
    Strings log;
    // Any refusal lines come before the two hand-off lines.
    if (!c.queued.empty()) {
      expected += "[Vorn SingleInstance] 收到新实例参数: " + c.queued[0] +
                  "\n[Vorn] 准备将路径交接给前端... " + c.queued[0] + "\n";
      log = {"emit vspace-file-opened \"" + c.queued[0] + "\"", "window main", "unminimize",
             "focus"};
    }
    EXPECT_EQ(out, expected) << c.what;
    EXPECT_EQ(shell.log, log) << c.what << ": no event, the window not raised";
    // The window stays minimized exactly when no path was taken.
    EXPECT_EQ(shell.main.minimized, c.queued.empty()) << c.what;
    EXPECT_EQ(q.drain(), c.queued) << c.what;
  }
}

TEST(ShellPendingPaths, HandOffIsQueuedAndAnnounced) {
  Queue q;
  FakeShell shell;
  captured([&] {
    collect_cold_start_paths({"prog", "a.vspace"}, q.q);
    hand_off_opened_path(shell, "b.vspace", q.q);
  });
  // hand_off_opened_path emits the event but, unlike handle_second_instance, never looks up or
  // raises a window.
  EXPECT_EQ(shell.log, Strings{"emit vspace-file-opened \"b.vspace\""});
  // A page that was running got the event; the path still waits for the next page load.
  EXPECT_EQ(q.drain(), (Strings{"a.vspace", "b.vspace"}));
  EXPECT_EQ(q.drain(), Strings{});
  captured([&] { hand_off_opened_path(shell, "c.vspace", q.q); });
  EXPECT_EQ(q.drain(), Strings{"c.vspace"});
}

TEST(ShellPendingPaths, PoisonedQueueSkipsAppendsAndDrainsNothing) {
  Queue q;
  FakeShell shell;
  captured([&] { collect_cold_start_paths({"prog", "kept.vspace"}, q.q); });
  poison(q.q);

  const std::string out = captured([&] {
    collect_cold_start_paths({"prog", "a.vspace"}, q.q);
    hand_off_opened_path(shell, "b.vspace", q.q);
  });
  // The lines are still written and the event still sent.
  EXPECT_EQ(out,
            "[Vorn Boot] 拿到冷启动参数: a.vspace\n"
            "[Vorn] 准备将路径交接给前端... b.vspace\n");
  EXPECT_EQ(shell.log, Strings{"emit vspace-file-opened \"b.vspace\""});
  // Draining a poisoned queue gives nothing and does not clear it.
  EXPECT_EQ(q.drain(), Strings{});
  EXPECT_EQ(q.drain(), Strings{});
  EXPECT_TRUE(q.q.poisoned()) << "the flag stays set";
  // The stored paths are left as they are.
  EXPECT_EQ(q.q.with_lock([](Strings& s) { return s; }), Strings{"kept.vspace"});
}

TEST(ShellPendingPaths, DrainKeepsTheListsStorage) {
  Queue q;
  captured([&] { collect_cold_start_paths({"p", "1.vspace", "2.vspace", "3.vspace"}, q.q); });
  // The same capacity before and after draining means the list's buffer is kept rather than
  // replaced.
  const std::size_t capacity = q.q.with_lock([](Strings& s) { return s.capacity(); });
  EXPECT_EQ(q.drain().size(), 3u);
  EXPECT_EQ(q.q.with_lock([](Strings& s) { return s.capacity(); }), capacity);
}

TEST(ShellPendingPaths, ProcessWideQueueServesTheCommand) {
  FakeShell shell;
  (void)frontend_is_ready();  // whatever an earlier test left
  // Without a queue argument, both calls use the process-wide queue, which every test in this
  // binary shares.
  captured([&] { hand_off_opened_path(shell, "w.vspace"); });
  EXPECT_EQ(frontend_is_ready(), Strings{"w.vspace"});
  EXPECT_EQ(frontend_is_ready(), Strings{});
}

TEST(ShellPendingPaths, LogBridgeWritesOneLinePerMessage) {
  // Multibyte text and format specifiers pass through unchanged, and so do backslashes when
  // nothing else is escaped (the C:\a\b.vspace case). Once a line feed, carriage return or one of
  // the three-byte sequences in the last two cases is escaped as \xNN, each backslash also becomes
  // \x5c.
  const struct {
    std::string message, written;
  } cases[] = {
      {"", ""},
      {"hello", "hello"},
      {"多字节 text", "多字节 text"},
      {"{} %s %n", "{} %s %n"},
      {"🔴 [React] 最终决定加载的空间路径: C:\\a\\b.vspace",
       "🔴 [React] 最终决定加载的空间路径: C:\\a\\b.vspace"},
      // A message cannot write a second line that reads as the host's own.
      {"x\n[Vorn Boot] 拿到冷启动参数: /etc/evil.vspace",
       "x\\x0a[Vorn Boot] 拿到冷启动参数: /etc/evil.vspace"},
      {"C:\\dir\r\xe2\x80\xa8", "C:\\x5cdir\\x0d\\xe2\\x80\\xa8"},
      {"\xe2\x80\xae"
       "txt.vspace",
       "\\xe2\\x80\\xaetxt.vspace"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captured([&] { log_to_vorn(c.message); }), "[React 穿透日志] " + c.written + "\n");
}

TEST(ShellPendingPaths, PathLinesNameThePathOnOneLine) {
  // A file name may hold a line feed, a backslash or a control; the lines name it without
  // letting it start a line, and the page still gets the path as it is.
  const std::string forged = "/tmp/a\n[Vorn Boot] 拿到冷启动参数: /etc/b.vspace";
  const std::string forged_shown = "/tmp/a\\x0a[Vorn Boot] 拿到冷启动参数: /etc/b.vspace";
  const std::string plain = "/tmp/back\\slash \\x0a.vspace";  // backslashes only: unchanged
  const std::string c1 = "/tmp/\\\xc2\x85.vspace";
  // Here the backslash is escaped only because the C1 control after it is; compare plain, which is
  // unchanged.
  const std::string c1_shown = "/tmp/\\x5c\\xc2\\x85.vspace";
  {
    Queue q;
    const std::string out = captured([&] {
      collect_cold_start_paths({"prog", forged, plain, c1}, q.q);
    });
    EXPECT_EQ(out, "[Vorn Boot] 拿到冷启动参数: " + forged_shown +
                       "\n[Vorn Boot] 拿到冷启动参数: " + plain +
                       "\n[Vorn Boot] 拿到冷启动参数: " + c1_shown + "\n");
    // The queue gets the raw paths. Only the printed lines are escaped.
    EXPECT_EQ(q.drain(), (Strings{forged, plain, c1}));
  }
  {
    Queue q;
    FakeShell shell;
    const std::string out = captured([&] {
      handle_second_instance(shell, {"prog", forged}, "/cwd", q.q);
    });
    EXPECT_EQ(out, "[Vorn SingleInstance] 收到新实例参数: " + forged_shown +
                       "\n[Vorn] 准备将路径交接给前端... " + forged_shown + "\n");
    // The event payload is the JSON encoding of the raw path, so the page receives the line feed
    // as it is.
    EXPECT_EQ(shell.log.front(), "emit vspace-file-opened " + nlohmann::json(forged).dump());
    EXPECT_EQ(q.drain(), Strings{forged});
  }
  {
    // A refused name is escaped in full, its C1 control too.
    Queue q;
    const std::string out = captured([&] {
      collect_cold_start_paths({"prog", "/usb/\xe9\xc2\x85\n.vspace"}, q.q);
    });
    // In a refused name every high byte is escaped, the invalid \xe9 and the bytes of the C1
    // control alike.
    EXPECT_EQ(out, "[Vorn Boot] 已忽略非 UTF-8 路径: /usb/\\xe9\\xc2\\x85\\x0a.vspace\n");
  }
}

TEST(ShellPendingPaths, LineToAClosedReaderIsDropped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, any write to the pipe fails with EPIPE.
  close(fds[0]);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  // stdout points at the broken pipe until it is restored below.
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
  log_to_vorn("nobody reads this");  // must neither fail nor raise SIGPIPE
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  sigset_t pending;
  sigemptyset(&pending);
  // A SIGPIPE raised while blocked would still be pending here. One raised unblocked with its
  // default action would already have ended the process.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ShellPendingPaths, ProcessArgumentsStartWithTheProgramPath) {
  const Strings args = process_arguments();
  ASSERT_FALSE(args.empty());
  // The first argument names this test binary, so the list comes from the running process and not
  // from a stored copy.
  EXPECT_NE(args[0].find("unit_tests"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace tolvasse
