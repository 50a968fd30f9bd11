// The process guard: a program of its own, on nothing but the C library, that stands between
// drelk and a child that must end with it (platform/ProcessGuardProtocol.h). It is a subreaper,
// so whatever the program leaves behind, in its group or not, stays below it: that whole tree
// ends when the program ends and when the owner dies, however it dies. While the owner lives
// it only passes on how the program ended.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/ProcStat.h"
#include "platform/ProcessGuardProtocol.h"

extern char** environ;

namespace drelk::guard {
namespace {

constexpr int kTaken[] = {SIGCHLD, SIGHUP, SIGUSR1};

// Processes the guard has sent its SIGKILL, or that refused it (EPERM: a set-uid program that
// became root): never signalled again.
struct Ended {
  pid_t pid;
  unsigned long long start;
  bool refused;
};

struct EndedSet {
  Ended* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  const Ended* Find(const drelk_proc& process) const {
    for (size_t i = 0; i < count; ++i)
      if (items[i].pid == process.pid && items[i].start == process.start) return &items[i];
    return nullptr;
  }
  void Add(const drelk_proc& process, bool refused) {
    if (count == capacity) {
      const size_t larger = capacity ? capacity * 2 : 16;
      Ended* grown = static_cast<Ended*>(realloc(items, larger * sizeof(Ended)));
      if (!grown) return;  // it is then signalled again next round
      items = grown;
      capacity = larger;
    }
    items[count++] = Ended{process.pid, process.start, refused};
  }
};

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// How long processes that have their SIGKILL but still live are waited for: one in
// uninterruptible sleep (a hung file system, a frozen cgroup) ends only when it wakes, and the
// program's end must not wait for that. It can neither fork nor run its program again, so
// leaving it to the system loses nothing.
constexpr long long kLingerNs = 1'000'000'000LL;

// Kills every process below this one and reaps what becomes its child, until none is left
// that it may kill. As a subreaper it inherits each orphan below it, so one that forks
// meanwhile is found in the next round. Each process gets its SIGKILL once, through a pidfd
// checked against the listing (platform/ProcStat.h): a pid freed since it was read reaches no
// other process. Between rounds it waits for a child's end with a growing pause; once only
// processes it may not kill remain it leaves them to the system rather than wait for them.
void EndTree() {
  const pid_t self = getpid();
  EndedSet ended;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  long pauseNs = 1'000'000;
  long long lastKillNs = NowNs();
  // A round that finds nothing to kill is checked by one more: a process that forked and
  // then ended by itself before it was reached leaves a child the list did not hold.
  for (int quiet = 0;;) {
    // Every process below lives below a child of the guard: without a child, nothing is left
    // (the common end, which then costs no look at /proc).
    pid_t reaped = 0;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) break;
    bool fresh = false;      // a process got its SIGKILL in this round
    bool lingering = false;  // one that got it earlier still lives
    size_t count = 0;
    if (drelk_proc* processes = drelk_proc_list(&count)) {
      drelk_proc_mark_below(processes, count, self);
      for (size_t i = 0; i < count; ++i) {
        const drelk_proc& process = processes[i];
        if (!process.below) continue;
        // A zombie is signalled too: one whose first thread ended lists as a zombie while its
        // other threads run on.
        if (const Ended* known = ended.Find(process)) {
          if (!known->refused && process.state != 'Z') lingering = true;
          continue;
        }
        if (drelk_proc_signal(&process, self, SIGKILL) == 0) {
          fresh = true;
          ended.Add(process, false);
        } else if (errno == EPERM) {
          ended.Add(process, true);
        } else if (errno != ESRCH) {
          // Not signalled for want of a descriptor (or of pidfds): it still lives, so the
          // guard keeps trying for the linger bound instead of taking the round as quiet.
          lingering = true;
        }
      }
      free(processes);
    } else {
      fresh = true;  // out of memory for the list: try again after the pause
    }
    if (fresh) lastKillNs = NowNs();
    quiet = fresh ? 0 : quiet + 1;
    if (quiet >= 2 && (!lingering || NowNs() - lastKillNs >= kLingerNs)) break;
    const timespec pause{0, pauseNs};
    sigtimedwait(&child, nullptr, &pause);
    if (pauseNs < 100'000'000) pauseNs *= 2;
  }
  free(ended.items);
}

[[noreturn]] void EndTreeAndExit() {
  EndTree();
  _exit(128 + SIGKILL);
}

// A parent that dies closes its descriptors a moment before the system tells its children:
// waits that moment for the news, and ends the tree when it comes.
void AwaitParentDeath(pid_t parent) {
  sigset_t death;
  sigemptyset(&death);
  sigaddset(&death, SIGUSR1);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long until = now.tv_sec * 1'000'000'000LL + now.tv_nsec + 200'000'000LL;
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = until - (now.tv_sec * 1'000'000'000LL + now.tv_nsec);
    if (left <= 0) return;
    const timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    const int got = sigtimedwait(&death, nullptr, &wait);
    if (getppid() != parent) EndTreeAndExit();
    if (got < 0 && errno == EAGAIN) return;
  }
}

[[noreturn]] void Fail(int error) {
  [[maybe_unused]] const ssize_t n = write(platform::kGuardReportFd, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void Guard(pid_t parent, const char* program, char** argv) {
  // What the program would have had of the three signals the guard takes for itself.
  struct sigaction before[3]{};
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigset_t all;
  sigfillset(&all);
  // Blocked rather than handled: the guard takes its own with sigwaitinfo, and the group's
  // SIGINT, SIGTERM and the like stay pending in it, meant for the program.
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(kTaken[i], &plain, &before[i]);
  if (fcntl(platform::kGuardReportFd, F_SETFD, FD_CLOEXEC) != 0) Fail(errno);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Fail(errno);
  // Sent each time the thread that started the guard ends; the owner is gone only when the
  // guard's parent is no longer the owner's process.
  if (prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) Fail(errno);
  if (getppid() != parent) _exit(127);  // the owner died before the request took
  const pid_t guard = getpid();
  const pid_t child = fork();
  if (child < 0) Fail(errno);
  if (child == 0) {
    for (int i = 0; i < 3; ++i) sigaction(kTaken[i], &before[i], nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(errno);
    if (getppid() != guard) _exit(127);
    execve(program, argv, environ);
    Fail(errno);
  }
  // The program holds the report pipe until its exec and the standard descriptors for
  // itself: their ends must not wait for the guard. Without close_range (kernels before 5.9)
  // they are closed one by one: the spawn hands the guard only these, and it opened none.
  if (close_range(0, ~0U, 0) != 0)
    for (int fd = 0; fd <= platform::kGuardReportFd; ++fd) close(fd);

  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int s : kTaken) sigaddset(&wanted, s);
  int status = 0;
  for (bool done = false; !done;) {
    siginfo_t info{};
    const int got = sigwaitinfo(&wanted, &info);
    if (getppid() != parent) EndTreeAndExit();
    if (got == SIGHUP) {
      // A hang-up reaches only the session's leader, so it is passed on; but a dying parent
      // closes the terminal before it lets go of its children.
      AwaitParentDeath(parent);
      kill(child, SIGHUP);
    }
    if (got != SIGCHLD) continue;
    pid_t ended = 0;
    int reaped = 0;
    while ((ended = waitpid(-1, &reaped, WNOHANG)) > 0) {
      if (ended != child) continue;  // an orphan that came to the guard and ended
      status = reaped;
      done = true;
    }
  }
  // The job closes with its program: what it left behind, in its group or gone elsewhere, ends.
  EndTree();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const struct rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    sigaction(signal, &plain, nullptr);
    kill(guard, signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace
}  // namespace drelk::guard

int main(int argc, char** argv) {
  char* end = nullptr;
  const long parent = argc >= 4 ? strtol(argv[1], &end, 10) : 0;
  if (parent <= 0 || *end != '\0') {
    static const char usage[] =
        "drelk-process-guard is started by drelk: drelk-process-guard <owner pid> <executable> <argv0> [arguments...]\n";
    [[maybe_unused]] const ssize_t n = write(2, usage, sizeof usage - 1);
    return 127;
  }
  drelk::guard::Guard(static_cast<pid_t>(parent), argv[2], argv + 3);
}
