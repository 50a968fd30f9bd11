// The process service with its Linux backend and real children on pipes and terminals.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/Logger.h"
#include "platform/Process.h"
#include "services/ProcessService.h"
#include "services/ProcessTestSupport.h"
#include "support/LibraryPaths.h"
#include "support/ProcessTree.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(PosixProcessIo, OutputErrorAndExitCodeOfOneShell) {
  ProcessService service;
  Events events(service);
  const uint64_t id = Start(service, Sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(events.WaitExit(id));
  EXPECT_EQ(events.Output(id, 0), "out");
  EXPECT_EQ(events.Output(id, 1), "err");
  std::set<int32_t> closed;
  for (const auto& e : events.seen())
    if (e.kind == ProcessEvent::Eof) closed.insert(e.stream);
  EXPECT_EQ(closed, (std::set<int32_t>{0, 1}));
  EXPECT_EQ(events.seen().back().kind, ProcessEvent::Exit);
  EXPECT_EQ(events.ExitOf(id)->code, 3);
  EXPECT_EQ(events.ExitOf(id)->signal, 0);
}

TEST(PosixProcessIo, RandomMegabyteThroughCat) {
  ProcessService service;
  Events events(service);
  std::string input(1u << 20, '\0');
  std::mt19937 random(40);
  for (auto& c : input) c = static_cast<char>(random());
  LaunchRequest r;
  r.executable = "cat";
  const uint64_t id = Start(service, r);
  ASSERT_TRUE(service.Write(id, input));
  ASSERT_TRUE(service.CloseInput(id));
  EXPECT_FALSE(service.Write(id, "late"));
  ASSERT_TRUE(events.WaitExit(id));
  EXPECT_TRUE(events.Output(id, 0) == input);
  EXPECT_EQ(events.ExitOf(id)->code, 0);
  for (const auto& e : events.seen()) EXPECT_LE(e.data.size(), 4096u);
}

TEST(PosixProcessIo, InputLimitIsFourMebibytesOfUnwrittenBytes) {
  ProcessService service;
  Events events(service);
  LaunchRequest r;
  r.executable = "sleep";
  r.args = {"5"};
  const uint64_t id = Start(service, r);
  EXPECT_TRUE(service.Write(id, std::string(4u << 20, 'i')));
  EXPECT_FALSE(service.Write(id, "1"));
  EXPECT_TRUE(service.Write(id, ""));
  EXPECT_EQ(service.List()[0].writes_rejected, 1u);
  EXPECT_EQ(service.List()[0].input_bytes_accepted, 4u << 20);
  ASSERT_TRUE(service.Cancel(id, 0));
  ASSERT_TRUE(events.WaitExit(id));
}

TEST(PosixProcessIo, ArgumentsArriveUnchanged) {
  ProcessService service;
  Events events(service);
  LaunchRequest r = Sh("for a; do printf '[%s]' \"$a\"; done");
  const std::vector<std::string> args = {"", " two  blanks ", "'single' \"double\"", "new\nline", "$HOME;*"};
  r.args.push_back("sh");
  r.args.insert(r.args.end(), args.begin(), args.end());
  const uint64_t id = Start(service, r);
  ASSERT_TRUE(events.WaitExit(id));
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(events.Output(id, 0), expected);
}

TEST(PosixProcessIo, EnvironmentOverridesReplaceExactNames) {
  ProcessService service;
  Events events(service);
  ::setenv("DRELK_TEST_VAR", "old", 1);
  LaunchRequest r = Sh("printf '%s|%s|%s|' \"$DRELK_TEST_VAR\" \"$drelk_test_var\" \"${DRELK_EMPTY-unset}\"; env | grep -c '^DRELK_TEST_VAR='");
  r.env = {{"DRELK_TEST_VAR", "new"}, {"drelk_test_var", "lower"}, {"DRELK_EMPTY", ""}};
  const uint64_t id = Start(service, r);
  ASSERT_TRUE(events.WaitExit(id));
  EXPECT_EQ(events.Output(id, 0), "new|lower||1\n");
  ::unsetenv("DRELK_TEST_VAR");
}

