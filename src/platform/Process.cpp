/*
 * Turns a SpawnRequest into a running child through posix_spawn, with the path lookup, environment
 * arrays and pseudo terminals that callers need around it. Spawn resolves the executable, builds a
 * SpawnPlan and calls its Start; the plan's constructor prepares the arguments and keeps the first
 * failure in error_, which Start returns before it tries anything. With end_with_parent the guard
 * is started in the program's place, and a pipe held by the plan carries its report back. The
 * process functions at the end pass listings and signals on to the C functions of ProcStat.h.
 */
#include "platform/Process.h"

#include "platform/ProcessGuardProtocol.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace drelk::platform {

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// Setting the threshold explicitly also turns off glibc's own adjustment of it, so the bound stays
// at 1 << 20, 1048576 bytes.
void ReturnLargeBlocksToSystem() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

void ReturnFreedMemoryToSystem() { ::malloc_trim(0); }

std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  // `<=` lets the loop see an empty last entry and still end: for "/a:" the entries start at 0 and
  // 3, then start is 4, past the size of 3.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + name;
    struct stat st{};
    // The regular-file test is needed because X_OK also succeeds on a folder that may be searched.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

std::string ResolveExecutable(const std::string& executable, int& error) {
  error = 0;
  // A null byte inside the string would cut it at c_str(), and a program of another name would be
  // run.
  if (executable.empty() || executable.find('\0') != std::string::npos) {
    error = ENOENT;
    return {};
  }
  if (executable.find('/') == std::string::npos) {
    std::string found = FindOnPath(executable);
    if (found.empty()) error = ENOENT;
    return found;
  }
  // Paths with a slash are not checked for existence here; a missing file shows up as the error of
  // the start. In the folder /w, "bin/tool" becomes "/w/bin/tool".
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
      // The '=' must sit right after the name, so an override of PATH leaves "PATHEXT=x" alone:
      // its character at index 4 is 'E'.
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
  // A failed init leaves a null pointer, never an uninitialised object, so the destructor destroys
  // only what was set up, even when just one of the two succeeded.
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
  // Pointers are taken only once strings_ is complete: growth could move the strings, and short
  // ones keep their characters inside the string object. With a name, two arguments and three
  // variables, argc is 3, argv_ points at strings 0 to 2 and envp_ at 3 to 5. strings_ must not
  // change afterwards.
  for (std::size_t i = 0; i < argc; ++i) argv_.push_back(strings_[i].data());
  argv_.push_back(nullptr);
  for (std::size_t i = argc; i < strings_.size(); ++i) envp_.push_back(strings_[i].data());
  envp_.push_back(nullptr);

  // Keeps the first failure only, so the calls below can run on without a test after each one.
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
    // The caller's descriptors may be close-on-exec, as the pipe in QueryOutput is; the copy made
    // on 0, 1 or 2 does not carry that flag and survives the exec.
    const int fds[3] = {request.stdin_fd, request.stdout_fd, request.stderr_fd};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0)
        check(posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
      else
        check(posix_spawn_file_actions_adddup2(actions, fds[target], target));
    }
  }
  endWithParent_ = request.end_with_parent;
  if (endWithParent_) {
    guard_ = ProcessGuardPath();
    if (guard_.empty()) {
      error_ = ENOENT;
      return;
    }
    // The guard writes the program's failed start to descriptor 3. Its end is kept above the
    // descriptors the file actions set, so that no action overwrites it before it is moved.
    if (::pipe2(report_, O_CLOEXEC) != 0) {
      error_ = errno;
      return;
    }
    if (report_[1] < 10) {
      // Gives the lowest free descriptor from 10 up. If it fails, report_ still holds both ends
      // and the destructor closes them.
      const int moved = ::fcntl(report_[1], F_DUPFD_CLOEXEC, 10);
      if (moved < 0) {
        error_ = errno;
        return;
      }
      ::close(report_[1]);
      report_[1] = moved;
    }
    // Non-blocking, so that ReadGuardReport returns at once even while the guard still holds its
    // end open and has written nothing.
    check(::fcntl(report_[0], F_SETFL, O_NONBLOCK) == 0 ? 0 : errno);
    // The copy has to come before the closefrom action, which closes the original. The guard thus
    // keeps one descriptor more than a plain child, whose closing starts at 3.
    check(posix_spawn_file_actions_adddup2(actions, report_[1], kGuardReportFd));
    check(posix_spawn_file_actions_addclosefrom_np(actions, kGuardReportFd + 1));
    owner_ = std::to_string(::getpid());
    // These pointers lead into owner_ and executable_, so both members must stay as they are for
    // as long as the plan can be started.
    guardArgv_ = {const_cast<char*>(kProcessGuardFile), owner_.data(), executable_.data()};
    guardArgv_.insert(guardArgv_.end(), argv_.begin(), argv_.end());  // ends with its null
  } else {
    check(posix_spawn_file_actions_addclosefrom_np(actions, 3));
  }
  // The exec comes after this change of folder, so a relative executable would be looked up in
  // cwd; that is why the request must hold a resolved path.
  if (!request.cwd.empty()) check(posix_spawn_file_actions_addchdir_np(actions, request.cwd.c_str()));

  // The guard starts with every signal blocked and gives the program an empty mask itself.
  sigset_t mask;
  sigset_t defaults;
  if (endWithParent_)
    sigfillset(&mask);
  else
    sigemptyset(&mask);
  // An exec resets handled signals by itself but leaves ignored ones ignored. Without this set,
  // the SIGPIPE that IgnoreSigpipe turns off would stay off in the child.
  if (request.default_all_signals) {
    sigfillset(&defaults);
  } else {
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&defaults, s);
  }
  check(posix_spawnattr_setsigmask(attributes, &mask));
  check(posix_spawnattr_setsigdefault(attributes, &defaults));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A session leader already leads a group of its own and may not change it, so just one of the
  // two flags is set. Group 0 means the child's own pid, and in both cases kill(-pid) reaches the
  // whole group.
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
  // TakeReport leaves -1 in its slot, so a read end that was handed out is not closed a second
  // time here.
  for (const int fd : report_)
    if (fd >= 0) ::close(fd);
}

