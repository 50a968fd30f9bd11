// Start-up activation and the deferred activation queue: what the first frame needs is
// activated at once; the rest waits behind stubs and is activated by the frame loop, one
// plug-in per frame at most and never in the frame that announced it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "base/Logger.h"
#include "script/LuaState.h"
#include "lua/PluginManager.h"
#include "script/Sol.h"

namespace drelk {

// Says nothing about being active. A stored error counts as unusable, so it also blocks dependents
// and new requests.
bool PluginManager::IsUsable(const std::string& name) const {
  const PluginRecord* record = FindPlugin(name);
  return record != nullptr && IsEnabled(name) && !record->load_failed && record->error.empty();
}

// Works in three passes over one order: mark what is needed now, activate it, then prepare the
// rest. The mode flag makes `Reload` repeat this path.
void PluginManager::ActivateStartup() {
  startup_mode_ = true;
  const std::vector<PluginRecord*> order = ResolveDependencies();

  std::set<std::string> eager;
  std::function<void(const std::string&)> mark = [&](const std::string& name) {
    // Inserting before recursing ends the walk on a cycle: with A needing B and B needing A, the
    // second visit to A returns here.
    if (!eager.insert(name).second) return;
    if (const PluginRecord* record = FindPlugin(name)) {
      // A deferred plug-in needed by an eager one becomes eager too, so it gets no queue entry of
      // its own.
      for (const std::string& dependency : record->dependencies) mark(dependency);
    }
  };
  for (const PluginRecord* record : order) {
    if ((IsEnabled(record->name) && !record->deferred) || record->name == kProtectedPlugin) mark(record->name);
  }
  for (PluginRecord* record : order) {
    // Marking ignores the enabled state of dependencies and of the protected plug-in, so it is
    // tested again here.
    if (IsEnabled(record->name) && eager.count(record->name) && !record->active) ActivatePlugin(*record);
  }
  for (PluginRecord* record : order) {
    if (eager.count(record->name) == 0) PrepareDeferred(*record);
  }
  LogInfo("plugin startup: active=" + std::to_string(activation_counter_) +
          " deferred=" + std::to_string(activation_queue_.size()));
}

void PluginManager::PrepareDeferred(PluginRecord& record) {
  if (record.load_failed || !record.error.empty() || record.active || record.deferred_registered ||
      !IsEnabled(record.name)) {
    return;
  }
  // The stored error spreads along the order: if A is unusable, B needing A gets an error, and a
  // later C needing B then fails the same test.
  for (const std::string& dependency : record.dependencies) {
    if (!IsUsable(dependency)) {
      record.error = "Dependency unavailable: " + dependency;
      return;
    }
  }
  if (hooks_) {
    hooks_->BeginPlugin(record.name);
    std::string error = hooks_->RegisterDeferred(record.name, ToSol(lua_.view(), record.activation));
    if (error.empty()) error = hooks_->RegisterMenus(ToSol(lua_.view(), record.menus), record.display_name);
    // Closed before the error is looked at, so both outcomes leave the hooks' plug-in scope.
    hooks_->EndPlugin();
    if (!error.empty()) {
      record.error = error;
      // The deferred registration may have succeeded before the menus failed, so what was
      // registered is withdrawn.
      DisposeRegistrations(record.name);
      LogError("plugin " + record.name + ": " + error);
      return;
    }
  }
  record.deferred_registered = true;
  // A refused request is not an error of the plug-in: it stays prepared, and a later request can
  // still queue it.
  std::string ignored;
  RequestActivation(record.name, record.background_priority, nullptr, ignored);
}

// Keeps one entry per name. A repeated request adds its callback, can only raise the priority and
// keeps the old sequence: queued at 10, then requested at 50, it moves up to 50 with its first
// place among equals.
bool PluginManager::RequestActivation(const std::string& name, int32_t priority, std::function<void()> callback,
                                      std::string& error) {
  if (!IsUsable(name)) {
    error = "Plugin unavailable: " + name;
    return false;
  }
  std::size_t callbacks = 0;
  for (const ActivationRequest& entry : activation_queue_) callbacks += entry.callbacks.size();
  // Tested before the look-up by name, so a full queue also refuses a request that would only join
  // an existing entry.
  if (callbacks > kMaxQueuedCallbacks || activation_queue_.size() >= kMaxQueueEntries) {
    error = "Plugin activation queue is full";
    return false;
  }
  priority = std::clamp<int32_t>(priority, 0, 100);
  auto it = std::find_if(activation_queue_.begin(), activation_queue_.end(),
                         [&](const ActivationRequest& entry) { return entry.name == name; });
  if (it != activation_queue_.end()) {
    it->priority = std::max(it->priority, priority);
  } else {
    activation_queue_.push_back(ActivationRequest{name, priority, request_sequence_++, {}});
    it = activation_queue_.end() - 1;
  }
  if (callback) it->callbacks.push_back(std::move(callback));
  return true;
}

bool PluginManager::IsQueued(const std::string& name) const {
  return std::any_of(activation_queue_.begin(), activation_queue_.end(),
                     [&](const ActivationRequest& entry) { return entry.name == name; });
}

// Drops the waiting callbacks without calling them; `CompleteEntry` is the path that runs them.
void PluginManager::RemoveQueueEntries(const std::string& name) {
  std::erase_if(activation_queue_, [&](const ActivationRequest& entry) { return entry.name == name; });
}

void PluginManager::CompleteEntry(const std::string& name) {
  auto it = std::find_if(activation_queue_.begin(), activation_queue_.end(),
                         [&](const ActivationRequest& entry) { return entry.name == name; });
  if (it == activation_queue_.end()) return;
  // Taken out first: a callback may queue new requests.
  std::vector<std::function<void()>> callbacks = std::move(it->callbacks);
  activation_queue_.erase(it);
  for (const std::function<void()>& callback : callbacks) callback();
}

// Searches depth first for the one plug-in that can be activated next. With A needing B and B
// needing C, all inactive, it answers C, then B, then A on successive calls. Null with an empty
// error means that `name` is already active; null with a text means that it is blocked.
PluginRecord* PluginManager::NextActivationStep(const std::string& name, std::vector<std::string>& chain,
                                                std::string& error) {
  PluginRecord* record = FindPlugin(name);
  if (record == nullptr || !IsEnabled(name) || record->load_failed || !record->error.empty()) {
    error = "Plugin/dependency unavailable: " + name;
    return nullptr;
  }
  if (record->active) return nullptr;
  if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
    error = "Dependency cycle: " + name;
    return nullptr;
  }
  chain.push_back(name);
  for (const std::string& dependency : record->dependencies) {
    PluginRecord* step = NextActivationStep(dependency, chain, error);
    // A non-empty error ends the search, so the caller must pass in an empty string.
    if (step != nullptr || !error.empty()) {
      chain.pop_back();
      return step;
    }
  }
  chain.pop_back();
  return record;
}

