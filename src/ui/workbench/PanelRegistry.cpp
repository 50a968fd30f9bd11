/*
 * Keeps the state of the workbench: what plug-ins contribute, which panel or view is open, and
 * which region is shown. Contributions added here get an ID from one counter, and callers use that
 * ID to change, reveal, hide or remove them. Revealing moves no window; it sets visible or open
 * together with reveal_request, and CollectDockHints hands the requests on as window keys.
 * Questions about what is really on screen go the other way, through QueryWindow, which looks the
 * window key up in the dock tree or in ImGui. A key therefore has to match the name its window is
 * drawn under.
 */
#include "ui/workbench/PanelRegistry.h"

#include <algorithm>

#include "imgui_internal.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

// Shared by all console panels, so they name one and the same window.
constexpr const char* kConsoleWindowKey = "Console###host:errconsole";

// The result points into the vector and is good only until that list grows, shrinks or is sorted;
// null means the ID is not in it.
template <typename Record>
Record* FindIn(std::vector<Record>& list, const std::string& id) {
  for (Record& record : list) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

template <typename Record>
const Record* FindIn(const std::vector<Record>& list, const std::string& id) {
  for (const Record& record : list) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// Reports whether something was erased, which lets RemovePanel try one list after another. Records
// behind the erased one move down, so pointers to them no longer fit.
template <typename Record>
bool EraseFirst(std::vector<Record>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Record& record) { return record.id == id; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

void ClearReveal(std::vector<ToolPanel>& list) {
  for (ToolPanel& panel : list) panel.reveal_request = false;
}

// What the shell asks of a panel's window: docked windows are answered by the dock tree,
// anything else by ImGui's own window list.
struct WindowState {
  // The defaults describe a window that was not found: absent, inactive and hidden. QueryWindow
  // returns them unchanged when there is no ImGui context or no window of that name.
  bool exists = false;
  bool docked = false;
  bool active_last_frame = false;
  bool hidden = true;
  bool shown_in_node = false;      // alone in its node or its node's selected tab
  bool visible_in_node = false;    // the window its node shows
  bool focused = false;            // holds keyboard focus (same root as the focused window)
};

WindowState QueryWindow(const std::string& name) {
  WindowState state;
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return state;
  if (DockTree* tree = DockTree::Current()) {
    if (DockedWindow* window = tree->FindWindowByName(name.c_str())) {
      state.exists = true;
      state.docked = window->IsDocked();
      // Active in this frame or the one before: at frame 10, 9 and 10 pass and 8 does not. The
      // first test matters at frame 0, where the limit is -1 and a negative value would otherwise
      // pass.
      state.active_last_frame = window->LastFrameActive >= 0 && window->LastFrameActive >= g->FrameCount - 1;
      state.hidden = window->Hidden;
      const DockNode* node = window->Node;
      // A window without a node, or alone in one, counts as shown without looking at the selected
      // tab. visible_in_node below is stricter and needs a node.
      state.shown_in_node = node == nullptr || node->Windows.size() <= 1 || node->SelectedTabId == window->ID;
      state.visible_in_node = node != nullptr && node->VisibleWindow == window;
      state.focused = tree->FindFocusedWindow() == window;
      return state;
    }
  }
  ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
  if (window == nullptr) return state;
  state.exists = true;
  state.active_last_frame = window->WasActive;
  state.hidden = window->Hidden;
  state.shown_in_node = true;
  // Comparing root windows lets focus inside a child window count for the window that contains it.
  state.focused = g->NavWindow != nullptr && g->NavWindow->RootWindow == window->RootWindow;
  return state;
}

}  // namespace

// A window key is label + "###" + identity, and ImGui starts the identity's hash afresh at
// the last "###" of the name. Collapsing every run of '#' in the parts that come from
// plug-ins to one '#' leaves no "##" in them, so no title can move the identity into text of
// its own choosing (another plug-in's key) or hide part of its label.
std::string CollapseHashRuns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Drops a '#' only when the last character kept is one too, so "a###b" becomes "a#b" while
    // "C#" and "a#b#c" stay as they are.
    if (c == '#' && !out.empty() && out.back() == '#') continue;
    out.push_back(c);
  }
  return out;
}


PanelRegistry::PanelRegistry(float scale, IconFont* font) : ui_scale(scale), icon_font(font) {}

