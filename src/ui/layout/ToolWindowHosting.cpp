// Hosting of the edge panels as docked tool windows: which windows are begun each frame, the
// node a window first opens in, reveal requests, the tab policy of header-hidden panels, the
// edge that follows where the user docked a window, and the per-window visibility and edge
// kept in the settings store.
#include <string>

#include "imgui_internal.h"
#include "services/SettingsStore.h"
#include "ui/capture/PanelCapture.h"
#include "ui/dock/DockTree.h"
#include "ui/layout/Layout.h"
#include "ui/layout/ToolWindow.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr const char* kEdges[] = {"sidebar", "right", "bottom"};

bool IsEdge(const std::string& edge) { return edge == "sidebar" || edge == "right" || edge == "bottom"; }

// Index of the first record with that id, or -1.
long FindById(const std::vector<ToolPanel>& list, const std::string& id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return static_cast<long>(i);
  return -1;
}

}  // namespace

std::string ToolWindowSettingsKey(const std::string& windowKey) {
  return "layout.tools." + std::to_string(static_cast<uint32_t>(ImHashStr(windowKey.c_str(), 0, 0)));
}

bool WindowInSet(const std::unordered_set<std::string>& names, const DockedWindow* window) {
  if (!window) return false;
  for (const std::string& name : names)
    if (ImHashStr(name.c_str(), 0, 0) == window->ID) return true;
  return false;
}

void ApplyDockNodeTabPolicy(DockNode* node, const std::unordered_set<std::string>& headerHidden,
                            const std::unordered_set<std::string>& reveal) {
  for (; node; node = node->ChildNodes[1]) {
    ApplyDockNodeTabPolicy(node->ChildNodes[0], headerHidden, reveal);
    if (node->Windows.empty()) continue;
    bool all = true;
    DockedWindow* selected = nullptr;
    DockedWindow* front = nullptr;
    for (DockedWindow* w : node->Windows) {
      if (all && !WindowInSet(headerHidden, w)) all = false;
      if (w->ID == node->SelectedTabId) selected = w;
      if (!front && WindowInSet(reveal, w)) front = w;
    }
    if (!front) front = selected;
    if (front && all && node->Windows.front() != front) {
      auto& ws = node->Windows;
      ws.erase(std::find(ws.begin(), ws.end(), front));
      ws.insert(ws.begin(), front);
      for (std::size_t i = 0; i < ws.size(); ++i) ws[i]->DockOrder = static_cast<int>(i);
      node->SelectedTabId = front->ID;
    }
    for (DockedWindow* w : node->Windows) {
      if (all) w->DockNodeFlagsOverrideSet |= DockNodeFlags_NoTabBar;
      else w->DockNodeFlagsOverrideSet &= ~DockNodeFlags_NoTabBar;
    }
  }
}

void Layout::RequestToolWindowMove(const std::string& name, int direction) {
  if (direction > 3 || direction == ImGuiDir_Up || direction < 0) return;
  pendingDockWindow = name;
  pendingDockDirection = direction;
  maximizedToolWindow.clear();
}

void Layout::ApplyDockRequests(uint32_t dockspace, const std::unordered_set<std::string>& headerHidden,
                               const std::unordered_set<std::string>& reveal) {
  dockspaceId = dockspace;
  DockTree* tree = DockTree::Current();
  if (!tree) return;
  if (!pendingDockWindow.empty()) {
    // The new node takes 28 % of the whole host at that outer edge.
    const DockSplit split = tree->SplitNode(dockspace, static_cast<ImGuiDir>(pendingDockDirection), 0.28f);
    if (DockNode* node = tree->GetNode(split.atDir)) {
      node->SetLocalFlags(node->LocalFlags | DockNodeFlags_NoWindowMenuButton | DockNodeFlags_NoCloseButton);
      tree->DockWindow(pendingDockWindow.c_str(), node->ID);
      tree->Finish(dockspace);
      toolDockNodes[pendingDockWindow].node = node->ID;
    }
    pendingDockWindow.clear();
  }
  ApplyDockNodeTabPolicy(tree->GetNode(dockspace), headerHidden, reveal);
}

void Layout::CheckMaximizedToolWindow() {
  if (!panels) return;
  if (panels->main_area_maximized) {
    maximizedToolWindow.clear();
    return;
  }
  if (maximizedToolWindow.empty()) return;
  const bool shown[] = {panels->sidebar_visible, panels->right_visible, panels->bottom_visible};
  for (int e = 0; e < 3; ++e) {
    if (!shown[e]) continue;
    for (const ToolPanel& p : panels->PanelsIn(kEdges[e]))
      if (p.visible && p.window_key == maximizedToolWindow) return;
  }
  maximizedToolWindow.clear();
}

