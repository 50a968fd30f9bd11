#pragma once
// The home of everything plug-ins and the host contribute to the workbench frame: menu items,
// activity-bar entries and presentations, tool panels of the side bar, right, bottom and
// console regions, main views of the editor area, status items and overlays. Every record
// gets an identifier "panel:<n>" from one counter that is never reset in a run. The drawing
// code reads the lists directly every frame; the operations below change them. Operations
// that look an identifier up answer false (or do nothing) for an unknown one; none throws or
// logs. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "imgui.h"
#include "script/LuaRef.h"
#include "ui/workbench/PluginUiGuard.h"

namespace drelk {

class FrameScheduler;
class IconFont;
class LuaState;

// One contributed menu entry (PanelRegistry::MenuItem).
struct PanelMenuItem {
  std::string id;          // assigned by AddMenuItem
  std::string menu;        // "file", "edit", "view", "plugins", "window", "help", "tray" or a plug-in's menu
  std::string label;
  std::string shortcut;    // shown beside the label only
  std::string menu_label;  // label of a plug-in's own menu; empty for built-in menus
  std::string icon;        // icon name, empty for none
  std::function<bool()> checked;  // may be empty
  std::function<bool()> enabled;  // may be empty; false disables the entry
  std::function<void()> action;   // may be empty
  std::function<std::vector<PanelMenuItem>()> children;  // submenu provider, may be empty
  std::string plugin_id;    // contributing plug-in, empty for none
  std::string plugin_name;  // its display name
};

// The contributed entries of one plug-in (or one plug-in menu) in the Plugins menu.
struct PluginMenuGroup {
  std::string key;
  std::string title;
  std::vector<PanelMenuItem> items;
};

struct ActivityEntry {
  std::string id;
  std::string icon = "?";
  std::string title;
  int32_t badge = 0;
  bool bottom = false;
  int32_t order = 1000;
  LuaRef on_activate;
};

struct ActivityPresentation {
  std::string id;
  std::string mode;  // "icons" or "collapsible"
  float width_em = 14.0f;
  float min_content_em = 26.0f;
  bool expanded = true;
};

struct ToolPanel {
  std::string id;
  std::string title;
  std::string icon;
  LuaRef render;
  std::string window_key;
  std::string edge;        // "sidebar", "right" or "bottom"; empty for console panels
  std::string saved_edge;
  int32_t presentation = 0;  // 1: registered with its header hidden
  bool visible = true;
  bool reveal_request = false;
  bool layout_restored = false;
  bool saved_visible = true;
};

struct MainView {
  std::string id;
  std::string title;
  std::string icon;
  LuaRef render;
  LuaRef on_close;
  LuaRef before_close;
  LuaRef on_tab_context;
  bool dirty = false;
  std::string path;
  bool open = true;
  bool dock_pending = true;
  bool reveal_request = false;
  int32_t presentation = 0;
  bool pinned = false;
  std::string window_key;
  int32_t split_direction = -1;  // 0 left, 1 right, 2 up, 3 down, -1 none
};

struct StatusSegment {
  std::string text;
  std::string color;
  std::string bg_color;
  bool operator==(const StatusSegment& other) const = default;
};

struct StatusItem {
  std::string id;
  std::string side = "left";
  std::string icon;
  std::string icon_color;
  std::string text;
  std::string title;
  LuaRef render;
  LuaRef flyout;
  float flyout_width = 0.0f;
  float flyout_width_em = 0.0f;
  bool flyout_requested = false;
  bool visible = true;
  bool box = false;
  float box_width = 0.0f;
  float box_width_em = 0.0f;
  float icon_scale = 0.0f;
  float text_scale = 0.0f;
  std::string placement = "inline";
  float order = 0.0f;
  std::vector<StatusSegment> segments;
};

struct OverlayEntry {
  std::string id;
  LuaRef render;
};

// Text from plug-ins with every run of '#' collapsed to one: no "##" or "###" is left to hide
// part of a label or move a window's identity into text of the plug-in's choosing.
std::string CollapseHashRuns(const std::string& text);

class PanelRegistry {
 public:
  using MenuItem = PanelMenuItem;

