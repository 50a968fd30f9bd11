// drelk.use and drelk.plugins: the scripting face of the plug-in manager. Every function
// answers without raising when the host has no plug-in manager.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "base/FrameScheduler.h"
#include "lua/ApiRegistrar.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"

namespace drelk {
namespace {

sol::table StatusEntry(sol::state_view lua, const PluginManager& manager, const PluginRecord& record) {
  sol::table entry = lua.create_table();
  entry["name"] = record.name;
  entry["version"] = record.version;
  entry["kind"] = record.kind;
  entry["source"] = record.source;
  entry["display_name"] = record.display_name.empty() ? record.name : record.display_name;
  sol::table description = lua.create_table();
  for (const auto& [language, text] : record.description) description[language] = text;
  entry["description"] = description;
  entry["active"] = record.active;
  entry["error"] = record.error;
  entry["enabled"] = manager.IsEnabled(record.name);
  entry["pending"] = manager.pending_changes().count(record.name) > 0;
  entry["queued"] = manager.IsQueued(record.name);
  entry["activating"] = manager.activating_name() == record.name;
  entry["deferred"] = record.deferred;
  entry["protected"] = record.name == kProtectedPlugin;
  sol::table dependencies = lua.create_table();
  int index = 0;
  for (const std::string& dependency : record.dependencies) dependencies[++index] = dependency;
  entry["dependencies"] = dependencies;
  return entry;
}

// Priorities outside the queue's range are clamped there; here only what no int32 can hold.
int32_t PriorityArgument(double priority) {
  if (std::isnan(priority)) return 0;
  return static_cast<int32_t>(std::clamp(priority, -1.0, 101.0));
}

void RequestFrame(ApiContext& context) {
  if (FrameScheduler* scheduler = context.services().scheduler) scheduler->RequestRedraw();
}

}  // namespace

void InstallPlugins(sol::state_view lua, ApiContext& context, sol::table& drelk) {
  PluginManager* manager = context.services().plugin_manager;
  if (manager != nullptr) manager->SetSettings(context.services().settings);

  drelk["use"] = [&context](sol::this_state state, const std::string& name) -> sol::object {
    PluginManager* manager = context.services().plugin_manager;
    const PluginRecord* record = manager ? manager->FindPlugin(name) : nullptr;
    if (record == nullptr || !record->active || record->exports.type() != LUA_TTABLE) {
      return sol::make_object(state, sol::lua_nil);
    }
    return ToSol(sol::state_view(state), record->exports);
  };

  sol::table plugins = lua.create_table();
  plugins["status"] = [&context](sol::this_state state) {
    sol::state_view view(state);
    sol::table list = view.create_table();
    if (PluginManager* manager = context.services().plugin_manager) {
      int index = 0;
      for (const PluginRecord& record : manager->plugins()) list[++index] = StatusEntry(view, *manager, record);
    }
    return list;
  };
  plugins["loading"] = [&context](sol::this_state state) {
    PluginManager* manager = context.services().plugin_manager;
    sol::state_view view(state);
    return view.create_table_with("name", manager ? manager->activating_name() : std::string(), "remaining",
                                  manager ? manager->activation_queue().size() : std::size_t{0});
  };
  plugins["request_activation"] = [&context](const std::string& name, double priority,
                                             sol::object callback) -> std::tuple<bool, std::string> {
    PluginManager* manager = context.services().plugin_manager;
    if (manager == nullptr) return {false, "Plugin manager unavailable"};
    std::function<void()> action;
    if (callback.valid() && callback.get_type() != sol::type::lua_nil) {
      if (callback.get_type() != sol::type::function) {
        throw std::invalid_argument(std::string("bad argument #3 to 'request_activation' (function expected, got ") +
                                    sol::type_name(callback.lua_state(), callback.get_type()) + ")");
      }
      LuaState& lua = context.lua();
      auto function = std::make_shared<LuaRef>(ToLuaRef(callback));
      const std::string label = "plugin:" + name + " requested action";
      action = [&lua, function, label] { RunLuaCallback(lua, *function, label); };
    }
    std::string message;
    const bool accepted = manager->RequestActivation(name, PriorityArgument(priority), std::move(action), message);
    if (accepted) RequestFrame(context);
    return {accepted, message};
  };
  plugins["reload"] = [&context]() {
    if (PluginManager* manager = context.services().plugin_manager) manager->RequestReload();
    RequestFrame(context);
  };
  plugins["user_directory"] = [&context]() {
    PluginManager* manager = context.services().plugin_manager;
    return manager ? manager->user_root() : std::string();
  };
  plugins["set_enabled"] = [&context](const std::string& name, bool enabled) -> std::tuple<bool, std::string> {
    PluginManager* manager = context.services().plugin_manager;
    if (manager == nullptr) return {false, "Plugin manager unavailable."};
    std::string message;
    const bool ok = manager->SetPluginEnabled(name, enabled, message);
    return {ok, message};
  };
  drelk["plugins"] = plugins;
}

}  // namespace drelk
