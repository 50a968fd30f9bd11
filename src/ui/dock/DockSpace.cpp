// Per-frame side of the dock tree: layout of a dock space in its host window, separators,
// tab strips, and re-docking a tab dragged onto a node.
#include <algorithm>

#include "ui/dock/DockTabLabel.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

constexpr float kSplitterHoverExtend = 4.0f;
constexpr float kSplitterHoverDelay = 0.04f;
constexpr float kEdgeZone = 0.25f;  // share of a node's width or height that docks beside it

void CollectLeaves(DockNode* node, std::vector<DockNode*>& out) {
  if (!node) return;
  if (node->IsLeafNode()) {
    out.push_back(node);
    return;
  }
  CollectLeaves(node->ChildNodes[0], out);
  CollectLeaves(node->ChildNodes[1], out);
}

void ForEachNode(DockNode* node, void (*fn)(DockNode*, int), int frame) {
  if (!node) return;
  fn(node, frame);
  ForEachNode(node->ChildNodes[0], fn, frame);
  ForEachNode(node->ChildNodes[1], fn, frame);
}

void SetHost(DockNode* node, ImGuiWindow* host) {
  if (!node) return;
  node->HostWindow = host;
  SetHost(node->ChildNodes[0], host);
  SetHost(node->ChildNodes[1], host);
}

int AxisOf(ImGuiDir dir) { return (dir == ImGuiDir_Left || dir == ImGuiDir_Right) ? 0 : 1; }

// Share of the target node that a window dropped on its `dir` side takes: the room the
// window had in its own node, at most half of the target.
float DropRatio(const DockedWindow* window, const DockNode* target, ImGuiDir dir) {
  const int axis = AxisOf(dir);
  const float extent = target->Size[axis];
  if (extent <= 0.0f) return 0.5f;
  const DockNode* source = window->Node;
  const float wanted = (source && source != target && source->Size[axis] > 0.0f) ? source->Size[axis] : extent * 0.5f;
  return ImClamp(ImMin(wanted, extent * 0.5f) / extent, 0.05f, 0.5f);
}

ImRect SideRect(const ImRect& r, ImGuiDir dir, float ratio) {
  const ImVec2 size = r.GetSize();
  switch (dir) {
    case ImGuiDir_Left: return ImRect(r.Min, ImVec2(r.Min.x + size.x * ratio, r.Max.y));
    case ImGuiDir_Right: return ImRect(ImVec2(r.Max.x - size.x * ratio, r.Min.y), r.Max);
    case ImGuiDir_Up: return ImRect(r.Min, ImVec2(r.Max.x, r.Min.y + size.y * ratio));
    case ImGuiDir_Down: return ImRect(ImVec2(r.Min.x, r.Max.y - size.y * ratio), r.Max);
    default: return r;
  }
}

// A tab's close button that leaves the keyboard where it was: a click on it must not hand the
// keyboard to the host window, where no view reads keys (a background tab closes and the text
// shown goes on taking what is typed).
ImGuiID g_keepingButton = 0;  // the close button last held, main thread only

// The end of a label's leading icon (a private-use glyph and a space), or null without one.
const char* LeadIconEnd(const char* label) {
  unsigned int c = 0;
  const int n = ImTextCharFromUtf8(&c, label, nullptr);
  const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
  return n > 0 && privateUse && label[n] == ' ' ? label + n : nullptr;
}

// Narrows the tabs of `widths` chosen by `shown`, widest first and none below its `least`, by
// up to `excess` pixels in all; answers what could not be taken.
float ShrinkWidest(std::vector<ImGuiShrinkWidthItem>& widths, const std::vector<float>& least,
                   const std::vector<bool>& shownTab, bool shown, float excess) {
  auto taken = [&](float cap) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < widths.size(); ++i)
      if (shownTab[i] == shown) sum += widths[i].Width - ImMax(least[i], ImMin(widths[i].Width, cap));
    return sum;
  };
  float low = 0.0f, high = 0.0f;
  for (const ImGuiShrinkWidthItem& w : widths) high = ImMax(high, w.Width);
  const float most = taken(0.0f);
  if (most <= excess) {
    low = 0.0f;
  } else {
    for (int step = 0; step < 40; ++step) {
      const float mid = (low + high) * 0.5f;
      (taken(mid) >= excess ? low : high) = mid;
    }
  }
  for (std::size_t i = 0; i < widths.size(); ++i)
    if (shownTab[i] == shown) widths[i].Width = ImTrunc(ImMax(least[i], ImMin(widths[i].Width, low)));
  return ImMax(0.0f, excess - ImMin(most, excess));
}

