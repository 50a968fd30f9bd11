// The Layout's geometry, the dock layout of the regions and the persistence of their
// visibility and widths.
#include "ui/layout/Layout.h"

#include <algorithm>
#include <cmath>

#include "base/FrameScheduler.h"
#include "services/SettingsStore.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// The position in this array is the region's index throughout: 0 side bar, 1 right, 2 bottom. The
// setting keys and the local arrays indexed beside it follow the same order, so they must be
// changed together.
constexpr const char* kEdges[] = {"sidebar", "right", "bottom"};
constexpr const char* kVisibleKeys[] = {"layout.sidebarVisible", "layout.rightVisible", "layout.bottomVisible"};
// Smaller changes of a width ratio are taken as rounding, not as a resize. In a host 2000 pixels
// wide this is 3 pixels.
constexpr float kRatioEpsilon = 0.0015f;

DockNode* GetNode(ImGuiID id) {
  DockTree* tree = DockTree::Current();
  return tree && id != 0 ? tree->GetNode(id) : nullptr;
}

// Returns a reference so that callers can assign the region's node. A name other than "sidebar" or
// "right" means the bottom region.
uint32_t& EdgeNode(Layout& layout, const std::string& edge) {
  if (edge == "sidebar") return layout.sidebarNode;
  if (edge == "right") return layout.rightNode;
  return layout.bottomNode;
}

void StoreBool(SettingsStore* store, const char* key, bool value) {
  if (store) store->SetUserValue(key, nlohmann::json(value));
}

}  // namespace

// Turns logical sizes into pixel rectangles that tile the work area. At 1280 x 800, scale 1 and
// both bars at 48, the title takes 30 and the status bar 48, leaving a dock host of 1232 x 722 at
// (48, 30).
FrameGeometry ComputeFrameGeometry(float width, float height, float scale, float statusBarHeight,
                                   float activityBarWidth) {
  const float s = scale > 0 ? scale : 1.0f;
  // NaN is tested first because it would pass through the clamp unchanged.
  const float statusLogical = std::isnan(statusBarHeight) ? 48.0f : std::clamp(statusBarHeight, 48.0f, 96.0f);
  float statusH = statusLogical * s;
  // A bar that would take more than half the height is dropped: at scale 1 and height 90 the
  // status bar goes (96 > 90) and the title bar stays (60). As each takes at most half, the main
  // height cannot become negative.
  if (2 * statusH > height) statusH = 0;
  const float activityLogical = std::isnan(activityBarWidth) ? 48.0f : std::clamp(activityBarWidth, 48.0f, 1024.0f);
  // The dock host keeps at least 48 logical units: at scale 1 and width 200, a requested 300
  // becomes 152. Below a width of 96 the activity bar disappears.
  const float activityW = width >= 2 * 48 * s ? std::min(width - 48 * s, activityLogical * s) : 0.0f;
  float titleH = 30 * s;
  if (2 * titleH > height) titleH = 0;
  const float mainH = height - statusH - titleH;
  FrameGeometry g;
  g.titleBar = {ImVec2(0, 0), ImVec2(width, titleH)};
  g.activityBar = {ImVec2(0, titleH), ImVec2(activityW, mainH)};
  g.statusBar = {ImVec2(0, titleH + mainH), ImVec2(width, statusH)};
  g.dockHost = {ImVec2(activityW, titleH), ImVec2(width - activityW, mainH)};
  return g;
}

float ClampRatio(float extent, float total) {
  // Written as a negation so that NaN is caught along with zero and negative totals. Otherwise 240
  // of 1200 gives 0.2, and 240 of 200 is limited to 0.9.
  if (!(total > 0)) return 0.1f;
  return std::clamp(extent / total, 0.05f, 0.9f);
}

DockNode* FindCentralNode(ImGuiID dockspace) {
  DockTree* tree = DockTree::Current();
  return tree ? tree->FindCentralNode(dockspace) : nullptr;
}

bool ReadBoolSetting(const SettingsStore* store, const char* key, bool defaultValue) {
  if (!store) return defaultValue;
  const nlohmann::json* value = store->Find(key);
  if (!value || !value->is_boolean()) return defaultValue;
  return value->get<bool>();
}