int SpawnPlan::Start(pid_t& pid) const {
  if (error_ != 0) return error_;
  // An inherited environment is read at the start, not when the plan is built, so changes made in
  // between reach the child; a given one was copied by the constructor.
  char* const* environment = inheritEnvironment_ ? environ : const_cast<char* const*>(envp_.data());
  if (!endWithParent_)
    return ::posix_spawn(&pid, executable_.c_str(), static_cast<const posix_spawn_file_actions_t*>(actions_),
                         static_cast<const posix_spawnattr_t*>(attributes_), argv_.data(), environment);
  // What exec would refuse at once is refused here, as a plain spawn would; the guard reports
  // only what remains (a file of no known format, for one).
  struct stat st{};
  // A missing file returns stat's own error, such as ENOENT; a folder or a file without execute
  // permission returns EACCES, as exec would.
  if (::stat(executable_.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || ::access(executable_.c_str(), X_OK) != 0) return EACCES;
  // posix_spawn waits only for the guard's exec, a small program's: the program's own start
  // is the guard's.
  return ::posix_spawn(&pid, guard_.c_str(), static_cast<const posix_spawn_file_actions_t*>(actions_),
                       static_cast<const posix_spawnattr_t*>(attributes_), guardArgv_.data(), environment);
}

// Ownership moves to the caller. A second call returns -1, as does a call on a plan without a
// guard.
int SpawnPlan::TakeReport() { return std::exchange(report_[0], -1); }

int ReadGuardReport(int report) {
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // Only a whole int counts as a failure. End of file (no bytes) and an empty pipe with a writer
  // left (EAGAIN) both give 0, so 0 means success only after the guard has ended.
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

int Spawn(const SpawnRequest& request, pid_t& pid) {
  int error = 0;
  SpawnRequest resolved = request;
  resolved.executable = ResolveExecutable(request.executable, error);
  if (error != 0) return error;
  // Keeps the name as the caller wrote it: "ls" is run from its full path but still sees "ls" as
  // its argv[0].
  if (resolved.argv0.empty()) resolved.argv0 = request.executable;
  // The plan and its report pipe end with this call, so a caller that wants the guard's report has
  // to build a SpawnPlan itself and use TakeReport.
  SpawnPlan plan(resolved);
  return plan.Start(pid);
}

int OpenPseudoTerminal(uint32_t rows, uint32_t cols, PseudoTerminal& terminal) {
  // O_NOCTTY keeps the new terminal from becoming this process's own controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return errno;
  char name[256];
  int error = 0;
  // The slave cannot be opened until unlockpt has run, so both calls must succeed before its name
  // is handed out.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) error = errno;
  // ptsname_r returns the error number itself, unlike the calls around it, which set errno.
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
    // The present flags are read first so that adding O_NONBLOCK does not clear the others.
    const int fl = ::fcntl(master, F_GETFL);
    if (fl < 0 || ::fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(master);
    return error;
  }
  // Written only when each step has succeeded; after an error the caller's struct is unchanged.
  terminal.master = master;
  terminal.slave = name;
  return 0;
}

bool SetTerminalSize(int master, uint32_t rows, uint32_t cols) {
  struct winsize size{};
  // The kernel's fields hold 16 bits, so sizes have to stay within 0..65535. A changed size also
  // sends SIGWINCH to the terminal's foreground group.
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  return ::ioctl(master, TIOCSWINSZ, &size) == 0;
}

std::vector<ProcessStat> ListProcesses() {
  std::size_t count = 0;
  ProcessStat* listed = ::drelk_proc_list(&count);
  // A failed listing is null with a count of 0, which makes an empty range, so callers cannot tell
  // it from a list without processes. The C function used malloc, hence free.
  std::vector<ProcessStat> processes(listed, listed + (listed ? count : 0));
  std::free(listed);
  return processes;
}

// The list must still be in ListProcesses's pid order, because parents are found by binary search;
// in another order descendants could be missed.
void MarkDescendants(std::vector<ProcessStat>& processes, pid_t root) {
  ::drelk_proc_mark_below(processes.data(), processes.size(), root);
}

int OpenListed(const ProcessStat& listed, pid_t adopter) { return ::drelk_proc_open(&listed, adopter); }

bool SignalPidfd(int pidfd, int signal) { return ::drelk_proc_send(pidfd, signal) == 0; }

void SignalSession(pid_t session, int signal) {
  ::kill(-session, signal);  // the leader's own group first; then the rest of the session
  // Listed after the first kill, and members of the leader's group are skipped so they do not get
  // the signal twice. For session 100, a job in group 120 is signalled here, while one in group
  // 100 was reached above.
  for (const ProcessStat& process : ListProcesses())
    if (process.session == session && process.group != session && process.pid != session)
      ::drelk_proc_signal(&process, 0, signal);
}

}  // namespace drelk::platform
