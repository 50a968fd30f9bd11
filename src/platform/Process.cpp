#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace drelk::platform {

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

void ReturnLargeBlocksToSystem() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

std::string ResolveExecutable(const std::string& executable, int& error) {
  error = 0;
  if (executable.empty() || executable.find('\0') != std::string::npos) {
    error = ENOENT;
    return {};
  }
  if (executable.find('/') == std::string::npos) {
    std::string found = FindOnPath(executable);
    if (found.empty()) error = ENOENT;
    return found;
  }
  if (executable.front() == '/') return executable;
  char* here = ::getcwd(nullptr, 0);
  if (!here) {
    error = errno;
    return {};
  }
  std::string absolute = here;
  std::free(here);
  if (absolute.back() != '/') absolute += '/';
  return absolute + executable;
}

std::string SpawnErrorText(int error) {
  return "spawn failed (error " + std::to_string(error) + ": " + std::strerror(error) + ")";
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::vector<std::string> MergeEnvironment(std::vector<std::string> entries,
                                          const std::unordered_map<std::string, std::string>& overrides) {
  for (const auto& [name, value] : overrides) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (auto& existing : entries) {
      if (existing.size() > name.size() && existing[name.size()] == '=' && existing.compare(0, name.size(), name) == 0) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(entry));
  }
  return entries;
}

SpawnPlan::SpawnPlan(const SpawnRequest& request) : executable_(request.executable) {
  auto* actions = new posix_spawn_file_actions_t;
  auto* attributes = new posix_spawnattr_t;
  if (posix_spawn_file_actions_init(actions) != 0) {
    delete actions;
    actions = nullptr;
  }
  if (posix_spawnattr_init(attributes) != 0) {
    delete attributes;
    attributes = nullptr;
  }
  actions_ = actions;
  attributes_ = attributes;
  if (!actions || !attributes) {
    error_ = ENOMEM;
    return;
  }

  strings_.reserve(request.args.size() + 1 + (request.environment ? request.environment->size() : 0));
  strings_.push_back(request.argv0.empty() ? request.executable : request.argv0);
  for (const auto& a : request.args) strings_.push_back(a);
  const std::size_t argc = strings_.size();
  if (request.environment) {
    inheritEnvironment_ = false;
    for (const auto& e : *request.environment) strings_.push_back(e);
  }
  for (std::size_t i = 0; i < argc; ++i) argv_.push_back(strings_[i].data());
  argv_.push_back(nullptr);
  for (std::size_t i = argc; i < strings_.size(); ++i) envp_.push_back(strings_[i].data());
  envp_.push_back(nullptr);

  auto check = [this](int rc) {
    if (rc != 0 && error_ == 0) error_ = rc;
  };
  if (!request.terminal.empty()) {
    // The session is created before the file actions run, so opening the slave here makes
    // it the child's controlling terminal.
    check(posix_spawn_file_actions_addopen(actions, 0, request.terminal.c_str(), O_RDWR, 0));
    check(posix_spawn_file_actions_adddup2(actions, 0, 1));
    check(posix_spawn_file_actions_adddup2(actions, 0, 2));
  } else {
    const int fds[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0)
        check(posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
      else
        check(posix_spawn_file_actions_adddup2(actions, fds[target], target));
    }
  }
  check(posix_spawn_file_actions_addclosefrom_np(actions, 3));
  if (!request.cwd.empty()) check(posix_spawn_file_actions_addchdir_np(actions, request.cwd.c_str()));

  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  if (request.default_all_signals) {
    sigfillset(&defaults);
  } else {
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&defaults, s);
  }
  endWithParent_ = request.end_with_parent;
  newSession_ = !request.terminal.empty() || request.new_session;
  terminal_ = request.terminal;
  cwd_ = request.cwd;
  fds_[0] = request.stdin_fd;
  fds_[1] = request.stdout_fd;
  fds_[2] = request.stderr_fd;
  defaults_ = defaults;
  check(posix_spawnattr_setsigmask(attributes, &none));
  check(posix_spawnattr_setsigdefault(attributes, &defaults));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!request.terminal.empty() || request.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    check(posix_spawnattr_setpgroup(attributes, 0));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  check(posix_spawnattr_setflags(attributes, flags));
}