PanelRegistry::~PanelRegistry() = default;

// One counter serves menu items, activity entries, presentations, panels and views, so an ID such
// as "panel:7" belongs to a single record across those lists. Lookups that go through several
// lists rely on this.
std::string PanelRegistry::NextId() { return "panel:" + std::to_string(next_panel_id++); }

// --- Contributed menus ---------------------------------------------------------------------

std::string PanelRegistry::AddMenuItem(MenuItem item) {
  item.id = NextId();
  // Copied before the move, which leaves item.id unspecified.
  std::string id = item.id;
  menu_items.push_back(std::move(item));
  return id;
}

void PanelRegistry::RemoveMenuItem(const std::string& id) { EraseFirst(menu_items, id); }

// --- Activity bar --------------------------------------------------------------------------

std::string PanelRegistry::AddActivityEntry(std::string icon, std::string title, int32_t badge, LuaRef on_activate,
                                            bool bottom, int32_t order) {
  ActivityEntry entry;
  entry.id = NextId();
  entry.icon = std::move(icon);
  entry.title = std::move(title);
  // Zero or less is stored as 0, the same rule SetActivityBadge applies later.
  entry.badge = badge > 0 ? badge : 0;
  entry.bottom = bottom;
  entry.order = order;
  entry.on_activate = std::move(on_activate);
  std::string id = entry.id;
  activity_entries.push_back(std::move(entry));
  // Sorting moves records around, so a pointer or index into activity_entries does not survive an
  // addition; hold the ID instead.
  std::stable_sort(activity_entries.begin(), activity_entries.end(), ActivityEntryBefore);
  return id;
}

void PanelRegistry::SetActivityBadge(const std::string& id, int32_t n) {
  if (ActivityEntry* entry = FindIn(activity_entries, id)) entry->badge = n > 0 ? n : 0;
}

bool PanelRegistry::SetActivityTitle(const std::string& id, const std::string& title) {
  ActivityEntry* entry = FindIn(activity_entries, id);
  if (!entry) return false;
  entry->title = title;
  return true;
}

// An unknown ID leaves the current selection as it was.
bool PanelRegistry::SelectActivity(const std::string& id) {
  if (!FindIn(activity_entries, id)) return false;
  active_activity = id;
  return true;
}

std::string PanelRegistry::AddActivityPresentation(std::string mode, float width_em, float min_content_em) {
  ActivityPresentation presentation;
  presentation.id = NextId();
  presentation.mode = std::move(mode);
  presentation.width_em = width_em;
  presentation.min_content_em = min_content_em;
  presentation.expanded = true;
  std::string id = presentation.id;
  activity_presentations.push_back(std::move(presentation));
  return id;
}

float PanelRegistry::ActivityBarWidth(float available_width, float font_size, float collapsed_width) const {
  if (activity_presentations.empty()) return collapsed_width;
  // The presentation added last governs. Removing it through RemovePanel brings back the one
  // before it, with the expanded state it had.
  const ActivityPresentation& current = activity_presentations.back();
  if (current.mode != "collapsible" || !current.expanded) return collapsed_width;
  const float width = std::max(current.width_em * font_size, collapsed_width);
  // The expanded width is used only if the content keeps its minimum. With a 16 px font, width_em
  // 12 and min_content_em 40, the bar takes 192 and the content needs 640, so it expands from 832
  // available upwards and stays collapsed below that.
  return font_size * current.min_content_em + width <= available_width ? width : collapsed_width;
}

// Returns false and changes nothing unless the governing presentation is "collapsible", the same
// condition ActivityBarWidth checks.
bool PanelRegistry::ToggleActivityExpanded() {
  if (activity_presentations.empty() || activity_presentations.back().mode != "collapsible") return false;
  activity_presentations.back().expanded = !activity_presentations.back().expanded;
  return true;
}

// --- Tool panels ---------------------------------------------------------------------------

std::string PanelRegistry::AddToolPanel(std::vector<ToolPanel>& list, const char* region, const std::string& title,
                                        LuaRef render, const std::string& owner, bool header_hidden) {
  ToolPanel panel;
  panel.id = NextId();
  panel.title = title;
  panel.render = std::move(render);
  const std::string label = CollapseHashRuns(title);
  // Title "Files" from owner "git" in the right region gives "Files###tool:git:right:Files". No
  // generated ID goes in, so the key is the same however many records were added before it. Owner,
  // region and title together must tell panels apart.
  panel.window_key = label + "###tool:" + CollapseHashRuns(owner) + ":" + region + ":" + label;
  panel.edge = region;
  panel.presentation = header_hidden ? 1 : 0;
  std::string id = panel.id;
  list.push_back(std::move(panel));
  return id;
}