void Layout::BindServices(LuaState* lua, PanelRegistry* registry, ThemeService* themeService) {
  luaState = lua;
  panels = registry;
  theme = themeService;
  // The panel capture menu belongs to the registry's capture code; without it the hook
  // stays empty and the chrome shows no capture entries.
  captureMenuHook = nullptr;
  // Captures the registry pointer and reads the font on each call, so a font set later is picked
  // up. The registry must outlive the use of this provider.
  iconFontProvider = [registry]() -> IconFont* { return registry ? registry->icon_font : nullptr; };
}

// Either keeps the existing dock tree or builds the default one. The tree is kept once a layout
// was built in this run, or when at least one panel has a saved place in it; a tree that no
// registered panel refers to is rebuilt.
void Layout::EnsureDockLayout(ImGuiID dockspace, ImVec2 pos, ImVec2 size) {
  DockTree* tree = DockTree::Current();
  if (!tree) return;
  const float width = size.x;
  const float height = size.y;
  if (DockNode* central = tree->FindCentralNode(dockspace)) {
    bool adopted = false;
    if (panels) {
      for (const char* edge : kEdges) {
        for (const ToolPanel& panel : panels->PanelsIn(edge)) {
          // The first panel of an edge with a saved place decides that edge's node; the break
          // leaves only this edge's panels, so the other edges are still examined.
          const ImGuiID saved = tree->FindWindowSettingsDockID(ImHashStr(panel.window_key.c_str()));
          if (saved != 0) {
            EdgeNode(*this, edge) = saved;
            adopted = true;
            break;
          }
        }
      }
    }
    if (adopted || layoutBuilt) {
      const bool restoring = !layoutBuilt;
      layoutBuilt = true;
      centerNode = central->ID;
      if (restoring) {
        // A region none of whose panels had a saved place is the node at its edge of the
        // restored tree, so a panel new to it opens there rather than in the centre.
        const ImGuiDir sides[] = {ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Down};
        for (int i = 0; i < 3; ++i) {
          uint32_t& node = EdgeNode(*this, kEdges[i]);
          if (!tree->GetNode(node)) node = EdgeLeaf(*tree, dockspace, sides[i]);
        }
        WidenRestoredRegions(*tree, dockspace, pos, size);
      }
      // A region whose node is missing, including the 0 that EdgeLeaf returns when it finds none,
      // shares the centre node, so its panels still have somewhere to dock.
      for (uint32_t* node : {&sidebarNode, &rightNode, &bottomNode})
        if (!tree->GetNode(*node)) *node = centerNode;
      return;
    }
  }

  layoutBuilt = true;
  tree->RemoveNode(dockspace);
  tree->AddNode(dockspace, DockNodeFlags_DockSpace);
  tree->SetNodePos(dockspace, pos);
  tree->SetNodeSize(dockspace, size);

  const float side = SidebarFraction(width);
  const DockSplit leftSplit = tree->SplitNode(dockspace, ImGuiDir_Left, side);
  // The right region is cut from what the side bar left, so its share of the whole width is
  // converted. With 0.2 for the side bar, 0.25 of the whole becomes 0.25 / 0.8 = 0.3125 of the
  // rest; of 1200 pixels that is 300, apart from separators.
  const float right = std::clamp(RightFraction(width) / (1.0f - side), 0.1f, 0.5f);
  const DockSplit rightSplit = tree->SplitNode(leftSplit.opposite, ImGuiDir_Right, right);
  rightNode = rightSplit.atDir;
  // A negative ratio means not measured yet: SyncRegions takes the next width as its starting
  // point instead of saving it as a change.
  rightRatio = -1.0f;
  rightRatioDirty = false;
  const float bottom = ClampRatio(280.0f * uiScale, height);
  // Split last, from the remaining centre, so the bottom region lies under the editor only,
  // between the side bar and the right region.
  const DockSplit bottomSplit = tree->SplitNode(rightSplit.opposite, ImGuiDir_Down, bottom);
  sidebarNode = leftSplit.atDir;
  bottomNode = bottomSplit.atDir;
  centerNode = bottomSplit.opposite;

  tree->DockWindow("Editor##view:center", centerNode);
  if (panels)
    for (const char* edge : kEdges)
      for (const ToolPanel& panel : panels->PanelsIn(edge)) tree->DockWindow(panel.window_key.c_str(), EdgeNode(*this, edge));
  for (uint32_t id : {sidebarNode, centerNode, bottomNode, rightNode})
    if (DockNode* node = tree->GetNode(id))
      node->SetLocalFlags(node->LocalFlags | DockNodeFlags_NoWindowMenuButton | DockNodeFlags_NoCloseButton);
  tree->Finish(dockspace);
  // Tells TrackSidebarRatio to accept the next measured width as the starting point, not as a
  // resize to save.
  freshLayout = true;
}

