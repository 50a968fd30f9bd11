// Starting and closing a surface's helper: the URL rule, the runtime check, the start
// options, the private session folder with its frame file, and the background removal of
// the folders of closed sessions.
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/Logger.h"
#include "platform/FileLock.h"
#include "services/AtomicSave.h"
#include "ui/browser/BrowserSurface.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a browser session from its start to the removal of its folder. Start checks the address and
// options before it calls Close, so a request refused there leaves the current page running; it
// then creates and locks a folder, subscribes, launches the helper and sends the first address.
// Close undoes all of this, resets the surface's fields and passes the folder with its lock to a
// background task. Those tasks and the sweep of old folders share the list behind Removals(). The
// checking functions return a problem as text, with empty meaning none.
constexpr std::size_t kMaxUrlBytes = 16384;
constexpr std::size_t kMaxProxyFieldBytes = 4096;
constexpr std::size_t kMaxProxyServerBytes = 2048;
constexpr int kRemovalAttempts = 20;
constexpr auto kRemovalPause = std::chrono::milliseconds(250);

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The folder of a path: its last component and the separators before it removed.
std::string FolderOf(const std::string& path) {
  std::size_t end = path.find_last_of('/');
  // A bare name gives "", "/helper" gives "/" and "a//b" gives "a".
  if (end == std::string::npos) return "";
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? "/" : path.substr(0, end);
}

std::string FileReason(const std::string& path) {
  // stat follows symbolic links, so a link to a non-empty regular file passes.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::system_category().message(errno);
  if (!S_ISREG(info.st_mode)) return "missing or not a regular file";
  if (info.st_size == 0) return "empty file";
  return "";
}

// Closed sessions' folders, removed in the background. Main thread only; destroying the list
// at exit waits for what still runs.
struct SessionRemovals {
  std::vector<std::future<void>> tasks;
  ~SessionRemovals() { WaitAll(); }
  void WaitAll() {
    for (std::future<void>& task : tasks)
      if (task.valid()) task.wait();
    tasks.clear();
  }
  void PruneFinished() {
    std::erase_if(tasks, [](std::future<void>& task) {
      // A wait of zero seconds only asks for the state and does not block. The tasks are started
      // with launch::async, so none reports itself as deferred.
      return !task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
};

SessionRemovals& Removals() {
  static SessionRemovals removals;
  return removals;
}

// The helper may still be writing its profile for a moment after it was killed, so a failed
// attempt is tried again a little later. The folder's lock goes last: until then no sweep of
// another start takes the folder for a leftover.
void RemoveSessionFolder(const std::string& folder, int lock) {
  // The pause comes before each attempt, the first included, which gives the killed helper time to
  // end. The pauses add up to at most 20 x 250 ms = 5 seconds. A folder that is already gone is no
  // error and ends the loop.
  for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
    std::this_thread::sleep_for(kRemovalPause);
    std::error_code ec;
    fs::remove_all(fs::path(folder), ec);
    if (!ec) break;
  }
  // Also reached when every attempt failed; the folder is then open to a later sweep.
  if (lock >= 0) ::close(lock);
}

constexpr std::string_view kSessionFolderPrefix = "drelk-browser-";

// Decides which folders in the shared temporary directory the sweep may delete, so it accepts only
// the exact form: the 14-character prefix and 32 lowercase hex digits, 46 characters in all. A
// change to the names made in Start must be matched here.
bool IsSessionFolderName(std::string_view name) {
  if (!StartsWith(name, kSessionFolderPrefix) || name.size() != kSessionFolderPrefix.size() + 32) return false;
  for (const char c : name.substr(kSessionFolderPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string ProxyFieldProblem(const json& proxy) {
  // Applies to every mode, so a bad "server" is refused even with "direct". ParseOptions relies on
  // the string check, because json's value() throws when a member has another type.
  for (const auto& [key, value] : proxy.items()) {
    if (key != "mode" && key != "server" && key != "bypass") return "Unknown browser proxy field.";
    if (!value.is_string()) return "Browser proxy fields must be strings.";
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > kMaxProxyFieldBytes) return "Invalid browser proxy field.";
    // The unsigned type matters: as negative signed chars, the bytes of non-ASCII text would count
    // as control characters.
    for (unsigned char c : text)
      if (c <= 0x1F) return "Invalid browser proxy field.";
  }
  return "";
}

}  // namespace

bool IsAllowedUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes) return false;
  for (char c : url)
    if (c == '\r' || c == '\n' || c == '\t' || c == '\0') return false;
  constexpr std::string_view kViewSource = "view-source:";
  // The rest must itself begin with one of three schemes, so a doubled "view-source:" is refused
  // and the recursion goes one level deep at most.
  if (url.size() >= kViewSource.size() && StartsWith(url, kViewSource)) {
    const std::string_view rest = url.substr(kViewSource.size());
    if (!StartsWith(rest, "http://") && !StartsWith(rest, "https://") && !StartsWith(rest, "file://")) return false;
    return IsAllowedUrl(rest);
  }
  if (url == "about:blank" || url == "chrome://version" || url == "chrome://credits") return true;
  return StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "file://");
}

