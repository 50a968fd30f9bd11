// Terminal sessions on the real process service: /bin/sh in a pseudo terminal, and a python3
// stand-in for the "ssh" program that logs the lines it receives and reports scripted status
// records on standard error.
#include "services/TerminalService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;

// Rows keep their full width and end with a line feed, so a search can tie text to the start of a
// row with "\n" and to its end with a blank. Characters outside printable ASCII show as spaces.
std::string ScreenText(const TerminalScreen& screen) {
  std::string text;
  for (int row = 0; row < screen.Rows(); ++row) {
    for (int col = 0; col < screen.Columns(); ++col) {
      TerminalCell cell;
      screen.CellAt(row, col, cell);
      if (cell.width == 0) continue;
      text += cell.chars[0] >= 0x20 && cell.chars[0] < 0x7F ? static_cast<char>(cell.chars[0]) : ' ';
    }
    text += '\n';
  }
  return text;
}

struct Terminals {
  // terminals is built on a reference to processes, so processes has to come first: it is created
  // before its user and destroyed after it.
  ProcessService processes;
  TerminalService terminals{processes};

  // Pumps as the frame loop does until `done` holds.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds patience = 30s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Events are dispatched first and the sessions polled after, in the same order on each
      // round. The short sleep is taken only when nothing was delivered, so a busy child isn't
      // slowed down.
      const int32_t delivered = processes.Dispatch(DispatchBudget{262144, 256, 2000});
      terminals.Poll();
      if (delivered == 0) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  uint64_t Open(LaunchRequest request, bool bridged = false, bool ssh = false, const std::string& owner = "me") {
    // Sizes left at 0 become 24 x 80. A failed open is reported by the expectation, but the id is
    // returned all the same and the test goes on.
    if (request.rows == 0) request.rows = 24;
    if (request.cols == 0) request.cols = 80;
    const TerminalOpenResult result = terminals.Open(owner, std::move(request), bridged, ssh);
    EXPECT_EQ(result.error, "");
    return result.id;
  }
  bool Shows(uint64_t id, const std::string& text, const std::string& owner = "me", std::chrono::seconds patience = 30s) {
    return PumpUntil([&] {
      // The session is looked up on every round, so one that is gone counts as not showing the
      // text and its old pointer is never used.
      TerminalSession* s = terminals.Find(owner, id);
      return s && ScreenText(s->screen).find(text) != std::string::npos;
    }, patience);
  }
  bool Ended(uint64_t id, const std::string& owner = "me") {
    return PumpUntil([&] {
      TerminalSession* s = terminals.Find(owner, id);
      // Both conditions are needed: the session must have left Running, as Exited or Error, and no
      // process may remain in the service's list.
      return s && s->info.state != TerminalSessionInfo::Running && processes.List().empty();
    });
  }
};

LaunchRequest Sh(const std::string& script = {}) {
  LaunchRequest r;
  r.executable = "/bin/sh";
  // Without a script the shell gets no arguments and reads commands from its terminal.
  if (!script.empty()) r.args = {"-c", script};
  return r;
}