float Layout::SidebarFraction(float hostWidth) const {
  float side = ClampRatio(240.0f * uiScale, hostWidth);
  if (settings) {
    if (const nlohmann::json* stored = settings->Find("layout.sidebarRatio")) {
      const float v = stored->is_number() ? stored->get<float>() : 0.0f;
      // Multiplying by the width and dividing again passes the stored ratio through the limits of
      // ClampRatio, 0.05 to 0.9, and its answer of 0.1 for a host without width.
      side = ClampRatio(v * hostWidth, hostWidth);
    }
  }
  return side;
}

float Layout::RightFraction(float hostWidth) const {
  float v = 0.25f;
  if (settings) {
    const nlohmann::json* stored = settings->Find("layout.rightRatio");
    if (stored && stored->is_number()) v = stored->get<float>();
  }
  return ClampRatio(v * hostWidth, hostWidth);
}

// Walks from the root towards the central node and returns the first leaf found on the `dir` side.
// In (side bar | (centre | right)), asking for the right skips the root, whose right child holds
// the centre, and finds the region in the inner split. Returns 0 when that side has none.
ImGuiID EdgeLeaf(DockTree& tree, ImGuiID dockspace, ImGuiDir dir) {
  const ImGuiAxis axis = dir == ImGuiDir_Left || dir == ImGuiDir_Right ? ImGuiAxis_X : ImGuiAxis_Y;
  const int outer = dir == ImGuiDir_Left || dir == ImGuiDir_Up ? 0 : 1;
  DockNode* node = tree.GetNode(dockspace);
  while (node && node->IsSplitNode()) {
    DockNode* inner = tree.FindCentralNode(node->ChildNodes[0]->ID) ? node->ChildNodes[0] : node->ChildNodes[1];
    DockNode* side = node->ChildNodes[outer];
    // An outer child that contains the centre is not an edge region. One that does not may be
    // split itself; the descent then stays on the outer side along the axis and takes the first
    // child across it.
    if (node->SplitAxis == axis && side != inner) {
      while (side->IsSplitNode()) side = side->ChildNodes[side->SplitAxis == axis ? outer : 0];
      return side->ID;
    }
    node = inner;
  }
  return 0;
}

void Layout::WidenRestoredRegions(DockTree& tree, ImGuiID dockspace, ImVec2 pos, ImVec2 size) {
  // Laid out by the split ratios alone, each node has the room it gets once it shows a window.
  tree.SetNodePos(dockspace, pos);
  tree.SetNodeSize(dockspace, size);
  tree.Finish(dockspace);
  const ImVec2 styleMin = ImGui::GetStyle().WindowMinSize;
  // The narrowest region the layout draws: the smallest stored ratio, or a window's minimum.
  const float minimum[] = {std::max(styleMin.x, 0.05f * size.x), std::max(styleMin.y, 0.05f * size.y)};
  // The sizes a newly built layout would aim for, in pixels, in the order of kEdges.
  const float wanted[] = {SidebarFraction(size.x) * size.x, RightFraction(size.x) * size.x,
                          ClampRatio(280.0f * uiScale, size.y) * size.y};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    DockNode* node = tree.GetNode(EdgeNode(*this, kEdges[i]));
    if (!node || node->IsCentralNode()) continue;
    const ImGuiAxis axis = i == 2 ? ImGuiAxis_Y : ImGuiAxis_X;
    if (node->Size[axis] >= minimum[axis]) continue;
    // The split along that axis that gives the node (or the part of the tree holding it) its extent.
    DockNode* child = node;
    while (child->ParentNode && child->ParentNode->SplitAxis != axis) child = child->ParentNode;
    DockNode* split = child->ParentNode;
    if (!split) continue;
    // The extent the two children share, without the separator between them, which is limited so
    // that the result is not negative.
    const float total = split->Size[axis] - std::min(std::max(tree.SeparatorSize, 0.0f), split->Size[axis]);
    if (total <= 0) continue;
    const float share = std::clamp(wanted[i] / total, 0.05f, 0.9f);
    // SplitRatio is the first child's share. If 250 of 1000 pixels are wanted, it becomes 0.25
    // when the region is in the first child and 0.75 when it is in the second.
    split->SplitRatio = split->ChildNodes[0] == child ? share : 1.0f - share;
    changed = true;
  }
  if (changed) tree.Finish(dockspace);
}

