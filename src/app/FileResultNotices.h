#pragma once
// The notifications that report saved images (window and screen shots, panel captures).
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace drelk {

class FrameScheduler;
class Notifications;

// What opening a saved file in the editor came to.
struct FileOpenOutcome {
  bool opened = false;      // a buffer shows it
  bool handedOver = false;  // another viewer (a file handler, the hex, log or database view) took it
  std::string error;        // the editor's reason when neither
};

struct FileResultNotifier {
  Notifications* notifications = nullptr;
  FrameScheduler* scheduler = nullptr;
  // Opens a saved file. Empty until an editor exists: the notice then offers no "Open" action.
  std::function<FileOpenOutcome(const std::string& path)> openFile;

  // A saved file: an info notice naming it for 10 s (kept in the list). No file: an error
  // notice with `detail` that does not expire.
  void operator()(const std::string& path, const std::string& title, const std::string& detail) const;
  // The panel registry's capture result.
  void OnPanelCaptured(const nlohmann::json& result) const;
  // The whole screen as baseFolder/screen-YYYYMMDD-HHMMSS.png, logged and reported.
  void CaptureFullScreen(const std::string& baseFolder) const;
  // The "Open" action: true (the notice goes) when the file opened or another viewer took it;
  // otherwise an error notice "Cannot open captured file" with the editor's reason, and false
  // so that the notice stays for another try.
  bool OpenResultFile(const std::string& path) const;
};

}  // namespace drelk