TEST(TerminalService, ShellInAPseudoTerminal) {
  Terminals t;
  const uint64_t id = t.Open(Sh());
  // The shell drops the empty quotes and prints "hi", while the echo of the typed line holds h''i.
  // Only real output can match the search.
  ASSERT_TRUE(t.terminals.Write("me", id, "echo h''i\r"));
  // The typed line may be echoed before the first prompt: look for the output only.
  ASSERT_TRUE(t.Shows(id, "hi")) << ScreenText(t.terminals.Find("me", id)->screen);
  ASSERT_TRUE(t.terminals.Write("me", id, "printf '\\033[31mred\\033[0m\\n'\r"));
  ASSERT_TRUE(t.Shows(id, "\nred"));
  TerminalSession* session = t.terminals.Find("me", id);
  bool redFound = false;
  for (int row = 0; row < session->screen.Rows() && !redFound; ++row) {
    TerminalCell r, e, d;
    session->screen.CellAt(row, 0, r);
    session->screen.CellAt(row, 1, e);
    session->screen.CellAt(row, 2, d);
    // A row must begin with "red" in a colour that isn't the default, which the echoed command
    // does not. The bounds on the channels accept any clear red, as the exact shade depends on the
    // palette.
    if (r.chars[0] == 'r' && e.chars[0] == 'e' && d.chars[0] == 'd' && !r.fg_default) {
      redFound = r.fg[0] > 100 && r.fg[1] < 100 && r.fg[2] < 100 && !d.fg_default;
    }
  }
  EXPECT_TRUE(redFound) << ScreenText(session->screen);

  // Polling before each of the two readings keeps an older counter from being compared with a
  // newer one.
  t.terminals.Poll();
  const uint64_t before = t.terminals.Find("me", id)->process_info.input_bytes_accepted;
  EXPECT_TRUE(t.terminals.Resize("me", id, 24, 80));  // the current size: nothing is written
  t.terminals.Poll();
  EXPECT_EQ(t.terminals.Find("me", id)->process_info.input_bytes_accepted, before);
  ASSERT_TRUE(t.terminals.Resize("me", id, 40, 120));
  // stty asks the terminal itself, so its answer of rows and columns shows that the resize reached
  // the child and not just our screen.
  ASSERT_TRUE(t.terminals.Write("me", id, "stty size\r"));
  ASSERT_TRUE(t.Shows(id, "40 120"));

  ASSERT_TRUE(t.terminals.Write("me", id, "sleep 100\r"));
  // Gives the shell time to start sleep, so that the interrupt hits the running command and not
  // the line being typed.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(t.terminals.Interrupt("me", id));
  // The sum is worked out by the shell, so "42" appears in the output but not in the echoed line.
  ASSERT_TRUE(t.terminals.Write("me", id, "echo $((40+2))\r"));  // the prompt is back: it runs
  ASSERT_TRUE(t.Shows(id, "42")) << ScreenText(t.terminals.Find("me", id)->screen);
  EXPECT_FALSE(t.terminals.Write("other", id, "x"));  // another owner never finds it
  EXPECT_TRUE(t.terminals.List("other").empty());
  ASSERT_TRUE(t.terminals.Write("me", id, "exit 4\r"));
  ASSERT_TRUE(t.Ended(id));
  session = t.terminals.Find("me", id);
  EXPECT_EQ(session->info.state, TerminalSessionInfo::Exited);
  EXPECT_EQ(session->info.exit_code, 4);
  EXPECT_FALSE(t.terminals.Write("me", id, "x"));
  EXPECT_TRUE(t.terminals.Resize("me", id, 30, 90));  // only the screen
  EXPECT_EQ(session->screen.Rows(), 30);
  // Output reported after the exit is ignored.
  const uint64_t fed = session->output_fed_bytes;
  // An event made by hand, with the session's own id and owner, so that only the ended state can
  // be the reason for ignoring it.
  ProcessService::Event late;
  late.kind = ProcessEvent::Data;
  late.id = id;
  late.generation = id;
  late.owner = "me";
  late.data = "late";
  t.terminals.OnProcessEvent(late);
  EXPECT_EQ(session->output_fed_bytes, fed);
  EXPECT_TRUE(t.terminals.Close("me", id));
  EXPECT_FALSE(t.terminals.Close("me", id));
}

TEST(TerminalService, LineEditingErasesWholeUtf8Characters) {
  Terminals t;
  const uint64_t id = t.Open(Sh());
  // grep -x takes the whole word, so "-iutf8", which is how stty shows the flag when off, doesn't
  // match and flag-on is not printed.
  ASSERT_TRUE(t.terminals.Write("me", id, "stty -a | tr ' ' '\\n' | grep -x iutf8 && echo flag-''on\r"));
  ASSERT_TRUE(t.Shows(id, "flag-on")) << ScreenText(t.terminals.Find("me", id)->screen);
  // Backspace after a two-byte character takes both bytes, as a UTF-8 terminal does.
  ASSERT_TRUE(t.terminals.Write("me", id, "head -n1 | od -An -tx1 | sed 's/^/bytes:/'\r"));
  // head must be reading by then: the terminal's own line editing is under test, not that of the
  // shell.
  std::this_thread::sleep_for(300ms);
  // Of 61 c3 a9 the erase must take the last two bytes, then b follows and the Enter arrives as
  // 0a. Were only one byte erased, a stray c3 would show up between 61 and 62.
  ASSERT_TRUE(t.terminals.Write("me", id, "a\xc3\xa9\x7f" "b\r"));
  ASSERT_TRUE(t.Shows(id, "bytes: 61 62 0a")) << ScreenText(t.terminals.Find("me", id)->screen);
}