TEST(PosixProcessIo, GrandchildDiesWithItsParent) {
  ProcessService service;
  Events events(service);
  const uint64_t id = Start(service, Sh("sleep 100 & echo $!; exit 0"));
  ASSERT_TRUE(events.WaitExit(id));
  const pid_t grandchild = std::atoi(events.Output(id, 0).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(ProcessGone(grandchild));
}

// Starts this test program again, for the test `filter` alone, with `variable` set to the
// descriptor of a report pipe, then `extra`; `prepare` runs in the new process before the exec.
// Reads the report until the host closes it; the host's pid.
pid_t StartHost(const std::string& filter, const std::string& variable, const std::string& extra,
                const std::function<bool()>& prepare, std::string& text) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t host = ::fork();
  if (host == 0) {
    const int fd = ::dup(report[1]);  // without close-on-exec
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 1);  // the stand-in's own test report
    ::setenv(variable.c_str(), (std::to_string(fd) + extra).c_str(), 1);
    if (!prepare()) ::_exit(126);
    ::execl("/proc/self/exe", "host", ("--gtest_filter=" + filter).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(report[0]);
  return host;
}

// The program's stand-in: its children on pipes and on a terminal leave a background job, a
// job that left for a session of its own and a job in a process group of its own; the pids
// go to `report`, then it waits to be killed.
[[noreturn]] void RunHost(int report) {
  ProcessService service;
  Events events(service);
  const std::string script = "sleep 60 & echo $!; setsid sleep 60 & echo $!; echo $$; sleep 60";
  const uint64_t piped = Start(service, Sh(script));
  const uint64_t terminal = Start(service, Sh("set -m; " + script, LaunchRequest::PseudoConsole));
  auto lines = [&](uint64_t id) {
    const std::string out = events.Output(id, 0);
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  };
  if (!events.PumpUntil([&] { return lines(piped) >= 3 && lines(terminal) >= 3; })) ::_exit(1);
  const std::string all = events.Output(piped, 0) + events.Output(terminal, 0);
  if (::write(report, all.data(), all.size()) < 0) ::_exit(1);
  ::close(report);
  for (;;) ::pause();
}

// The stand-in is this test program started again for this test alone, so that no thread of
// earlier tests is missing from it as it would be from a fork. Killed outright, it takes
// every descendant with it.
TEST(PosixProcessIo, EveryDescendantEndsWithAParentKilledOutright) {
  if (const char* fd = std::getenv("DRELK_TEST_HOST_REPORT")) RunHost(std::atoi(fd));
  std::string text;
  const pid_t host = StartHost("PosixProcessIo.EveryDescendantEndsWithAParentKilledOutright", "DRELK_TEST_HOST_REPORT",
                               "", [] { return true; }, text);
  ASSERT_GT(host, 0);
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  ASSERT_EQ(pids.size(), 6u) << text;
  // The terminal's job control gave its background job a group of its own.
  EXPECT_NE(::getpgid(pids[3]), ::getpgid(pids[5]));
  EXPECT_TRUE(test::WaitFor([&] { return SessionOf(pids[1]) == pids[1]; }, 10)) << "setsid has run";

  ASSERT_EQ(::kill(host, SIGKILL), 0);
  ASSERT_EQ(::waitpid(host, nullptr, 0), host);
  std::this_thread::sleep_for(2s);
  for (const pid_t pid : pids) {
    const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << pid << " " << stat;
    ::kill(pid, SIGKILL);
  }
}

TEST(PosixProcessIo, ChildHoldsOnlyItsStandardDescriptors) {
  for (uint32_t transport : {LaunchRequest::Pipes, LaunchRequest::PseudoConsole}) {
    ProcessService service;
    Events events(service);
    const uint64_t id = Start(service, Sh("echo $$; exec sleep 30", transport));
    ASSERT_TRUE(events.WaitOutput(id, "\n"));
    const std::string pid = std::to_string(std::atoi(events.Output(id, 0).c_str()));
    // The shell prints before it execs: wait for sleep to be the program.
    ASSERT_TRUE(events.PumpUntil([&] { return test::ReadFile("/proc/" + pid + "/comm") == "sleep\n"; }));
    // sleep opens and closes files of its own while it starts (the locale): a descriptor it
    // inherited stays, one of its own goes.
    std::set<std::string> fds;
    events.PumpUntil([&] {
      fds.clear();
      for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd")) fds.insert(entry.path().filename());
      return fds == std::set<std::string>{"0", "1", "2"};
    });
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << "transport " << transport;
    ASSERT_TRUE(service.Cancel(id, 0));
    ASSERT_TRUE(events.WaitExit(id));
  }
}

// Restores the process's PATH and folder.
class PathAndFolder {
 public:
  PathAndFolder() : path_(std::getenv("PATH") ? std::getenv("PATH") : ""), folder_(fs::current_path()) {}
  ~PathAndFolder() {
    ::setenv("PATH", path_.c_str(), 1);
    fs::current_path(folder_);
  }

 private:
  std::string path_;
  fs::path folder_;
};

TEST(PosixProcessIo, ExecutableRule) {
  test::TempDir root;
  auto program = [&](const std::string& folder, const std::string& says) {
    fs::create_directories(root / folder);
    const fs::path file = root / folder / "drelkprog";
    test::WriteFile(file, "#!/bin/sh\nprintf " + says + "\n");
    fs::permissions(file, fs::perms::owner_all);
  };
  program("onpath", "onpath");
  program("rel", "relative");
  program("parent", "parent");
  program("child", "child");
  PathAndFolder restore;
  fs::current_path(root / "parent");
  struct Case {
    std::string path;
    std::string executable;
    std::string output;  // empty: the start fails with ENOENT
  };
  const std::vector<Case> cases = {
      {(root / "onpath").string(), "drelkprog", "onpath"},
      {"../rel", "drelkprog", ""},        // relative entry
      {":", "drelkprog", ""},             // empty entries: never the current folder
      {"/nonexistent", "drelkprog", ""},  // only in cwd
      {"/nonexistent", "./drelkprog", "parent"},
      {"/nonexistent", (root / "child" / "drelkprog").string(), "child"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    ProcessService service;
    Events events(service);
    LaunchRequest r;
    r.executable = c.executable;
    r.cwd = (root / "child").string();
    r.env["PATH"] = "/usr/bin:/bin";
    const LaunchResult result = service.Launch(r);
    if (c.output.empty()) {
      EXPECT_EQ(result.error, "spawn failed (error 2: No such file or directory)") << c.path << " " << c.executable;
      EXPECT_EQ(result.id, 0u);
      continue;
    }
    ASSERT_EQ(result.error, "") << c.path << " " << c.executable;
    ASSERT_TRUE(events.WaitExit(result.id));
    EXPECT_EQ(events.Output(result.id, 0), c.output) << c.path << " " << c.executable;
  }
}

TEST(PosixProcessIo, WritingToADeadChildFailsQuietly) {
  ProcessService service;
  Events events(service);
  const uint64_t closed = Start(service, Sh("exec 0<&-; sleep 1"));
  const uint64_t gone = Start(service, Sh("exit 0"));
  const uint64_t logged = Logger::Instance().WrittenCount();
  ASSERT_TRUE(events.PumpUntil([&] { return events.ExitOf(gone) != nullptr; }));
  EXPECT_FALSE(service.Write(gone, "after the exit"));
  std::this_thread::sleep_for(200ms);  // the shell has closed its input by now
  service.Write(closed, std::string(100000, 'w'));
  ASSERT_TRUE(events.WaitExit(closed));
  for (const auto& e : events.seen())
    if (e.kind == ProcessEvent::Error) {
      EXPECT_EQ(e.message, "Terminal input pipe write failed");
      EXPECT_EQ(e.code, EPIPE);
    }
  EXPECT_EQ(Logger::Instance().WrittenCount(), logged);
}

TEST(PosixProcessIo, TerminalSizeFollowsResize) {
  ProcessService service;
  Events events(service);
  const uint64_t id = Start(
      service, Sh("stty size; exec 3</dev/tty && echo controlling; read line; stty size", LaunchRequest::PseudoConsole));
  ASSERT_TRUE(events.WaitOutput(id, "controlling"));
  EXPECT_NE(events.Output(id, 0).find("30 100"), std::string::npos);
  EXPECT_TRUE(service.Resize(id, 40, 120));
  ASSERT_TRUE(service.Write(id, "go\r"));
  ASSERT_TRUE(events.WaitExit(id));
  EXPECT_NE(events.Output(id, 0).find("40 120"), std::string::npos) << events.Output(id, 0);
  EXPECT_FALSE(service.Resize(id, 40, 120));
}

TEST(PosixProcessIo, CancelReportsTheRequestedCodeAndTheSignal) {
  ProcessService service;
  Events events(service);
  LaunchRequest r;
  r.executable = "sleep";
  r.args = {"100"};
  const uint64_t cancelled = Start(service, r);
  const uint64_t killed = Start(service, Sh("kill -9 $$"));
  ASSERT_TRUE(service.Cancel(cancelled, 7));
  ASSERT_TRUE(events.WaitExit(cancelled));
  EXPECT_EQ(events.ExitOf(cancelled)->code, 7);
  EXPECT_EQ(events.ExitOf(cancelled)->signal, SIGTERM);
  ASSERT_TRUE(events.WaitExit(killed));
  EXPECT_EQ(events.ExitOf(killed)->code, 128 + SIGKILL);
  EXPECT_EQ(events.ExitOf(killed)->signal, SIGKILL);
}

// Ending a terminal's program hangs it up, as closing a terminal does: an interactive shell,
// which ignores SIGTERM, ends on the hang-up instead of at the kill after the grace, and a
// program that catches the hang-up gets to act on it.
TEST(PosixProcessIo, ATerminalsProgramsAreHungUpWhenItIsEnded) {
  ProcessService service;
  Events events(service);
  test::TempDir dir;
  const std::string mark = (dir / "hung-up").string();
  LaunchRequest shell;
  shell.executable = "/bin/bash";
  shell.args = {"--norc", "--noprofile", "-i"};
  shell.transport = LaunchRequest::PseudoConsole;
  shell.rows = 30;
  shell.cols = 100;
  const uint64_t interactive = Start(service, shell);
  const uint64_t catching = Start(service, Sh("trap '' TERM; trap 'echo hangup > " + mark +
                                                  "; exit 3' HUP; echo ready; while :; do sleep 0.05; done",
                                              LaunchRequest::PseudoConsole));
  ASSERT_TRUE(service.Write(interactive, "echo up\r"));
  ASSERT_TRUE(events.WaitOutput(interactive, "up\r\n"));
  ASSERT_TRUE(events.WaitOutput(catching, "ready"));
  ASSERT_TRUE(service.Cancel(interactive, 5));
  ASSERT_TRUE(service.Cancel(catching, 6));
  ASSERT_TRUE(events.WaitExit(interactive));
  ASSERT_TRUE(events.WaitExit(catching));
  EXPECT_EQ(events.ExitOf(interactive)->code, 5);
  EXPECT_EQ(events.ExitOf(interactive)->signal, SIGHUP);
  EXPECT_EQ(events.ExitOf(catching)->code, 6);
  EXPECT_EQ(test::ReadFile(mark), "hangup\n");
}

TEST(PosixProcessIo, ShutdownEndsStubbornAndEscapedChildrenPromptly) {
  ProcessService service;
  Events events(service);
  const uint64_t stubborn = Start(service, Sh("trap '' TERM; echo ready; while :; do sleep 1; done"));
  const uint64_t escaped = Start(service, Sh("setsid sleep 100 & echo $!; sleep 100", LaunchRequest::PseudoConsole));
  ASSERT_TRUE(events.WaitOutput(stubborn, "ready"));
  ASSERT_TRUE(events.WaitOutput(escaped, "\n"));
  const pid_t holder = std::atoi(events.Output(escaped, 0).c_str());
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(events.PumpUntil([&] { return SessionOf(holder) == holder; }));  // setsid has run
  const auto start = std::chrono::steady_clock::now();
  service.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  ASSERT_NE(events.ExitOf(stubborn), nullptr);
  EXPECT_EQ(events.ExitOf(stubborn)->code, 0);
  EXPECT_EQ(events.ExitOf(stubborn)->signal, SIGKILL);
  ASSERT_NE(events.ExitOf(escaped), nullptr);
  EXPECT_TRUE(ProcessGone(holder)) << "it left the session, but not the job";
  ::kill(holder, SIGKILL);
}

// A child that exits at once, while another thread dispatches and this one hammers the
// process with writes and cancels.
TEST(PosixProcessIo, RaceStressExitAtOnce) {
  ProcessService service;
  std::atomic<int> exits{0};
  std::atomic<bool> done{false};
  auto sub = service.Subscribe([&](const ProcessService::Event& e) { exits += e.kind == ProcessEvent::Exit; });
  std::thread dispatcher([&] {
    while (!done.load())
      if (service.Dispatch(DispatchBudget{}) == 0) std::this_thread::yield();
  });
  constexpr int kRounds = 150;
  for (int i = 0; i < kRounds; ++i) {
    LaunchRequest r;
    r.executable = "/bin/true";
    r.transport = i % 3 == 0 ? LaunchRequest::PseudoConsole : LaunchRequest::Pipes;
    r.rows = 24;
    r.cols = 80;
    const LaunchResult result = service.Launch(r);
    ASSERT_EQ(result.error, "");
    for (int k = 0; k < 20; ++k) {
      service.Write(result.id, "x");
      if (k % 5 == 0) service.Cancel(result.id, 1);
      service.Resize(result.id, 30, 90);
      service.List();
    }
  }
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (exits.load() < kRounds && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  done = true;
  dispatcher.join();
  EXPECT_EQ(exits.load(), kRounds);
}

// Whether the child exits on its own or is cancelled, on pipes or on a terminal: its exit is
// reported as it ended, and everything it left behind ends with it.
TEST(PosixProcessIo, EveryKindOfDescendantEndsWithItsChild) {
  int index = 0;
  for (const uint32_t transport : {LaunchRequest::Pipes, LaunchRequest::PseudoConsole}) {
    for (const bool cancel : {false, true}) {
      const std::vector<std::string> marks = test::DescendantMarks(std::to_string(::getpid()) + std::to_string(++index));
      ProcessService service;
      Events events(service);
      const uint64_t id = Start(service, Sh(test::LeaveDescendants(marks) + "read line; exit 4", transport));
      ASSERT_TRUE(events.PumpUntil([&] { return test::RunningMarks(marks).size() == 4; })) << index;
      if (cancel)
        ASSERT_TRUE(service.Cancel(id, 9));
      else
        ASSERT_TRUE(service.Write(id, "go\n"));
      ASSERT_TRUE(events.WaitExit(id)) << index;
      EXPECT_EQ(events.ExitOf(id)->code, cancel ? 9 : 4) << index;
      EXPECT_TRUE(events.PumpUntil([&] { return test::RunningMarks(marks).empty(); }, 10s))
          << index << ": " << testing::PrintToString(test::RunningMarks(marks));
      test::KillMarked(marks);
    }
  }
}

// What exec refuses at once fails the start, as a plain spawn's would; what only the exec
// finds (a file of no format it knows) comes as an error before the exit.
TEST(PosixProcessIo, AProgramThatCannotStartIsReported) {
  test::TempDir dir;
  test::WriteFile(dir / "junk", std::string("\x01\x02 no program\n"));
  fs::permissions(dir / "junk", fs::perms::owner_all);
  test::WriteFile(dir / "plain", "#!/bin/sh\n");
  fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir / "folder");
  struct Case {
    std::string executable;
    std::string cwd;
    int refused;   // errno of the failed start, or 0
    int reported;  // errno of the error event, or 0
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), "", ENOENT, 0},
      {(dir / "plain").string(), "", EACCES, 0},
      {(dir / "folder").string(), "", EACCES, 0},
      {"/bin/true", (dir / "nowhere").string(), ENOENT, 0},
      {(dir / "junk").string(), "", 0, ENOEXEC},
  };
  for (const Case& c : cases) {
    ProcessService service;
    Events events(service);
    LaunchRequest r;
    r.executable = c.executable;
    r.cwd = c.cwd;
    const LaunchResult result = service.Launch(r);
    if (c.refused != 0) {
      EXPECT_EQ(result.error, platform::SpawnErrorText(c.refused)) << c.executable;
      continue;
    }
    ASSERT_EQ(result.error, "") << c.executable;
    ASSERT_TRUE(events.WaitExit(result.id));
    std::vector<std::string> errors;
    for (const auto& e : events.seen())
      if (e.kind == ProcessEvent::Error) errors.push_back(std::to_string(e.code) + " " + e.message);
    EXPECT_EQ(errors, std::vector<std::string>{std::to_string(c.reported) + " " + platform::SpawnErrorText(c.reported)});
    EXPECT_EQ(events.ExitOf(result.id)->code, 127);
  }
}