  // Where a panel window was drawn, for panel capture.
  struct CaptureRect {
    ImVec2 pos;
    ImVec2 size;
    int32_t frame = 0;
  };

  explicit PanelRegistry(float ui_scale = 1.0f, IconFont* icon_font = nullptr);
  ~PanelRegistry();
  PanelRegistry(const PanelRegistry&) = delete;
  PanelRegistry& operator=(const PanelRegistry&) = delete;

  // --- Contributed menus ----------------------------------------------------------------
  std::string AddMenuItem(MenuItem item);
  void RemoveMenuItem(const std::string& id);
  // Copies of the items of `menu`, in registration order.
  std::vector<MenuItem> MenuItemsOf(const std::string& menu) const;
  // (name, label) of every plug-in menu, in the order its first labelled item came.
  std::vector<std::pair<std::string, std::string>> MenusForTitleBar() const;
  // The groups of the Plugins menu, sorted by title.
  std::vector<PluginMenuGroup> PluginMenuGroups() const;
  // The names the title-bar and tray code of the application core use.
  std::vector<MenuItem> MenuItemsFor(const std::string& menu) const { return MenuItemsOf(menu); }
  std::vector<std::pair<std::string, std::string>> CustomMenus() const { return MenusForTitleBar(); }

  // --- Activity bar ---------------------------------------------------------------------
  std::string AddActivityEntry(std::string icon, std::string title, int32_t badge, LuaRef on_activate, bool bottom,
                               int32_t order);
  void SetActivityBadge(const std::string& id, int32_t n);
  bool SetActivityTitle(const std::string& id, const std::string& title);
  bool SelectActivity(const std::string& id);
  std::string AddActivityPresentation(std::string mode, float width_em, float min_content_em);
  float ActivityBarWidth(float available_width, float font_size, float collapsed_width) const;
  bool ToggleActivityExpanded();
  // Draws the bar into the current window (the frame's "Activity##view:activity"); defined in
  // ActivityBar.cpp. `width` is the bar's and every button's width; a `button_height` of 0 or
  // less makes the buttons square. Clicks run the entry's on_activate through `lua_state`.
  void RenderActivityBar(LuaState& lua_state, float width, float button_height);

  // --- Tool panels ----------------------------------------------------------------------
  std::string AddSidebarPanel(const std::string& title, LuaRef render, const std::string& owner, bool header_hidden);
  std::string AddRightPanel(const std::string& title, LuaRef render, const std::string& owner, bool header_hidden);
  std::string AddBottomPanel(const std::string& title, LuaRef render, const std::string& owner, bool header_hidden);
  std::string AddConsolePanel(const std::string& title, LuaRef render);
  bool SetPanelIcon(const std::string& id, const std::string& icon);

  // --- Main views -----------------------------------------------------------------------
  std::string AddMainView(const std::string& title, const std::string& icon, LuaRef render, LuaRef on_close,
                          bool header_hidden);
  void SetViewCloseHandlers(const std::string& id, LuaRef before_close, LuaRef on_tab_context);
  bool SetViewPath(const std::string& id, const std::string& path);
  bool SetViewDirty(const std::string& id, bool dirty);
  bool SetViewTitle(const std::string& id, const std::string& title);
  void PinMainView(const std::string& id, const std::string& key);
  bool SplitView(const std::string& id, int32_t direction);
  bool RevealMainView(const std::string& id);
  // Draws every main view into the editor area (MainAreaViews.cpp), once per frame after the
  // dock space was submitted: pending splits of `center_node_id`, docking of new views, focus
  // requests, the tab and header decorations, the actions popup, the guarded render
  // functions, and closes (a pinned view hides, a document asks its veto, then leaves).
  void RenderMainArea(LuaState& lua_state, ImGuiID center_node_id);
  // A document's `before_close`: its boolean answer; nothing or any other value answers true.
  // One that raises is logged and answers false, so the document stays open.
  bool ConfirmViewClose(LuaState& lua_state, const MainView& view);
  // The "Capture Panel" submenu inside an open menu, through `capture_menu`; nothing without.
  void RenderCaptureMenu();