// A flood stops on Ctrl+C and the shell is back on screen soon after: the session reads only a
// little ahead of its screen, so the flood waits on its terminal rather than in our queue.
// Frames are paced as the program paces them.
TEST(TerminalService, AFloodStopsSoonAfterAnInterrupt) {
  Terminals t;
  LaunchRequest request = Sh();
  // A fixed prompt that doesn't depend on the machine's settings.
  request.env["PS1"] = "flood$ ";
  const uint64_t id = t.Open(request);
  ASSERT_TRUE(t.terminals.Write("me", id, "yes\r"));
  // Runs one frame about every 16 ms, without catching up when data is waiting. It returns true as
  // soon as done holds; with an empty function it runs for the full length and returns false.
  auto frames = [&](std::chrono::milliseconds length, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
      t.processes.Dispatch(DispatchBudget{262144, 256, 2000});
      t.terminals.Poll();
      if (done && done()) return true;
      std::this_thread::sleep_for(16ms);
    }
    return false;
  };
  // A row with a lone y is output of the flood; in the echoed command an e follows the y.
  ASSERT_TRUE(t.Shows(id, "\ny "));
  frames(1500ms, {});
  TerminalSession* session = t.terminals.Find("me", id);
  // The flood has run for 1.5 seconds by now. The queue must still be near the read-ahead, with
  // 4096 bytes of slack, and not have grown with the output.
  EXPECT_LE(session->process_info.queued_output_bytes, TerminalService::kTerminalReadAhead + 4096);
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.terminals.Interrupt("me", id));
  frames(300ms, {});
  ASSERT_TRUE(t.terminals.Write("me", id, "echo do''ne\r"));
  const bool back = frames(10s, [&] { return ScreenText(session->screen).find("\ndone ") != std::string::npos; });
  // The time includes the fixed 300 ms of frames between the interrupt and the next command.
  const auto took = std::chrono::steady_clock::now() - interrupted;
  ASSERT_TRUE(back) << ScreenText(session->screen);
  // Generous for the thread sanitizer's build, where the shell's flood itself runs slowly; a
  // flood that is drained instead of stopped takes far longer.
  EXPECT_LT(took, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(TerminalService, QueriesOfTheChildAreAnswered) {
  Terminals t;
  // Raw mode without echo lets the script read the reply byte by byte. Nothing was printed before
  // the query, so the cursor is at 1;1 and the reply is the six bytes dd asks for. tr turns the
  // ESC into an E that can be seen on the screen.
  const uint64_t id = t.Open(
      Sh("stty raw -echo; printf '\\033[6n'; r=$(dd bs=1 count=6 2>/dev/null); printf 'got:%s\\n' \"$r\" | tr '\\033' E; sleep 1"));
  ASSERT_TRUE(t.Shows(id, "got:E[1;1R"));
}

TEST(TerminalService, OpenLimitsSizeAndTerm) {
  Terminals t;
  LaunchRequest big = Sh("exit 0");
  // Each side is within 500, but 200 x 400 makes 80,000 cells.
  big.rows = 200;
  big.cols = 400;
  EXPECT_EQ(t.terminals.Open("me", big, false, false).error, "terminal dimensions must be 1..500 with at most 65536 cells");
  LaunchRequest square = Sh("printf '%s' \"$TERM\"");
  square.rows = 256;
  square.cols = 256;
  const uint64_t first = t.Open(square);
  ASSERT_TRUE(t.Shows(first, "xterm-256color"));
  LaunchRequest vt100 = Sh("printf '%s' \"$TERM\"");
  // A TERM given in the request is kept; xterm-256color is only the default.
  vt100.env["TERM"] = "vt100";
  const uint64_t kept = t.Open(vt100);
  ASSERT_TRUE(t.Shows(kept, "vt100"));
  // Starts at 2 because the two sessions above hold places already. Ended sessions keep theirs
  // until they are closed, so the limit is reached although no process is running any more.
  for (std::size_t i = 2; i < TerminalService::kMaxSessions; ++i) t.Open(Sh("exit 0"));
  ASSERT_TRUE(t.PumpUntil([&] { return t.processes.List().empty(); }));
  EXPECT_EQ(t.terminals.Open("me", Sh("exit 0"), false, false).error, "terminal session limit reached");
  EXPECT_EQ(t.terminals.List("me").size(), TerminalService::kMaxSessions);
  // Closing one ended session makes room for exactly the next open.
  ASSERT_TRUE(t.terminals.Close("me", first));
  EXPECT_NE(t.Open(Sh("exit 0")), 0u);
  t.terminals.Shutdown();
  EXPECT_EQ(t.terminals.Open("me", Sh("exit 0"), false, false).error, "terminal service is shutting down");
  EXPECT_TRUE(t.terminals.List("me").empty());
}

// The stand-in "ssh" program: logs every stdin line to argv[1]; "connect" makes it ready.
constexpr const char* kFakeSsh = R"(import json, sys, time
log = open(sys.argv[1], 'a')
def status(text):
    sys.stderr.write(text); sys.stderr.flush()
status('{"phase":"connecting","host":"h"}\n')
for line in sys.stdin:
    log.write(line); log.flush()
    message = json.loads(line)
    if message['type'] == 'connect':
        status('{"phase":"ready","rx_pa')
        time.sleep(0.1)
        status('ckets":12}\n{"phase":"ready","echo":true}\n')
    if message['type'] == 'Input' and message['data'] == 'quit':
        break
)";