SpawnPlan::~SpawnPlan() {
  if (auto* actions = static_cast<posix_spawn_file_actions_t*>(actions_)) {
    posix_spawn_file_actions_destroy(actions);
    delete actions;
  }
  if (auto* attributes = static_cast<posix_spawnattr_t*>(attributes_)) {
    posix_spawnattr_destroy(attributes);
    delete attributes;
  }
}

namespace {

// The kernel sends the parent-death signal when the thread that forked the child ends, not
// the process: children that end with the program are forked from this thread, which lives
// as long as the process, whichever thread asked for them.
class StarterThread {
 public:
  StarterThread() { std::thread([this] { Loop(); }).detach(); }

  int Run(std::function<int()> job) {
    std::lock_guard<std::mutex> serial(callers_);
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    return result_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return static_cast<bool>(job_); });
      const std::function<int()> job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      const int result = job();
      lock.lock();
      result_ = result;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<int()> job_;
  int result_ = 0;
  bool done_ = false;
};

StarterThread& Starter() {
  static StarterThread* starter = new StarterThread;  // never destroyed: its thread outlives main
  return *starter;
}

}  // namespace

namespace {

// Only the async-signal-safe calls below run in the guard: it is a fork of a threaded program.
bool ParentOf(const char* pid, pid_t& parent) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = pid; *c && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  const ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (got <= 0) return false;
  // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
  const char* close = nullptr;
  for (ssize_t i = 0; i < got; ++i)
    if (stat[i] == ')') close = stat + i;
  if (!close || close + 4 >= stat + got) return false;
  const char* c = close + 4;  // past ") S "
  pid_t value = 0;
  while (c < stat + got && *c >= '0' && *c <= '9') value = value * 10 + (*c++ - '0');
  parent = value;
  return true;
}

// Kills every process whose parent is this one until none is left. As a subreaper this
// process inherits each orphan below it, so a round reaches the next generation and an
// empty wait means the whole tree is gone.
[[noreturn]] void EndTree() {
  const pid_t self = ::getpid();
  for (;;) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc >= 0) {
      alignas(8) char buffer[8192];
      for (;;) {
        const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          struct Entry {
            uint64_t inode;
            int64_t offset;
            unsigned short length;
            unsigned char type;
            char name[1];
          };
          const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
          at += entry->length;
          if (entry->name[0] < '1' || entry->name[0] > '9') continue;
          pid_t parent = 0;
          if (ParentOf(entry->name, parent) && parent == self) {
            pid_t pid = 0;
            for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
            ::kill(pid, SIGKILL);
          }
        }
      }
      ::close(proc);
    }
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) ::_exit(128 + SIGKILL);
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

