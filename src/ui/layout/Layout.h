#pragma once
// The frame state of the one workbench window: how the window is cut into title bar, activity
// bar, dock host and status bar, which dock node holds each region, and the region visibility
// and widths that outlive a run in the settings store. Also the state of the own title bar
// and of the About dialog. UI thread only: the frame composition calls the per-frame
// operations, the main loop the persistence ones between frames.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imgui.h"
#include "ui/layout/TrayMenu.h"

struct GLFWwindow;

namespace drelk {

class IconFont;
class LuaState;
class PanelRegistry;
class SettingsStore;
class DockTree;
class TextureCache;
class ThemeService;
struct DockNode;

// A tool window's last dock node.
struct ToolDockRecord {
  uint32_t node = 0;
};

// Whether a tool window has been seen this run.
struct ToolSeenRecord {
  bool seen = false;
};

struct FrameRect {
  ImVec2 pos;
  ImVec2 size;
};

// Pixels relative to the viewport's top-left corner.
struct FrameGeometry {
  FrameRect titleBar;
  FrameRect activityBar;
  FrameRect statusBar;
  FrameRect dockHost;
};

// The debounce of the ratio writes: a write waits this long after the last change.
constexpr int64_t kRatioSaveDelayNs = 800'000'000;

class Layout {
 public:
  Layout() = default;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  void BindServices(LuaState* lua, PanelRegistry* registry, ThemeService* themeService);

  // The plug-ins' tray menu entries, one per "tray" menu item in order; empty without a
  // panel registry. `evaluate` is false while a modal popup or the exclusive screen is up.
  std::vector<TrayMenuEntry> BuildTrayMenu(bool evaluate) const;
  // Runs the action of the enabled leaf entry with this id (nothing when `evaluate` is false).
  void RunTrayCommand(const std::string& id, bool evaluate);

  // The whole workbench frame; an ImGui frame must be open.
  void Render(GLFWwindow* window);
  // The own title bar in the rectangle given in screen pixels.
  void RenderTitleBar(GLFWwindow* window, ImVec2 pos, ImVec2 size);
  void RenderAboutDialog();

  void EnsureDockLayout(ImGuiID dockspace, ImVec2 pos, ImVec2 size);
  void SyncRegions(float hostWidth);
  void TrackSidebarRatio(float hostWidth);
  // The steady-clock time (ns) by which a pending ratio write is due; none when clean.
  std::optional<int64_t> NextSaveDeadline() const;
  void FlushRatios(int64_t now);
  // Shows or hides every panel of an edge ("sidebar", "right", "bottom"; empty matches the
  // panels without an edge).
  void ToggleRegion(const std::string& edge);

  // --- Tool windows (ToolWindowChrome.cpp, ToolWindowHosting.cpp) ------------------------
  // Begins a panel's window with the workbench chrome; always pair with EndToolWindow.
  bool BeginToolWindow(const std::string& name, bool* visible, ImVec2 hostPos, ImVec2 hostSize, bool headerHidden,
                       const std::string& icon);
  void EndToolWindow();
  void ToggleMaximizedToolWindow(const std::string& name);
  // Drops a maximised window that no visible panel of a shown region holds any more.
  void CheckMaximizedToolWindow();
  // Begins and draws the panel windows of the three edges and stores their visibility/edge.
  void RenderToolWindows(ImVec2 hostPos, ImVec2 hostSize, uint32_t dockspace);
  // Direction as ImGuiDir: 0 left, 1 right, 3 down; others are ignored.
  void RequestToolWindowMove(const std::string& name, int direction);
  void ApplyDockRequests(uint32_t dockspace, const std::unordered_set<std::string>& headerHidden,
                         const std::unordered_set<std::string>& reveal);