std::string CheckRuntime(const std::string& helper_path) {
  if (helper_path.empty())
    return "Browser runtime is disabled or no helper is configured (DRELK_BROWSER_HELPER=OFF).";
  const std::string folder = FolderOf(helper_path);
  // The library is expected beside the helper. The root folder has its own case so that the path
  // does not begin with two slashes.
  const std::string library = folder.empty() ? std::string(kBrowserRuntimeLibrary)
                              : folder == "/"  ? "/" + std::string(kBrowserRuntimeLibrary)
                                               : folder + "/" + kBrowserRuntimeLibrary;
  std::string result;
  // Both files are examined even if the first fails, so one message can name both problems.
  for (const std::string& file : {helper_path, library}) {
    const std::string reason = FileReason(file);
    if (reason.empty()) continue;
    result += result.empty() ? "Browser runtime unavailable: " : "; ";
    result += file + " (" + reason + ")";
  }
  return result;
}

std::string ParseOptions(const json& options, std::vector<std::string>& arguments) {
  if (!options.is_object()) return "Browser options must be an object.";
  for (const auto& [key, value] : options.items())
    if (key != "proxy") return "Unknown browser option: " + key;
  if (!options.contains("proxy")) return "";
  const json& proxy = options["proxy"];
  if (!proxy.is_object()) return "Browser proxy must be an object.";
  if (std::string problem = ProxyFieldProblem(proxy); !problem.empty()) return problem;
  // A proxy object without a mode means "system", which adds no argument and leaves any "server"
  // or "bypass" unused.
  const std::string mode = proxy.value("mode", std::string("system"));
  if (mode == "system") return "";
  if (mode == "direct") {
    arguments.push_back("--no-proxy-server");
    return "";
  }
  if (mode != "manual") return "Unknown browser proxy mode.";
  const std::string server = proxy.value("server", std::string());
  const bool schemeOk = StartsWith(server, "http://") || StartsWith(server, "https://") || StartsWith(server, "socks5://");
  // An '@' would introduce a user name or password, which would then show up in the helper's
  // command line.
  if (!schemeOk || server.find('@') != std::string::npos || server.find(' ') != std::string::npos ||
      server.size() > kMaxProxyServerBytes)
    return "Proxy server must use HTTP, HTTPS or SOCKS5 without credentials.";
  arguments.push_back("--proxy-server=" + server);
  const std::string bypass = proxy.value("bypass", std::string());
  if (!bypass.empty()) arguments.push_back("--proxy-bypass-list=" + bypass);
  return "";
}

std::string BrowserSurface::Start(const std::string& url, const json& options) {
  BrowserSurfaceFields& f = *fields_;
  if (!IsAllowedUrl(url)) return "Enter an http://, https:// or file:// URL.";
  std::vector<std::string> extra;
  if (std::string problem = ParseOptions(options, extra); !problem.empty()) return problem;
  Close();
  if (std::string reason = CheckRuntime(f.helper_path); !reason.empty()) {
    LogError("[browser] " + reason);
    return reason;
  }
  const std::string token = RandomHex(16);
  if (token.empty()) return "Cannot create browser session.";
  const fs::path folder = fs::temp_directory_path() / (std::string(kSessionFolderPrefix) + token);
  // The folder holds the profile (cookies, logins) and the frames the user sees: others keep out.
  if (mkdir(folder.c_str(), 0700) != 0) {
    // A taken name is reported as text, while any other failure throws, so callers have to expect
    // both.
    if (errno == EEXIST) return "Cannot create browser session directory.";
    throw fs::filesystem_error("create_directory", folder, std::error_code(errno, std::system_category()));
  }
  // Locked while the session lives; a sweep that took the fresh folder first leaves none.
  f.session_lock = platform::HoldFolder(folder.string());
  // Nothing has been written into the folder yet, so rmdir is enough. session_dir is still empty,
  // so a later Close will not try to remove it again.
  if (f.session_lock < 0) {
    ::rmdir(folder.c_str());
    return "Cannot create browser session directory.";
  }
  // Recorded before the transport is created: if that throws, the next Close still finds the
  // folder and its lock.
  f.session_dir = folder.string();
  const std::string framePath = (folder / "pixels").string();
  f.frame_transport = std::make_unique<platform::FrameTransport>(framePath, true);

  LaunchRequest request;
  request.executable = f.helper_path;
  request.args = {"--drelk-frame=" + framePath, "--drelk-profile=" + (folder / "profile").string()};
  request.args.insert(request.args.end(), extra.begin(), extra.end());
  request.cwd = FolderOf(f.helper_path);
  request.owner = f.owner;
  request.transport = LaunchRequest::Pipes;
  LogInfo("[browser] starting helper=" + f.helper_path + "; cwd=" + request.cwd);
  f.subscription.Reset();
  // The callback holds `this`, so the subscription must end before the surface does. It is in
  // place before the launch, but OnHelperEvent ignores everything until process_id is set below.
  f.subscription = f.processes.Subscribe([this](const ProcessEvent& event) { OnHelperEvent(event); });
  const LaunchResult launched = f.processes.Launch(std::move(request));
  if (!launched.error.empty()) {
    LogError("[browser] launch failed; helper=" + f.helper_path + "; " + launched.error);
    Close();
    return launched.error;
  }
  // From here OnHelperEvent accepts the helper's events. "running" stays false until the helper
  // reports "ready".
  f.process_id = launched.id;
  f.state["available"] = true;
  f.state["loading"] = true;
  f.state["error"] = "";
  f.state["url"] = url;
  f.state["console"] = json::array();
  f.state["popups"] = json::array();
  f.state.erase("context");
  bool sent = false;
  try {
    sent = SendMessage({{"op", "navigate"}, {"url", url}});
  } catch (...) {
    Close();  // a URL that is not UTF-8: no helper is left waiting for its first page
    throw;
  }
  // A helper that never received its first address is of no use, so a failed write counts as a
  // failed start and is undone in full.
  if (!sent) {
    Close();
    return "Cannot write browser startup request.";
  }
  return "";
}

