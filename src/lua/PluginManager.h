#pragma once
// Every plug-in the program knows about: found under the built-in and the user root, each
// folder's "plugin.lua" run once and its manifest checked, ordered so that dependencies come
// first, activated eagerly or later from a priority queue the frame loop pumps, and switched
// on and off while the program runs. Main thread only: manifests and activations run
// synchronously in the one Lua state.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "script/LuaRef.h"
#include "lua/PluginApiHooks.h"

namespace drelk {

class LuaState;
class SettingsStore;

// The version scripts see as drelk.version; `min_drelk` of a manifest is compared with it.
inline constexpr const char* kHostVersion = "0.1.0";
// The plug-in that manages the others: always enabled, never deferred.
inline constexpr const char* kProtectedPlugin = "plugin-manager";

struct PluginRecord {
  std::string name;  // the folder name, or the manifest's `name`
  std::string display_name;
  std::string kind;
  std::map<std::string, std::string> description;  // "en", "ko", "zh"
  std::vector<std::string> live_files;
  std::string version;
  std::string min_host_version;
  std::vector<std::string> dependencies;
  std::string dir;
  std::string manifest_path;
  std::string source = "bundled";  // or "user"
  bool enabled_by_default = true;
  bool active = false;
  int32_t activation_index = -1;
  std::string error;
  bool load_failed = false;  // may never activate until the next scan or reload of the record
  bool deferred = false;
  bool deferred_registered = false;  // its stubs stand in for it until it activates
  int32_t background_priority = 0;
  LuaRef activation;
  LuaRef activate;
  LuaRef deactivate;
  LuaRef menus;
  LuaRef contributes;
  LuaRef exports;  // the first value `activate` returned
};

struct ActivationRequest {
  std::string name;
  int32_t priority = 0;  // 0..100, higher first
  uint64_t sequence = 0;  // older first among equal priorities
  std::vector<std::function<void()>> callbacks;
};

// Holds Lua references: destroy it before the LuaState it was made with.
class PluginManager {
 public:
  using ApiHooks = PluginApiHooks;

  static constexpr std::size_t kMaxQueueEntries = 256;
  static constexpr std::size_t kMaxQueuedCallbacks = 127;  // a request beyond this is refused
  static constexpr std::size_t kMaxLiveFiles = 64;

  explicit PluginManager(LuaState& lua);
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Set by the application before the first scan; an empty user root scans the built-in
  // root alone. Hooks and settings may be null.
  void SetUserRoot(std::string root) { user_root_ = std::move(root); }
  void SetHooks(ApiHooks* hooks) { hooks_ = hooks; }
  void SetSettings(SettingsStore* settings) { settings_ = settings; }

  // --- records, manifests and discovery ---
  // Deactivates everything and rebuilds the records from the roots; with a selection only
  // the selected folders and, breadth first, their dependencies.
  void ScanPlugins(const std::string& root, const std::vector<std::string>& selected);
  // Runs the record's manifest_path and fills the record; false with `error` set.
  bool LoadManifest(PluginRecord& record);
  PluginRecord* FindPlugin(const std::string& name);
  const PluginRecord* FindPlugin(const std::string& name) const;

  // --- order, activation and deactivation ---
  bool IsEnabled(const std::string& name) const;
  std::vector<PluginRecord*> ResolveDependencies();
  void ActivatePlugin(PluginRecord& record);
  void DeactivatePlugin(PluginRecord& record);
  // Most recently activated first.
  void DeactivateAll();
  void ActivateAll();

  // --- start-up and the deferred queue ---
  void ActivateStartup();
  void PrepareDeferred(PluginRecord& record);
  bool RequestActivation(const std::string& name, int32_t priority, std::function<void()> callback,
                         std::string& error);
  bool IsQueued(const std::string& name) const;
  // `frame` is the number of frames presented so far; true when another frame should follow.
  bool PumpActivationQueue(uint64_t frame);
  void Reload();

  // --- enablement changes ---
  bool SetPluginEnabled(const std::string& name, bool enabled, std::string& error);
  // Once per frame, before PumpActivationQueue; true when something was applied.
  bool ApplyPendingChanges();
  void RequestReload() { reload_requested_ = true; }

  // The `--plugins` names without a record ("plugin directory not found") or not active
  // (the record's error), in selection order, each with its message.
  std::vector<std::pair<std::string, std::string>> SelectionFailures() const;

  const std::vector<PluginRecord>& plugins() const { return plugins_; }
  const std::vector<ActivationRequest>& activation_queue() const { return activation_queue_; }
  const std::map<std::string, bool>& pending_changes() const { return pending_changes_; }
  const std::string& activating_name() const { return activating_name_; }
  const std::string& user_root() const { return user_root_; }
  const std::string& builtin_root() const { return builtin_root_; }
  const std::vector<std::string>& selected() const { return selected_; }
  bool startup_mode() const { return startup_mode_; }
  bool reload_requested() const { return reload_requested_; }
  int32_t activation_counter() const { return activation_counter_; }

 private:
  PluginRecord* NextActivationStep(const std::string& name, std::vector<std::string>& chain, std::string& error);
  // Whether the name has a record that is enabled, loaded and without an error.
  bool IsUsable(const std::string& name) const;
  void MarkActive(PluginRecord& record);
  // CompleteActivation and the menus; false (record failed and disposed) on an error text.
  // After a successful `activate`, the plug-in's `deactivate` runs before the disposal.
  bool CompleteBracket(PluginRecord& record, bool afterActivate);
  void DisposeRegistrations(const std::string& name);
  void RemoveQueueEntries(const std::string& name);
  void CompleteEntry(const std::string& name);

  LuaState& lua_;
  std::vector<PluginRecord> plugins_;
  int32_t activation_counter_ = 0;
  std::string builtin_root_;
  std::string user_root_;
  std::vector<std::string> selected_;
  ApiHooks* hooks_ = nullptr;
  SettingsStore* settings_ = nullptr;
  std::map<std::string, bool> pending_changes_;
  std::vector<ActivationRequest> activation_queue_;
  bool reload_requested_ = false;
  bool startup_mode_ = false;
  std::string activating_name_;
  uint64_t announced_frame_ = 0;
  uint64_t request_sequence_ = 0;
};

// Plug-in folder names as `--plugins` accepts them: ASCII letters, digits, "-", "_" and
// ".", not empty and not "." or "..".
bool IsPluginDirectoryName(const std::string& name);
// The dependency's plug-in name: "core >= 1.2" is "core".
std::string DependencyName(const std::string& spec);
// Dot-separated components read like strtol (leading digits, saturating); "" is {0}.
std::vector<int32_t> ParseVersion(const std::string& text);
// -1, 0 or 1; a missing component counts as 0.
int CompareVersions(const std::string& a, const std::string& b);
// The effective enablement from the two settings layers: the user's false wins, else the
// workspace's value, else the user's, else `manifestDefault`. Layers that do not hold a
// boolean for the name leave the decision to the next rule.
bool EffectiveEnablement(const SettingsStore& settings, const std::string& name, bool manifestDefault);

}  // namespace drelk