  // --- State (fields in the order the frame code reads them) ----------------------------
  uint32_t dockspaceId = 0;
  std::string maximizedToolWindow;
  std::string pendingDockWindow;
  int pendingDockDirection = 0;
  std::unordered_map<std::string, ToolDockRecord> toolDockNodes;
  std::unordered_map<std::string, ToolSeenRecord> toolWindowsSeen;
  std::function<void(const std::string&)> capturePanelCallback;
  std::function<void()> captureMenuHook;
  std::function<IconFont*()> iconFontProvider;
  bool layoutBuilt = false;
  bool sidebarVisible = true;
  uint32_t sidebarNode = 0;
  uint32_t centerNode = 0;
  uint32_t bottomNode = 0;
  uint32_t rightNode = 0;
  bool visibilityLoaded = false;
  bool bottomVisible = true;
  bool rightVisible = true;
  float rightRatio = -1.0f;
  bool rightRatioDirty = false;
  int64_t rightRatioChangedAt = 0;
  float uiScale = 1.0f;
  float sidebarRatio = -1.0f;
  bool freshLayout = false;
  bool sidebarRatioDirty = false;
  int64_t sidebarRatioChangedAt = 0;
  // Set by the host before plug-ins deactivate at shutdown: nothing the regions do from then
  // on is stored.
  bool runEnding = false;
  LuaState* luaState = nullptr;
  PanelRegistry* panels = nullptr;
  SettingsStore* settings = nullptr;  // null: no persistent UI state this run
  ThemeService* theme = nullptr;
  std::string title = "drelk";
  TextureCache* textures = nullptr;
  bool aboutOpen = false;
  std::string pendingPopup;
  bool dragging = false;
  double dragGrabX = 0, dragGrabY = 0;
  int dragWindowX = 0, dragWindowY = 0;
  int dragWindowW = 0, dragWindowH = 0;
  // The window size last seen while not maximised. X11 restores asynchronously, so right
  // after glfwRestoreWindow the window still reports its maximised size; a drag out of the
  // maximised state places the window by this width instead.
  int restoredWidth = 0, restoredHeight = 0;
  // Per begun tool window, whether it went through the dock tree (EndToolWindow ends it there).
  std::vector<bool> toolWindowEndStack;

 private:
  // The fixed bars (title, activity, status) and the dock host: no title, never moved or
  // focused in front of the docked windows, and out of the Ctrl+Tab window switcher too, which
  // would hand the keyboard to a bar.
  static constexpr ImGuiWindowFlags kBarFlags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
  static constexpr ImGuiWindowFlags kHostFlags = kBarFlags | ImGuiWindowFlags_NoScrollWithMouse;

  // The default layout's shares of the host width: the side bar's, and the right region's of
  // the whole width (both from the stored ratios when there are some).
  float SidebarFraction(float hostWidth) const;
  float RightFraction(float hostWidth) const;
  // Gives a restored region node that would get (nearly) no room the default layout's share.
  void WidenRestoredRegions(DockTree& tree, ImGuiID dockspace, ImVec2 pos, ImVec2 size);
  // r for the node of one edge, or nothing when the measurement is skipped.
  std::optional<float> MeasureRatio(uint32_t nodeId, bool rightEdge, float hostWidth) const;
  void DragTitleBar(GLFWwindow* window, bool emptyBarHit);
};

FrameGeometry ComputeFrameGeometry(float width, float height, float scale, float statusBarHeight,
                                   float activityBarWidth);
float ClampRatio(float extent, float total);
DockNode* FindCentralNode(ImGuiID dockspace);
// The region node at side `dir` of a dock space: the outermost leaf that the splits around the
// central node leave on that side; 0 when the central node reaches that side itself.
ImGuiID EdgeLeaf(DockTree& tree, ImGuiID dockspace, ImGuiDir dir);
bool ReadBoolSetting(const SettingsStore* store, const char* key, bool defaultValue);
// The theme's colour for a semantic token, else `fallback` (also without a theme service).
ImVec4 ResolveThemeColor(const ThemeService* themeService, const char* token, const ImVec4& fallback);
// Restores a maximised window, else maximises it.
void ToggleMaximize(GLFWwindow* window);
// Caption glyph over the last item: 0 minimise, 1 maximise, 2 restore, 3 close.
void DrawCaptionGlyph(int kind, bool highlight, ImU32 idleColor, ImU32 barBackground);

}  // namespace drelk
