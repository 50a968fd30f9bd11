/*
 * Gives tests scratch folders, small file helpers and child processes whose outcome comes back as
 * plain values. RunProgram and SpawnProgram build a ChildExec before they fork and give the child
 * a process group of its own, so that a kill also reaches what the program started in that group.
 * RunAsUnprivileged goes through RunAsUser to RunInChild, which runs a function in a fork and can
 * hand back only its exit status. ProcessDisplay owns an OwnXServer and points DISPLAY at it for
 * as long as it lives.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace drelk::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "drelk-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so the real name is known only after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every file system call here reports through ec, because a destructor must not throw; what
  // cannot be removed is left behind.
  std::error_code ec;
  // Undo permission changes made by tests so the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the symlink check a link to a folder outside the tree
    // would have its target's permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parent folder must exist already, since ofstream creates none.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> SortedNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so tests can compare the list only after this sort.
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadPngSize(const std::filesystem::path& path, uint32_t& width, uint32_t& height) {
  const std::string png = ReadFile(path);
  // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of "IHDR", 4 of
  // width and 4 of height.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  // PNG numbers are big-endian: 00 00 05 00 gives 1280. The cast to uint8_t comes first because a
  // signed char of 0x80 or more would spread its sign over the higher bytes.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  width = be32(16);
  height = be32(20);
  return true;
}

namespace {

// What a child runs, made before the fork: the child of a threaded process may only make
// async-signal-safe calls (an allocation there can wait forever on a lock another thread held).
struct ChildExec {
  std::vector<std::string> strings;
  // These point into the bytes of `strings`, which must not change or move once they are filled.
  std::vector<char*> argv, envp;
  std::string cwd;

  // The environment is this process's with `env` over it (an empty value removes the variable).
  ChildExec(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, std::string folder)
      : cwd(std::move(folder)) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty())
        merged.erase(k);
      else
        merged[k] = v;
    }
    strings.reserve(args.size() + merged.size());
    for (const auto& a : args) strings.push_back(a);
    for (const auto& [k, v] : merged) strings.push_back(k + "=" + v);
    // Pointers are taken only after the last push_back, as a short string's bytes may lie in the
    // string object and move with it. With two arguments, entries 0 and 1 go to argv and the rest
    // to envp.
    for (std::size_t i = 0; i < strings.size(); ++i) (i < args.size() ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }

  // In the forked child: enters `cwd`, takes a process group of its own and runs the program.
  [[noreturn]] void Run() const {
    // 126 means the folder could not be entered, 127 that the program could not be started. execve
    // searches no PATH, and a relative argv[0] is resolved from `cwd`, which is entered first.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    setpgid(0, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd, int timeoutSeconds) {
  const ChildExec exec(argv, env, cwd);
  int outPipe[2], errPipe[2];
  // The copies made by dup2 lose the close-on-exec flag, so the program keeps only its outputs 1
  // and 2 and not the original pipe ends.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    exec.Run();
  }
  if (pid < 0) {
    // No child: a pid of -1 would make the stop at the deadline a kill of every process.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    throw std::runtime_error("fork failed");
  }
  setpgid(pid, pid);  // also here, so that a kill of the group cannot come before the child's own call
  // While this process held a write end, the reads below would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Counts the pipes not yet at their end. Both are read in turn, so a program that fills one
  // cannot block while the other is awaited. A descendant that keeps an output open keeps the loop
  // going until the deadline.
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Output read before the deadline is kept; a program still running at this point reports 137,
    // which is 128 + SIGKILL (9).
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(f.fd, buf, sizeof buf);
      if (got <= 0) {
        close(f.fd);
        // poll skips negative descriptors, so a finished pipe can keep its place in the array.
        f.fd = -1;
        --open;
      } else {
        (f.fd == outPipe[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

int SpawnProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd) {
  const ChildExec exec(argv, env, cwd);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    exec.Run();
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

int StopProgram(int pid) {
  // A program that has already ended stays a zombie until the waitpid below, so its own status
  // still comes back. After that the pid may belong to another process, so it is stopped only
  // once.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> IsolatedEnv(const TempDir& root) {
  // Only the home folder is made here; the XDG folders are just named.
  std::filesystem::create_directories(root / "home");
  return {{"HOME", (root / "home").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()}};
}

int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 1;
    try {
      rc = body();
    } catch (...) {
      rc = 99;
    }
    // _exit keeps the child from returning into the caller's test, where it would destroy the
    // caller's objects, such as a TempDir, a second time. Only the low 8 bits of the code survive:
    // 256 arrives as 0.
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    // Anything thrown that is not a std::exception passes through to the caller.
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Catches a condition that came true during the last sleep, and checks once even when `seconds`
  // is 0.
  return condition();
}

int RunAsUser(unsigned uid, const std::function<int()>& body, const std::vector<unsigned>& groups) {
  if (geteuid() != 0) return -1;
  return RunInChild([&] {
    // Root's own supplementary groups would otherwise stay with the child.
    const std::vector<gid_t> list(groups.begin(), groups.end());
    if (setgroups(list.size(), list.data()) != 0) return 98;
    // Groups go first, then the gid, then the uid, because a process that has given up root may no
    // longer change its groups. Setting the real, effective and saved ids leaves no way back to
    // root.
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 98;
    return body();
  });
}

int RunAsUnprivileged(const std::function<int()>& body, const std::vector<unsigned>& groups) {
  return RunAsUser(65534, body, groups);
}

OwnXServer::OwnXServer(const std::string& screen) {
  int fds[2];
  // A plain pipe without close-on-exec, since the server must inherit the write end to report its
  // display number.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: without it the server resets whenever its last client leaves and refuses a
    // client that connects in that moment.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-br", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end closed, a server that fails to start ends the read below instead of leaving it
  // to wait out the 30 seconds.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return;
  // The display is handed over only once the server takes connections on its socket.
  const std::string socketPath = "/tmp/.X11-unix/X" + number;
  // Tries for at least 30 seconds (3000 times 10 ms). If none succeeds, display_ stays empty and
  // the destructor still ends the server.
  for (int attempt = 0; attempt < 3000; ++attempt) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (accepted) {
      display_ = ":" + number;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

OwnXServer::~OwnXServer() {
  if (pid_ > 0) {
    // SIGTERM, unlike SIGKILL, lets the server remove its socket and lock file.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

ProcessDisplay::ProcessDisplay(const std::string& screen) : server_(screen) {
  const char* previous = std::getenv("DISPLAY");
  hadDisplay_ = previous != nullptr;
  // Copied because setenv may invalidate the pointer that getenv returned.
  if (previous) previous_ = previous;
  // When the server did not start, DISPLAY keeps its old value, so a test has to check display()
  // first.
  if (!server_.display().empty()) setenv("DISPLAY", server_.display().c_str(), 1);
}

ProcessDisplay::~ProcessDisplay() {
  // Runs before server_ is destroyed, so DISPLAY never names a server that this object has already
  // stopped. hadDisplay_ tells an unset variable from an empty one.
  if (hadDisplay_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace drelk::test
