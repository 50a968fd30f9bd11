#include "platform/Process.h"

#include "platform/ProcessGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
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
  if (endWithParent_) {
    static std::string guardName = "drelk-process-guard";
    static std::string guardArgument = kProcessGuardArgument;
    guardArgv_ = {guardName.data(), guardArgument.data(), executable_.data()};
    guardArgv_.insert(guardArgv_.end(), argv_.begin(), argv_.end());  // ends with its null
  }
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
    // The guard gets the report pipe as descriptor 3 and hands it on to the program.
    if (report[1] != kGuardReportFd && (::dup2(report[1], kGuardReportFd) < 0 || ::close(report[1]) != 0))
      fail(errno);
    report[1] = kGuardReportFd;
    ::execve("/proc/self/exe", guardArgv_.data(),
             inheritEnvironment_ ? environ : const_cast<char* const*>(envp_.data()));
    fail(errno);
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
    // Sessions speak UTF-8: with IUTF8 the line discipline erases a whole character on
    // Backspace, not its last byte. Set through the master, the flag lands on the terminal.
    struct termios modes{};
    if (::tcgetattr(master, &modes) != 0) {
      error = errno;
    } else {
      modes.c_iflag |= IUTF8;
      if (::tcsetattr(master, TCSANOW, &modes) != 0) error = errno;
    }
  }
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

std::vector<ProcessStat> ListProcesses() {
  std::vector<ProcessStat> processes;
  DIR* proc = ::opendir("/proc");
  if (!proc) return processes;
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
    // "pid (name) state ppid pgrp session ...": the name may hold anything, so the last ')' ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long sid = 0;
    if (!(fields >> state >> parent >> group >> sid)) continue;
    processes.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                         static_cast<pid_t>(sid)});
  }
  ::closedir(proc);
  return processes;
}

void SignalSession(pid_t session, int signal) {
  ::kill(-session, signal);  // the leader's own group first; then the rest of the session
  for (const ProcessStat& process : ListProcesses())
    if (process.session == session) ::kill(process.pid, signal);
}

}  // namespace drelk::platform