// drelk's stand-in as an ordinary user: a child on pipes and one on a terminal each run the
// set-uid sleeper in the background and then sleep; once both have said the sleeper's pid, it
// waits to be killed.
[[noreturn]] void RunUnprivilegedHost(int report, const std::string& sleeper, const std::string& stop,
                                      const std::string& mark) {
  ProcessService service;
  Events events(service);
  const std::string script = "'" + sleeper + "' '" + stop + "' " + mark + " & echo $!; exec sleep " + mark;
  const uint64_t piped = Start(service, Sh(script));
  const uint64_t terminal = Start(service, Sh(script, LaunchRequest::PseudoConsole));
  if (!events.PumpUntil([&] {
        return events.Output(piped, 0).find('\n') != std::string::npos &&
               events.Output(terminal, 0).find('\n') != std::string::npos;
      }))
    ::_exit(1);
  const std::string all = events.Output(piped, 0) + " " + events.Output(terminal, 0);
  if (::write(report, all.data(), all.size()) < 0) ::_exit(1);
  ::close(report);
  for (;;) ::pause();
}

long CpuTicks(int pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::atol(field.c_str());
    if (i == 15) system = std::atol(field.c_str());
  }
  return user + system;
}

bool BecameRoot(int pid) {
  return test::ReadFile("/proc/" + std::to_string(pid) + "/status").find("\nUid:\t0\t0\t0\t0\n") != std::string::npos;
}