bool CloseButtonKeepingFocus(ImGuiID id, ImVec2 pos) {
  ImGui::PushItemFlag(ImGuiItemFlags_NoFocus, true);
  const bool pressed = ImGui::CloseButton(id, pos);
  ImGui::PopItemFlag();
  if (ImGui::IsItemActive()) g_keepingButton = id;
  return pressed;
}

}  // namespace

bool DockTree::ActiveItemKeepsKeyboard() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && g->ActiveId != 0 && g->ActiveId == g_keepingButton;
}

// --- Host draw channels ---------------------------------------------------------------------
// Channel 0 of the host's draw list holds what lies behind the tabs (strip backgrounds, empty
// nodes), channel 1 everything else; they are merged when the frame ends, after the docked
// windows had their chance to fill their strips.

ImDrawListSplitter* DockTree::HostSplitter(ImGuiWindow* host, bool create) {
  const int frame = ImGui::GetFrameCount();
  for (auto& split : hostSplits_) {
    if (split->drawList != host->DrawList) continue;
    if (split->frame == frame) return &split->splitter;
    if (!create) return nullptr;
    split->splitter.Clear();  // a frame that never ended left channels behind
    split->splitter.Split(host->DrawList, 2);
    split->splitter.SetCurrentChannel(host->DrawList, 1);
    split->frame = frame;
    return &split->splitter;
  }
  if (!create) return nullptr;
  auto split = std::make_unique<HostSplit>();
  split->drawList = host->DrawList;
  split->splitter.Split(host->DrawList, 2);
  split->splitter.SetCurrentChannel(host->DrawList, 1);
  split->frame = frame;
  hostSplits_.push_back(std::move(split));
  return &hostSplits_.back()->splitter;
}

void DockTree::SetHostChannel(ImGuiWindow* host, int channel) {
  if (ImDrawListSplitter* splitter = HostSplitter(host, false)) splitter->SetCurrentChannel(host->DrawList, channel);
}

void DockTree::MergeHostSplits() {
  const int frame = ImGui::GetFrameCount();
  for (auto& split : hostSplits_)
    if (split->frame == frame) {
      split->splitter.Merge(split->drawList);
      split->frame = -1;
    }
}

// --- DockSpace ------------------------------------------------------------------------------

void DockTree::DockSpace(ImGuiID id, ImVec2 sizeArg, DockNodeFlags flags) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* host = g.CurrentWindow;
  if (!host || id == 0) return;
  const int frame = g.FrameCount;
  DockNode* root = GetNode(id);
  if (!root) {
    AddNode(id, DockNodeFlags_DockSpace);
    root = GetNode(id);
  }
  if (!root->IsRootNode()) return;
  if (!(root->LocalFlags & DockNodeFlags_DockSpace)) root->SetLocalFlags(root->LocalFlags | DockNodeFlags_DockSpace);
  lastDockSpaceId_ = id;
  root->SharedFlags = flags & ~DockNodeFlags_DockSpace;
  if (flags & DockNodeFlags_KeepAliveOnly) {
    ForEachNode(root, [](DockNode* node, int f) {
      node->LastFrameAlive = f;
      node->HasTabStrip = false;
    }, frame);
    return;
  }

  // Windows given another place since they were listed (DockWindow) move there now.
  std::vector<DockedWindow*> moved;
  for (auto& [wid, window] : windows_)
    if (window->Node && window->DockId != window->Node->ID) moved.push_back(window.get());
  for (DockedWindow* window : moved) {
    if (DockNode* leaf = ResolveLeaf(window->DockId))
      BindWindow(window, leaf);
    else if (window->DockId == 0)
      RemoveWindowFromNode(window, true);
  }

  UpdateNodeTree(root, frame);
  SetHost(root, host);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImVec2 size = ImGui::CalcItemSize(sizeArg, avail.x, avail.y);
  size = ImVec2(ImFloor(ImMax(size.x, 0.0f)), ImFloor(ImMax(size.y, 0.0f)));
  const ImVec2 pos = ImFloor(host->DC.CursorPos);
  LayoutNode(root, pos, size, true);

  DockedWindow* focused = FindFocusedWindow();
  std::vector<DockNode*> leaves;
  CollectLeaves(root, leaves);
  for (DockNode* leaf : leaves) leaf->IsFocused = focused && focused->Node == leaf;

  HostSplitter(host, true);
  DrawSplitters(root);
  for (DockNode* leaf : leaves) DrawLeaf(leaf);
  UpdateDrag(root);
  ImGui::ItemSize(size);
}