std::string PanelRegistry::AddSidebarPanel(const std::string& title, LuaRef render, const std::string& owner,
                                           bool header_hidden) {
  std::string id = AddToolPanel(sidebar_panels, "sidebar", title, std::move(render), owner, header_hidden);
  // The first sidebar panel becomes the active one. RemovePanel empties the field when the last is
  // gone, so this also applies to the next panel added after that.
  if (active_sidebar_panel.empty()) active_sidebar_panel = id;
  return id;
}

std::string PanelRegistry::AddRightPanel(const std::string& title, LuaRef render, const std::string& owner,
                                         bool header_hidden) {
  return AddToolPanel(right_panels, "right", title, std::move(render), owner, header_hidden);
}

std::string PanelRegistry::AddBottomPanel(const std::string& title, LuaRef render, const std::string& owner,
                                          bool header_hidden) {
  return AddToolPanel(bottom_panels, "bottom", title, std::move(render), owner, header_hidden);
}

std::string PanelRegistry::AddConsolePanel(const std::string& title, LuaRef render) {
  ToolPanel panel;
  panel.id = NextId();
  panel.title = title;
  panel.render = std::move(render);
  panel.window_key = kConsoleWindowKey;
  std::string id = panel.id;
  console_panels.push_back(std::move(panel));
  return id;
}

ToolPanel* PanelRegistry::FindToolPanel(std::vector<ToolPanel>& list, const std::string& id) { return FindIn(list, id); }

bool PanelRegistry::SetPanelIcon(const std::string& id, const std::string& icon) {
  // Console panels are not searched, so their IDs give false.
  for (std::vector<ToolPanel>* list : {&sidebar_panels, &right_panels, &bottom_panels}) {
    if (ToolPanel* panel = FindToolPanel(*list, id)) {
      panel->icon = icon;
      return true;
    }
  }
  return false;
}

// --- Main views ----------------------------------------------------------------------------

MainView* PanelRegistry::FindMainView(const std::string& id) { return FindIn(main_views, id); }
const MainView* PanelRegistry::FindMainView(const std::string& id) const { return FindIn(main_views, id); }

std::string PanelRegistry::AddMainView(const std::string& title, const std::string& icon, LuaRef render,
                                       LuaRef on_close, bool header_hidden) {
  MainView view;
  view.id = NextId();
  view.title = title;
  view.icon = icon;
  view.render = std::move(render);
  view.on_close = std::move(on_close);
  view.presentation = header_hidden ? 1 : 0;
  // The identity is the generated ID, for example "Notes###panel:7", so views with equal titles
  // still get separate windows. PinMainView replaces it with a key chosen by the caller.
  view.window_key = CollapseHashRuns(title) + "###" + view.id;
  std::string id = view.id;
  main_views.push_back(std::move(view));
  return id;
}

// Both handlers are replaced together; to change one, pass the other again.
void PanelRegistry::SetViewCloseHandlers(const std::string& id, LuaRef before_close, LuaRef on_tab_context) {
  MainView* view = FindMainView(id);
  if (!view) return;
  view->before_close = std::move(before_close);
  view->on_tab_context = std::move(on_tab_context);
}

bool PanelRegistry::SetViewPath(const std::string& id, const std::string& path) {
  MainView* view = FindMainView(id);
  if (!view) return false;
  view->path = path;
  return true;
}

bool PanelRegistry::SetViewDirty(const std::string& id, bool dirty) {
  MainView* view = FindMainView(id);
  if (!view) return false;
  view->dirty = dirty;
  return true;
}

bool PanelRegistry::SetViewTitle(const std::string& id, const std::string& title) {
  MainView* view = FindMainView(id);
  if (!view) return false;
  view->title = title;
  // Only the label in front of "###" changes: "Foo###panel:7" retitled "Bar" becomes
  // "Bar###panel:7". ImGui hashes from the "###" on, so the window keeps its ID. CollapseHashRuns
  // keeps titles from bringing in a "###" of their own that this search would find first.
  const std::size_t identity = view->window_key.find("###");
  view->window_key = CollapseHashRuns(title) + (identity == std::string::npos ? std::string() : view->window_key.substr(identity));
  return true;
}