// Gives the region's share of the host width, or nothing when the current width does not reflect a
// chosen one: something is maximised, the node is central or hidden, or it fills 80% of the host
// or more.
std::optional<float> Layout::MeasureRatio(uint32_t nodeId, bool rightEdge, float hostWidth) const {
  if (hostWidth <= 0 || !maximizedToolWindow.empty() || (panels && panels->main_area_maximized)) return std::nullopt;
  const DockNode* node = GetNode(nodeId);
  // A leaf of the dock tree that holds no window takes no room (width 0): that is not a width
  // the user chose.
  if (!node || node->IsCentralNode() || !node->IsVisible || node->Size.x >= 0.8f * hostWidth) return std::nullopt;
  const DockNode* root = node;
  while (root->ParentNode) root = root->ParentNode;
  // The node must still touch its own side of the root, within 2 pixels; one that was docked
  // further in says nothing about the edge region's width.
  const float gap = rightEdge ? std::fabs((node->Pos.x + node->Size.x) - (root->Pos.x + root->Size.x))
                              : std::fabs(node->Pos.x - root->Pos.x);
  if (gap > 2.0f) return std::nullopt;
  return ClampRatio(node->Size.x, hostWidth);
}

// The first measurement, or the one after a new layout, only sets the starting point. Later ones
// count when they differ by more than kRatioEpsilon: from 0.2, 0.201 is ignored and 0.202 is
// marked for saving.
void Layout::TrackSidebarRatio(float hostWidth) {
  if (panels && panels->main_area_maximized) return;
  const std::optional<float> r = MeasureRatio(sidebarNode, false, hostWidth);
  if (!r) return;
  if (freshLayout) {
    sidebarRatio = *r;
    freshLayout = false;
    sidebarRatioDirty = false;
  } else if (sidebarRatio < 0) {
    sidebarRatio = *r;
  } else if (std::fabs(*r - sidebarRatio) > kRatioEpsilon) {
    sidebarRatio = *r;
    sidebarRatioDirty = true;
    // Each accepted change restarts the delay, so a drag leads to one write after it has come to
    // rest.
    sidebarRatioChangedAt = MonotonicNowNs();
  }
}