void DockTree::UpdateNodeTree(DockNode* node, int frame) {
  if (node->ParentNode) node->SharedFlags = node->ParentNode->SharedFlags;
  node->LastFrameAlive = frame;
  if (node->IsSplitNode()) {
    UpdateNodeTree(node->ChildNodes[0], frame);
    UpdateNodeTree(node->ChildNodes[1], frame);
    node->LocalFlagsInWindows = 0;
    node->UpdateMergedFlags();
    node->IsVisible = node->IsRootNode() || node->ChildNodes[0]->IsVisible || node->ChildNodes[1]->IsVisible;
    node->HasTabStrip = false;
    node->VisibleWindow = nullptr;
    return;
  }
  // Windows not submitted last frame leave the tabs but keep their place (dock id and order),
  // as long as the node itself was shown: a node kept alive only keeps its tabs.
  if (node->LastFrameActive == frame - 1) {
    auto& list = node->Windows;
    for (DockedWindow* window : list)
      if (window->LastFrameActive < frame - 1) {
        window->Node = nullptr;
        if (node->VisibleWindow == window) node->VisibleWindow = nullptr;
      }
    list.erase(std::remove_if(list.begin(), list.end(), [](const DockedWindow* w) { return w->Node == nullptr; }),
               list.end());
  }
  // Tabs reordered by hand (node->Windows is open to callers) give the order to keep. A window
  // without a place yet (-1) is no sign of that: renumbering for it would lose the places of the
  // windows still to come.
  int last = -1;
  for (const DockedWindow* window : node->Windows) {
    if (window->DockOrder < 0) continue;
    if (window->DockOrder <= last) {
      RenumberOrders(node);
      break;
    }
    last = window->DockOrder;
  }
  node->LocalFlagsInWindows = 0;
  for (DockedWindow* window : node->Windows) node->LocalFlagsInWindows |= window->DockNodeFlagsOverrideSet;
  node->UpdateMergedFlags();
  DockedWindow* selected = nullptr;
  for (DockedWindow* window : node->Windows)
    if (window->ID == node->SelectedTabId) selected = window;
  // An empty node keeps its selection: its windows come back (from the layout file, or after
  // being kept alive) and the one selected before is shown again.
  if (!selected && !node->Windows.empty()) {
    selected = node->Windows.front();
    node->SelectedTabId = selected->ID;
  }
  node->VisibleWindow = selected;
  node->IsVisible = node->IsRootNode() || node->IsCentralNode() || !node->Windows.empty();
}

void DockTree::DrawSplitters(DockNode* node) {
  if (!node || !node->IsSplitNode()) return;
  DockNode* first = node->ChildNodes[0];
  DockNode* second = node->ChildNodes[1];
  if (first->IsVisible && second->IsVisible && node->Size.x > 0.0f && node->Size.y > 0.0f) {
    const int axis = node->SplitAxis == ImGuiAxis_Y ? 1 : 0;
    ImRect bb = axis == 0 ? ImRect(ImVec2(first->Pos.x + first->Size.x, node->Pos.y),
                                   ImVec2(second->Pos.x, node->Pos.y + node->Size.y))
                          : ImRect(ImVec2(node->Pos.x, first->Pos.y + first->Size.y),
                                   ImVec2(node->Pos.x + node->Size.x, second->Pos.y));
    if (bb.Max[axis] - bb.Min[axis] < 1.0f) bb.Max[axis] = bb.Min[axis] + 1.0f;
    float size0 = first->Size[axis];
    float size1 = second->Size[axis];
    const float minSize = ImMax(ImGui::GetStyle().WindowMinSize[axis], 1.0f);
    const ImGuiID splitterId = ImHashStr("#DockSplitter", 0, node->ID);
    if (ImGui::SplitterBehavior(bb, splitterId, axis == 0 ? ImGuiAxis_X : ImGuiAxis_Y, &size0, &size1,
                                ImMin(minSize, size0), ImMin(minSize, size1), kSplitterHoverExtend,
                                kSplitterHoverDelay, 0) &&
        size0 != first->Size[axis]) {
      const float total = size0 + size1;
      if (total > 0.0f) {
        node->SplitRatio = size0 / total;
        node->LastExtent = total;
        LayoutNode(node, node->Pos, node->Size, true);
        MarkDirty();
      }
    }
  }
  DrawSplitters(first);
  DrawSplitters(second);
}

