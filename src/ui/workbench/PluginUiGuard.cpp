#include "ui/workbench/PluginUiGuard.h"

#include <algorithm>

extern "C" {
#include <lua.h>
}

#include "base/Logger.h"
#include "imgui_internal.h"
#include "script/LuaCallbackRunner.h"
#include "script/LuaState.h"

namespace drelk {

// The state of one guarded call, on the caller's stack.
struct PluginUiScope {
  ImGuiErrorRecoveryState recovery_state;
  ImGuiWindow* window = nullptr;
  ImGuiTable* table = nullptr;
  int tab_bar_depth = 0;
  int open_popup_depth = 0;
  int popup_floor = -1;
  int id_conflict_count = 0;
  ImVec2 cursor_pos;
  bool cursor_set = false;
  int channel_count = 1;
  ImGuiErrorCallback previous_error_callback = nullptr;
  void* previous_error_user_data = nullptr;
  std::string label;
  // The view whose render this scope belongs to: its own label for a view, the enclosing
  // view's for a nested scope.
  std::string view_label;
  bool failed = false;
  bool collect_first_error = false;
  std::string first_error;
  bool child_padding_pending = false;
  ImVec2 child_padding;
  PluginUiScope* previous = nullptr;

  void Finish();
};

namespace {

constexpr const char* kRefusedPop = "Plugin pop/end would consume host-owned UI state; ignored";

thread_local PluginUiScope* t_current = nullptr;

void OnImGuiError(ImGuiContext* ctx, void* user_data, const char* message) {
  auto* scope = static_cast<PluginUiScope*>(user_data);
  scope->failed = true;
  if (scope->collect_first_error) {
    if (scope->first_error.empty()) scope->first_error = message ? message : "";
    return;
  }
  std::string text = "plugin render [" + EscapeLogText(scope->label) + "]: " + EscapeLogText(message ? message : "");
  if (scope->previous_error_callback) {
    scope->previous_error_callback(ctx, scope->previous_error_user_data, text.c_str());
  } else {
    LogError(std::move(text));
  }
}

// Makes `scope` the current one for the lifetime of this object, on every exit path.
class ActiveScope {
 public:
  ActiveScope(PluginUiScope& scope, const char* label, bool linkPrevious, bool ownView = false) : scope_(scope) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    scope.label = label;
    scope.view_label = !ownView && t_current != nullptr ? t_current->view_label : std::string(label);
    scope.window = window;
    scope.table = g.CurrentTable;
    scope.tab_bar_depth = g.CurrentTabBarStack.Size;
    scope.open_popup_depth = g.OpenPopupStack.Size;
    scope.popup_floor = -1;
    scope.id_conflict_count = g.HoveredIdPreviousFrameItemCount;
    scope.cursor_pos = window->DC.CursorPos;
    scope.cursor_set = window->DC.IsSetPos;
    scope.channel_count = window->DrawList->_Splitter._Count;
    ImGui::ErrorRecoveryStoreState(&scope.recovery_state);
    scope.previous_error_callback = g.ErrorCallback;
    scope.previous_error_user_data = g.ErrorCallbackUserData;
    g.ErrorCallback = &OnImGuiError;
    g.ErrorCallbackUserData = &scope;
    remembered_ = t_current;
    if (linkPrevious) scope.previous = remembered_;
    t_current = &scope;
  }
  ~ActiveScope() {
    if (ImGuiContext* g = ImGui::GetCurrentContext()) {
      g->ErrorCallback = scope_.previous_error_callback;
      g->ErrorCallbackUserData = scope_.previous_error_user_data;
    }
    t_current = remembered_;
  }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  PluginUiScope& scope_;
  PluginUiScope* remembered_ = nullptr;
};

void Report(const char* message) { ImGui::ErrorLog(message); }

// Items that share an identity are documented for plug-ins (same-label tree rows share their
// open state), so hovering them is worth one warning per view, not a failed render.
void WarnIdConflictOnce(const std::string& view) {
  static std::unordered_set<std::string> warned;  // main thread only
  if (!warned.insert(view).second) return;
  LogWarn("plugin render [" + EscapeLogText(view) + "]: Conflicting widget IDs in plugin render");
}

bool HasGuardableFrame() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && g->CurrentWindow != nullptr;
}

