#pragma once
// The main-thread side of the control API: network calls go to the interface handler that
// the scripting host installs, after the thread and workspace-lock checks.
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/ControlCall.h"

namespace drelk {

class EventBus;

class ControlDispatcher {
 public:
  using InterfaceHandler = std::function<nlohmann::json(ControlAccess, const nlohmann::json&)>;

  // Construct on the main thread: that thread alone may run calls.
  ControlDispatcher(std::string workspacePath, EventBus& events);

  // True while the workspace may be accessed; empty means always.
  void SetWorkspaceUnlockedCheck(std::function<bool()> check) { unlocked_ = std::move(check); }
  void SetInterfaceHandler(InterfaceHandler handler) { handler_ = std::move(handler); }
  bool HasInterfaceHandler() const { return static_cast<bool>(handler_); }

  // Serves one call that arrived over the network; never throws.
  nlohmann::json HandleQueuedCall(ControlAccess access, const nlohmann::json& request);

  const std::string& workspacePath() const { return workspacePath_; }

 private:
  std::thread::id mainThread_;
  std::string workspacePath_;
  EventBus& events_;
  std::function<bool()> unlocked_;
  InterfaceHandler handler_;
};

}  // namespace drelk