void DockTree::DrawLeaf(DockNode* node) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* host = g.CurrentWindow;
  node->HasTabStrip = false;
  if (!node->IsVisible || node->Size.x <= 0.0f || node->Size.y <= 0.0f) return;
  node->LastFrameActive = g.FrameCount;
  const ImRect rect = node->Rect();
  const bool strip = !node->Windows.empty() && !(node->MergedFlags & (DockNodeFlags_NoTabBar | DockNodeFlags_HiddenTabBar));
  const float stripHeight = strip ? ImMin(ImGui::GetFrameHeight(), node->Size.y) : 0.0f;
  node->TabStripRect = ImRect(rect.Min, ImVec2(rect.Max.x, rect.Min.y + stripHeight));
  node->ContentRect = ImRect(ImVec2(rect.Min.x, rect.Min.y + stripHeight), rect.Max);
  for (DockedWindow* window : node->Windows) {
    window->DockIsActive = true;
    window->TabHovered = window->TabHoveredForTooltip = false;
  }
  if (node->Windows.empty()) {
    const ImU32 empty = ImGui::ColorConvertFloat4ToU32(Colors[DockCol_DockingEmptyBg]);
    if (empty & IM_COL32_A_MASK) {
      SetHostChannel(host, 0);
      host->DrawList->AddRectFilled(rect.Min, rect.Max, empty);
      SetHostChannel(host, 1);
    }
  }
  if (strip) {
    node->HasTabStrip = true;
    DrawTabStrip(node);
  }
}

void DockTree::DrawWindowMenu(DockNode* node, ImVec2 pos, float size) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* host = g.CurrentWindow;
  const ImGuiID buttonId = ImGui::GetID("#WindowMenu");
  const ImGuiID popupId = ImGui::GetID("#WindowMenuPopup");
  const ImRect bb(pos, ImVec2(pos.x + size, pos.y + size));
  if (ImGui::ItemAdd(bb, buttonId)) {
    bool hovered = false, held = false;
    if (ImGui::ButtonBehavior(bb, buttonId, &hovered, &held, ImGuiButtonFlags_PressedOnClick))
      ImGui::OpenPopupEx(popupId);
    if (hovered || held)
      host->DrawList->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered));
    const float arrow = g.FontSize;
    ImGui::RenderArrow(host->DrawList, ImVec2(bb.Min.x + (size - arrow * 0.7f) * 0.5f, bb.Min.y + (size - arrow * 0.7f) * 0.5f),
                       ImGui::GetColorU32(ImGuiCol_Text), ImGuiDir_Down, 0.7f);
  }
  if (ImGui::IsPopupOpen(popupId, ImGuiPopupFlags_None)) {
    ImGui::SetNextWindowPos(ImVec2(bb.Min.x, bb.Max.y));
    if (ImGui::BeginPopupEx(popupId, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings)) {
      for (std::size_t i = 0; i < node->Windows.size(); ++i) {
        DockedWindow* window = node->Windows[i];
        ImGui::PushID(static_cast<int>(i));
        const char* end = ImGui::FindRenderedTextEnd(window->Name.c_str());
        const std::string label(window->Name.c_str(), end);
        if (ImGui::Selectable(label.empty() ? "##tab" : label.c_str(), node->VisibleWindow == window)) {
          node->SelectedTabId = window->ID;
          window->WantFocus = true;
          MarkDirty();
        }
        ImGui::PopID();
      }
      ImGui::EndPopup();
    }
  }
}