void PanelRegistry::PinMainView(const std::string& id, const std::string& key) {
  MainView* view = FindMainView(id);
  if (!view) return;
  view->pinned = true;
  // Generated IDs depend on the order of registration; this identity depends on key alone.
  // SetViewTitle keeps it on later renames. Pinning also lets HideNewPanel close the view, and
  // ListPanels goes on listing it while closed.
  view->window_key = CollapseHashRuns(view->title) + "###view:" + CollapseHashRuns(key);
}

bool PanelRegistry::SplitView(const std::string& id, int32_t direction) {
  // Rejected before anything is touched, so a direction outside 0 to 3 neither alters the view nor
  // reveals it.
  if (direction < 0 || direction > 3) return false;
  MainView* view = FindMainView(id);
  if (!view) return false;
  view->split_direction = direction;
  return RevealPanel(id);
}

// Leaves other requests and main_area_maximized alone. RevealPanel resets both first and then
// calls this.
bool PanelRegistry::RevealMainView(const std::string& id) {
  MainView* view = FindMainView(id);
  if (!view) return false;
  view->open = true;
  view->reveal_request = true;
  return true;
}

// --- Selection, visibility and queries ---------------------------------------------------------

void PanelRegistry::ClearAllRevealRequests() {
  ClearReveal(console_panels);
  ClearReveal(sidebar_panels);
  ClearReveal(right_panels);
  ClearReveal(bottom_panels);
  for (MainView& view : main_views) view.reveal_request = false;
}

bool PanelRegistry::RevealPanel(const std::string& id) {
  // These two IDs have no record in any list; ListPanels reports them as open, so there is nothing
  // to change and the request succeeds.
  if (id == "host:statusbar" || id == "host:activitybar") return true;
  if (FindIn(sidebar_panels, id)) {
    // Old requests are dropped before the new one is set, so that this panel's is the only one
    // pending. In the reverse order the new request would be wiped as well.
    ClearAllRevealRequests();
    SelectSidebarPanel(id);
    return true;
  }
  if (FindIn(right_panels, id)) {
    ClearAllRevealRequests();
    SelectRightPanel(id);
    return true;
  }
  if (FindIn(bottom_panels, id)) {
    ClearAllRevealRequests();
    SelectBottomPanel(id);
    return true;
  }
  if (ToolPanel* panel = FindIn(console_panels, id)) {
    // Only the console's own requests are dropped here; one pending for a sidebar panel or a view
    // stays.
    ClearReveal(console_panels);
    main_area_maximized = false;
    console_shown = true;
    panel->visible = true;
    panel->reveal_request = true;
    return true;
  }
  if (FindMainView(id)) {
    ClearAllRevealRequests();
    main_area_maximized = false;
    return RevealMainView(id);
  }
  return false;
}

// For a panel in a region listed in kept_hidden, marks the panel visible but neither shows the
// region nor asks for a reveal, and region_choices stays untouched. Anything else, including an
// unknown ID, goes to RevealPanel.
bool PanelRegistry::RevealPanelWhileActivating(const std::string& id) {
  for (const char* edge : {"sidebar", "right", "bottom"}) {
    ToolPanel* panel = FindIn(PanelsIn(edge), id);
    if (!panel || !kept_hidden.count(edge)) continue;
    if (std::string(edge) == "sidebar") active_sidebar_panel = id;
    panel->visible = true;
    return true;
  }
  return RevealPanel(id);
}

void PanelRegistry::SelectSidebarPanel(const std::string& id) {
  ToolPanel* panel = FindIn(sidebar_panels, id);
  if (!panel) return;
  // Selecting a panel counts as a choice about its region. Nothing is recorded for an unknown ID,
  // since the method has returned by then.
  region_choices.insert("sidebar");
  active_sidebar_panel = id;
  sidebar_visible = true;
  main_area_maximized = false;
  panel->visible = true;
  panel->reveal_request = true;
}

