#pragma once
// Nodes and windows of the workbench's own dock tree. The packaged ImGui has no docking, so
// these records carry the fields that workbench code reads from dock nodes and docked
// windows: flags (local, shared, from windows, merged), the split, the rectangle, the tab
// order and the selected tab.
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace drelk {

using DockNodeFlags = int;

// Values follow the bit layout of the docking flags they stand in for.
enum DockNodeFlags_ : int {
  DockNodeFlags_None = 0,
  DockNodeFlags_KeepAliveOnly = 1 << 0,  // DockSpace(): keep the nodes and their windows, draw nothing
  DockNodeFlags_DockSpace = 1 << 10,     // root node of a dock space
  DockNodeFlags_CentralNode = 1 << 11,   // the node that takes what the others leave of the host
  DockNodeFlags_NoTabBar = 1 << 12,      // no tab strip: the selected window fills the node
  DockNodeFlags_HiddenTabBar = 1 << 13,  // tab strip hidden (drawn like NoTabBar)
  DockNodeFlags_NoWindowMenuButton = 1 << 14,  // no list-of-tabs button at the left of the strip
  DockNodeFlags_NoCloseButton = 1 << 15,       // no close button at the right of the strip

  // Flags that move with a node's content when it is split or merged.
  DockNodeFlags_LocalFlagsTransferMask_ = DockNodeFlags_CentralNode | DockNodeFlags_NoTabBar |
                                          DockNodeFlags_HiddenTabBar | DockNodeFlags_NoWindowMenuButton |
                                          DockNodeFlags_NoCloseButton,
  // Local flags kept in the layout file.
  DockNodeFlags_SavedFlagsMask_ = DockNodeFlags_DockSpace | DockNodeFlags_LocalFlagsTransferMask_,
};

// Colours of the dock tree that ImGui's master style has no slot for.
enum DockCol_ : int {
  DockCol_DockingPreview,  // drop-zone preview while a tab is dragged
  DockCol_DockingEmptyBg,  // background of a node that holds no window
  DockCol_COUNT
};

struct DockNode;

// A window known to the dock tree: submitted with DockTree::Begin this run, docked by
// DockTree::DockWindow, or read from the layout file. Keyed by ImHashStr of its name, so
// "Title###key" keeps its identity when the title changes.
struct DockedWindow {
  ImGuiID ID = 0;
  std::string Name;          // as last given; empty for a window only known from the layout file
  ImGuiID DockId = 0;        // node the window belongs to; kept while the window is not submitted
  DockNode* Node = nullptr;  // node whose tab list holds the window now (null while dormant)
  int DockOrder = -1;        // place in its node's tabs when last listed; -1 unknown
  int LastFrameActive = -1;  // frame of the last Begin; -1 never this run
  bool HasSettings = false;  // placed by DockWindow or the layout file (first-use conditions don't apply)
  bool HasCloseButton = false;   // the last Begin passed an open flag
  bool DockIsActive = false;     // docked into a node that the last DockSpace laid out
  bool Hidden = true;            // the last Begin drew no content (another tab is shown, or no place)
  ImGuiWindowFlags Flags = 0;    // flags of the last Begin (UnsavedDocument marks the tab)
  DockNodeFlags DockNodeFlagsOverrideSet = 0;  // added to the merged flags of the window's node
  ImU32 TabTextColor = 0;        // label colour of the tab; taken from the Text colour at each Begin
  ImRect TabRect;                // tab rectangle of the last strip drawn; empty without a tab
  bool TabHovered = false;       // the mouse was over the tab in the last strip
  bool TabHoveredForTooltip = false;  // hovered long enough for a tooltip (ImGui's tooltip delay)
  int TabFrame = -1;             // frame of the last strip that drew the tab
  bool ShrinksToIcon = false;    // in a narrow strip the tab, when not shown, may shrink to its icon
  ImGuiID ContentWindowId = 0;   // the ImGui child window that draws the content
  ImRect ContentRect;            // where the content was last drawn, screen pixels

  // Requests from the strip that the window's next Begin carries out.
  bool WantClose = false;
  bool WantFocus = false;

  bool IsDocked() const { return Node != nullptr; }
};

// A rectangle of a dock host: either split in two along an axis or a leaf with tabs.
struct DockNode {
  ImGuiID ID = 0;
  DockNode* ParentNode = nullptr;
  DockNode* ChildNodes[2] = {nullptr, nullptr};
  std::vector<DockedWindow*> Windows;  // tabs in order: the windows submitted lately
  ImGuiAxis SplitAxis = ImGuiAxis_None;
  float SplitRatio = 0.5f;   // share of the first child in the extent left by the separator
  ImVec2 Pos;                // screen pixels
  ImVec2 Size;
  DockNodeFlags SharedFlags = 0;          // DockSpace() flags, inherited by every node of the tree
  DockNodeFlags LocalFlags = 0;           // this node's own flags
  DockNodeFlags LocalFlagsInWindows = 0;  // union of the windows' override flags
  DockNodeFlags MergedFlags = 0;          // SharedFlags | LocalFlags | LocalFlagsInWindows
  ImGuiID SelectedTabId = 0;              // window ID of the selected tab
  DockedWindow* VisibleWindow = nullptr;  // the window whose content the node shows this frame
  bool IsVisible = true;     // takes room in its parent: central, or holds a window
  bool HasTabStrip = false;  // a tab strip was drawn this frame
  ImRect TabStripRect;
  ImRect ContentRect;        // rectangle below the strip given to the visible window
  int LastFrameAlive = -1;   // last frame its dock space was submitted
  int LastFrameActive = -1;  // last frame it was laid out and drawn
  ImGuiWindow* HostWindow = nullptr;  // window of the DockSpace() call that drew it
  bool IsFocused = false;    // holds the window with keyboard focus

  // Trailing buttons: the width used this frame is reserved in the next strip.
  float TrailingWidthReserved = 0.0f;
  float TrailingWidthNext = 0.0f;
  int TrailingFrame = -1;
  float TrailingCursorX = 0.0f;
  float TrailingStartX = 0.0f;

  // Tabs wider than the strip even when shrunk scroll sideways.
  float TabScroll = 0.0f;
  ImGuiID TabScrollShown = 0;  // the shown tab last brought into view
  float TabScrollRoom = -1.0f;  // the width the tabs had then

  float LastExtent = 0.0f;  // split extent of the last layout, to keep the outer side's pixels on resize

  bool IsRootNode() const { return ParentNode == nullptr; }
  bool IsSplitNode() const { return ChildNodes[0] != nullptr; }
  bool IsLeafNode() const { return ChildNodes[0] == nullptr; }
  bool IsEmpty() const { return ChildNodes[0] == nullptr && Windows.empty(); }
  bool IsCentralNode() const { return (LocalFlags & DockNodeFlags_CentralNode) != 0; }
  bool IsDockSpace() const { return (MergedFlags & DockNodeFlags_DockSpace) != 0; }
  bool IsNoTabBar() const { return (MergedFlags & DockNodeFlags_NoTabBar) != 0; }
  bool IsHiddenTabBar() const { return (MergedFlags & DockNodeFlags_HiddenTabBar) != 0; }
  void SetLocalFlags(DockNodeFlags flags) {
    LocalFlags = flags;
    UpdateMergedFlags();
  }
  void UpdateMergedFlags() { MergedFlags = SharedFlags | LocalFlags | LocalFlagsInWindows; }
  ImRect Rect() const { return ImRect(Pos, ImVec2(Pos.x + Size.x, Pos.y + Size.y)); }
};

// The two children made by DockTree::SplitNode.
struct DockSplit {
  ImGuiID atDir = 0;     // the new node on the requested side
  ImGuiID opposite = 0;  // the node that took over the split node's content
};

}  // namespace drelk