void DockTree::DrawTabStrip(DockNode* node) {
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  ImGuiWindow* host = g.CurrentWindow;
  ImDrawList* drawList = host->DrawList;
  const ImRect strip = node->TabStripRect;
  const float height = strip.GetHeight();
  const int frame = g.FrameCount;

  const ImU32 background = ImGui::GetColorU32(node->IsFocused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg);
  if (background & IM_COL32_A_MASK) {
    SetHostChannel(host, 0);
    drawList->AddRectFilled(strip.Min, strip.Max, background);
    SetHostChannel(host, 1);
  }
  ImGui::PushClipRect(strip.Min, strip.Max, true);
  ImGui::PushOverrideID(node->ID);

  float x0 = strip.Min.x;
  float x1 = strip.Max.x;
  DockedWindow* visible = node->VisibleWindow;
  if (!(node->MergedFlags & DockNodeFlags_NoCloseButton) && visible && visible->HasCloseButton) {
    const float inset = ImMax(0.0f, (height - g.FontSize) * 0.5f);
    if (CloseButtonKeepingFocus(ImGui::GetID("#CLOSE"), ImVec2(x1 - height + inset, strip.Min.y + inset)))
      visible->WantClose = true;
    x1 -= height;
  }
  const bool menuButton = !(node->MergedFlags & DockNodeFlags_NoWindowMenuButton) &&
                          style.WindowMenuButtonPosition != ImGuiDir_None;
  if (menuButton && style.WindowMenuButtonPosition == ImGuiDir_Right) {
    x1 -= height;
    DrawWindowMenu(node, ImVec2(x1, strip.Min.y), height);
  } else if (menuButton) {
    DrawWindowMenu(node, strip.Min, height);
    x0 += height;
  }
  node->TrailingWidthReserved = node->TrailingFrame == frame - 1 ? node->TrailingWidthNext : 0.0f;
  x1 = ImMax(x0, x1 - node->TrailingWidthReserved);
  node->TrailingStartX = x1;

  if (style.TabBarBorderSize > 0.0f) {
    const ImU32 line = ImGui::GetColorU32(node->IsFocused ? ImGuiCol_TabSelected : ImGuiCol_TabDimmedSelected);
    drawList->AddRectFilled(ImVec2(strip.Min.x, strip.Max.y - style.TabBarBorderSize), strip.Max, line);
  }

  // Tab widths: what the labels need; in a strip too narrow for them the tabs not shown shrink
  // first, widest first (a tool window's down to its icon), then the shown one, and what still
  // does not fit scrolls.
  const std::size_t count = node->Windows.size();
  std::vector<ImGuiShrinkWidthItem> widths(count);
  std::vector<float> least(count);
  std::vector<bool> shownTab(count);
  std::vector<float> natural(count);
  float total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const DockedWindow* window = node->Windows[i];
    const bool marker = window->HasCloseButton || (window->Flags & ImGuiWindowFlags_UnsavedDocument);
    const float width = ImMax(ImGui::TabItemCalcSize(window->Name.c_str(), marker).x, style.TabMinWidthBase);
    widths[i] = {static_cast<int>(i), width, width};
    natural[i] = width;
    shownTab[i] = window == visible;
    const char* label = window->Name.c_str();
    const char* icon = LeadIconEnd(label);
    least[i] = ImMin(width, window->ShrinksToIcon && icon && !shownTab[i]
                                ? ImGui::CalcTextSize(label, icon).x + style.FramePadding.x * 2.0f
                                : style.TabMinWidthShrink);
    total += width + (i > 0 ? style.ItemInnerSpacing.x : 0.0f);
  }
  const float excess = total - (x1 - x0);
  if (excess > 0.0f && count > 0) {
    const float left = ShrinkWidest(widths, least, shownTab, false, excess);
    if (left > 0.0f) ShrinkWidest(widths, least, shownTab, true, left);
  }

  ScrollTabs(node, widths, x0, x1);
  // Tabs that cannot shrink further scroll; each keeps the part of it between the strip's start
  // and the buttons, so no title runs under them.
  float x = x0 - node->TabScroll;
  for (std::size_t i = 0; i < count; ++i) {
    DockedWindow* window = node->Windows[i];
    const float right = x + widths[i].Width;
    const ImRect tab(ImVec2(ImClamp(x, x0, x1), strip.Min.y), ImVec2(ImClamp(right, x0, x1), strip.Max.y));
    x += widths[i].Width + style.ItemInnerSpacing.x;
    window->TabFrame = frame;
    window->TabRect = tab;
    window->TabHovered = window->TabHoveredForTooltip = false;
    const ImGuiID tabId = ImHashData(&window->ID, sizeof(ImGuiID), node->ID);
    const ImGuiID closeId = ImHashStr("#TabClose", 0, tabId);
    if (tab.GetWidth() < 1.0f || !ImGui::ItemAdd(tab, tabId)) continue;
    bool hovered = false, held = false;
    if (ImGui::ButtonBehavior(tab, tabId, &hovered, &held, ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_AllowOverlap)) {
      if (node->SelectedTabId != window->ID) MarkDirty();
      node->SelectedTabId = window->ID;
      node->VisibleWindow = window;
      window->WantFocus = true;
    }
    const bool tooltip = ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip);
    if (held && dragWindowId_ == 0 && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) dragWindowId_ = window->ID;

    const bool shown = node->VisibleWindow == window;
    const ImGuiCol tabColor = (held || hovered) ? ImGuiCol_TabHovered
                              : shown ? (node->IsFocused ? ImGuiCol_TabSelected : ImGuiCol_TabDimmedSelected)
                                      : (node->IsFocused ? ImGuiCol_Tab : ImGuiCol_TabDimmed);
    ImGui::TabItemBackground(drawList, tab, 0, ImGui::GetColorU32(tabColor));
    if (shown && style.TabBarOverlineSize > 0.0f) {
      const ImU32 overline = ImGui::GetColorU32(node->IsFocused ? ImGuiCol_TabSelectedOverline : ImGuiCol_TabDimmedSelectedOverline);
      if (overline & IM_COL32_A_MASK)
        drawList->AddRectFilled(ImVec2(tab.Min.x, tab.Min.y), ImVec2(tab.Max.x, tab.Min.y + style.TabBarOverlineSize), overline);
    }

    // Label, unsaved marker and close button, placed as ImGui's own tabs place them.
    const char* label = window->Name.c_str();
    const char* labelEnd = ImGui::FindRenderedTextEnd(label);
    const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd);
    ImRect textClip(ImVec2(tab.Min.x + style.FramePadding.x, tab.Min.y + style.FramePadding.y),
                    ImVec2(tab.Max.x - style.FramePadding.x, tab.Max.y));
    const float buttonSize = g.FontSize;
    const ImVec2 buttonPos(ImMax(tab.Min.x, tab.Max.x - style.FramePadding.x - buttonSize), tab.Min.y + style.FramePadding.y);
    const bool interacted = g.HoveredId == tabId || g.HoveredId == closeId || g.ActiveId == tabId || g.ActiveId == closeId;
    bool closeVisible = false;
    // A tab narrowed to fit shows its close button only under the pointer, so its name keeps
    // the room.
    const bool narrowed = widths[i].Width < natural[i];
    if (window->HasCloseButton) {
      const float minWidth = shown && !narrowed ? style.TabCloseButtonMinWidthSelected
                                                : style.TabCloseButtonMinWidthUnselected;
      closeVisible = minWidth < 0.0f || (interacted && tab.GetWidth() >= ImMax(buttonSize, minWidth));
    }
    const bool unsaved = (window->Flags & ImGuiWindowFlags_UnsavedDocument) && buttonPos.x + buttonSize <= tab.Max.x &&
                         (!closeVisible || !interacted);
    ImGui::PushStyleColor(ImGuiCol_Text, window->TabTextColor ? window->TabTextColor : ImGui::GetColorU32(ImGuiCol_Text));
    if (unsaved) {
      ImGui::RenderBullet(drawList, ImVec2(buttonPos.x + buttonSize * 0.5f, buttonPos.y + buttonSize * 0.5f),
                          ImGui::GetColorU32(ImGuiCol_Text));
    } else if (closeVisible) {
      const ImGuiLastItemData lastItem = g.LastItemData;
      if (CloseButtonKeepingFocus(closeId, buttonPos)) window->WantClose = true;
      g.LastItemData = lastItem;
    }
    if (window->HasCloseButton && interacted && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) window->WantClose = true;
    float ellipsisMax = textClip.Max.x;
    if (closeVisible || unsaved) {
      const float minWidth = shown && !narrowed ? style.TabCloseButtonMinWidthSelected
                                                : style.TabCloseButtonMinWidthUnselected;
      if (unsaved || minWidth < 0.0f) {
        textClip.Max.x -= buttonSize * 0.90f;
        ellipsisMax -= buttonSize * 0.90f;
      } else {
        textClip.Max.x -= buttonSize;
      }
    }
    // Too narrow for the icon and a letter or two: the icon alone, the name in the tooltip.
    const char* icon = LeadIconEnd(label);
    if (icon && textClip.GetWidth() < ImGui::CalcTextSize(label, icon).x + ImGui::CalcTextSize(" Ab\u2026").x) {
      const ImVec2 iconSize = ImGui::CalcTextSize(label, icon);
      DrawTabLabel(drawList, tab, textClip.Min, textClip.Max, ellipsisMax, label, icon, &iconSize);
    } else {
      DrawTabLabel(drawList, tab, textClip.Min, textClip.Max, ellipsisMax, label, labelEnd, &labelSize);
    }
    ImGui::PopStyleColor();

    window->TabHovered = hovered || g.HoveredId == closeId;
    window->TabHoveredForTooltip = tooltip;
    const bool clipped = textClip.Min.x + labelSize.x > textClip.Max.x;
    if (clipped && tooltip && dragWindowId_ == 0)
      ImGui::SetTooltip("%.*s", static_cast<int>(labelEnd - label), label);
  }
  ImGui::PopID();
  ImGui::PopClipRect();
}

