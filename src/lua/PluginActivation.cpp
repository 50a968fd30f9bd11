// Turning records into running plug-ins: enablement, the dependency order, activating and
// deactivating one plug-in, and all of them at once.
#include <algorithm>
#include <cstdio>
#include <set>

#include <lua.hpp>

#include "base/FrameScheduler.h"
#include "base/Logger.h"
#include "base/Trace.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"

namespace drelk {

bool PluginManager::IsEnabled(const std::string& name) const {
  const PluginRecord* record = FindPlugin(name);
  if (!selected_.empty()) return record != nullptr;
  if (name == kProtectedPlugin) return true;
  const bool manifestDefault = record ? record->enabled_by_default : true;
  if (settings_ == nullptr) return manifestDefault;
  return EffectiveEnablement(*settings_, name, manifestDefault);
}

std::vector<PluginRecord*> PluginManager::ResolveDependencies() {
  // Ordered by name, so that the order among plug-ins freed by the same step is stable.
  std::map<std::string, PluginRecord*> table;
  for (PluginRecord& record : plugins_) {
    if (record.load_failed) continue;
    record.error.clear();
    table[record.name] = &record;
  }

  std::map<std::string, std::vector<std::string>> dependants;
  std::map<std::string, int> unmet;  // only records that may still be ordered
  for (auto& [name, record] : table) {
    int found = 0;
    for (const std::string& dependency : record->dependencies) {
      if (dependency == name) {
        record->error = "depends on itself";
        break;
      }
      if (table.count(dependency) == 0) {
        record->error = "missing dependency: " + dependency;
        LogWarn("plugin " + name + " skipped: " + record->error);
        break;
      }
      dependants[dependency].push_back(name);
      ++found;
    }
    // A record that failed here never becomes ready, so its own error stands.
    if (record->error.empty()) unmet[name] = found;
  }

  std::vector<std::string> ready;
  for (const auto& [name, count] : unmet) {
    if (count == 0) ready.push_back(name);
  }
  std::vector<PluginRecord*> order;
  while (!ready.empty()) {
    const std::string name = ready.back();
    ready.pop_back();
    order.push_back(table[name]);
    for (const std::string& dependant : dependants[name]) {
      auto it = unmet.find(dependant);
      if (it != unmet.end() && --it->second == 0) ready.push_back(dependant);
    }
  }

  // Left unordered: first those waiting on a plug-in that was skipped above (named, so the
  // message points at the real cause), then the members of cycles.
  auto waiting = [&](const std::string& name) {
    auto it = unmet.find(name);
    return it != unmet.end() && it->second > 0 && table[name]->error.empty();
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [name, record] : table) {
      if (!waiting(name)) continue;
      for (const std::string& dependency : record->dependencies) {
        if (!table[dependency]->error.empty()) {
          record->error = "dependency unavailable: " + dependency;
          LogWarn("plugin " + name + " skipped: " + record->error);
          changed = true;
          break;
        }
      }
    }
  }
  for (auto& [name, record] : table) {
    if (!waiting(name)) continue;
    record->error = "dependency cycle";
    LogWarn("plugin " + name + " skipped: dependency cycle");
  }
  return order;
}

void PluginManager::DisposeRegistrations(const std::string& name) {
  if (hooks_) hooks_->DisposePlugin(name);
}

void PluginManager::MarkActive(PluginRecord& record) {
  record.active = true;
  record.activation_index = activation_counter_++;
}

bool PluginManager::CompleteBracket(PluginRecord& record, bool afterActivate) {
  if (hooks_ == nullptr) return true;
  hooks_->BeginPlugin(record.name);
  std::string error = hooks_->CompleteActivation();
  if (error.empty()) error = hooks_->RegisterMenus(ToSol(lua_.view(), record.menus), record.display_name);
  hooks_->EndPlugin();
  if (error.empty()) return true;
  if (afterActivate && record.deactivate.valid()) {
    RunLuaCallback(lua_, record.deactivate, "plugin:" + record.name + " deactivate");
  }
  record.error = error;
  DisposeRegistrations(record.name);
  LogError("plugin " + record.name + ": " + error);
  return false;
}

