// Where the signals that end a job go, against the real kernel: pids used again at once in a
// small pid namespace, a kernel without close_range (a seccomp filter), a descendant that cannot
// die (a frozen cgroup), and a job killed outright from outside.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ProcStat.h"
#include "services/ProcessTestSupport.h"
#include "support/ProcessTree.h"
#include "support/TestSupport.h"

extern char** environ;

namespace drelk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int EofCount(const Events& events, uint64_t id) {
  int count = 0;
  for (const auto& e : events.seen()) count += e.id == id && e.kind == ProcessEvent::Eof;
  return count;
}

// The parent of a process from /proc, or 0.
pid_t ParentOf(pid_t pid) {
  drelk_proc process;
  return drelk_proc_read(pid, &process) ? process.parent : 0;
}

TEST(ProcessSignals, TheStatLineIsSplitAfterTheLastParenthesis) {
  struct Case {
    const char* text;
    int parsed;
    pid_t parent, group, session;
    char state;
    unsigned long long start;
  };
  // After the session: tty, tpgid, flags, 8 fault and time counts, priority, nice, threads,
  // itrealvalue, then the start time.
  const std::string rest = " 5 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 98765 1000 10\n";
  const std::vector<std::pair<std::string, Case>> cases = {
      {"12 (sh) S 3 4" + rest, {"plain", 1, 3, 4, 5, 'S', 98765}},
      {"12 (a) b) Z 3 4" + rest, {"a ')' and a space in the name", 1, 3, 4, 5, 'Z', 98765}},
      {"12 () ) (x) D 3 4" + rest, {"names that look like fields", 1, 3, 4, 5, 'D', 98765}},
      {"12 (sh) S 3 4 5 6", {"cut short", 0, 0, 0, 0, 0, 0}},
      {"12 sh S 3 4" + rest, {"no parenthesis", 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [text, c] : cases) {
    drelk_proc process;
    std::memset(&process, 0, sizeof process);
    EXPECT_EQ(drelk_proc_parse(text.c_str(), &process), c.parsed) << c.text;
    if (!c.parsed) continue;
    EXPECT_EQ(process.pid, 12) << c.text;
    EXPECT_EQ(process.state, c.state) << c.text;
    EXPECT_EQ(process.parent, c.parent) << c.text;
    EXPECT_EQ(process.group, c.group) << c.text;
    EXPECT_EQ(process.session, c.session) << c.text;
    EXPECT_EQ(process.start, c.start) << c.text;
  }
}

// A listed process that has since been reaped, or whose pid now names another process, is not
// opened; one that moved to its subreaper still is.
TEST(ProcessSignals, APidfdIsOpenedOnlyForTheListedProcess) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  drelk_proc listed;
  ASSERT_TRUE(test::WaitFor([&] { return drelk_proc_read(child, &listed) == 1; }, 10));
  const int fd = drelk_proc_open(&listed, 0);
  EXPECT_GE(fd, 0);
  drelk_proc other = listed;
  other.start += 1;  // as a process that took the pid would differ
  EXPECT_EQ(drelk_proc_open(&other, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  drelk_proc moved = listed;
  moved.parent = 1;  // listed under a parent it has left for `adopter`
  const int adopted = drelk_proc_open(&moved, ::getpid());
  EXPECT_GE(adopted, 0);
  EXPECT_EQ(drelk_proc_open(&moved, 0), -1);
  ASSERT_EQ(drelk_proc_send(fd, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(drelk_proc_signal(&listed, 0, SIGKILL), -1) << "reaped";
  EXPECT_EQ(drelk_proc_send(fd, SIGKILL), -1);
  EXPECT_EQ(errno, ESRCH);
  ::close(fd);
  if (adopted >= 0) ::close(adopted);
}

// Inside a pid namespace whose pids run from 300 to 340 only: bystanders that are no part of any
// job start and end all the time beside jobs that end, are cancelled and are closed while
// their own children come and go, so that a pid a job's listing read is soon another's. A
// bystander that dies of a signal was reached by one meant for a job.
[[noreturn]] void RunReuseHost(const std::string& reportPath) {
  auto finish = [&](const std::string& text) {
    test::WriteFile(reportPath, text);
    ::_exit(0);
  };
  {
    FILE* limit = std::fopen("/proc/sys/kernel/pid_max", "w");
    if (!limit || std::fputs("340", limit) < 0 || std::fclose(limit) != 0)
      finish(std::string("pid_max could not be set: ") + std::strerror(errno));
  }
  // Once past the end, pids start again at 300: the first 340 starts bring every later process
  // and thread into those 40.
  for (int i = 0; i < 340; ++i) {
    char name[] = "true";
    char* argv[] = {name, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
  }
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<pid_t> bystanders;
  std::string struck;
  std::vector<std::thread> spawners;
  for (int t = 0; t < 8; ++t)
    spawners.emplace_back([&, t] {
      std::string seconds = "0.00" + std::to_string(1 + t);
      char name[] = "sleep";
      char* argv[] = {name, seconds.data(), nullptr};
      while (!stop.load()) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex);
        bystanders.push_back(pid);
        if (WIFSIGNALED(status)) struck += " " + std::to_string(pid) + ":" + strsignal(WTERMSIG(status));
      }
    });
  // The pids left are taken by sleepers, all but a few: a pid freed is then the next one given.
  std::vector<pid_t> fillers;
  for (;;) {
    char name[] = "sleep";
    char seconds[] = "1000";
    char* argv[] = {name, seconds, nullptr};
    pid_t pid = 0;
    if (fillers.size() > 100 || ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) break;
    fillers.push_back(pid);
  }
  for (int i = 0; i < 10 && !fillers.empty(); ++i) {
    ::kill(fillers.back(), SIGKILL);
    ::waitpid(fillers.back(), nullptr, 0);
    fillers.pop_back();
  }
  int rounds = 0;
  std::string failures;
  {
    ProcessService service;
    Events events(service);
    std::mt19937 random(7);
    auto run = [&](const LaunchRequest& request, int cancelAfterMs) {
      // Pids are scarce here by design: a start refused for want of one is tried again.
      LaunchResult launched = service.Launch(request);
      for (int tries = 0; !launched.error.empty() && tries < 500; ++tries) {
        events.PumpUntil([] { return false; }, 10ms);
        launched = service.Launch(request);
      }
      if (!launched.error.empty()) {
        failures += " launch: " + launched.error;
        return;
      }
      if (cancelAfterMs > 0) {
        events.PumpUntil([] { return false; }, std::chrono::milliseconds(cancelAfterMs));
        service.Cancel(launched.id, 1);
      }
      if (events.WaitExit(launched.id))
        ++rounds;
      else
        failures += " no exit";
    };
    // Children that fork and reap all the time: the pids a listing read are free again at once.
    const std::string churn = "(while :; do /bin/true; done) & (while :; do /bin/true; done) & ";
    for (int i = 0; i < 30; ++i) run(Sh(churn + "sleep 0.0" + std::to_string(2 + random() % 6) + "; exit 0"), 0);
    for (int i = 0; i < 20; ++i) run(Sh(churn + "while :; do /bin/true; done"), 20 + static_cast<int>(random() % 60));
    for (int i = 0; i < 50; ++i)
      run(Sh(churn + "while :; do /bin/true; done", LaunchRequest::PseudoConsole), 20 + static_cast<int>(random() % 60));
  }
  stop = true;
  for (auto& spawner : spawners) spawner.join();
  for (const pid_t pid : fillers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Starts that took a pid a bystander had had before.
  const std::size_t reused = bystanders.size() - std::set<pid_t>(bystanders.begin(), bystanders.end()).size();
  std::ostringstream report;
  report << rounds << " " << bystanders.size() << " " << reused << "\n" << failures << "\n" << struck << "\n";
  finish(report.str());
  ::_exit(0);
}

TEST(ProcessSignals, NoProcessOutsideTheJobIsSignalledWhilePidsAreReused) {
  if (const char* report = std::getenv("DRELK_TEST_PID_REUSE_REPORT")) RunReuseHost(report);
  if (std::system("unshare -Urpf --mount-proc true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "user and pid namespaces are refused here (unshare -Urpf --mount-proc true fails)";
  test::TempDir dir;
  const std::string report = (dir / "report").string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The shell is the namespace's init, which reaps what is left to it; the host is its child.
  const std::string command = "DRELK_TEST_PID_REUSE_REPORT='" + report +
                              "' timeout 600 unshare -Urpf --mount-proc /bin/sh -c '\"$0\" "
                              "--gtest_filter=ProcessSignals.NoProcessOutsideTheJobIsSignalledWhilePidsAreReused' '" +
                              self + "' > '" + (dir / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFile(dir / "log");
  std::istringstream lines(test::ReadFile(report));
  int rounds = 0;
  std::size_t bystanders = 0, reused = 0;
  lines >> rounds >> bystanders >> reused;
  std::string failures, struck;
  std::getline(lines, failures);
  std::getline(lines, failures);
  std::getline(lines, struck);
  EXPECT_EQ(rounds, 100) << failures << test::ReadFile(report);
  EXPECT_GT(reused, 500u) << "pids used again, of " << bystanders << " bystanders";
  EXPECT_EQ(struck, "") << "bystanders reached by a job's signal";
}

// Installs, on the calling thread, a filter that answers close_range with ENOSYS, as a kernel
// before 5.9 does; what the thread starts from then on inherits it.
std::string RefuseCloseRange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return std::string("seccomp: ") + std::strerror(errno);
  if (::syscall(SYS_close_range, 1000, 1000, 0) == 0 || errno != ENOSYS) return "the filter did not take";
  return {};
}

// Without close_range the guard still lets go of the program's pipes and of the report pipe: a
// program that closes its output is seen to, and a cancel ends it with SIGTERM, not with the
// kill after the grace.
TEST(ProcessSignals, WithoutCloseRangeTheGuardLetsGoOfThePipes) {
  ProcessService service;
  Events events(service);
  uint64_t closing = 0;
  uint64_t cancelled = 0;
  std::string error;
  std::thread starter([&] {
    error = RefuseCloseRange();
    if (!error.empty()) return;
    closing = service.Launch(Sh("exec >&- 2>&-; sleep 30")).id;
    cancelled = service.Launch(Sh("echo $$; exec sleep 100")).id;
  });
  starter.join();
  ASSERT_EQ(error, "");
  ASSERT_NE(closing, 0u);
  ASSERT_NE(cancelled, 0u);
  EXPECT_TRUE(events.PumpUntil([&] { return EofCount(events, closing) == 2; }, 20s)) << "the guard holds the pipes";
  EXPECT_EQ(events.ExitOf(closing), nullptr);

  ASSERT_TRUE(events.WaitOutput(cancelled, "\n"));
  const std::string pid = std::to_string(std::atoi(events.Output(cancelled, 0).c_str()));
  ASSERT_TRUE(events.PumpUntil([&] { return test::ReadFile("/proc/" + pid + "/comm") == "sleep\n"; }));
  ASSERT_TRUE(service.Cancel(cancelled, 3));
  ASSERT_TRUE(events.WaitExit(cancelled));
  EXPECT_EQ(events.ExitOf(cancelled)->code, 3);
  EXPECT_EQ(events.ExitOf(cancelled)->signal, SIGTERM) << "ended by the kill after the grace";
  ASSERT_TRUE(service.Cancel(closing, 0));
  ASSERT_TRUE(events.WaitExit(closing));
}

// A cgroup of the version 1 freezer; its processes are thawed and the group removed at the end.
class FrozenGroup {
 public:
  FrozenGroup() : path_("/sys/fs/cgroup/freezer/drelk-test-" + std::to_string(::getpid())) {
    std::error_code error;
    made_ = fs::create_directory(path_, error);
  }
  ~FrozenGroup() {
    if (!made_) return;
    test::WriteFile(path_ / "freezer.state", "THAWED");
    test::WaitFor([&] { return test::ReadFile(path_ / "tasks").empty(); }, 10);
    std::error_code error;
    fs::remove(path_, error);
  }
  bool made() const { return made_; }
  bool Freeze(pid_t pid) {
    test::WriteFile(path_ / "tasks", std::to_string(pid));
    test::WriteFile(path_ / "freezer.state", "FROZEN");
    return test::WaitFor([&] { return test::ReadFile(path_ / "freezer.state") == "FROZEN\n"; }, 10);
  }

 private:
  fs::path path_;
  bool made_ = false;
};

// A descendant that cannot die at once (frozen, as one in uninterruptible sleep): its SIGKILL
// waits for it to wake, and the program's end is reported meanwhile.
TEST(ProcessSignals, AProgramsEndIsReportedWhileADescendantCannotDie) {
  FrozenGroup frozen;
  if (!frozen.made()) GTEST_SKIP() << "needs a writable cgroup version 1 freezer (/sys/fs/cgroup/freezer, as root)";
  ProcessService service;
  Events events(service);
  const uint64_t id = Start(service, Sh("sleep 100 & echo $!; read line; exit 5"));
  ASSERT_TRUE(events.WaitOutput(id, "\n"));
  const pid_t sleeper = std::atoi(events.Output(id, 0).c_str());
  ASSERT_GT(sleeper, 0);
  ASSERT_TRUE(frozen.Freeze(sleeper));
  ASSERT_TRUE(service.Write(id, "go\n"));
  ASSERT_TRUE(events.WaitExit(id)) << "the guard waits for the frozen process";
  EXPECT_EQ(events.ExitOf(id)->code, 5);
  EXPECT_TRUE(test::ProcessAlive(sleeper)) << "it was frozen all along";
}

// A job killed outright from outside, the guard with it or the guard alone: its end is
// reported as a SIGKILL, and nothing of it is left, on pipes and on a terminal (whose job
// control gives the background job a group of its own).
TEST(ProcessSignals, AJobKilledOutrightIsReportedAndLeavesNothing) {
  for (const uint32_t transport : {LaunchRequest::Pipes, LaunchRequest::PseudoConsole}) {
    for (const bool guardOnly : {false, true}) {
      const std::string what = std::string(transport == LaunchRequest::Pipes ? "pipes" : "terminal") +
                               (guardOnly ? ", the guard alone" : ", the whole tree");
      ProcessService service;
      Events events(service);
      const std::string jobs = transport == LaunchRequest::PseudoConsole ? "set -m; " : "";
      const uint64_t id = Start(service, Sh(jobs + "sleep 100 & echo $!; echo $$; sleep 100", transport));
      ASSERT_TRUE(events.PumpUntil([&] {
        const std::string out = events.Output(id, 0);
        return std::count(out.begin(), out.end(), '\n') >= 2;
      })) << what;
      std::istringstream in(events.Output(id, 0));
      pid_t background = 0, shell = 0;
      in >> background >> shell;
      const pid_t guard = ParentOf(shell);
      ASSERT_GT(guard, 1) << what;
      ASSERT_TRUE(events.PumpUntil([&] { return test::ProcessDescendants(guard).size() == 3; })) << what;
      const std::set<int> job = test::ProcessDescendants(guard);
      ::kill(guard, SIGKILL);
      if (!guardOnly)
        for (const int pid : job) ::kill(pid, SIGKILL);
      ASSERT_TRUE(events.WaitExit(id)) << what;
      EXPECT_EQ(events.ExitOf(id)->signal, SIGKILL) << what;
      for (const int pid : job) {
        EXPECT_TRUE(ProcessGone(pid)) << what << ": " << pid << (pid == background ? " (the background job)" : "");
        ::kill(pid, SIGKILL);
      }
    }
  }
}

}  // namespace
}  // namespace drelk