void DockTree::ScrollTabs(DockNode* node, const std::vector<ImGuiShrinkWidthItem>& widths, float x0, float x1) {
  const ImGuiContext& g = *GImGui;
  const float spacing = g.Style.ItemInnerSpacing.x;
  float content = 0.0f, shownStart = -1.0f, shownEnd = 0.0f;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) content += spacing;
    if (node->VisibleWindow == node->Windows[i]) shownStart = content, shownEnd = content + widths[i].Width;
    content += widths[i].Width;
  }
  const float room = x1 - x0;
  const float most = ImMax(0.0f, content - room);
  const ImRect& strip = node->TabStripRect;
  if (most > 0.0f && ImGui::IsMouseHoveringRect(ImVec2(x0, strip.Min.y), ImVec2(x1, strip.Max.y))) {
    const float wheel = g.IO.MouseWheelH != 0.0f ? -g.IO.MouseWheelH : g.IO.MouseWheel;
    node->TabScroll -= wheel * g.Style.TabMinWidthShrink * 2.0f;
  }
  // The shown tab comes into view once each time another tab is shown (opened, picked,
  // switched to by a key) and each time the strip's room changes (the node resized, buttons
  // added); the wheel may move it out again afterwards.
  const ImGuiID shown = node->VisibleWindow ? node->VisibleWindow->ID : 0;
  if ((shown != node->TabScrollShown || room != node->TabScrollRoom) && shownStart >= 0.0f) {
    if (shownStart < node->TabScroll) node->TabScroll = shownStart;
    if (shownEnd > node->TabScroll + room) node->TabScroll = shownEnd - room;
    node->TabScrollShown = shown;
    node->TabScrollRoom = room;
  }
  node->TabScroll = ImClamp(node->TabScroll, 0.0f, most);
}