// Killed outright while a descendant it may not signal runs (what sudo does in a terminal):
// the guards end the rest, use no processor while that process lives and leave nothing once
// it ends.
TEST(PosixProcessIo, AGuardThatMayNotKillADescendantDoesNotSpin) {
  if (const char* host = std::getenv("DRELK_TEST_UNPRIVILEGED_HOST")) {
    std::istringstream fields(host);
    std::string fd, sleeper, stop, mark;
    std::getline(fields, fd, '|');
    std::getline(fields, sleeper, '|');
    std::getline(fields, stop, '|');
    std::getline(fields, mark, '|');
    RunUnprivilegedHost(std::atoi(fd.c_str()), sleeper, stop, mark);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "installing a set-uid root program needs root";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  struct statvfs mount{};
  ASSERT_EQ(::statvfs(dir.str().c_str(), &mount), 0);
  if (mount.f_flag & ST_NOSUID) GTEST_SKIP() << dir.str() << " is on a nosuid mount";
  // The stand-in host is this test program run again as nobody, with the build's guard: a build
  // in a folder closed to others (a clone under a private temporary folder) cannot host it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string guard = platform::ProcessGuardPath();
  const auto runnable = [&] { return ::access(self.c_str(), X_OK) == 0 && ::access(guard.c_str(), X_OK) == 0 ? 0 : 1; };
  if (test::RunAsUnprivileged(runnable) != 0) GTEST_SKIP() << self << " or " << guard << " cannot be run by nobody";
  const fs::path sleeper = dir / "root-sleeper";
  fs::copy_file(test::RootSleeperPath(), sleeper);
  ASSERT_EQ(::chown(sleeper.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(sleeper.c_str(), 04755), 0);
  const fs::path stop = dir / "stop";
  const std::string mark = "5000." + std::to_string(::getpid());

  std::string text;
  const pid_t host = StartHost(
      "PosixProcessIo.AGuardThatMayNotKillADescendantDoesNotSpin", "DRELK_TEST_UNPRIVILEGED_HOST",
      "|" + sleeper.string() + "|" + stop.string() + "|" + mark,
      [] {
        constexpr uid_t kNobody = 65534;
        return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
               ::setresuid(kNobody, kNobody, kNobody) == 0;
      },
      text);
  ASSERT_GT(host, 0);
  std::vector<int> sleepers;
  std::istringstream in(text);
  for (int pid; in >> pid;) sleepers.push_back(pid);
  auto cleanUp = [&] {
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    test::WriteFile(stop, "");
    for (const int pid : test::ProcessesWith(mark)) ::kill(pid, SIGKILL);
  };
  if (sleepers.size() != 2) cleanUp();
  ASSERT_EQ(sleepers.size(), 2u) << text;
  const bool root = test::WaitFor([&] { return BecameRoot(sleepers[0]) && BecameRoot(sleepers[1]); }, 30);
  if (!root) cleanUp();
  ASSERT_TRUE(root);

  // Everything of the run but the sleepers: the guards, the shells' sleeps.
  auto others = [&] {
    std::vector<int> rest;
    for (const int pid : test::ProcessesWith(mark))
      if (std::find(sleepers.begin(), sleepers.end(), pid) == sleepers.end()) rest.push_back(pid);
    return rest;
  };
  EXPECT_EQ(others().size(), 4u) << "two guards, two sleeps";
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  ASSERT_EQ(::waitpid(host, nullptr, 0), host);
  std::vector<int> rest = others();
  std::map<int, long> before;
  for (const int pid : rest) before[pid] = CpuTicks(pid);
  std::this_thread::sleep_for(1s);
  long used = 0;
  for (const int pid : rest)
    if (test::ProcessAlive(pid)) used += CpuTicks(pid) - before[pid];
  EXPECT_LE(used, 5) << "clock ticks in a second by " << testing::PrintToString(rest);
  EXPECT_TRUE(test::WaitFor([&] { return others().empty(); }, 10)) << testing::PrintToString(others());
  for (const int pid : sleepers) EXPECT_TRUE(test::ProcessAlive(pid)) << pid;

  test::WriteFile(stop, "");
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessesWith(mark).empty(); }, 10))
      << testing::PrintToString(test::ProcessesWith(mark));
  for (const int pid : test::ProcessesWith(mark)) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace drelk