// Returns true when it took a step. If A needs B and nothing else interferes, frame 5 announces B,
// 6 activates it, 7 announces A, and 8 activates A and runs its callbacks.
bool PluginManager::PumpActivationQueue(uint64_t frame) {
  if (frame == 0 || activation_queue_.empty()) return false;
  // Highest priority first, then oldest request. The choice is made anew on each call, so a more
  // urgent request can overtake an announced plug-in, which is then announced again.
  auto best = std::min_element(activation_queue_.begin(), activation_queue_.end(),
                               [](const ActivationRequest& a, const ActivationRequest& b) {
                                 if (a.priority != b.priority) return a.priority > b.priority;
                                 return a.sequence < b.sequence;
                               });
  // Names, not entries: activations and callbacks may change the queue.
  const std::string entryName = best->name;
  std::vector<std::string> chain;
  std::string error;
  PluginRecord* target = NextActivationStep(entryName, chain, error);

  if (!error.empty()) {
    LogWarn("plugin activation: " + error);
    if (PluginRecord* record = FindPlugin(entryName)) {
      record->error = error;
      DeactivatePlugin(*record);
    } else {
      RemoveQueueEntries(entryName);
    }
    activating_name_.clear();
    return true;
  }
  // The requested plug-in is already active, so only its callbacks are left to run.
  if (target == nullptr) {
    CompleteEntry(entryName);
    return true;
  }
  if (activating_name_ != target->name) {
    activating_name_ = target->name;
    announced_frame_ = frame;
    LogInfo("plugin activating: " + target->name);
    return true;
  }
  if (announced_frame_ >= frame) return false;

  const std::string targetName = target->name;
  ActivatePlugin(*target);
  activating_name_.clear();
  PluginRecord* entry = FindPlugin(entryName);
  if (target->active) {
    // After a mere dependency the entry stays queued, and a later frame continues with the next
    // step.
    if (entry != nullptr && entry->active) CompleteEntry(entryName);
  } else if (entry != nullptr) {
    // When the entry is itself the target, its error is left as activation set it.
    if (entryName != targetName) entry->error = "Dependency activation failed: " + targetName;
    DeactivatePlugin(*entry);
  } else {
    RemoveQueueEntries(entryName);
  }
  return true;
}

void PluginManager::Reload() {
  if (builtin_root_.empty()) return;
  LogInfo("plugins reloading from " + builtin_root_);
  // Copies: the scan replaces the stored root and selection with what it is given.
  const std::string root = builtin_root_;
  const std::vector<std::string> selection = selected_;
  ScanPlugins(root, selection);
  if (startup_mode_) {
    ActivateStartup();
  } else {
    ActivateAll();
  }
}

}  // namespace drelk