// --- Dragging a tab -------------------------------------------------------------------------

void DockTree::UpdateDrag(DockNode* root) {
  if (dragWindowId_ == 0) return;
  ImGuiContext& g = *GImGui;
  DockedWindow* window = FindWindowByID(dragWindowId_);
  if (!window) {
    dragWindowId_ = 0;
    return;
  }
  const ImVec2 mouse = g.IO.MousePos;
  std::vector<DockNode*> leaves;
  CollectLeaves(root, leaves);
  for (DockNode* target : leaves) {
    if (target->LastFrameActive != g.FrameCount || !target->Rect().Contains(mouse)) continue;
    ImGuiDir dir = ImGuiDir_None;
    int index = -1;
    const ImRect rect = target->Rect();
    if (target->HasTabStrip && target->TabStripRect.Contains(mouse)) {
      index = 0;
      for (const DockedWindow* other : target->Windows)
        if (other != window && other->TabFrame == g.FrameCount && other->TabRect.GetCenter().x < mouse.x) ++index;
    } else {
      const float dx = (mouse.x - rect.Min.x) / ImMax(rect.GetWidth(), 1.0f);
      const float dy = (mouse.y - rect.Min.y) / ImMax(rect.GetHeight(), 1.0f);
      const float distances[4] = {dx, 1.0f - dx, dy, 1.0f - dy};  // left, right, up, down
      int nearest = 0;
      for (int i = 1; i < 4; ++i)
        if (distances[i] < distances[nearest]) nearest = i;
      if (distances[nearest] < kEdgeZone) dir = static_cast<ImGuiDir>(nearest);
    }
    // A window alone in its node can't be split off that node.
    const bool valid = !(dir != ImGuiDir_None && target == window->Node && target->Windows.size() < 2);
    dragTargetNode_ = valid ? target->ID : 0;
    dragTargetDir_ = dir;
    dragTargetIndex_ = index;
    dragTargetFrame_ = g.FrameCount;
    dragPreview_ = dir == ImGuiDir_None ? rect : SideRect(rect, dir, DropRatio(window, target, dir));
    return;
  }
}

