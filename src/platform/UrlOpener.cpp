#include "platform/UrlOpener.h"

#include <sys/wait.h>

#include <thread>

#include "platform/Process.h"
#include "platform/Utf8.h"

namespace drelk::platform {

bool OpenUrlWithShell(const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos || !IsValidUtf8(target)) return false;
  SpawnRequest request;
  request.executable = FindOnPath("xdg-open");
  if (request.executable.empty()) return false;
  request.argv0 = "xdg-open";
  request.args = {target};
  request.default_all_signals = true;
  pid_t pid = 0;
  if (Spawn(request, pid) != 0) return false;
  // No zombie is left behind: the opener is waited for off the frame.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace drelk::platform
