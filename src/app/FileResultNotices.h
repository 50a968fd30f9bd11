#pragma once
// The notifications that report saved images (window and screen shots, panel captures).
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace drelk {

class FrameScheduler;
class Notifications;

struct FileResultNotifier {
  Notifications* notifications = nullptr;
  FrameScheduler* scheduler = nullptr;
  // Opens a saved file; true when it opened. Empty until an editor exists: the notice then
  // offers no "Open" action.
  std::function<bool(const std::string& path)> openFile;

  // A saved file: an info notice naming it for 10 s (kept in the list). No file: an error
  // notice with `detail` that does not expire.
  void operator()(const std::string& path, const std::string& title, const std::string& detail) const;
  // The panel registry's capture result.
  void OnPanelCaptured(const nlohmann::json& result) const;
  // The whole screen as baseFolder/screen-YYYYMMDD-HHMMSS.png, logged and reported.
  void CaptureFullScreen(const std::string& baseFolder) const;
};

}  // namespace drelk
