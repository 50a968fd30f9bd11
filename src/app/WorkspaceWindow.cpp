#include "app/WorkspaceWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Paths.h"

extern char** environ;

namespace drelk {
namespace {

// The spawn settings of the new window, prepared before the fork so that the intermediate
// process only spawns and exits.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    haveActions_ = true;
    ok_ = posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    haveAttributes_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
          posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
          posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSetup() {
    if (haveAttributes_) posix_spawnattr_destroy(&attributes_);
    if (haveActions_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool haveActions_ = false;
  bool haveAttributes_ = false;
  bool ok_ = false;
};

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

bool LaunchWorkspaceWindow(const std::string& executable, const std::string& folder) {
  if (executable.empty() || folder.empty() || folder[0] != '/') return false;
  if (executable.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) return false;
  SpawnSetup setup;
  if (!setup.ok()) return false;
  std::string program = executable;
  std::string argument = folder;
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    // The intermediate process: spawn, say how it went, leave. The window is then an
    // orphan that init reaps, and this process is reaped by the parent below.
    pid_t window = 0;
    const int status = ::posix_spawn(&window, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    const unsigned char outcome = status == 0 ? 0 : 1;
    ssize_t written;
    do {
      written = ::write(report[1], &outcome, 1);
    } while (written < 0 && errno == EINTR);
    ::_exit(0);
  }
  ::close(report[1]);
  unsigned char outcome = 1;
  ssize_t got;
  do {
    got = ::read(report[0], &outcome, 1);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Another part of the program may reap children of its own; ECHILD then only means that
  // this one is already gone.
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return got == 1 && outcome == 0;
}

bool OpenWorkspaceWindow(const std::string& folder, std::string& error) {
  try {
    if (IsBlank(folder) || folder.find('\0') != std::string::npos) {
      error = "Choose a workspace folder";
      return false;
    }
    const std::filesystem::path absolute = platform::NormalizePath(folder, std::filesystem::current_path());
    struct stat st{};
    if (::stat(absolute.c_str(), &st) != 0) {
      const int code = errno;
      if (code != ENOENT && code != ENOTDIR && code != ENAMETOOLONG) {
        throw std::filesystem::filesystem_error("status", absolute, std::error_code(code, std::generic_category()));
      }
      error = "Workspace folder does not exist";
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = "Workspace folder does not exist";
      return false;
    }
    const std::string executable = platform::ExecutablePath();
    if (executable.empty()) {
      error = "Cannot locate drelk executable";
      return false;
    }
    if (!LaunchWorkspaceWindow(executable, absolute.string())) {
      error = "Cannot launch workspace window";
      return false;
    }
    return true;
  } catch (const std::exception& ex) {
    error = ex.what();
    return false;
  }
}

}  // namespace drelk
