#include "platform/ProcessGuard.h"

#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace drelk::platform {
namespace {

// Kills every process below this one until none is left. As a subreaper this process
// inherits each orphan below it, so one that forks meanwhile is found in the next round, and
// an empty wait means the whole tree is gone.
[[noreturn]] void EndTree() {
  const pid_t self = ::getpid();
  for (;;) {
    const std::vector<ProcessStat> processes = ListProcesses();
    std::unordered_set<pid_t> below{self};
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcessStat& process : processes)
        if (below.count(process.parent) && below.insert(process.pid).second) grew = true;
    }
    below.erase(self);
    for (const pid_t pid : below) ::kill(pid, SIGKILL);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) ::_exit(128 + SIGKILL);
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// A parent that dies closes its descriptors a moment before the system tells its children:
// waits that moment for the news, and ends the tree when it comes.
void AwaitParentDeath(pid_t parent) {
  sigset_t death;
  sigemptyset(&death);
  sigaddset(&death, SIGUSR1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int got = ::sigtimedwait(&death, nullptr, &wait);
    if (::getppid() != parent) EndTree();
    if (got < 0 && errno == EAGAIN) return;
  }
}

[[noreturn]] void Fail(int error) {
  [[maybe_unused]] const ssize_t n = ::write(kGuardReportFd, &error, sizeof error);
  ::_exit(127);
}

// `program` is the executable; `argv` the program's own argument list.
[[noreturn]] void GuardTree(const char* program, char** argv) {
  // The parent-death signal of the spawn (SIGKILL) holds until it is replaced here, so a
  // parent that died before this point took the guard with it.
  const pid_t parent = ::getppid();
  // What the program would have had of the three signals the guard takes for itself.
  constexpr int kTaken[] = {SIGCHLD, SIGHUP, SIGUSR1};
  struct sigaction before[3]{};
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigset_t all;
  sigfillset(&all);
  // Blocked rather than handled: the guard takes them with sigwaitinfo, and the group's
  // SIGINT, SIGTERM and the like stay pending in it, meant for the program.
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(kTaken[i], &plain, &before[i]);
  if (::fcntl(kGuardReportFd, F_SETFD, FD_CLOEXEC) != 0) Fail(errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) Fail(errno);
  if (::getppid() != parent) ::_exit(127);
  const pid_t guard = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) Fail(errno);
  if (child == 0) {
    for (int i = 0; i < 3; ++i) ::sigaction(kTaken[i], &before[i], nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(errno);
    if (::getppid() != guard) ::_exit(127);
    ::execve(program, argv, environ);
    Fail(errno);
  }
  // The program holds the report pipe until its exec and the standard descriptors for
  // itself: their ends must not wait for the guard.
  ::close_range(0, ~0U, 0);

  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int s : kTaken) sigaddset(&wanted, s);
  int status = 0;
  for (;;) {
    siginfo_t info{};
    const int got = ::sigwaitinfo(&wanted, &info);
    if (::getppid() != parent) EndTree();
    if (got == SIGHUP) {
      // A hang-up reaches only the session's leader, so it is passed on; but a dying parent
      // closes the terminal before it lets go of its children.
      AwaitParentDeath(parent);
      ::kill(child, SIGHUP);
    }
    if (got != SIGCHLD) continue;
    pid_t ended = 0;
    bool done = false;
    int reaped = 0;
    while ((ended = ::waitpid(-1, &reaped, WNOHANG)) > 0) {
      if (ended != child) continue;
      status = reaped;
      done = true;
    }
    if (!done) continue;
    // The program may have ended because its parent is dying and closed its pipes or its
    // terminal; what it left behind is then this guard's to end.
    if (::waitpid(-1, nullptr, WNOHANG) >= 0) AwaitParentDeath(parent);
    break;
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const struct rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::sigaction(signal, &plain, nullptr);
    ::kill(guard, signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

void RunProcessGuardIfAsked(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], kProcessGuardArgument) != 0) return;
  GuardTree(argv[2], argv + 3);
}

}  // namespace drelk::platform