void PanelRegistry::SelectRightPanel(const std::string& id) {
  ToolPanel* panel = FindIn(right_panels, id);
  if (!panel) return;
  region_choices.insert("right");
  main_area_maximized = false;
  right_visible = true;
  panel->visible = true;
  panel->reveal_request = true;
}

bool PanelRegistry::SelectBottomPanel(const std::string& id) {
  ToolPanel* panel = FindIn(bottom_panels, id);
  if (!panel) return false;
  region_choices.insert("bottom");
  // Callers can reach this method without RevealPanel, as ToggleBottomPanel does, so it clears the
  // bottom list itself.
  ClearReveal(bottom_panels);
  bottom_visible = true;
  main_area_maximized = false;
  panel->visible = true;
  panel->reveal_request = true;
  return true;
}

bool PanelRegistry::ToggleBottomPanel(const std::string& id) {
  ToolPanel* panel = FindIn(bottom_panels, id);
  if (panel && bottom_visible && panel->visible) {
    const WindowState window = QueryWindow(panel->window_key);
    // The flags alone do not show that the user sees the panel. If its window sits behind another
    // tab or was not drawn lately, the toggle brings it forward instead of hiding it.
    if (window.exists && window.active_last_frame && !window.hidden && window.shown_in_node) {
      region_choices.insert("bottom");
      panel->visible = false;
      panel->reveal_request = false;
      return false;
    }
  }
  // True means the panel is now shown. False means it was just hidden or, from here, that the ID
  // is unknown.
  return SelectBottomPanel(id);
}

// Records the choice for the panel's region and then hides it; HideNewPanel does the hiding
// without that record. Console panels and views belong to none of the three edges, so nothing is
// recorded for them.
bool PanelRegistry::HidePanel(const std::string& id) {
  for (const char* edge : {"sidebar", "right", "bottom"})
    if (FindIn(PanelsIn(edge), id)) region_choices.insert(edge);
  return HideNewPanel(id);
}

bool PanelRegistry::HideNewPanel(const std::string& id) {
  for (std::vector<ToolPanel>* list : {&console_panels, &sidebar_panels, &right_panels, &bottom_panels}) {
    if (ToolPanel* panel = FindIn(*list, id)) {
      panel->visible = false;
      panel->reveal_request = false;
      return true;
    }
  }
  MainView* view = FindMainView(id);
  // Of the main views only pinned ones can be hidden; an unpinned one stays open and the call
  // returns false.
  if (!view || !view->pinned) return false;
  view->open = false;
  view->reveal_request = false;
  return true;
}

// Makes sure a region being shown has something in it: the first visible panel is asked to reveal
// itself, and if all are hidden the first in the list is made visible. An empty list is left
// alone.
void PanelRegistry::ShowRegion(std::vector<ToolPanel>& list) {
  for (ToolPanel& panel : list) {
    if (panel.visible) {
      panel.reveal_request = true;
      return;
    }
  }
  if (list.empty()) return;
  list.front().visible = true;
  list.front().reveal_request = true;
}

void PanelRegistry::SetSidebarVisible(bool visible) {
  region_choices.insert("sidebar");
  sidebar_visible = visible;
  if (visible) ShowRegion(sidebar_panels);
}

void PanelRegistry::SetRightVisible(bool visible) {
  region_choices.insert("right");
  right_visible = visible;
  if (visible) ShowRegion(right_panels);
}

void PanelRegistry::SetBottomVisible(bool visible) {
  region_choices.insert("bottom");
  bottom_visible = visible;
  if (visible) ShowRegion(bottom_panels);
}

// Answers from the flags alone, so a panel behind another tab still counts as visible. For a view,
// open decides, even while the main area is maximized.
bool PanelRegistry::IsPanelVisible(const std::string& id) const {
  if (const ToolPanel* panel = FindIn(console_panels, id))
    return panel->visible && console_shown && !main_area_maximized;
  if (const ToolPanel* panel = FindIn(sidebar_panels, id)) return panel->visible && !main_area_maximized && sidebar_visible;
  if (const ToolPanel* panel = FindIn(right_panels, id)) return panel->visible && !main_area_maximized && right_visible;
  if (const ToolPanel* panel = FindIn(bottom_panels, id)) return panel->visible && !main_area_maximized && bottom_visible;
  if (const MainView* view = FindMainView(id)) return view->open;
  return false;
}