void Layout::RenderToolWindows(ImVec2 hostPos, ImVec2 hostSize, uint32_t dockspace) {
  if (!panels || !luaState) return;
  DockTree* tree = DockTree::Current();
  std::unordered_set<std::string> headerHidden, reveal;
  panels->CollectDockHints(headerHidden, reveal);
  const uint32_t nodes[] = {sidebarNode, rightNode, bottomNode};
  for (int e = 0; e < 3; ++e) {
    const std::string edgeName = kEdges[e];
    const bool regionShown =
        e == 0 ? panels->sidebar_visible : (e == 1 ? panels->right_visible : panels->bottom_visible);
    std::vector<ToolPanel>& list = panels->PanelsIn(edgeName);
    const char* token = e == 2 ? "panel.bg" : "sidebar.bg";
    bool anyVisible = false;
    for (std::size_t i = 0; i < list.size();) {
      const std::string id = list[i].id;
      const std::string key = ToolWindowSettingsKey(list[i].window_key);
      {
        ToolPanel& p = list[i];
        if (!p.layout_restored) {
          p.layout_restored = true;
          if (settings && !p.reveal_request) p.visible = ReadBoolSetting(settings, (key + ".visible").c_str(), p.visible);
          p.saved_visible = p.visible;
          if (settings) {
            const nlohmann::json* stored = settings->Find(key + ".edge");
            if (stored && !stored->is_null() && stored->is_string()) p.edge = stored->get<std::string>();
          }
          if (!IsEdge(p.edge)) p.edge = edgeName;
          p.saved_edge = p.edge;
        }
        if (p.reveal_request) {
          maximizedToolWindow.clear();
          p.visible = true;
        }
      }
      const bool drawn = !panels->main_area_maximized && regionShown && list[i].visible &&
                         (maximizedToolWindow.empty() || maximizedToolWindow == list[i].window_key);
      if (drawn) {
        ToolPanel& p = list[i];
        if (tree && maximizedToolWindow.empty() && !p.window_key.empty())
          tree->SetNextWindowDockID(nodes[e], ImGuiCond_FirstUseEver);
        if (p.reveal_request) {
          ImGui::SetNextWindowFocus();
          if (reveal.count(p.window_key) && tree && tree->FindWindowByName(p.window_key.c_str()))
            p.reveal_request = false;
        }
        const ImVec4 c = ResolveThemeColor(theme, token, ImVec4(37 / 255.f, 37 / 255.f, 38 / 255.f, 1));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, c);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, c);
        const bool opened =
            BeginToolWindow(p.window_key, &p.visible, hostPos, hostSize, p.presentation == 1, p.icon);
        if (!p.visible) panels->region_choices.insert(edgeName);  // the user closed its tab
        long at = static_cast<long>(i);
        if (opened) {
          // The panel's code may add or remove panels: nothing of `p` is used after it runs.
          const ToolPanel copy = list[i];
          panels->RenderPanel(*luaState, copy);
          RecordCaptureRect(*panels, id);
          at = FindById(list, id);
        }
        EndToolWindow();
        ImGui::PopStyleColor(2);
        if (at < 0) continue;  // removed itself: the next record now sits at index i
        i = static_cast<std::size_t>(at);
        if (tree && maximizedToolWindow.empty() && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
          DockedWindow* w = tree->FindWindowByName(list[i].window_key.c_str());
          DockNode* central = FindCentralNode(dockspace);
          if (w && central && w->IsDocked() && w->DockIsActive) {
            const DockNode* n = w->Node;
            if (n->Pos.y >= central->Pos.y + central->Size.y - 2) list[i].edge = "bottom";
            else if (n->Pos.x + n->Size.x <= central->Pos.x + 2) list[i].edge = "sidebar";
            else if (n->Pos.x >= central->Pos.x + central->Size.x - 2) list[i].edge = "right";
          }
        }
      }
      ToolPanel& p = list[i];
      if (settings && p.visible != p.saved_visible) settings->SetUserValue(key + ".visible", p.visible);
      p.saved_visible = p.visible;
      if (settings && p.edge != p.saved_edge) settings->SetUserValue(key + ".edge", p.edge);
      p.saved_edge = p.edge;
      anyVisible = anyVisible || p.visible;
      ++i;
    }
    // A region without an open panel takes no room. That alone is no choice of the user's, so
    // the flag is set without marking the region (a closed tab or a hide marked it already).
    if (!anyVisible) {
      if (e == 0) panels->sidebar_visible = false;
      else if (e == 1) panels->right_visible = false;
      else panels->bottom_visible = false;
    }
  }
}

}  // namespace drelk