  // --- Selection, visibility and queries ------------------------------------------------
  bool RevealPanel(const std::string& id);
  // RevealPanel for a plug-in that is activating: in a region of `kept_hidden` the view only
  // becomes the region's current one.
  bool RevealPanelWhileActivating(const std::string& id);
  void SelectSidebarPanel(const std::string& id);
  void SelectRightPanel(const std::string& id);
  bool SelectBottomPanel(const std::string& id);
  bool ToggleBottomPanel(const std::string& id);
  bool HidePanel(const std::string& id);
  // HidePanel of a panel just registered: it waits hidden for a reveal, and its region's
  // visibility is no choice of anybody's, so nothing marks it as chosen.
  bool HideNewPanel(const std::string& id);
  void SetSidebarVisible(bool visible);
  void SetRightVisible(bool visible);
  void SetBottomVisible(bool visible);
  bool IsPanelVisible(const std::string& id) const;
  bool IsPanelSelected(const std::string& id) const;
  bool IsPanelFocused(const std::string& id) const;
  // The list of "bottom" or "sidebar"; any other name gives the right region's.
  std::vector<ToolPanel>& PanelsIn(const std::string& edge);
  std::size_t CountIn(const std::string& region) const;
  void CollectDockHints(std::unordered_set<std::string>& header_hidden_names,
                        std::unordered_set<std::string>& reveal_names) const;
  // Runs the panel's render function under the guard; the caller has begun its window.
  void RenderPanel(LuaState& lua_state, const ToolPanel& panel);
  // Removes the record with that identifier from whichever list holds it.
  bool RemovePanel(const std::string& id);

  // --- Status bar -----------------------------------------------------------------------
  // The largest number of text rows of a visible status item (at least 1).
  std::size_t StatusRowCount() const;
  // Items and overlays of the status bar; defined in src/ui/statusbar (StatusItems.cpp).
  // `side` is "right" only when exactly "right". A non-finite or out-of-range `order` is
  // bounded to -1000000..1000000 with a warning; scales are clamped to 0..8 (non-finite: 0).
  std::string AddStatusItem(const std::string& side, const std::string& icon, const std::string& text,
                            const std::string& title, LuaRef render, double icon_scale, double text_scale,
                            const std::string& placement, double order);
  // False for an unknown id and when nothing would change.
  bool SetStatusSegments(const std::string& id, std::vector<StatusSegment> segments);
  // Widths: non-finite values become 0, then 0..2000 pixels and 0..200 em. False for an unknown id.
  bool SetStatusBox(const std::string& id, double box_width, double box_width_em);
  bool SetStatusFlyout(const std::string& id, LuaRef flyout, double flyout_width, double flyout_width_em);
  bool SetStatusIcon(const std::string& id, const std::string& icon, const std::string& icon_color);
  bool UpdateStatusItem(const std::string& id, const std::string& text, const std::string& title);
  bool SetStatusItemVisible(const std::string& id, bool visible);
  // Asks the item's flyout to open at its next draw; false when no item with that id has one.
  bool OpenStatusFlyout(const std::string& id);
  bool OpenStatusFlyoutByTitle(const std::string& title);
  bool IsStatusFlyoutOpenByTitle(const std::string& title) const;
  std::string AddOverlay(LuaRef render);
  // Draws the whole bar into the current window (the frame's "Status##view:statusbar", begun
  // with zero padding), then runs the overlays; defined in src/ui/statusbar (StatusBar.cpp).
  // `bar_size` is that window's size; `edge_width` the width of one left edge cell (not
  // positive: as wide as the bar is high).
  void RenderStatusBar(LuaState& lua_state, ImVec2 bar_size, float edge_width);

