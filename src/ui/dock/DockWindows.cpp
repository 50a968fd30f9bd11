// Docked windows: Begin/End of a window's content inside its node, the next-window dock id,
// and the trailing buttons callers add to a node's tab strip.
#include <cmath>

#include "ui/dock/DockTabLabel.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

// Window flags that still mean something for the content region of a docked window.
constexpr ImGuiWindowFlags kContentFlags =
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_HorizontalScrollbar |
    ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar |
    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

bool HostActive(const DockNode* node, int frame) {
  return node && node->HostWindow && node->HostWindow->LastFrameActive == frame && node->LastFrameActive == frame;
}

}  // namespace

void DockTree::SetNextWindowDockID(ImGuiID nodeId, ImGuiCond cond) {
  nextDock_.node = nodeId;
  nextDock_.cond = cond;
  nextDock_.frame = ImGui::GetFrameCount();
}

bool DockTree::Begin(const char* name, bool* open, ImGuiWindowFlags flags) {
  ImGuiContext& g = *GImGui;
  const int frame = g.FrameCount;
  // The SetNextWindow* data is this window's: take it before the host or the content region
  // is begun, so it never lands on them (nor, for a window not shown, on the next window).
  const ImGuiNextWindowData next = g.NextWindowData;
  g.NextWindowData.ClearFlags();
  const NextWindowDock dock = nextDock_;
  nextDock_ = {};
  BeginRecord record;
  if (!name || !*name) {
    beginStack_.push_back(record);
    return false;
  }

  const ImGuiID id = ImHashStr(name);
  const bool created = windows_.find(id) == windows_.end();
  DockedWindow* window = FindOrCreateWindow(id);
  if (window->Name != name) window->Name = name;
  const bool firstThisRun = window->LastFrameActive < 0;
  const bool appearing = window->LastFrameActive < frame - 1;
  if (dock.frame == frame && dock.node != 0) {
    const ImGuiCond cond = dock.cond ? dock.cond : ImGuiCond_Always;
    // A window whose node went away (a layout built anew) is placed as on its first use: it
    // would land in the central node otherwise.
    const bool placed = !created && ResolveLeaf(window->DockId) != nullptr;
    const bool apply = (cond & ImGuiCond_Always) || ((cond & ImGuiCond_Once) && firstThisRun) ||
                       ((cond & ImGuiCond_FirstUseEver) && !placed) || ((cond & ImGuiCond_Appearing) && appearing);
    if (apply && window->DockId != dock.node) {
      window->DockId = dock.node;
      window->DockOrder = -1;
    }
  }
  window->LastFrameActive = frame;
  window->HasCloseButton = open != nullptr;
  window->Flags = flags;
  window->TabTextColor = ImGui::GetColorU32(ImGuiCol_Text);

  // Place: the node asked for, else the central node of the last dock space (no window floats).
  DockNode* leaf = ResolveLeaf(window->DockId);
  if (!leaf) leaf = FindCentralNode(lastDockSpaceId_);
  if (leaf && leaf->IsLeafNode()) BindWindow(window, leaf);
  DockNode* node = window->Node;

  if ((next.HasFlags & ImGuiNextWindowDataFlags_HasFocus) && node) {
    if (node->SelectedTabId != window->ID) MarkDirty();
    node->SelectedTabId = window->ID;
    window->WantFocus = true;
  }
  if (window->WantClose) {
    window->WantClose = false;
    if (open) *open = false;
  }

  window->DockIsActive = HostActive(node, frame);
  bool show = false;
  if (window->DockIsActive && node->ContentRect.GetWidth() > 0.0f && node->ContentRect.GetHeight() > 0.0f) {
    if (node->VisibleWindow == nullptr) {
      // The node had nothing to show when it was laid out: the first window begun takes it.
      node->VisibleWindow = window;
      if (node->SelectedTabId == 0) node->SelectedTabId = window->ID;
    }
    show = node->VisibleWindow == window;
  }
  window->Hidden = !show;
  if (!show) {
    beginStack_.push_back(record);
    return false;
  }

  ImGuiWindow* host = node->HostWindow;
  record.hostWindow = host;
  if (g.CurrentWindow == host) {
    record.restoreCursor = true;
    record.cursor = host->DC.CursorPos;
  } else {
    ImGui::Begin(host->Name, nullptr, host->Flags);
    record.host = true;
  }
  ImGui::SetCursorScreenPos(node->ContentRect.Min);
  if (next.HasFlags & ImGuiNextWindowDataFlags_HasScroll) ImGui::SetNextWindowScroll(next.ScrollVal);
  if (next.HasFlags & ImGuiNextWindowDataFlags_HasContentSize) ImGui::SetNextWindowContentSize(next.ContentSizeVal);
  if (next.HasFlags & ImGuiNextWindowDataFlags_HasBgAlpha) ImGui::SetNextWindowBgAlpha(next.BgAlphaVal);
  if (window->WantFocus) {
    ImGui::SetNextWindowFocus();
    window->WantFocus = false;
  }
  // A docked window is painted in its own window colour, as it would be undocked.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
  const bool visible = ImGui::BeginChild(window->ID, node->ContentRect.GetSize(), ImGuiChildFlags_AlwaysUseWindowPadding,
                                         flags & kContentFlags);
  ImGui::PopStyleColor();
  record.child = true;
  record.childWindow = g.CurrentWindow;
  window->ContentWindowId = g.CurrentWindow->ID;
  window->ContentRect = node->ContentRect;
  beginStack_.push_back(record);
  return visible;
}

