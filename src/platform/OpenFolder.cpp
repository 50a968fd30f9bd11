/*
 * Asks the session bus whether a file manager owns its name and, by the answer, hands the item to
 * gdbus or its folder to xdg-open. Helpers are started through Start: LaunchDetached leaves the
 * wait to a background thread, while QueryOutput reads the child's output through a pipe and waits
 * itself. g_launchers is one unlocked global read at the time of use, so fakes must be set before
 * a call to OpenFolderShowingItem, not during one.
 */
#include "platform/OpenFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Process.h"

namespace drelk::platform {
namespace {

HelperLaunchers g_launchers;

// argv only, never a shell, through the program's one spawn routine: stdin from /dev/null,
// stdout to `outFd` or /dev/null, its own process group so a terminal's Ctrl+C does not reach it.
pid_t Start(const std::vector<std::string>& args, int outFd) {
  SpawnRequest request;
  request.executable = FindOnPath(args[0]);
  // A name that is not found ends as -1, the same as a failed spawn. `args` must hold at least the
  // program name, which is read before any check.
  if (request.executable.empty()) return -1;
  request.argv0 = args[0];
  request.args.assign(args.begin() + 1, args.end());
  request.stdout_fd = outFd;
  request.default_all_signals = true;
  pid_t pid = 0;
  return Spawn(request, pid) == 0 ? pid : -1;
}

bool LaunchDetached(const std::vector<std::string>& argv) {
  const pid_t pid = Start(argv, -1);
  if (pid < 0) return false;
  // Some thread has to wait for the helper, or it stays a zombie until this program ends. The pid
  // is captured by value because this function returns first.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

// Waits at most two seconds: a hung session bus must not freeze the window.
std::optional<std::string> QueryOutput(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // The parent's copy of the write end is closed right after the start: read reports the end of
  // the output only when no writer is left, so an open copy would keep the loop going until its
  // deadline.
  const pid_t pid = Start(argv, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool timedOut = false;
  for (;;) {
    // Worked out anew each round, so neither interrupted calls nor output that trickles in can
    // stretch the two seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char chunk[512];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before the append, so `out` can reach 65536 + 512 bytes and no more.
    if (n <= 0 || out.size() > 65536) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Start made the child the leader of its own group, so -pid reaches its children too. The kill
  // comes before waitpid, which would otherwise wait for the hung helper and would also free the
  // pid for reuse.
  if (timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Without a session bus gdbus would try to autolaunch one; there is then no file manager on it.
bool SessionBusKnown() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

bool FileManagerOnBus() {
  // A fake query skips the bus check, so its answer counts on a machine without a session bus too.
  if (!g_launchers.query && !SessionBusKnown()) return false;
  auto query = g_launchers.query ? g_launchers.query : QueryOutput;
  const std::optional<std::string> answer =
      query({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.FileManager1"});
  return answer && answer->find("true") != std::string::npos;
}

}  // namespace

void SetHelperLaunchersForTesting(HelperLaunchers launchers) { g_launchers = launchers; }

std::string FileUri(const std::string& absolutePath) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Bytes are taken unsigned so that c >> 4 stays within 0..15 for non-ASCII text: 0xC3 gives
  // hex[12] and hex[3], "%C3", while a space (0x20) gives "%20".
  for (unsigned char c : absolutePath) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 15]);
    }
  }
  return uri;
}

bool OpenFolderShowingItem(const std::string& absolutePath) {
  auto launch = g_launchers.launch ? g_launchers.launch : LaunchDetached;
  if (FileManagerOnBus()) {
    // The URI is percent-encoded, so no quote can end the text literal early.
    return launch({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                   "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                   "['" + FileUri(absolutePath) + "']", ""});
  }
  // "/w/a.txt" gives "/w"; a bare "a.txt" has no parent part, and nothing is launched.
  const std::string folder = std::filesystem::path(absolutePath).parent_path().string();
  if (folder.empty()) return false;
  return launch({"xdg-open", folder});
}

}  // namespace drelk::platform
