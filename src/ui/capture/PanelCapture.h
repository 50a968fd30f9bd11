#pragma once
// Captures of single panels to PNG files, on request of scripts or of the "Capture Panel"
// menu. Requests wait in a short queue and are served one per frame by the frame loop: the
// front request first reveals its panel, then waits until the panel's window was drawn in the
// current frame with no popup over the workbench, and the frame loop's capture function then
// reads that rectangle from the back buffer between rendering and presenting. Every result
// goes to the requester's callback, to the optional listener and to the log. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/workbench/PanelRegistry.h"

namespace drelk {

class PanelCapture {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;
  // Reads the rectangle (with the inline flag) and answers the capture result.
  using CaptureFunction = std::function<nlohmann::json(const PanelRegistry::CaptureRect&, bool)>;

  struct CaptureRequest {
    int64_t id = 0;
    std::string panel_id;
    bool inline_image = false;
    Callback callback;
    int32_t frames = 0;  // frames spent at the front of the queue
  };

  static constexpr std::size_t kMaxQueued = 8;
  static constexpr int32_t kMaxWaitFrames = 30;

  explicit PanelCapture(PanelRegistry& registry) : registry_(registry) {}
  PanelCapture(const PanelCapture&) = delete;
  PanelCapture& operator=(const PanelCapture&) = delete;

  // Queues a capture of the panel named by id or title; 0 when refused, after `callback`
  // (which must be callable) has received the failure.
  int64_t RequestCapture(const std::string& query, bool inline_image, Callback callback);
  // Drops every queued request with that id, never calling it back.
  void CancelCapture(int64_t id);
  // Right after the UI frame began: counts the front request's frames, revealing its panel
  // on the first.
  void BeginCaptureFrame();
  // After the frame was rendered into the back buffer, before it is presented.
  void ProcessCaptureQueue(const CaptureFunction& capture);
  // Whether the front request is for a main view, open or not.
  bool CaptureTargetsMainArea() const;
  bool HasQueuedRequests() const { return !capture_queue.empty(); }
  // The "Capture Panel" submenu, drawn inside an open menu or popup.
  void RenderCaptureMenu();
  // Captures the tool panel or main view shown in the window with that key.
  void CaptureFromMenu(const std::string& window_key);

  std::deque<CaptureRequest> capture_queue;
  int64_t next_capture_id = 1;
  Callback capture_listener;  // empty until the application installs one

 private:
  void Report(const std::string& code, const std::string& message, const Callback& callback);
  void Deliver(const nlohmann::json& result, const Callback& callback);

  PanelRegistry& registry_;
};

// Called by whoever draws a panel's window, inside it, once per frame: keeps the window's
// outer rectangle under the panel's id unless the window is hidden or skips its items.
void RecordCaptureRect(PanelRegistry& registry, const std::string& panel_id);

// The frame loop's capture function: converts the rectangle to framebuffer pixels through
// the main viewport and saves it under base_folder/.drelk/captures/panels.
nlohmann::json CapturePanelFromFramebuffer(const std::string& base_folder, const PanelRegistry::CaptureRect& rect,
                                           bool inline_image, int framebuffer_width, int framebuffer_height);

// base_folder joined with ".drelk/captures/panels".
std::string PanelCaptureFolder(const std::string& base_folder);

}  // namespace drelk
