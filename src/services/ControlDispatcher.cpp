#include "services/ControlDispatcher.h"

namespace drelk {

ControlDispatcher::ControlDispatcher(std::string workspacePath, EventBus& events)
    : mainThread_(std::this_thread::get_id()), workspacePath_(std::move(workspacePath)), events_(events) {
  (void)events_;
}

nlohmann::json ControlDispatcher::HandleQueuedCall(ControlAccess access, const nlohmann::json& request) {
  if (std::this_thread::get_id() != mainThread_)
    return MakeErrorObject("wrong_thread", "Control calls must run on the main thread");
  try {
    if (unlocked_ && !unlocked_()) return MakeErrorObject("app_locked", "Unlock drelk to access the workspace");
    if (!handler_) return MakeErrorObject("unavailable", "No plugin interfaces are exported");
    return handler_(access, request);
  } catch (...) {
    return MakeErrorObject("invalid_argument", "Invalid plugin interface request");
  }
}

}  // namespace drelk