// The forked child stays as the guard of the program's tree: the program runs as its child,
// in the same group or session, and every process that program leaves behind is adopted by
// the guard. When this process dies the guard hears of it and kills the whole tree; while
// it lives the guard only waits and passes on how the program ended, so signals to the
// group or session, exit codes and the terminal behave as for the program itself.
void SpawnPlan::GuardTree(pid_t parent, int report) const {
  // What the program would have had of the three signals the guard takes for itself.
  constexpr int kTaken[] = {SIGCHLD, SIGHUP, SIGUSR1};
  struct sigaction before[3]{};
  struct sigaction plain{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigset_t all;
  sigfillset(&all);
  auto fail = [&](int error) {
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
  };
  // Blocked rather than handled: the guard takes them with sigwaitinfo, and the group's
  // SIGINT, SIGTERM and the like stay pending in it, meant for the program.
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(kTaken[i], &plain, &before[i]);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  const pid_t guard = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) fail(errno);
  if (program == 0) {
    for (int i = 0; i < 3; ++i) ::sigaction(kTaken[i], &before[i], nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != guard) ::_exit(127);
    ::execve(executable_.c_str(), argv_.data(), inheritEnvironment_ ? environ : const_cast<char* const*>(envp_.data()));
    fail(errno);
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
    if (got == SIGHUP) ::kill(program, SIGHUP);  // a hang-up reaches only the session's leader
    if (got != SIGCHLD) continue;
    pid_t ended = 0;
    bool done = false;
    int reaped = 0;
    while ((ended = ::waitpid(-1, &reaped, WNOHANG)) > 0) {
      if (ended != program) continue;
      status = reaped;
      done = true;
    }
    if (done) break;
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

int SpawnPlan::Start(pid_t& pid) const {
  if (error_ != 0) return error_;
  if (endWithParent_) return Starter().Run([this, &pid] { return StartEndingWithParent(pid); });
  return ::posix_spawn(&pid, executable_.c_str(), static_cast<const posix_spawn_file_actions_t*>(actions_),
                       static_cast<const posix_spawnattr_t*>(attributes_), argv_.data(),
                       inheritEnvironment_ ? environ : const_cast<char* const*>(envp_.data()));
}

// The parent-death signal cannot be asked of posix_spawn, so this start forks and does the
// plan's steps in the child itself, in posix_spawn's order: signals, session or group, the
// descriptors, the folder, exec. Only async-signal-safe calls run in the child; an error is
// sent back through a close-on-exec pipe, so the parent learns exec failures as posix_spawn
// would report them.
int SpawnPlan::StartEndingWithParent(pid_t& pid) const {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    auto fail = [&](int error) {
      [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    };
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int s = 1; s < NSIG; ++s)
      if (sigismember(&defaults_, s) == 1) ::sigaction(s, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (newSession_ ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the request took
    // The report pipe is moved above the descriptors the steps below use.
    const int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    if (out < 0) fail(errno);
    report[1] = out;
    if (!terminal_.empty()) {
      const int fd = ::open(terminal_.c_str(), O_RDWR);
      if (fd < 0) fail(errno);
      if (fd != 0 && (::dup2(fd, 0) < 0 || ::close(fd) != 0)) fail(errno);
      if (::dup2(0, 1) < 0 || ::dup2(0, 2) < 0) fail(errno);
    } else {
      for (int target = 0; target < 3; ++target) {
        const int from = fds_[target];
        if (from < 0) {
          const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
          if (fd < 0) fail(errno);
          if (fd != target && (::dup2(fd, target) < 0 || ::close(fd) != 0)) fail(errno);
        } else if (from == target) {
          if (::fcntl(target, F_SETFD, 0) != 0) fail(errno);  // dup2 onto itself keeps close-on-exec
        } else if (::dup2(from, target) < 0) {
          fail(errno);
        }
      }
    }
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1] - 1), 0);
    ::close_range(static_cast<unsigned>(report[1] + 1), ~0U, 0);
    if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) fail(errno);
    GuardTree(parent, report[1]);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

int Spawn(const SpawnRequest& request, pid_t& pid) {
  int error = 0;
  SpawnRequest resolved = request;
  resolved.executable = ResolveExecutable(request.executable, error);
  if (error != 0) return error;
  if (resolved.argv0.empty()) resolved.argv0 = request.executable;
  SpawnPlan plan(resolved);
  return plan.Start(pid);
}

int OpenPseudoTerminal(uint32_t rows, uint32_t cols, PseudoTerminal& terminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return errno;
  char name[256];
  int error = 0;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) error = errno;
  if (error == 0) error = ::ptsname_r(master, name, sizeof name);
  if (error == 0 && !SetTerminalSize(master, rows, cols)) error = errno;
  if (error == 0) {
    const int fl = ::fcntl(master, F_GETFL);
    if (fl < 0 || ::fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(master);
    return error;
  }
  terminal.master = master;
  terminal.slave = name;
  return 0;
}

bool SetTerminalSize(int master, uint32_t rows, uint32_t cols) {
  struct winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  return ::ioctl(master, TIOCSWINSZ, &size) == 0;
}

void SignalSession(pid_t session, int signal) {
  ::kill(-session, signal);  // the leader's own group first; then the rest of the session
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // Read with plain read(2): a process that exits meanwhile fails the read with ESRCH,
    // which the stream library would raise as an exception out of this loop.
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string stat;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) stat.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    if (got < 0) continue;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long sid = 0;
    if (!(fields >> state >> parent >> group >> sid)) continue;
    if (sid == session) ::kill(static_cast<pid_t>(pid), signal);
  }
  ::closedir(proc);
}

}  // namespace drelk::platform
