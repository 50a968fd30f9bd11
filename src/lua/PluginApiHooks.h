#pragma once
// The interface through which the plug-in manager tells the scripting host that a plug-in
// starts and stops, so that everything the plug-in registered disappears with it. Error
// texts are empty on success.
#include <string>

#include "script/LuaFwd.h"

namespace drelk {

class PluginApiHooks {
 public:
  virtual ~PluginApiHooks() = default;
  virtual void BeginPlugin(const std::string& name) = 0;
  virtual void EndPlugin() = 0;
  // Around the call of a plug-in's `activate` function only (BeginPlugin also brackets its
  // contributions and the host code that runs on its behalf).
  virtual void BeginActivation(const std::string& /*name*/) {}
  virtual void EndActivation() {}
  virtual std::string RegisterMenus(const sol::object& /*menus*/, const std::string& /*displayName*/) { return {}; }
  virtual std::string ApplyContributes(const sol::object& /*contributes*/) { return {}; }
  virtual std::string CompleteActivation() { return {}; }
  // A plug-in whose activation waits: its name and the `activation` table of its manifest.
  virtual std::string RegisterDeferred(const std::string& /*name*/, const sol::object& /*activation*/) { return {}; }
  virtual void DisposeAll() = 0;
  virtual void DisposePlugin(const std::string& /*name*/) {}
};

}  // namespace drelk
