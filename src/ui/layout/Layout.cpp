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

constexpr const char* kEdges[] = {"sidebar", "right", "bottom"};
constexpr float kRatioEpsilon = 0.0015f;

DockNode* GetNode(ImGuiID id) {
  DockTree* tree = DockTree::Current();
  return tree && id != 0 ? tree->GetNode(id) : nullptr;
}

uint32_t& EdgeNode(Layout& layout, const std::string& edge) {
  if (edge == "sidebar") return layout.sidebarNode;
  if (edge == "right") return layout.rightNode;
  return layout.bottomNode;
}

void StoreBool(SettingsStore* store, const char* key, bool value) {
  if (store) store->SetUserValue(key, nlohmann::json(value));
}

}  // namespace

FrameGeometry ComputeFrameGeometry(float width, float height, float scale, float statusBarHeight,
                                   float activityBarWidth) {
  const float s = scale > 0 ? scale : 1.0f;
  const float statusLogical = std::isnan(statusBarHeight) ? 48.0f : std::clamp(statusBarHeight, 48.0f, 96.0f);
  float statusH = statusLogical * s;
  if (2 * statusH > height) statusH = 0;
  const float activityLogical = std::isnan(activityBarWidth) ? 48.0f : std::clamp(activityBarWidth, 48.0f, 1024.0f);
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

bool RegionHasPendingFocus(PanelRegistry& registry, const std::string& edge) {
  for (const ToolPanel& panel : registry.PanelsIn(edge))
    if (panel.reveal_request) return true;
  return false;
}

void Layout::BindServices(LuaState* lua, PanelRegistry* registry, ThemeService* themeService) {
  luaState = lua;
  panels = registry;
  theme = themeService;
  // The panel capture menu belongs to the registry's capture code; without it the hook
  // stays empty and the chrome shows no capture entries.
  captureMenuHook = nullptr;
  iconFontProvider = [registry]() -> IconFont* { return registry ? registry->icon_font : nullptr; };
}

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
      layoutBuilt = true;
      centerNode = central->ID;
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

  float side = ClampRatio(240.0f * uiScale, width);
  if (settings) {
    if (const nlohmann::json* stored = settings->Find("layout.sidebarRatio")) {
      const float v = stored->is_number() ? stored->get<float>() : 0.0f;
      side = ClampRatio(v * width, width);
    }
  }
  const DockSplit leftSplit = tree->SplitNode(dockspace, ImGuiDir_Left, side);
  float rightValue = 0.25f;
  if (settings) {
    const nlohmann::json* stored = settings->Find("layout.rightRatio");
    if (stored && stored->is_number()) rightValue = stored->get<float>();
  }
  const float right = std::clamp(ClampRatio(rightValue * width, width) / (1.0f - side), 0.1f, 0.5f);
  const DockSplit rightSplit = tree->SplitNode(leftSplit.opposite, ImGuiDir_Right, right);
  rightNode = rightSplit.atDir;
  rightRatio = -1.0f;
  rightRatioDirty = false;
  const float bottom = ClampRatio(280.0f * uiScale, height);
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
  freshLayout = true;
}

std::optional<float> Layout::MeasureRatio(uint32_t nodeId, bool rightEdge, float hostWidth) const {
  if (hostWidth <= 0 || !maximizedToolWindow.empty() || (panels && panels->main_area_maximized)) return std::nullopt;
  const DockNode* node = GetNode(nodeId);
  // A leaf of the dock tree that holds no window takes no room (width 0): that is not a width
  // the user chose.
  if (!node || node->IsCentralNode() || !node->IsVisible || node->Size.x >= 0.8f * hostWidth) return std::nullopt;
  const DockNode* root = node;
  while (root->ParentNode) root = root->ParentNode;
  const float gap = rightEdge ? std::fabs((node->Pos.x + node->Size.x) - (root->Pos.x + root->Size.x))
                              : std::fabs(node->Pos.x - root->Pos.x);
  if (gap > 2.0f) return std::nullopt;
  return ClampRatio(node->Size.x, hostWidth);
}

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
    sidebarRatioChangedAt = MonotonicNowNs();
  }
}

void Layout::SyncRegions(float hostWidth) {
  if (!panels) return;
  if (!visibilityLoaded) {
    visibilityLoaded = true;
    if (settings) {
      rightVisible = ReadBoolSetting(settings, "layout.rightVisible", true);
      if (!rightVisible && !RegionHasPendingFocus(*panels, "right")) panels->SetRightVisible(false);
      bottomVisible = ReadBoolSetting(settings, "layout.bottomVisible", true);
      if (!bottomVisible && !RegionHasPendingFocus(*panels, "bottom")) panels->SetBottomVisible(false);
      sidebarVisible = ReadBoolSetting(settings, "layout.sidebarVisible", true);
      if (!sidebarVisible && !RegionHasPendingFocus(*panels, "sidebar")) panels->SetSidebarVisible(false);
    } else {
      rightVisible = bottomVisible = sidebarVisible = true;
    }
  }
  if (panels->right_visible != rightVisible) {
    rightVisible = panels->right_visible;
    StoreBool(settings, "layout.rightVisible", rightVisible);
  }
  if (panels->bottom_visible != bottomVisible) {
    bottomVisible = panels->bottom_visible;
    StoreBool(settings, "layout.bottomVisible", bottomVisible);
  }
  if (panels->sidebar_visible != sidebarVisible) {
    sidebarVisible = panels->sidebar_visible;
    StoreBool(settings, "layout.sidebarVisible", sidebarVisible);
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

std::optional<int64_t> Layout::NextSaveDeadline() const {
  if (sidebarRatioDirty) {
    int64_t due = sidebarRatioChangedAt + kRatioSaveDelayNs;
    if (rightRatioDirty) due = std::min(due, rightRatioChangedAt + kRatioSaveDelayNs);
    return due;
  }
  if (rightRatioDirty) return rightRatioChangedAt + kRatioSaveDelayNs;
  return std::nullopt;
}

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