TEST(TerminalService, BridgedSshSessionSpeaksJsonLines) {
  test::TempDir dir;
  test::WriteFile(dir / "ssh.py", kFakeSsh);
  Terminals t;
  LaunchRequest r;
  r.executable = "python3";
  r.args = {(dir / "ssh.py").string(), (dir / "stdin.log").string()};
  r.rows = 30;
  r.cols = 90;
  // Opened with bridged false and ssh true; the session must turn out bridged all the same.
  const uint64_t id = t.Open(r, false, true);
  TerminalSession* session = t.terminals.Find("me", id);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->bridged);
  EXPECT_EQ(session->status, nlohmann::json({{"backend", "libssh"}, {"phase", "starting"}}));
  ASSERT_TRUE(t.PumpUntil([&] { return session->status["phase"] == "connecting"; }));
  // Before the ready phase input, keys and the "files" and "shell" messages are refused, while
  // auth and connect go through. None of the refused ones may appear in the log compared at the
  // end.
  EXPECT_FALSE(t.terminals.Write("me", id, "early"));
  EXPECT_FALSE(t.terminals.SendKey("me", id, 0, 0));
  EXPECT_FALSE(t.terminals.Control("me", id, "files", "{}"));
  EXPECT_FALSE(t.terminals.Control("me", id, "shell", "{}"));
  // Data that isn't valid UTF-8 throws, where a refusal would return false. Nothing of it reaches
  // the child either.
  EXPECT_ANY_THROW(t.terminals.Control("me", id, "auth", "\xff"));
  ASSERT_TRUE(t.terminals.Control("me", id, "auth", "{\"user\":\"u\"}"));
  ASSERT_TRUE(t.terminals.Control("me", id, "connect", "{}"));
  // The child cuts its first ready record in the middle of a key and sends the rest 0.1 seconds
  // later. Only the last record has echo, so waiting for it means that both were read.
  ASSERT_TRUE(t.PumpUntil([&] { return session->status.contains("echo"); }));
  // rx_packets came with the record before and is gone, as each record replaces the whole status.
  EXPECT_EQ(session->status, nlohmann::json({{"phase", "ready"}, {"echo", true}}));
  ASSERT_TRUE(t.terminals.Control("me", id, "files", "[]"));
  ASSERT_TRUE(t.terminals.Write("me", id, "ls\r"));
  ASSERT_TRUE(t.terminals.Write("me", id, "a\xff"));
  ASSERT_TRUE(t.terminals.Resize("me", id, 30, 100));
  ASSERT_TRUE(t.terminals.SendKey("me", id, static_cast<int>(TerminalKey::Up), 0));
  ASSERT_TRUE(t.terminals.Write("me", id, "quit"));
  ASSERT_TRUE(t.Ended(id));
  EXPECT_EQ(session->info.state, TerminalSessionInfo::Exited) << session->info.error;
  EXPECT_EQ(test::ReadFile(dir / "stdin.log"),
            "{\"data\":\"{\\\"user\\\":\\\"u\\\"}\",\"type\":\"auth\"}\n"
            "{\"data\":\"{}\",\"type\":\"connect\"}\n"
            "{\"data\":\"[]\",\"type\":\"files\"}\n"
            "{\"data\":\"ls\\r\",\"type\":\"Input\"}\n"
            "{\"data\":\"a\xEF\xBF\xBD\",\"type\":\"Input\"}\n"
            "{\"cols\":100,\"rows\":30,\"type\":\"Resize\"}\n"
            "{\"data\":\"\\u001b[A\",\"type\":\"Input\"}\n"
            "{\"data\":\"quit\",\"type\":\"Input\"}\n");
}

