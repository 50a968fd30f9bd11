// Switching plug-ins on and off while the program runs: a request is checked, saved in the
// user settings and applied by the frame loop at the start of the next frame.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "lua/PluginManager.h"
#include "services/SettingsStore.h"

namespace drelk {

bool PluginManager::SetPluginEnabled(const std::string& name, bool enabled, std::string& error) {
  error.clear();
  auto fail = [&error](std::string message) {
    error = std::move(message);
    return false;
  };
  if (!selected_.empty()) return fail("Plugin enablement is fixed by --plugins for this process.");
  const PluginRecord* record = FindPlugin(name);
  if (record == nullptr) return fail("Unknown plugin: " + name);
  if (!enabled && name == kProtectedPlugin) return fail("Plugin Manager stays enabled so you can manage other plugins.");
  if (settings_ == nullptr) return fail("Plugin settings are unavailable.");

  const nlohmann::json& workspace = settings_->workspaceLayer();
  if (workspace.is_object()) {
    auto plugins = workspace.find("plugins");
    if (plugins != workspace.end() && plugins->is_object()) {
      auto map = plugins->find("enabled");
      if (map != plugins->end() && map->is_object()) {
        auto value = map->find(name);
        if (value != map->end() && value->is_boolean() && value->get<bool>() != enabled) {
          return fail("Workspace settings override this plugin. Change plugins.enabled in workspace settings.");
        }
      }
    }
  }

  if (enabled) {
    for (const std::string& dependency : record->dependencies) {
      const PluginRecord* found = FindPlugin(dependency);
      const bool ready = found != nullptr && IsEnabled(dependency) &&
                         (found->active || (startup_mode_ && found->deferred && found->error.empty()));
      if (!ready) return fail("Enable dependency first: " + dependency);
    }
  } else {
    for (const PluginRecord& other : plugins_) {
      if (!other.active) continue;
      const auto& deps = other.dependencies;
      if (std::find(deps.begin(), deps.end(), name) != deps.end()) {
        return fail("Disable " + other.name + " first; it requires " + name + ".");
      }
    }
  }

  const nlohmann::json patch = {{"plugins", {{"enabled", {{name, enabled}}}}}};
  if (!settings_->PatchUser(patch, &error)) return false;
  pending_changes_[name] = enabled;
  return true;
}

bool PluginManager::ApplyPendingChanges() {
  if (reload_requested_) {
    reload_requested_ = false;
    Reload();
    return true;
  }
  if (pending_changes_.empty()) return false;
  const std::map<std::string, bool> changes = std::move(pending_changes_);
  pending_changes_.clear();

  for (const auto& [name, enabled] : changes) {
    auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const PluginRecord& r) { return r.name == name; });
    if (it == plugins_.end()) continue;
    PluginRecord& record = *it;
    if (!enabled) {
      DeactivatePlugin(record);
      continue;
    }
    // Already running, or still waiting behind its stubs (which must not be registered twice).
    if (record.active || record.deferred_registered) continue;

    PluginRecord fresh;
    fresh.name = record.name;
    fresh.dir = record.dir;
    fresh.manifest_path = record.manifest_path;
    fresh.source = record.source;
    fresh.load_failed = !LoadManifest(fresh);
    if (fresh.name != record.name) {
      fresh.name = record.name;
      fresh.load_failed = true;
      fresh.error = "Plugin identity changed; restart to rescan.";
    }
    record = std::move(fresh);
    if (startup_mode_ && record.deferred) {
      PrepareDeferred(record);
    } else {
      ActivatePlugin(record);
    }
  }
  return true;
}

}  // namespace drelk