// Protected call without a message handler, for the plug-in UI family's own entry points:
// the plug-in gets the error as raised, with no traceback to show in its one-line notices.
// Empty on success, else the error text.
std::string CallWithArguments(const LuaRef& fn, const std::vector<LuaRef>& args) {
  lua_State* L = fn.state();
  if (L == nullptr) return "Unknown exception";
  if (!lua_checkstack(L, static_cast<int>(args.size()) + 4)) return "stack overflow (not enough Lua stack space for a callback)";
  const int top = lua_gettop(L);
  try {
    fn.Push(L);
    for (const LuaRef& arg : args) arg.Push(L);
    if (lua_pcall(L, static_cast<int>(args.size()), 0, 0) == 0) return {};
    std::string text = LuaFailureText(L, -1);
    lua_settop(L, top);
    return text;
  } catch (const std::exception& ex) {
    lua_settop(L, top);
    return ex.what();
  }
}

// Ends the current window as the kind of window it is; tables begun in it end first, and a
// scrolling table's own child window ends with its table.
void EndWindow(ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  while (g.CurrentTable != nullptr && g.CurrentTable->InnerWindow == window) {
    ImGuiTable* table = g.CurrentTable;
    ImGui::EndTable();
    if (g.CurrentWindow != window) return;
    if (g.CurrentTable == table) break;
  }
  if (window->Flags & ImGuiWindowFlags_ChildWindow) {
    ImGui::EndChild();
  } else if (window->Flags & ImGuiWindowFlags_Popup) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else {
    ImGui::End();
  }
}

ImGuiTabBar* TabBarFromRef(const ImGuiPtrOrIndex& ref) {
  return ref.Ptr ? static_cast<ImGuiTabBar*>(ref.Ptr) : GImGui->TabBars.GetByIndex(ref.Index);
}

// Ends the innermost tab bar; one whose window was already ended (or draws nothing) is only
// taken off the stack, so that nothing of another window is popped.
void EndTabBarOf(ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  const int before = g.CurrentTabBarStack.Size;
  if (g.CurrentTabBar != nullptr && g.CurrentTabBar->Window == window && !window->SkipItems) ImGui::EndTabBar();
  if (g.CurrentTabBarStack.Size < before) return;
  g.CurrentTabBarStack.pop_back();
  g.CurrentTabBar = g.CurrentTabBarStack.empty() ? nullptr : TabBarFromRef(g.CurrentTabBarStack.back());
}

}  // namespace

void PluginUiScope::Finish() {
  ImGuiContext& g = *GImGui;
  if (g.HoveredIdPreviousFrameItemCount >= 2 && g.HoveredIdPreviousFrameItemCount > id_conflict_count) {
    WarnIdConflictOnce(view_label);
    // Not a programmer error of the host either: no error tooltip, no host error record.
    if (g.DebugDrawIdConflictsId == g.HoveredIdPreviousFrame) g.DebugDrawIdConflictsId = 0;
  }

  while (g.CurrentWindowStack.Size > recovery_state.SizeOfWindowStack) {
    Report("Unclosed plugin window");
    ImGuiWindow* open = g.CurrentWindow;
    if (open->DrawList->_Splitter._Count >= 2) open->DrawList->ChannelsMerge();
    EndWindow(open);
  }
  // Everything below works on the window the call began in; the window stack is back at
  // its recorded depth, so that is the current window again.
  if (g.CurrentWindow != window) return;

  if (window->DC.IsSetPos && (!cursor_set || window->DC.CursorPos.x != cursor_pos.x ||
                              window->DC.CursorPos.y != cursor_pos.y))
    ImGui::ErrorCheckUsingSetCursorPosToExtendParentBoundaries();

  if (window->DrawList->_Splitter._Count != 1 && channel_count == 1) {
    Report("Unclosed plugin draw channels");
    window->DrawList->ChannelsMerge();
  }

  while (g.CurrentTabBarStack.Size > tab_bar_depth) {
    Report("Missing plugin EndTabBar()");
    EndTabBarOf(window);
  }

  // Tables the plug-in began in this window are ended here, down to the host's own: ImGui's
  // recovery would go on and end the host's table too.
  while (g.CurrentTable != nullptr && g.CurrentTable != table && g.CurrentTable->InnerWindow == window) {
    Report("Missing EndTable()");
    ImGui::EndTable();
  }
  ImGuiTabBar* tabBar = g.CurrentTabBar;
  ImGuiTable* currentTable = g.CurrentTable;
  g.CurrentTable = nullptr;
  g.CurrentTabBar = nullptr;
  ImGui::ErrorRecoveryTryToRecoverWindowState(&recovery_state);
  g.CurrentTable = currentTable;
  g.CurrentTabBar = tabBar;

  if (!failed) return;
  int level = open_popup_depth;
  if (popup_floor >= 0) level = std::min(level, popup_floor);
  if (g.OpenPopupStack.Size > level) ImGui::ClosePopupToLevel(level, true);
  window->DC.CursorPos = cursor_pos;
  window->DC.IsSetPos = cursor_set;
}