TEST(TerminalService, SshStatusFailuresAndExitRules) {
  struct Case {
    const char* name;
    std::string script;  // python statements after `import sys, time`
    std::string error;
  };
  // The scripts that sleep for 30 seconds outlast the patience of Ended, so they pass only if the
  // session stops the child on a bad status. Where unread bytes remain, the truncation error
  // replaces the first one: the valid line behind the invalid one and the 65537 bytes without a
  // line feed both end that way.
  const std::vector<Case> cases = {
      {"fraction", "w('{\"phase\":\"ready\",\"rx_packets\":1.5}\\n'); time.sleep(30)", "Invalid SSH transport status"},
      {"echo text", "w('{\"phase\":\"ready\",\"echo\":\"yes\"}\\n'); time.sleep(30)", "Invalid SSH transport status"},
      {"no phase", "w('{\"backend\":\"x\"}\\n'); time.sleep(30)", "Invalid SSH transport status"},
      {"phase 3", "w('{\"phase\":3}\\n'); time.sleep(30)", "Invalid SSH transport status"},
      {"error phase", "w('{\"phase\":\"error\"}\\n')", "SSH transport error"},
      {"error message", "w('{\"phase\":\"error\",\"message\":\"denied\"}\\n')", "denied"},
      {"unfinished record", "w('{\"phase\":\"ready\"')", "Truncated SSH transport status"},
      {"invalid then valid", "w('{\"phase\":3}\\n{\"phase\":\"ready\"}\\n')", "Truncated SSH transport status"},
      {"too long", "w('x' * 65537); time.sleep(30)", "Truncated SSH transport status"},
  };
  for (const Case& c : cases) {
    Terminals t;
    LaunchRequest r;
    r.executable = "python3";
    // w writes to standard error and flushes at once, so that the record arrives before the script
    // sleeps or ends.
    r.args = {"-c", "import sys, time\ndef w(t):\n    sys.stderr.write(t); sys.stderr.flush()\n" + c.script};
    const uint64_t id = t.Open(r, true, true);
    ASSERT_TRUE(t.Ended(id)) << c.name;
    TerminalSession* session = t.terminals.Find("me", id);
    EXPECT_EQ(session->info.state, TerminalSessionInfo::Error) << c.name;
    EXPECT_EQ(session->info.error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace drelk
