#pragma once
// Runs plug-in drawing functions so that a failing or unbalanced one cannot break the rest of
// the frame. A scope records ImGui's stack sizes and the current window before the call and
// routes ImGui's error reports to itself; after the call it ends and pops whatever the plug-in
// left open, reporting every repair; the main entry then quarantines the function's key, and
// the host draws a one-line notice in its place until the key is forgotten (the plug-in is
// reloaded or re-enabled). Main thread only: ImGui and Lua live there.
#include <string>
#include <unordered_set>
#include <vector>

#include "imgui.h"
#include "script/LuaRef.h"

namespace drelk {

class LuaState;

// Kinds of pop or end that the plug-in UI family asks about before performing them.
enum PluginPopKind : int {
  PluginPop_StyleColor = 0,
  PluginPop_StyleVar = 1,
  PluginPop_Font = 2,
  PluginPop_ID = 3,
  PluginPop_TreePop = 4,
  PluginPop_EndChild = 5,
  PluginPop_End = 6,
  PluginPop_EndPopup = 7,
  PluginPop_EndTabBar = 8,
  PluginPop_EndTabItem = 9,
  PluginPop_DrawChannels = 10,
};

struct ChildPadding {
  bool owed = false;
  ImVec2 padding;
};

class PluginUiGuard {
 public:
  // Calls `fn` (no arguments) under a scope, with the host's message handler decorating Lua
  // errors. False when `key` is quarantined (the paused notice is drawn instead and nothing
  // runs) or when the call failed or left anything to repair (the key is quarantined now).
  bool Run(LuaState& lua, const LuaRef& fn, const std::string& key, const std::string& label);

  // The plug-in UI family's guarded call of a view function with its arguments: the error
  // text, "unbalanced UI state: " and the first repair, or empty on success. Logs and
  // quarantines nothing; the caller decides.
  static std::string RunViewNode(const LuaRef& fn, const std::vector<LuaRef>& args);
  // A mounted plug-in panel with padding: `raw` skips the host's layout work and
  // `child_owns_padding` hands the padding to the plug-in's first child window instead.
  // Returns the Lua error text, "Unbalanced UI state in mounted plugin panel" after a
  // repair, or empty.
  static std::string RunMountedPanel(const LuaRef& fn, bool raw, float pad_x, float pad_y, bool child_owns_padding);

  // Whether `count` pops or ends of `kind` stay within what the running plug-in pushed
  // itself; a refusal is reported (and fails the call). Always true outside a guarded call.
  static bool CanPop(int kind, int count);
  // Right after the plug-in began a popup or modal, so that a failure closes it.
  static void NotePopupBegun();
  // The padding a mounted panel owes to the plug-in's next child window, cleared on taking.
  static ChildPadding TakeChildPadding();

  bool IsPaused(const std::string& key) const { return paused_keys.count(key) > 0; }
  void Pause(const std::string& key) { paused_keys.insert(key); }
  void Forget(const std::string& key) { paused_keys.erase(key); }

 private:
  std::unordered_set<std::string> paused_keys;
};

}  // namespace drelk
