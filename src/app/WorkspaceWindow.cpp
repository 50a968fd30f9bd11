#include "app/WorkspaceWindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace drelk {
namespace {

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

bool LaunchWorkspaceWindow(const std::string& executable, const std::string& folder) {
  if (executable.empty() || folder.empty() || folder[0] != '/') return false;
  if (executable.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) return false;
  // Everything the start needs is built before the fork, so that the intermediate process
  // only starts the window and exits.
  int error = 0;
  platform::SpawnRequest request;
  request.executable = platform::ResolveExecutable(executable, error);
  if (error != 0) return false;
  request.argv0 = executable;
  request.args = {folder};
  request.new_session = true;
  request.default_all_signals = true;
  const platform::SpawnPlan plan(request);
  if (plan.error() != 0) return false;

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
    const int status = plan.Start(window);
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