bool PluginUiGuard::Run(LuaState& lua, const LuaRef& fnArg, const std::string& keyArg, const std::string& labelArg) {
  // Copies: the function may remove the record these came from.
  const LuaRef fn = fnArg;
  const std::string key = keyArg;
  const std::string label = labelArg;
  if (paused_keys.count(key)) {
    ImGui::TextDisabled("UI paused: %s (Ctrl+Alt+E)", label.c_str());
    return false;
  }
  bool failed = false;
  if (!HasGuardableFrame()) {
    // Outside a frame there is no UI state to repair; a failing call still counts.
    CallbackResult result = InvokeLuaCallback(fn, lua.traceback());
    if (!result.ok) {
      LogError("plugin render [" + EscapeLogText(label) + "]: " + EscapeLogText(result.error));
      failed = true;
    }
  } else {
    PluginUiScope scope;
    {
      ActiveScope active(scope, label.c_str(), false, true);
      CallbackResult result = InvokeLuaCallback(fn, lua.traceback());
      if (!result.ok) Report(result.error.c_str());
      scope.Finish();
    }
    failed = scope.failed;
  }
  if (!failed) return true;
  paused_keys.insert(key);
  LogError("Plugin UI quarantined [" + EscapeLogText(label) +
           "]; other views remain available. Reload or disable/enable the plugin to retry.");
  return false;
}

std::string PluginUiGuard::RunViewNode(const LuaRef& fn, const std::vector<LuaRef>& args) {
  if (!HasGuardableFrame()) return CallWithArguments(fn, args);
  PluginUiScope scope;
  std::string result;
  {
    ActiveScope active(scope, "view node", true);
    scope.collect_first_error = true;
    result = CallWithArguments(fn, args);
    scope.Finish();
  }
  if (result.empty() && scope.failed) result = "unbalanced UI state: " + scope.first_error;
  return result;
}

std::string PluginUiGuard::RunMountedPanel(const LuaRef& fn, bool raw, float pad_x, float pad_y,
                                           bool child_owns_padding) {
  if (!HasGuardableFrame()) return CallWithArguments(fn, {});
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect workRect = window->WorkRect;
  const ImRect parentWorkRect = window->ParentWorkRect;
  const ImRect contentRegionRect = window->ContentRegionRect;
  const bool skipLayout = raw || child_owns_padding;

  ImVec2 pad(0.0f, 0.0f);
  if (!raw) {
    pad = ImVec2(pad_x, pad_y);
    if (window->Flags & ImGuiWindowFlags_Popup)
      pad = ImVec2(std::max(0.0f, pad_x - window->WindowPadding.x), std::max(0.0f, pad_y - window->WindowPadding.y));
  }
  if (!skipLayout) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::BeginGroup();
    window->WorkRect.Max -= pad;
    window->ParentWorkRect.Max -= pad;
    window->ContentRegionRect.Max -= pad;
    if (pad.x > 0.0f) ImGui::Indent(pad.x);
    ImGui::Dummy(ImVec2(0.0f, pad.y));
    const ImVec2 cursor = window->DC.CursorPos;
    ImGui::PushClipRect(cursor, ImMax(cursor, window->WorkRect.Max), true);
  }

  PluginUiScope scope;
  std::string result;
  {
    ActiveScope active(scope, "mounted plugin panel", false);
    scope.child_padding_pending = child_owns_padding && !raw;
    scope.child_padding = pad;
    result = CallWithArguments(fn, {});
    scope.Finish();
  }
  if (scope.failed && result.empty()) result = "Unbalanced UI state in mounted plugin panel";

  if (!skipLayout) {
    ImGui::PopClipRect();
    if (pad.x > 0.0f) ImGui::Unindent(pad.x);
    window->WorkRect = workRect;
    window->ParentWorkRect = parentWorkRect;
    window->ContentRegionRect = contentRegionRect;
    ImGui::Dummy(ImVec2(0.0f, pad.y));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
  }
  return result;
}