void DockTree::End() {
  if (beginStack_.empty()) return;
  const BeginRecord record = beginStack_.back();
  beginStack_.pop_back();
  // Content code that ended more than it began (ImGui's error recovery reports that) must
  // not make this end the wrong windows.
  ImGuiContext& g = *GImGui;
  if (record.child && g.CurrentWindow == record.childWindow) ImGui::EndChild();
  if (record.host && g.CurrentWindow == record.hostWindow) ImGui::End();
  if (record.restoreCursor && g.CurrentWindow == record.hostWindow) record.hostWindow->DC.CursorPos = record.cursor;
}

// --- Trailing buttons -----------------------------------------------------------------------

bool DockTree::BeginAmendTabBar(ImGuiID nodeId) {
  ImGuiContext& g = *GImGui;
  DockNode* node = GetNode(nodeId);
  if (amendNode_ || !node || !node->HasTabStrip || !HostActive(node, g.FrameCount)) return false;
  amendAppendedHost_ = g.CurrentWindow != node->HostWindow;
  if (amendAppendedHost_) ImGui::Begin(node->HostWindow->Name, nullptr, node->HostWindow->Flags);
  ImGui::PushOverrideID(ImHashStr("#Trailing", 0, node->ID));
  ImGui::PushClipRect(node->TabStripRect.Min, node->TabStripRect.Max, true);
  if (node->TrailingFrame != g.FrameCount) {
    node->TrailingFrame = g.FrameCount;
    node->TrailingWidthNext = 0.0f;
    node->TrailingCursorX = node->TrailingStartX;
  }
  amendNode_ = node;
  return true;
}

bool DockTree::TabBarButton(const char* label) {
  ImGuiContext& g = *GImGui;
  DockNode* node = amendNode_;
  if (!node || !label) return false;
  const ImGuiStyle& style = g.Style;
  float width = (g.NextItemData.HasFlags & ImGuiNextItemDataFlags_HasWidth) ? g.NextItemData.Width : 0.0f;
  if (width <= 0.0f) width = ImGui::TabItemCalcSize(label, false).x;
  const float spacing = node->TrailingWidthNext > 0.0f ? style.ItemInnerSpacing.x : 0.0f;
  const float x = node->TrailingCursorX + spacing;
  const ImRect bb(ImVec2(x, node->TabStripRect.Min.y), ImVec2(x + width, node->TabStripRect.Max.y));
  node->TrailingCursorX = bb.Max.x;
  node->TrailingWidthNext += spacing + width;
  const ImGuiID id = ImGui::GetID(label);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
  ImDrawList* drawList = g.CurrentWindow->DrawList;
  const ImGuiCol color = (held || hovered) ? ImGuiCol_TabHovered : (node->IsFocused ? ImGuiCol_Tab : ImGuiCol_TabDimmed);
  ImGui::TabItemBackground(drawList, bb, ImGuiTabItemFlags_Button, ImGui::GetColorU32(color));
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  if (labelEnd != label) {
    const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd);
    const ImVec2 min(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y);
    const ImVec2 max(bb.Max.x - style.FramePadding.x, bb.Max.y);
    DrawTabLabel(drawList, bb, min, max, max.x, label, labelEnd, &labelSize);
  }
  return pressed;
}

bool DockTree::TrailingButtonsMoved() const {
  const int frame = ImGui::GetFrameCount();
  for (const auto& [id, node] : nodes_)
    if (node->TrailingFrame == frame && std::fabs(node->TrailingWidthNext - node->TrailingWidthReserved) > 0.5f)
      return true;
  return false;
}

void DockTree::EndAmendTabBar() {
  if (!amendNode_) return;
  ImGui::PopClipRect();
  ImGui::PopID();
  if (amendAppendedHost_) ImGui::End();
  amendNode_ = nullptr;
  amendAppendedHost_ = false;
}

void DockTree::FillTabStripBackground(ImGuiID nodeId, ImU32 color) {
  DockNode* node = GetNode(nodeId);
  if (!node || !node->HasTabStrip || !HostActive(node, ImGui::GetFrameCount())) return;
  ImGuiWindow* host = node->HostWindow;
  if (!HostSplitter(host, false)) return;
  SetHostChannel(host, 0);
  host->DrawList->PushClipRect(node->TabStripRect.Min, node->TabStripRect.Max, false);
  host->DrawList->AddRectFilled(node->TabStripRect.Min, node->TabStripRect.Max, color);
  host->DrawList->PopClipRect();
  SetHostChannel(host, 1);
}

}  // namespace drelk
