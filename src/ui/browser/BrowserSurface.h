#pragma once
// One browser tab whose pages a separate helper process renders. The surface starts the
// helper with a private session folder (the shared frame file and the browser profile),
// writes JSON lines to its input, reads its JSON-line events into a state document and two
// queues, copies frames out of the frame file and draws them as one ImGui item. Main thread
// only: the helper's events arrive through the process service's dispatch on that thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BrowserFrameFile.h"
#include "services/ProcessService.h"

namespace drelk {

class FrameScheduler;

// The helper files, relative to the program folder and to the helper's own folder.
constexpr const char* kBrowserHelperFile = "browser/browser";
constexpr const char* kBrowserRuntimeLibrary = "libdrelk-browser-engine.so";

// Everything a surface keeps, in one separately allocated object.
struct BrowserSurfaceFields {
  BrowserSurfaceFields(ProcessService& p, FrameScheduler* s, std::string helper, std::string tag);

  ProcessService& processes;
  FrameScheduler* scheduler;
  std::string helper_path;  // empty: no helper configured
  std::string owner;
  std::string session_dir;
  int session_lock = -1;      // the session folder, locked while the session lives
  std::string stdout_buffer;  // helper output not yet ended by a line feed
  std::string stderr_tail;    // the last 8192 bytes of its error output
  uint64_t process_id = 0;    // 0: no helper runs
  ProcessSubscription subscription;
  std::unique_ptr<platform::FrameTransport> frame_transport;
  nlohmann::json state;
  uint64_t last_frame_sequence = 0;
  nlohmann::json network_events = nlohmann::json::array();
  nlohmann::json automation_results = nlohmann::json::array();
  uint32_t dropped_events = 0;
  int32_t frame_width = 0, frame_height = 0;
  int32_t sent_width = 0, sent_height = 0;
  std::vector<uint8_t> pixels;
  uint32_t texture = 0;
  bool focused = false;
  bool pointer_inside = false;
  bool visible_sent = true;
  uint32_t held_buttons = 0;  // bits 0..2: left, right, middle
  float last_pointer_x = -1, last_pointer_y = -1;
  int32_t last_rendered_frame = -1;
};

class BrowserSurface {
 public:
  // Starts nothing and writes nothing to disk.
  BrowserSurface(ProcessService& processes, FrameScheduler* scheduler, std::string helper_path, std::string owner);
  ~BrowserSurface();
  BrowserSurface(const BrowserSurface&) = delete;
  BrowserSurface& operator=(const BrowserSurface&) = delete;

  // "" on success, else the reason. Failures to make the session folder or the frame file
  // are raised (std::filesystem::filesystem_error, std::runtime_error).
  std::string Start(const std::string& url, const nlohmann::json& options);
  // Stops the helper and its children and releases every per-launch resource; any time, twice.
  void Close();
  // One compact line (keys sorted) to the helper; false without a helper or when the process
  // service refuses it. Text that is not UTF-8 raises the JSON library's error.
  bool SendMessage(const nlohmann::json& message);
  // "" when the command was accepted (written, or handled here), else the reason.
  std::string Command(const nlohmann::json& command);
  // A copy of the state document, after telling a helper whose tab was not drawn in the
  // previous frame that it is hidden.
  nlohmann::json Snapshot();
  // The network and automation queues and the drop count since the last poll, moved out.
  nlohmann::json Poll();
  // The process-event listener; keeps only the events of the current helper.
  void OnHelperEvent(const ProcessEvent& event);

  BrowserSurfaceFields& fields() { return *fields_; }
  const BrowserSurfaceFields& fields() const { return *fields_; }

 private:
  void HandleLine(const std::string& line);
  void HandleMessage(const nlohmann::json& message);

  std::unique_ptr<BrowserSurfaceFields> fields_;
};

// The URL rule of Start and of the navigate command: http(s)/file, about:blank, the two
// runtime pages, and view-source: of an http(s)/file URL; 1 to 16384 bytes without CR, LF,
// TAB or NUL.
bool IsAllowedUrl(std::string_view url);
// "" when the helper and its runtime library are non-empty regular files (links followed).
std::string CheckRuntime(const std::string& helper_path);
// Appends the helper arguments of the start options (proxy); "" or the error text.
std::string ParseOptions(const nlohmann::json& options, std::vector<std::string>& arguments);

// The rule sets of the automation and download commands, and where a download may be saved;
// "" means valid.
std::string ValidateAutomation(const nlohmann::json& command);
std::string ValidateDownloadCommand(const nlohmann::json& command);
std::string CheckDownloadDestination(const std::string& path);

enum class BrowserLogLevel { Info, Warning, Error };
// The log line a "state" message gives, after it was copied into `state`.
std::optional<std::pair<BrowserLogLevel, std::string>> NavigationLogLine(const nlohmann::json& message,
                                                                         const nlohmann::json& state);
void UpsertDownload(nlohmann::json& downloads, const nlohmann::json& message);
// "" or the "[browser-download] " line of a download message or diagnostic.
std::string DownloadLogLine(const nlohmann::json& message);
bool IsFinishedDownload(const nlohmann::json& entry);
// A URL fit for the log: user information, query and fragment removed.
std::string UrlForLog(std::string_view url);

// Removes, in the background, the session folders that runs killed outright left in the
// temporary folder (those no live session holds); the program calls it at start.
void SweepAbandonedBrowserSessions();
// Waits for the background removals of closed session folders; the program calls it during
// its ordered shutdown, and the list of them waits at exit too.
void WaitForBrowserSessionRemovals();
// The number of removals started and not yet awaited, finished ones included (tests).
std::size_t PendingBrowserSessionRemovals();

}  // namespace drelk