// The registry's flags are the live state and the Layout's own are the values last seen; a
// difference between them is a change made since the previous call.
void Layout::SyncRegions(float hostWidth) {
  if (!panels) return;
  bool* remembered[] = {&sidebarVisible, &rightVisible, &bottomVisible};
  bool* flags[] = {&panels->sidebar_visible, &panels->right_visible, &panels->bottom_visible};
  if (!visibilityLoaded) {
    visibilityLoaded = true;
    // Right, bottom, side bar. Applying the stored state is nobody's new choice, so the flags
    // are set without marking the regions.
    // A region the user hid stays hidden, also when a panel asked to be shown meanwhile; the
    // plug-ins that activate next focus their views without bringing it back.
    for (int i : {1, 2, 0}) {
      *remembered[i] = ReadBoolSetting(settings, kVisibleKeys[i], true);
      // A region stored as visible leaves the registry's flag alone; only a stored "hidden" is
      // forced on it.
      if (*remembered[i]) continue;
      *flags[i] = false;
      panels->kept_hidden.insert(kEdges[i]);
    }
  }
  for (int i : {1, 2, 0}) {
    // The remembered value is updated before the decision to save, so a change that is not saved
    // now does not show up as a difference on the next call.
    if (*flags[i] == *remembered[i]) continue;
    *remembered[i] = *flags[i];
    if (*flags[i]) panels->kept_hidden.erase(kEdges[i]);
    // Only a choice is kept: a region that is empty (no panel yet, or its plug-in went
    // away) or changed while the run ends would come back wrong in the next run.
    std::unordered_set<std::string>& choices = panels->region_choices;
    if (!choices.count(kEdges[i]) || panels->PanelsIn(kEdges[i]).empty() || runEnding) continue;
    // The mark is used up by the save, so a later change needs a new choice to be stored.
    choices.erase(kEdges[i]);
    StoreBool(settings, kVisibleKeys[i], *flags[i]);
  }
  if (!rightVisible) return;
  const std::optional<float> r = MeasureRatio(rightNode, true, hostWidth);
  if (!r) return;
  if (rightRatio < 0) {
    rightRatio = *r;
  } else if (std::fabs(*r - rightRatio) > kRatioEpsilon) {
    rightRatio = *r;
    rightRatioDirty = true;
    rightRatioChangedAt = MonotonicNowNs();
  }
}

// The earliest time at which FlushRatios has something to write, or nothing when no ratio is
// waiting. If both wait, the one changed first decides.
std::optional<int64_t> Layout::NextSaveDeadline() const {
  if (sidebarRatioDirty) {
    int64_t due = sidebarRatioChangedAt + kRatioSaveDelayNs;
    if (rightRatioDirty) due = std::min(due, rightRatioChangedAt + kRatioSaveDelayNs);
    return due;
  }
  if (rightRatioDirty) return rightRatioChangedAt + kRatioSaveDelayNs;
  return std::nullopt;
}

// `now` must come from the same clock as MonotonicNowNs. Each ratio waits for its own delay, and
// its mark is cleared even without a settings store, so the deadline does not stay due.
void Layout::FlushRatios(int64_t now) {
  if (sidebarRatioDirty && now >= sidebarRatioChangedAt + kRatioSaveDelayNs) {
    sidebarRatioDirty = false;
    if (settings) settings->SetUserValue("layout.sidebarRatio", nlohmann::json(sidebarRatio));
  }
  if (rightRatioDirty && now >= rightRatioChangedAt + kRatioSaveDelayNs) {
    rightRatioDirty = false;
    if (settings) settings->SetUserValue("layout.rightRatio", nlohmann::json(rightRatio));
  }
}

// Works on the panels whose own edge is `edge`, in whichever region they are listed. If one of
// them is visible in a shown region, all of them are hidden; otherwise all are shown, along with
// the regions that hold them.
void Layout::ToggleRegion(const std::string& edge) {
  if (!panels) return;
  panels->main_area_maximized = false;
  maximizedToolWindow.clear();
  bool open = false;
  const bool flags[] = {panels->sidebar_visible, panels->right_visible, panels->bottom_visible};
  for (int i = 0; i < 3 && !open; ++i) {
    if (!flags[i]) continue;
    for (const ToolPanel& panel : panels->PanelsIn(kEdges[i]))
      if (panel.visible && panel.edge == edge) {
        open = true;
        break;
      }
  }
  const bool show = !open;
  for (int i = 0; i < 3; ++i) {
    for (ToolPanel& panel : panels->PanelsIn(kEdges[i])) {
      if (panel.edge != edge) continue;
      // Marks the region as the user's choice, which SyncRegions requires before it stores a
      // change of visibility.
      panels->region_choices.insert(kEdges[i]);
      panel.visible = show;
      if (!show) continue;
      if (i == 0)
        panels->SetSidebarVisible(true);
      else if (i == 1)
        panels->SetRightVisible(true);
      else
        panels->SetBottomVisible(true);
    }
  }
}

}  // namespace drelk