bool PluginUiGuard::CanPop(int kind, int count) {
  const PluginUiScope* scope = t_current;
  if (scope == nullptr) return true;
  ImGuiContext& g = *GImGui;
  const ImGuiWindow* window = g.CurrentWindow;
  const ImGuiErrorRecoveryState& s = scope->recovery_state;
  const bool ownWindow = window == scope->window;
  const bool child = window && (window->Flags & ImGuiWindowFlags_ChildWindow);
  const bool popup = window && (window->Flags & ImGuiWindowFlags_Popup);
  const int idBase = ownWindow ? s.SizeOfIDStack : 1;
  int allowed = 0;
  switch (kind) {
    case PluginPop_StyleColor: allowed = g.ColorStack.Size - s.SizeOfColorStack; break;
    case PluginPop_StyleVar: allowed = g.StyleVarStack.Size - s.SizeOfStyleVarStack; break;
    case PluginPop_Font: allowed = g.FontStack.Size - s.SizeOfFontStack; break;
    case PluginPop_ID: allowed = window ? window->IDStack.Size - idBase : 0; break;
    case PluginPop_TreePop: allowed = window ? window->DC.TreeDepth - (ownWindow ? s.SizeOfTreeStack : 0) : 0; break;
    case PluginPop_EndChild: allowed = child ? g.CurrentWindowStack.Size - s.SizeOfWindowStack : 0; break;
    case PluginPop_End: allowed = window && !child && !popup ? g.CurrentWindowStack.Size - s.SizeOfWindowStack : 0; break;
    case PluginPop_EndPopup: allowed = popup ? g.BeginPopupStack.Size - s.SizeOfBeginPopupStack : 0; break;
    case PluginPop_EndTabBar: allowed = g.CurrentTabBarStack.Size - scope->tab_bar_depth; break;
    case PluginPop_EndTabItem: {
      const ImGuiTabBar* tabBar = g.CurrentTabBar;
      if (window && g.CurrentTabBarStack.Size >= scope->tab_bar_depth && tabBar && tabBar->LastTabItemIdx >= 0 &&
          tabBar->LastTabItemIdx < tabBar->Tabs.Size && window->IDStack.Size > idBase &&
          window->IDStack.back() == tabBar->Tabs[tabBar->LastTabItemIdx].ID)
        allowed = 1;
      break;
    }
    case PluginPop_DrawChannels: allowed = !ownWindow || scope->channel_count == 1 ? 1 : 0; break;
    default: allowed = 0; break;
  }
  if (count < 0 || allowed < count) {
    Report(kRefusedPop);
    return false;
  }
  return true;
}

void PluginUiGuard::NotePopupBegun() {
  PluginUiScope* scope = t_current;
  if (scope == nullptr) return;
  const int depth = GImGui->BeginPopupStack.Size;
  if (scope->popup_floor < 0 || scope->popup_floor >= depth) scope->popup_floor = depth - 1;
}

ChildPadding PluginUiGuard::TakeChildPadding() {
  for (PluginUiScope* scope = t_current; scope != nullptr; scope = scope->previous) {
    if (!scope->child_padding_pending) continue;
    scope->child_padding_pending = false;
    return ChildPadding{true, scope->child_padding};
  }
  return {};
}

}  // namespace drelk