void PluginManager::ActivatePlugin(PluginRecord& record) {
  if (record.load_failed) return;
  if (record.deferred_registered) {
    // The stubs registered for the waiting plug-in give way to the real one.
    DisposeRegistrations(record.name);
    record.deferred_registered = false;
  }
  const int64_t start = MonotonicNowNs();
  for (const std::string& dependency : record.dependencies) {
    const PluginRecord* found = FindPlugin(dependency);
    if (found == nullptr || !found->active || !IsEnabled(dependency)) {
      record.error = "dependency not active: " + dependency;
      return;
    }
  }
  record.error.clear();

  if (hooks_) {
    hooks_->BeginPlugin(record.name);
    std::string error = hooks_->ApplyContributes(ToSol(lua_.view(), record.contributes));
    hooks_->EndPlugin();
    if (!error.empty()) {
      record.error = error;
      DisposeRegistrations(record.name);
      LogError("plugin " + record.name + ": " + error);
      return;
    }
  }

  if (!record.activate.valid()) {
    if (CompleteBracket(record, false)) MarkActive(record);
    return;
  }

  lua_State* L = lua_.raw();
  if (!lua_checkstack(L, 8)) {
    record.error = "stack overflow (not enough Lua stack space to activate)";
    return;
  }
  const int top = lua_gettop(L);
  if (hooks_) hooks_->BeginPlugin(record.name);
  TraceLuaNamespace(L, "before activate " + record.name + " entry=" + record.manifest_path);
  record.activate.Push(L);
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, record.name.data(), record.name.size());
  lua_setfield(L, -2, "name");
  lua_pushlstring(L, record.version.data(), record.version.size());
  lua_setfield(L, -2, "version");
  lua_pushlstring(L, record.dir.data(), record.dir.size());
  lua_setfield(L, -2, "dir");
  if (hooks_) hooks_->BeginActivation(record.name);
  const int status = ProtectedCallWithTraceback(L, 1, LUA_MULTRET);
  if (hooks_) hooks_->EndActivation();
  const bool ok = status == 0 || status == LUA_YIELD;
  std::string failure;
  LuaRef first;
  bool returned = false;
  if (!ok) {
    failure = LuaErrorText(L, -1);
  } else if (lua_gettop(L) > top) {
    first = LuaRef::FromStack(L, top + 1);
    returned = true;
  }
  lua_settop(L, top);
  TraceLuaNamespace(L, "after activate " + record.name + (ok ? " ok" : " FAILED"));
  if (hooks_) hooks_->EndPlugin();

  if (!ok) {
    LogCallbackFailure("plugin:" + record.name + " activate", AppendTraceback(failure, lua_.traceback()));
    record.error = "activate() failed (see log)";
    DisposeRegistrations(record.name);
    return;
  }
  if (!CompleteBracket(record, true)) return;
  MarkActive(record);
  if (returned) record.exports = std::move(first);
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%f", static_cast<double>(MonotonicNowNs() - start) / 1'000'000.0);
  LogInfo("plugin activated: " + record.name + " " + record.version + " elapsed_ms=" + elapsed);
}

void PluginManager::DeactivatePlugin(PluginRecord& record) {
  RemoveQueueEntries(record.name);
  if (activating_name_ == record.name) activating_name_.clear();
  record.deferred_registered = false;
  if (record.active && record.deactivate.valid()) {
    RunLuaCallback(lua_, record.deactivate, "plugin:" + record.name + " deactivate");
  }
  DisposeRegistrations(record.name);
  record.active = false;
  record.activation_index = -1;
  record.exports.Reset();
}

void PluginManager::DeactivateAll() {
  activation_queue_.clear();
  activating_name_.clear();
  for (PluginRecord& record : plugins_) {
    if (!record.deferred_registered) continue;
    DisposeRegistrations(record.name);
    record.deferred_registered = false;
  }
  std::vector<PluginRecord*> active;
  for (PluginRecord& record : plugins_) {
    if (record.active) active.push_back(&record);
  }
  std::sort(active.begin(), active.end(),
            [](const PluginRecord* a, const PluginRecord* b) { return a->activation_index > b->activation_index; });
  for (PluginRecord* record : active) DeactivatePlugin(*record);
}

void PluginManager::ActivateAll() {
  startup_mode_ = false;
  activation_queue_.clear();
  activating_name_.clear();
  for (PluginRecord* record : ResolveDependencies()) {
    if (!record->active && IsEnabled(record->name)) ActivatePlugin(*record);
  }
}

}  // namespace drelk