void DockTree::DrawDragFeedback() {
  ImGuiContext& g = *GImGui;
  DockedWindow* window = FindWindowByID(dragWindowId_);
  if (!window) return;
  ImDrawList* overlay = ImGui::GetForegroundDrawList();
  if (dragTargetNode_ != 0 && dragTargetFrame_ == g.FrameCount) {
    ImVec4 fill = Colors[DockCol_DockingPreview];
    overlay->AddRectFilled(dragPreview_.Min, dragPreview_.Max, ImGui::ColorConvertFloat4ToU32(fill));
    fill.w = 1.0f;
    overlay->AddRect(dragPreview_.Min, dragPreview_.Max, ImGui::ColorConvertFloat4ToU32(fill), 0.0f, 0, 2.0f);
  }
  // The dragged tab follows the mouse.
  const char* label = window->Name.c_str();
  const char* labelEnd = ImGui::FindRenderedTextEnd(label);
  const ImVec2 padding = g.Style.FramePadding;
  const ImVec2 textSize = ImGui::CalcTextSize(label, labelEnd);
  const ImVec2 size(textSize.x + padding.x * 2, textSize.y + padding.y * 2);
  const ImVec2 display = g.IO.DisplaySize;
  const ImVec2 min(ImClamp(g.IO.MousePos.x + 12.0f, 0.0f, ImMax(0.0f, display.x - size.x)),
                   ImClamp(g.IO.MousePos.y + 12.0f, 0.0f, ImMax(0.0f, display.y - size.y)));
  const ImRect tab(min, ImVec2(min.x + size.x, min.y + size.y));
  overlay->AddRectFilled(tab.Min, tab.Max, ImGui::GetColorU32(ImGuiCol_TabSelected));
  overlay->AddText(ImVec2(tab.Min.x + padding.x, tab.Min.y + padding.y), ImGui::GetColorU32(ImGuiCol_Text), label, labelEnd);
}

void DockTree::DropWindow(DockedWindow* window, ImGuiID targetId, ImGuiDir dir, int index) {
  DockNode* target = GetNode(targetId);
  if (!target || !target->IsLeafNode()) return;
  if (dir == ImGuiDir_None) {
    if (window->Node != target) BindWindow(window, target);
    DockNode* node = window->Node;  // the target, or the parent it merged into
    if (!node) return;
    if (node == target && index < 0) index = static_cast<int>(std::find(node->Windows.begin(), node->Windows.end(), window) -
                                                             node->Windows.begin());
    auto& list = node->Windows;
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
    const std::size_t at = index < 0 ? list.size() : std::min(static_cast<std::size_t>(index), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), window);
    RenumberOrders(node);
    node->SelectedTabId = window->ID;
  } else {
    if (target == window->Node && target->Windows.size() < 2) return;
    const DockSplit split = SplitNode(targetId, dir, DropRatio(window, target, dir));
    if (DockNode* fresh = GetNode(split.atDir)) BindWindow(window, fresh);
    if (DockNode* node = window->Node) node->SelectedTabId = window->ID;
  }
  window->WantFocus = true;
  MarkDirty();
}

}  // namespace drelk