bool PanelRegistry::IsPanelSelected(const std::string& id) const {
  // A sidebar panel is judged by the registry's own selection, without ImGui. The window checks
  // below are for main views, and IDs from the other lists end in false.
  if (const ToolPanel* panel = FindIn(sidebar_panels, id)) return panel->visible && active_sidebar_panel == id;
  const MainView* view = FindMainView(id);
  if (!view || !view->open || ImGui::GetCurrentContext() == nullptr) return false;
  const WindowState window = QueryWindow(view->window_key);
  if (!window.exists) return false;
  // In a dock node several views can be open at once, and only the one the node shows is selected.
  // A floating window has no such rival, so being drawn and not hidden is enough.
  if (window.docked) return window.visible_in_node;
  return window.active_last_frame && !window.hidden;
}

bool PanelRegistry::IsPanelFocused(const std::string& id) const {
  const MainView* view = FindMainView(id);
  if (!view || !view->open) return false;
  ImGuiContext* g = ImGui::GetCurrentContext();
  // With no focused ImGui window the answer is false, even before the dock tree is asked.
  if (g == nullptr || g->NavWindow == nullptr) return false;
  const WindowState window = QueryWindow(view->window_key);
  return window.exists && window.focused;
}

// Returns the live list, so changes through it reach the registry. An edge other than "bottom" or
// "sidebar" gives the right panels, whereas CountIn answers 0 for a name it does not know.
std::vector<ToolPanel>& PanelRegistry::PanelsIn(const std::string& edge) {
  if (edge == "bottom") return bottom_panels;
  if (edge == "sidebar") return sidebar_panels;
  return right_panels;
}

std::size_t PanelRegistry::CountIn(const std::string& region) const {
  if (region == "right") return right_panels.size();
  if (region == "bottom") return bottom_panels.size();
  if (region == "sidebar") return sidebar_panels.size();
  if (region == "console") return console_panels.size();
  if (region == "status") return status_items.size();
  if (region == "activity") return activity_entries.size();
  if (region == "editor") return main_views.size();
  return 0;
}

// Adds to both sets without clearing them, so the caller decides what they start with. Requests
// are read but not reset here, and console panels are not included.
void PanelRegistry::CollectDockHints(std::unordered_set<std::string>& header_hidden_names,
                                     std::unordered_set<std::string>& reveal_names) const {
  auto collect = [&](int32_t presentation, bool reveal, const std::string& key) {
    if (presentation == 1) header_hidden_names.insert(key);
    if (reveal) reveal_names.insert(key);
  };
  for (const std::vector<ToolPanel>* list : {&sidebar_panels, &right_panels, &bottom_panels}) {
    for (const ToolPanel& panel : *list) collect(panel.presentation, panel.reveal_request, panel.window_key);
  }
  for (const MainView& view : main_views) collect(view.presentation, view.reveal_request, view.window_key);
}

void PanelRegistry::RenderPanel(LuaState& lua_state, const ToolPanel& panel) {
  // The render function may remove its own record: nothing of it is read after the call.
  const LuaRef render = panel.render;
  // Copied because panel may refer to an element of one of the lists, and a script that adds or
  // removes panels can move or destroy it during the call.
  const std::string id = panel.id;
  const std::string label = panel.window_key;
  guard.Run(lua_state, render, id, label);
}

bool PanelRegistry::RemovePanel(const std::string& id) {
  // The chain stops at the first list that held the ID. The ID is still read after the erase, so
  // id must not refer to the string inside the record being removed.
  const bool removed = EraseFirst(activity_presentations, id) || EraseFirst(activity_entries, id) ||
                       EraseFirst(sidebar_panels, id) || EraseFirst(right_panels, id) ||
                       EraseFirst(bottom_panels, id) || EraseFirst(status_items, id) || EraseFirst(overlays, id) ||
                       EraseFirst(main_views, id) || EraseFirst(console_panels, id);
  if (!removed) return false;
  // State kept under the ID outside the lists goes too, but only once a record was really removed.
  guard.Forget(id);
  capture_rects.erase(id);
  // Runs after the erase, so front() is a panel that remains. It becomes the active one without a
  // reveal request.
  if (active_sidebar_panel == id) active_sidebar_panel = sidebar_panels.empty() ? std::string() : sidebar_panels.front().id;
  if (active_activity == id) active_activity.clear();
  return true;
}

}  // namespace drelk
