#pragma once
// The helper's one page: an offscreen GTK window holding a web view, the frame file it
// publishes snapshots into, and what it remembers between the host's messages. Everything runs
// on the GTK main thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/BrowserFrameFile.h"

namespace drelk::browser {

struct Options {
  std::string frame_path;
  std::string profile_path;
  bool no_proxy = false;
  std::string proxy_server;  // empty: the system's proxy settings
  std::string proxy_bypass;
};

struct Download {
  WebKitDownload* download = nullptr;  // owned reference
  std::string status;                  // requested, in_progress, completed, failed, cancelled
  std::string path;
  int64_t last_progress_ms = 0;
};

enum class ErrorPage { None, Expected, Loading };

struct Helper {
  Options options;
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebsiteDataManager* data = nullptr;
  GtkWidget* window = nullptr;  // the offscreen toplevel
  WebKitWebView* view = nullptr;
  std::unique_ptr<platform::FrameTransport> frames;

  std::string input;  // bytes of the host's input not yet ended by a line feed
  bool visible = true;
  bool ready_sent = false;
  bool load_failed = false;
  ErrorPage error_page = ErrorPage::None;
  // A load between its start and its commit: the view's URL is already the new one while the
  // old document is still shown.
  bool provisional = false;
  int width = 800, height = 600;

  // Frames: one snapshot in flight at a time; a quiet page is looked at less often.
  uint64_t sequence = 0;
  bool snapshot_pending = false;
  uint64_t last_hash = 0;
  int last_width = 0, last_height = 0;
  int unchanged = 0;
  int64_t next_snapshot_ms = 0;
  std::vector<uint8_t> packed;

  // Input: the last pointer position, for context menus and crossing events.
  double pointer_x = 0, pointer_y = 0;

  uint32_t next_download_id = 1;
  std::map<uint32_t, Download> downloads;

  bool monitoring = false;
  uint64_t next_request = 1;
  std::map<std::string, WebKitWebResource*> resources;  // owned references, oldest evicted
  std::deque<std::string> resource_order;
};

// The host reads at most 256 KiB of one line; every event stays well below that.
constexpr std::size_t kMaxEventBytes = 200000;
constexpr std::size_t kMaxConsoleBytes = 16384;

// Helper.cpp, below every other file here: the state, the clock and the output lines.
Helper& TheHelper();
int64_t NowMs();

// One compact JSON line on standard output.
void Emit(const nlohmann::json& message);
void EmitState(nlohmann::json members);
void EmitAutomation(const std::string& id, const std::string& action, bool ok, const nlohmann::json& result,
                    const std::string& error = "");

// Events.cpp: the web view's and the context's signals.
void ConnectViewSignals(Helper& helper);
void ConnectContextSignals(Helper& helper);
void HandleDownloadCommand(Helper& helper, const nlohmann::json& command);
void HandleAutomation(Helper& helper, const nlohmann::json& command);
void ReleaseResources(Helper& helper);
extern const char* const kConsoleScript;

// Input.cpp: the host's pointer, wheel, key, text and focus messages as GDK events.
void HandleMouse(Helper& helper, const nlohmann::json& message);
void HandleClick(Helper& helper, const nlohmann::json& message);
void HandleWheel(Helper& helper, const nlohmann::json& message);
void HandleKey(Helper& helper, const nlohmann::json& message);
void HandleText(Helper& helper, const nlohmann::json& message);
void HandleFocus(Helper& helper, bool focused);

// Frames.cpp: snapshots of the visible page into the frame file.
void StartFrames(Helper& helper);
void FramesWanted(Helper& helper);  // something changed: look at the page soon

// InternalPages.cpp: the two runtime pages and the source view.
void RegisterInternalPages(Helper& helper);

}  // namespace drelk::browser
