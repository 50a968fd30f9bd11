// The process guard: a program of its own, on nothing but the C library, that stands between
// drelk and a child that must end with it (platform/ProcessGuardProtocol.h). It is a subreaper,
// so whatever the program leaves behind, in its group or not, stays below it: that whole tree
// ends when the program ends and when the owner dies, however it dies. While the owner lives
// it only passes on how the program ended.
#include <dirent.h>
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

#include "platform/ProcessGuardProtocol.h"

extern char** environ;

namespace drelk::guard {
namespace {

constexpr int kTaken[] = {SIGCHLD, SIGHUP, SIGUSR1};

struct Process {
  pid_t pid;
  pid_t parent;
  unsigned long long start;  // clock ticks after boot: a pid used again is another process
  bool zombie;
  bool below;
};

// Every process /proc lists now, in a block of `count` the caller frees; null when out of memory.
Process* ReadProcesses(size_t& count) {
  count = 0;
  size_t capacity = 256;
  Process* processes = static_cast<Process*>(malloc(capacity * sizeof(Process)));
  DIR* proc = opendir("/proc");
  if (!processes || !proc) {
    free(processes);
    if (proc) closedir(proc);
    return nullptr;
  }
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    memcpy(path, "/proc/", 6);
    const size_t length = strlen(entry->d_name);
    if (length + 12 > sizeof path) continue;
    memcpy(path + 6, entry->d_name, length);
    memcpy(path + 6 + length, "/stat", 6);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[2048];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) continue;
    text[got] = '\0';
    // "pid (name) state ppid pgrp session ... starttime ...": the name may hold anything, so
    // the last ')' ends it; the start time is the twentieth field after it.
    char* field = strrchr(text, ')');
    if (!field) continue;
    Process process{static_cast<pid_t>(pid), 0, 0, false, false};
    ++field;
    for (int index = 1; index <= 20; ++index) {
      while (*field == ' ') ++field;
      if (*field == '\0') break;
      if (index == 1) process.zombie = *field == 'Z';
      if (index == 2) process.parent = static_cast<pid_t>(strtol(field, nullptr, 10));
      if (index == 20) process.start = strtoull(field, nullptr, 10);
      while (*field != ' ' && *field != '\0') ++field;
    }
    if (count == capacity) {
      capacity *= 2;
      Process* larger = static_cast<Process*>(realloc(processes, capacity * sizeof(Process)));
      if (!larger) break;
      processes = larger;
    }
    processes[count++] = process;
  }
  closedir(proc);
  return processes;
}

int ByPid(const void* a, const void* b) {
  const pid_t x = static_cast<const Process*>(a)->pid;
  const pid_t y = static_cast<const Process*>(b)->pid;
  return (x > y) - (x < y);
}

// Marks every process whose chain of parents leads to `root`. Sorts the list by pid.
void MarkBelow(Process* processes, size_t count, pid_t root) {
  qsort(processes, count, sizeof(Process), ByPid);
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count; ++i) {
      if (processes[i].below) continue;
      bool under = processes[i].parent == root;
      if (!under) {
        const Process key{processes[i].parent, 0, 0, false, false};
        const void* parent = bsearch(&key, processes, count, sizeof(Process), ByPid);
        under = parent && static_cast<const Process*>(parent)->below;
      }
      if (under) processes[i].below = grew = true;
    }
  }
}

// Processes that answered a kill with EPERM (a set-uid program that became root): never
// signalled again.
struct Unkillable {
  Process* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  bool Holds(const Process& process) const {
    for (size_t i = 0; i < count; ++i)
      if (items[i].pid == process.pid && items[i].start == process.start) return true;
    return false;
  }
  void Add(const Process& process) {
    if (count == capacity) {
      const size_t larger = capacity ? capacity * 2 : 8;
      Process* grown = static_cast<Process*>(realloc(items, larger * sizeof(Process)));
      if (!grown) return;  // it is then tried again next round
      items = grown;
      capacity = larger;
    }
    items[count++] = process;
  }
};

// Kills every process below this one and reaps what becomes its child, until none is left
// that it may kill. As a subreaper it inherits each orphan below it, so one that forks
// meanwhile is found in the next round. Between rounds it waits for a child's end with a
// growing pause; once only processes it may not kill remain it leaves them to the system
// rather than wait for them.
void EndTree() {
  const pid_t self = getpid();
  Unkillable unkillable;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  long pauseNs = 1'000'000;
  // A round that finds nothing to kill is checked by one more: a process that forked and
  // then ended by itself before it was reached leaves a child the list did not hold.
  for (int quiet = 0;;) {
    // Every process below lives below a child of the guard: without a child, nothing is left
    // (the common end, which then costs no look at /proc).
    pid_t reaped = 0;
    while ((reaped = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) break;
    bool killed = false;
    size_t count = 0;
    if (Process* processes = ReadProcesses(count)) {
      MarkBelow(processes, count, self);
      for (size_t i = 0; i < count; ++i) {
        const Process& process = processes[i];
        if (!process.below || process.zombie || unkillable.Holds(process)) continue;
        if (kill(process.pid, SIGKILL) == 0)
          killed = true;
        else if (errno == EPERM)
          unkillable.Add(process);
      }
      free(processes);
    } else {
      killed = true;  // out of memory for the list: try again after the pause
    }
    quiet = killed ? 0 : quiet + 1;
    if (quiet == 2) break;
    const timespec pause{0, pauseNs};
    sigtimedwait(&child, nullptr, &pause);
    if (pauseNs < 100'000'000) pauseNs *= 2;
  }
  free(unkillable.items);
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
  // itself: their ends must not wait for the guard.
  close_range(0, ~0U, 0);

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