void BrowserSurface::Close() {
  BrowserSurfaceFields& f = *fields_;
  // Ended first, so that events caused by the Cancel below no longer reach this surface.
  f.subscription.Reset();
  if (f.process_id != 0) {
    f.processes.Cancel(f.process_id, 1);
    f.process_id = 0;
  }
  // The frame file lies in the session folder, so the transport is let go before the removal of
  // that folder is scheduled.
  f.frame_transport.reset();
  if (f.texture != 0) {
    // Without a current context (a tab collected after the window closed) the name went with it.
    if (glfwGetCurrentContext() != nullptr) glDeleteTextures(1, &f.texture);
    f.texture = 0;
  }
  if (!f.session_dir.empty()) {
    const std::string folder = std::move(f.session_dir);
    // A moved-from string has no guaranteed content. Clearing it makes a second Close skip this
    // block.
    f.session_dir.clear();
    // The descriptor now belongs to the removal task, which closes it; -1 in the field prevents a
    // second close.
    const int lock = std::exchange(f.session_lock, -1);
    SessionRemovals& removals = Removals();
    removals.PruneFinished();
    try {
      // The task gets its own copies of the path and descriptor, so it does not depend on the
      // surface. If it cannot be started, the folder is removed once right here, without retries.
      removals.tasks.push_back(std::async(std::launch::async, RemoveSessionFolder, folder, lock));
    } catch (...) {
      std::error_code ec;
      fs::remove_all(fs::path(folder), ec);
      if (lock >= 0) ::close(lock);
    }
  }
  f.focused = false;
  f.pointer_inside = false;
  f.visible_sent = true;
  // Cleared without sending releases, since the helper that would receive them is already
  // cancelled.
  f.held_buttons = 0;
  f.last_pointer_x = f.last_pointer_y = -1;
  f.last_rendered_frame = -1;
  f.state["running"] = false;
  f.state["loading"] = false;
  f.last_frame_sequence = 0;
  f.stdout_buffer.clear();
  f.stderr_tail.clear();
  f.frame_width = f.frame_height = 0;
  // A page size is at least 1, so 0 never matches and the pump sends a resize to the next helper.
  f.sent_width = f.sent_height = 0;
  f.network_events = json::array();
  f.automation_results = json::array();
  f.dropped_events = 0;
  f.state["downloads"] = json::array();
}

void SweepAbandonedBrowserSessions() {
  SessionRemovals& removals = Removals();
  removals.PruneFinished();
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  // Without a temporary directory there is nothing to sweep, and this form of the call reports
  // that instead of throwing.
  if (ec) return;
  // The path is captured by value because the task may outlive this function; the inner callback
  // refers to that copy.
  auto sweep = [temp] {
    platform::SweepAbandonedFolders(temp.string(), IsSessionFolderName, [&temp](int, const char* name) {
      std::error_code ignored;
      fs::remove_all(temp / name, ignored);
    });
  };
  try {
    removals.tasks.push_back(std::async(std::launch::async, sweep));
  } catch (...) {
    // If no task can be started, the sweep runs here and the caller waits for it.
    sweep();
  }
}

// Blocks until every removal and sweep has ended, including the pauses between attempts.
void WaitForBrowserSessionRemovals() { Removals().WaitAll(); }

// Finished tasks are counted until the next prune or wait, so the number can exceed what is still
// running.
std::size_t PendingBrowserSessionRemovals() { return Removals().tasks.size(); }

}  // namespace drelk