  // --- Panel list -----------------------------------------------------------------------
  // Everything a script or the capture service can point at: [{"id","open","region","title"}].
  nlohmann::json ListPanels() const;
  // {"ok": true, "result": entry} for the entry with that id, else that title, or the failure.
  nlohmann::json FindPanel(const std::string& query) const;
  // FindPanel, then RevealPanel; "open" is true in the returned entry.
  nlohmann::json OpenPanel(const std::string& query);

  // Records, in the order the drawing code expects them.
  std::vector<MenuItem> menu_items;
  std::vector<ActivityPresentation> activity_presentations;
  std::vector<ActivityEntry> activity_entries;
  std::vector<ToolPanel> sidebar_panels;
  std::vector<ToolPanel> bottom_panels;
  std::vector<ToolPanel> right_panels;
  std::vector<ToolPanel> console_panels;
  bool console_shown = true;
  bool right_visible = true;
  bool bottom_visible = true;
  bool sidebar_visible = true;
  // Set when the user or a plug-in shows or hides a region or one of its panels (a toggle,
  // a reveal, a hide, a closed tab): the layout stores a region's visibility only after such
  // a choice, never for a region that went empty or was hidden at registration. "sidebar",
  // "right", "bottom"; the layout clears it once it stored the region.
  std::unordered_set<std::string> region_choices;
  // Regions the stored layout hid at this start and nobody has shown since: a plug-in focusing
  // its view while it activates selects the view there without showing the region.
  std::unordered_set<std::string> kept_hidden;
  bool main_area_maximized = false;
  // The dock node of the main-area view that last had the keyboard: a document opened from
  // elsewhere (a click in the file tree) opens there, in the split the user works in.
  ImGuiID main_keyboard_node = 0;
  std::vector<StatusItem> status_items;
  std::vector<OverlayEntry> overlays;
  std::vector<MainView> main_views;
  std::string active_sidebar_panel;
  std::string active_activity;
  float ui_scale = 1.0f;
  IconFont* icon_font = nullptr;
  PluginUiGuard guard;
  std::unordered_set<std::string> open_flyouts;
  // The overflow popup of the status bar: open last frame (clicks on the chevron toggle it),
  // hidden items being drawn inside it, and where it is this frame (flyouts sit beside it).
  bool overflow_was_open = false;
  bool in_overflow_popup = false;
  struct ScreenRect {
    ImVec2 min;
    ImVec2 max;
  } overflow_rect;
  // Spinning status icons ask it for animation frames; set by the application, may be null.
  FrameScheduler* frame_scheduler = nullptr;
  std::unordered_map<std::string, CaptureRect> capture_rects;
  // Draws the panel capture's submenu; set by whoever owns the panel capture, may be empty.
  std::function<void()> capture_menu;

 private:
  std::string NextId();
  std::string AddToolPanel(std::vector<ToolPanel>& list, const char* region, const std::string& title, LuaRef render,
                           const std::string& owner, bool header_hidden);
  ToolPanel* FindToolPanel(std::vector<ToolPanel>& list, const std::string& id);
  MainView* FindMainView(const std::string& id);
  const MainView* FindMainView(const std::string& id) const;
  void ClearAllRevealRequests();
  void ShowRegion(std::vector<ToolPanel>& list);

  uint64_t next_panel_id = 1;
};

// Byte order of the workbench's sorted names: unsigned bytes, shorter first on a tie.
bool ByteLess(const std::string& a, const std::string& b);
// The activity bar's order: top entries first, then smaller `order`, then title.
bool ActivityEntryBefore(const ActivityEntry& a, const ActivityEntry& b);
// The status bar's order: smaller `order` first.
bool StatusItemBefore(const StatusItem& a, const StatusItem& b);
// A menu group key as a title: '-' and '_' become spaces and capitalise the next byte.
std::string PrettifyMenuKey(const std::string& key);

}  // namespace drelk
