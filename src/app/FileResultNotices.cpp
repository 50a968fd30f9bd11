/*
 * Turns the outcome of a capture into a notification. Panel results and full-screen shots both end
 * in the call operator, where an empty path means failure. Its "Open" action leads to
 * OpenResultFile, which posts a further notice when opening fails. The notifications pointer must
 * be set before any of this runs, while scheduler and openFile may be empty.
 */
#include "app/FileResultNotices.h"

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "services/Notifications.h"
#include "ui/capture/Capture.h"

namespace drelk {

void FileResultNotifier::operator()(const std::string& path, const std::string& title,
                                    const std::string& detail) const {
  Notification notice;
  notice.severity = "info";
  notice.showing = true;
  if (!path.empty()) {
    notice.message = title;
    notice.detail = path;
    if (openFile) {
      // The action holds a copy because it runs later, when this notifier may be gone; the objects
      // behind its pointers must still exist then.
      const FileResultNotifier self = *this;
      notice.actions.push_back({"Open", [self, path] { return self.OpenResultFile(path); }});
    }
    notifications->Show(std::move(notice), 10.0);
  } else {
    notice.severity = "error";
    notice.message = title;
    notice.detail = detail;
    notifications->Show(std::move(notice), 0.0);
  }
  if (scheduler) scheduler->RequestRedraw();
}

bool FileResultNotifier::OpenResultFile(const std::string& path) const {
  // Called without a check because the action is only added when openFile is set; an empty
  // std::function would throw.
  const FileOpenOutcome outcome = openFile(path);
  if (outcome.opened || outcome.handedOver) return true;
  Notification notice;
  notice.severity = "error";
  notice.message = "Cannot open captured file";
  notice.detail = outcome.error;
  notice.showing = true;
  notifications->Show(std::move(notice), 0.0);
  if (scheduler) scheduler->RequestRedraw();
  return false;
}

void FileResultNotifier::OnPanelCaptured(const nlohmann::json& result) const {
  // A member that is missing, or not an object, reads as empty texts.
  auto text = [&result](const char* object, const char* key) {
    const auto it = result.find(object);
    if (it == result.end() || !it->is_object()) return std::string();
    return it->value(key, std::string());
  };
  if (result.value("ok", false))
    (*this)(text("result", "path"), "Panel captured: " + text("result", "title"), "");
  else
    (*this)("", "Panel capture failed", text("error", "message"));
}

void FileResultNotifier::CaptureFullScreen(const std::string& baseFolder) const {
  const std::string path = CaptureScreen(baseFolder);
  if (!path.empty()) {
    LogInfoWithFile("fullscreen screenshot saved: " + path, path);
    (*this)(path, "Screenshot saved", "");
  } else {
    LogError("fullscreen screenshot failed");
    (*this)("", "Screenshot failed", "");
  }
}

}  // namespace drelk
