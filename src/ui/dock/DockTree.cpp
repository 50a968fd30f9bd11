/*
 * Keeps a tree of dock nodes and a map of windows consistent while layout code splits, fills and
 * removes nodes. The two maps own the objects; nodes and windows refer to each other by raw
 * pointer, so a structural change has to update both directions and the ids. A window's DockId is
 * its recorded place and may name a split or unknown node, while Node is its actual binding;
 * Finish and BindWindow bring the two together. LayoutNode then turns split ratios into
 * rectangles. Install ties the tree to an ImGui context, whose end-of-frame hook completes tab
 * drags.
 */
#include "ui/dock/DockTree.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace drelk {

void RegisterDockTreeSettings(DockTree* tree, ImGuiContext* context);
void UnregisterDockTreeSettings(DockTree* tree, ImGuiContext* context);

namespace {

// Trees by context, so that code without a reference to the tree finds the one of the
// current ImGui context (main thread only, like ImGui itself).
std::vector<std::pair<ImGuiContext*, DockTree*>>& Registry() {
  // Built on the first call, so an Install during static initialisation still finds it
  // constructed.
  static std::vector<std::pair<ImGuiContext*, DockTree*>> registry;
  return registry;
}

// Matches by tree, not by context, and does nothing for a tree that is not registered; Uninstall
// relies on that, as it calls this before it checks context_.
void Unregister(DockTree* tree) {
  auto& registry = Registry();
  registry.erase(std::remove_if(registry.begin(), registry.end(), [&](const auto& e) { return e.second == tree; }),
                 registry.end());
}

// Null counts as "no central node", which ends the recursion below a leaf and lets callers pass
// child pointers unchecked.
bool SubtreeHasCentral(const DockNode* node) {
  if (!node) return false;
  if (node->MergedFlags & DockNodeFlags_CentralNode) return true;
  return SubtreeHasCentral(node->ChildNodes[0]) || SubtreeHasCentral(node->ChildNodes[1]);
}

}  // namespace

DockTree::DockTree() {
  Colors[DockCol_DockingPreview] = ImVec4(0.26f, 0.59f, 0.98f, 0.70f);
  Colors[DockCol_DockingEmptyBg] = ImVec4(0.20f, 0.20f, 0.20f, 1.00f);
}

DockTree::~DockTree() { Uninstall(); }

void DockTree::Install(ImGuiContext* context) {
  // Detaching first lets a second Install move the tree to another context without leaving hooks
  // behind in the old one.
  Uninstall();
  context_ = context ? context : ImGui::GetCurrentContext();
  if (!context_) return;
  RegisterDockTreeSettings(this, context_);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_EndFramePre;
  hook.Callback = &DockTree::OnEndFramePre;
  hook.UserData = this;
  endFrameHook_ = ImGui::AddContextHook(context_, &hook);
  // AddContextHook stores a copy, so the same struct can be refilled for the second hook.
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = &DockTree::OnShutdown;
  shutdownHook_ = ImGui::AddContextHook(context_, &hook);
  Registry().emplace_back(context_, this);
}

void DockTree::Uninstall() {
  Unregister(this);
  if (!context_) return;
  // ImGui calls that take no context act on the current one, so the tree's context is made current
  // while detaching and the caller's is put back afterwards.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  UnregisterDockTreeSettings(this, context_);
  ImGui::RemoveContextHook(context_, endFrameHook_);
  ImGui::RemoveContextHook(context_, shutdownHook_);
  ImGui::SetCurrentContext(previous);
  context_ = nullptr;
  endFrameHook_ = shutdownHook_ = 0;
  // The windows belong to the context, but the nodes outlive the detaching, so they must not keep
  // pointers to them.
  for (auto& [id, node] : nodes_) node->HostWindow = nullptr;
}

DockTree* DockTree::Current() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  // If several trees are installed in one context, the one registered first is returned.
  for (const auto& [ctx, tree] : Registry())
    if (ctx == context) return tree;
  return nullptr;
}

void DockTree::OnEndFramePre(ImGuiContext* ctx, ImGuiContextHook* hook) {
  auto* tree = static_cast<DockTree*>(hook->UserData);
  ImGuiContext& g = *ctx;
  // A Begin without End (or an amend left open) must not leak into the next frame.
  tree->beginStack_.clear();
  tree->amendNode_ = nullptr;
  if (tree->dragWindowId_ != 0) {
    if (!g.IO.MouseDown[0]) {
      if (tree->dragTargetNode_ != 0) {
        DockedWindow* window = tree->FindWindowByID(tree->dragWindowId_);
        if (window) {
          // The target is copied and the drag state cleared before the drop, so that
          // IsDraggingTab() is already false while DropWindow changes the tree.
          const ImGuiID target = tree->dragTargetNode_;
          const ImGuiDir dir = tree->dragTargetDir_;
          const int index = tree->dragTargetIndex_;
          tree->dragWindowId_ = 0;
          tree->dragTargetNode_ = 0;
          tree->DropWindow(window, target, dir, index);
        }
      }
      // Also reached when the button was released over no target or the window is not found: the
      // drag then ends without a change.
      tree->dragWindowId_ = 0;
      tree->dragTargetNode_ = 0;
    } else {
      tree->DrawDragFeedback();
    }
  }
  tree->MergeHostSplits();
}

void DockTree::OnShutdown(ImGuiContext*, ImGuiContextHook* hook) {
  // The context's windows go away with it: forget them and the context.
  auto* tree = static_cast<DockTree*>(hook->UserData);
  Unregister(tree);
  // With context_ null, a later Uninstall, for example from the destructor, returns before it
  // touches the destroyed context.
  tree->context_ = nullptr;
  tree->endFrameHook_ = tree->shutdownHook_ = 0;
  for (auto& [id, node] : tree->nodes_) node->HostWindow = nullptr;
  tree->hostSplits_.clear();
}

void DockTree::MarkDirty() {
  // MarkIniSettingsDirty acts on the current context, so nothing is marked while another one is
  // current or the tree is not installed.
  if (context_ && ImGui::GetCurrentContext() == context_) ImGui::MarkIniSettingsDirty();
}

// --- Structure ------------------------------------------------------------------------------

DockNode* DockTree::GetNode(ImGuiID id) {
  if (id == 0) return nullptr;
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// The returned pointer stays valid when nodes_ grows, because the map holds the node through a
// unique_ptr. An existing node with this id would be destroyed, so the id has to be free.
DockNode* DockTree::CreateNode(ImGuiID id) {
  auto node = std::make_unique<DockNode>();
  node->ID = id;
  DockNode* raw = node.get();
  nodes_[id] = std::move(node);
  return raw;
}

ImGuiID DockTree::NewNodeId() {
  // Also avoids ids that a window still refers to, so a stale reference never lands a window
  // in a node made later.
  for (;;) {
    // Each attempt advances the counter, so a rejected id is followed by a different candidate. Id
    // 0 is rejected because it stands for "no node".
    ++nodeIdCounter_;
    const ImGuiID id = ImHashData(&nodeIdCounter_, sizeof(nodeIdCounter_), 0x6B0D5EEDu);
    if (id == 0 || nodes_.count(id)) continue;
    bool referenced = false;
    for (const auto& [wid, window] : windows_)
      if (window->DockId == id) referenced = true;
    if (!referenced) return id;
  }
}

DockedWindow* DockTree::FindOrCreateWindow(ImGuiID id) {
  auto& slot = windows_[id];
  if (!slot) {
    slot = std::make_unique<DockedWindow>();
    slot->ID = id;
  }
  return slot.get();
}

ImGuiID DockTree::AddNode(ImGuiID id, DockNodeFlags flags) {
  // An id in use gives up its whole subtree first; the windows in it end with DockId 0 and do not
  // move into the new node.
  if (id != 0) RemoveNode(id);
  if (id == 0) id = NewNodeId();
  DockNode* node = CreateNode(id);
  DockNodeFlags local = flags & ~DockNodeFlags_KeepAliveOnly;
  if (flags & DockNodeFlags_DockSpace) local |= DockNodeFlags_CentralNode;
  node->SetLocalFlags(local);
  MarkDirty();
  return id;
}

// Frees the children before the node itself. The parent's child pointers are not touched, so the
// caller has to clear them, as RemoveNode does.
void DockTree::DeleteSubtree(DockNode* node) {
  if (!node) return;
  DeleteSubtree(node->ChildNodes[0]);
  DeleteSubtree(node->ChildNodes[1]);
  for (DockedWindow* window : node->Windows) {
    window->Node = nullptr;
    window->DockId = 0;
  }
  // Windows recorded for this node but not bound to it are missing from its list, so their DockId
  // is cleared separately.
  for (auto& [wid, window] : windows_)
    if (window->DockId == node->ID) window->DockId = 0;
  if (amendNode_ == node) amendNode_ = nullptr;
  nodes_.erase(node->ID);
}

// Changes recorded ids only, including those of windows not bound yet; moving Node pointers and
// window lists is up to the caller.
void DockTree::RenameReferences(ImGuiID from, ImGuiID to) {
  if (from == to) return;
  for (auto& [wid, window] : windows_)
    if (window->DockId == from) window->DockId = to;
}

// Expects the parent's own children to be detached already. The parent keeps its id, rectangle and
// place in the tree, and `lead` is freed at the end, so pointers to it are dead after the call.
void DockTree::TakeOverContent(DockNode* parent, DockNode* lead) {
  // `parent` becomes what `lead` was; lead's id goes away and its references move to parent.
  parent->ChildNodes[0] = lead->ChildNodes[0];
  parent->ChildNodes[1] = lead->ChildNodes[1];
  for (DockNode* child : parent->ChildNodes)
    if (child) child->ParentNode = parent;
  parent->SplitAxis = lead->SplitAxis;
  parent->SplitRatio = lead->SplitRatio;
  parent->LastExtent = lead->LastExtent;
  parent->Windows = std::move(lead->Windows);
  for (DockedWindow* window : parent->Windows) {
    window->Node = parent;
    window->DockId = parent->ID;
  }
  parent->SelectedTabId = lead->SelectedTabId;
  parent->VisibleWindow = lead->VisibleWindow;
  parent->LocalFlags = (parent->LocalFlags & ~DockNodeFlags_LocalFlagsTransferMask_) |
                       (lead->LocalFlags & DockNodeFlags_LocalFlagsTransferMask_);
  parent->UpdateMergedFlags();
  RenameReferences(lead->ID, parent->ID);
  if (amendNode_ == lead) amendNode_ = nullptr;
  nodes_.erase(lead->ID);
}

// Frees `emptied` and, through TakeOverContent, its sibling as well; only the parent survives. A
// root has no parent to merge into and is left as it is.
void DockTree::MergeIntoParent(DockNode* emptied) {
  DockNode* parent = emptied->ParentNode;
  if (!parent) return;
  DockNode* lead = parent->ChildNodes[0] == emptied ? parent->ChildNodes[1] : parent->ChildNodes[0];
  const ImGuiID emptiedId = emptied->ID;
  parent->ChildNodes[0] = parent->ChildNodes[1] = nullptr;
  if (amendNode_ == emptied) amendNode_ = nullptr;
  nodes_.erase(emptiedId);
  // A window that still remembers the emptied node is redirected to the parent, so it has a place
  // to come back to. The id was copied beforehand because the node is already gone here.
  RenameReferences(emptiedId, parent->ID);
  if (lead) TakeOverContent(parent, lead);
  MarkDirty();
}

void DockTree::RemoveNode(ImGuiID id) {
  DockNode* node = GetNode(id);
  if (!node) return;
  DockNode* parent = node->ParentNode;
  // Has to be asked before DeleteSubtree frees the nodes that carry the flag.
  const bool hadCentral = SubtreeHasCentral(node);
  if (parent) {
    DockNode* lead = parent->ChildNodes[0] == node ? parent->ChildNodes[1] : parent->ChildNodes[0];
    parent->ChildNodes[0] = parent->ChildNodes[1] = nullptr;
    DeleteSubtree(node);
    if (lead) TakeOverContent(parent, lead);
    // The central node went away with the removed part; the parent takes over the role if it ended
    // up as a leaf without it.
    if (hadCentral && parent->IsLeafNode() && !SubtreeHasCentral(parent))
      parent->SetLocalFlags(parent->LocalFlags | DockNodeFlags_CentralNode);
  } else {
    DeleteSubtree(node);
  }
  MarkDirty();
}

void DockTree::SetNodePos(ImGuiID id, ImVec2 pos) {
  if (DockNode* node = GetNode(id)) node->Pos = pos;
}

void DockTree::SetNodeSize(ImGuiID id, ImVec2 size) {
  if (DockNode* node = GetNode(id)) node->Size = ImVec2(ImMax(size.x, 0.0f), ImMax(size.y, 0.0f));
}

DockSplit DockTree::SplitNode(ImGuiID id, ImGuiDir dir, float ratioAtDir) {
  DockNode* node = GetNode(id);
  if (!node || dir < ImGuiDir_Left || dir > ImGuiDir_Down) return {};
  // ImSaturate would let NaN through, and it would spread into the rectangles of both halves.
  // Infinities become 0.5 too.
  if (!std::isfinite(ratioAtDir)) ratioAtDir = 0.5f;
  ratioAtDir = ImSaturate(ratioAtDir);
  const bool atDirIsFirst = dir == ImGuiDir_Left || dir == ImGuiDir_Up;
  // The split node keeps its id and place and becomes the inner node, while its former content
  // moves down into `inheritor`. Its parent therefore needs no update.
  DockNode* first = CreateNode(NewNodeId());
  DockNode* second = CreateNode(NewNodeId());
  DockNode* inheritor = atDirIsFirst ? second : first;
  DockNode* fresh = atDirIsFirst ? first : second;

  inheritor->ChildNodes[0] = node->ChildNodes[0];
  inheritor->ChildNodes[1] = node->ChildNodes[1];
  for (DockNode* child : inheritor->ChildNodes)
    if (child) child->ParentNode = inheritor;
  inheritor->SplitAxis = node->SplitAxis;
  inheritor->SplitRatio = node->SplitRatio;
  inheritor->LastExtent = node->LastExtent;
  RenameReferences(node->ID, inheritor->ID);
  inheritor->Windows = std::move(node->Windows);
  // A moved-from vector has unspecified content; clearing it guarantees that the inner node holds
  // no windows.
  node->Windows.clear();
  for (DockedWindow* window : inheritor->Windows) {
    window->Node = inheritor;
    window->DockId = inheritor->ID;
  }
  inheritor->SelectedTabId = node->SelectedTabId;
  inheritor->VisibleWindow = node->VisibleWindow;
  inheritor->LocalFlags = node->LocalFlags & DockNodeFlags_LocalFlagsTransferMask_;
  // The buttons a strip leaves out are the place's, not its content's: a node split off shows
  // the same (a close button of its own would lie under the buttons callers add there).
  fresh->LocalFlags = node->LocalFlags & (DockNodeFlags_NoWindowMenuButton | DockNodeFlags_NoCloseButton);
  node->LocalFlags &= ~DockNodeFlags_LocalFlagsTransferMask_;
  node->SelectedTabId = 0;
  node->VisibleWindow = nullptr;

  node->ChildNodes[0] = first;
  node->ChildNodes[1] = second;
  first->ParentNode = second->ParentNode = node;
  first->SharedFlags = second->SharedFlags = node->SharedFlags;
  node->SplitAxis = (dir == ImGuiDir_Left || dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
  // SplitRatio is the first child's share. Splitting to the right with 0.25 stores 0.75, so the
  // new second node gets the last quarter.
  node->SplitRatio = atDirIsFirst ? ratioAtDir : 1.0f - ratioAtDir;
  // Zero makes the next per-frame layout place the halves by ratio, as there is no earlier extent
  // to preserve.
  node->LastExtent = 0.0f;
  node->UpdateMergedFlags();
  inheritor->UpdateMergedFlags();
  fresh->UpdateMergedFlags();
  // Gives both halves a position and size at once, without waiting for the next DockSpace().
  LayoutNode(node, node->Pos, node->Size, false);
  MarkDirty();
  return {fresh->ID, inheritor->ID};
}

// Descends towards the central node when the second side holds it and otherwise into the first
// child, so a split node always yields a leaf. Null only for an unknown id.
DockNode* DockTree::ResolveLeaf(ImGuiID id) {
  DockNode* node = GetNode(id);
  while (node && node->IsSplitNode())
    node = SubtreeHasCentral(node->ChildNodes[1]) ? node->ChildNodes[1] : node->ChildNodes[0];
  return node;
}

void DockTree::RenumberOrders(DockNode* node) {
  for (std::size_t i = 0; i < node->Windows.size(); ++i) node->Windows[i]->DockOrder = static_cast<int>(i);
}

// The window must not be in another node's list at this point, and the selected tab is left to the
// caller.
void DockTree::AddWindowToNode(DockNode* node, DockedWindow* window) {
  // A window that comes back takes its old place among the tabs. The others keep the places
  // they were given too (no renumbering here): windows arriving one by one over several frames,
  // as plug-ins activate, then line up as the layout file had them.
  auto& list = node->Windows;
  auto at = list.end();
  if (window->DockOrder >= 0) {
    // With places 0, 2 and 5 taken, a window numbered 3 goes in front of the 5. An equal number
    // goes behind the existing tab, since the comparison is strict.
    at = std::find_if(list.begin(), list.end(), [&](const DockedWindow* w) { return w->DockOrder > window->DockOrder; });
  } else {
    // A newcomer goes last, numbered after every place taken so far.
    int last = -1;
    // With places 0, 2 and 5 taken the newcomer gets 6; in an empty list it gets 0.
    for (const DockedWindow* w : list) last = std::max(last, w->DockOrder);
    window->DockOrder = last + 1;
  }
  list.insert(at, window);
  window->Node = node;
  window->DockId = node->ID;
}

// The window keeps its own DockId and DockOrder, so it can return to its place later. With
// mayMergeNode the node itself may be freed here.
void DockTree::RemoveWindowFromNode(DockedWindow* window, bool mayMergeNode) {
  DockNode* node = window->Node;
  if (!node) return;
  auto& list = node->Windows;
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  if (node->SelectedTabId == window->ID) node->SelectedTabId = list.empty() ? 0 : list.front()->ID;
  if (node->VisibleWindow == window) node->VisibleWindow = nullptr;
  window->Node = nullptr;
  RenumberOrders(node);
  // A node emptied because its last window went elsewhere closes and hands its room to its
  // sibling; the central node and roots stay.
  if (mayMergeNode && list.empty() && !node->IsCentralNode() && !node->IsRootNode()) MergeIntoParent(node);
}

void DockTree::BindWindow(DockedWindow* window, DockNode* leaf) {
  // DockId may name a split ancestor that resolved to this leaf; it is narrowed to the leaf
  // without touching the tab order.
  if (window->Node == leaf) {
    window->DockId = leaf->ID;
    return;
  }
  DockNode* previous = window->Node;
  // A first binding to exactly the recorded node is a restore and keeps its tab order. Anything
  // else is a move, so the window is numbered as a newcomer and the layout is marked dirty.
  const bool moved = previous != nullptr || window->DockId != leaf->ID;
  if (moved) window->DockOrder = -1;
  // The previous node is only emptied here. Merging it before the window is added could free
  // `leaf` and leave a dead pointer for AddWindowToNode.
  if (previous) {
    auto& list = previous->Windows;
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
    if (previous->SelectedTabId == window->ID) previous->SelectedTabId = list.empty() ? 0 : list.front()->ID;
    if (previous->VisibleWindow == window) previous->VisibleWindow = nullptr;
    RenumberOrders(previous);
  }
  AddWindowToNode(leaf, window);
  // An arriving window does not take the selection from a tab that already has it.
  if (leaf->SelectedTabId == 0) leaf->SelectedTabId = window->ID;
  // Merging may remove `leaf` too when it is the emptied node's sibling; the window then sits
  // in the merged parent, which TakeOverContent has already updated.
  if (previous && previous->Windows.empty() && !previous->IsCentralNode() && !previous->IsRootNode())
    MergeIntoParent(previous);
  if (moved) MarkDirty();
}

void DockTree::DockWindow(const char* name, ImGuiID nodeId) {
  if (!name) return;
  DockedWindow* window = FindOrCreateWindow(ImHashStr(name));
  if (window->Name.empty()) window->Name = name;
  window->HasSettings = true;
  // Compared before DockId is overwritten: a new place drops the old tab order, while repeating
  // the same place keeps it.
  if (window->DockId != nodeId) window->DockOrder = -1;
  window->DockId = nodeId;
  // An unbound window only gets its place recorded. A bound one moves at once, or is taken out for
  // id 0; with an unknown id it stays where it is.
  if (window->Node) {
    if (DockNode* leaf = ResolveLeaf(nodeId))
      BindWindow(window, leaf);
    else if (nodeId == 0)
      RemoveWindowFromNode(window, true);
  }
  MarkDirty();
}

void DockTree::Finish(ImGuiID rootId) {
  std::vector<DockedWindow*> moved;
  // Collected before binding, because BindWindow may merge nodes and so change DockId and Node of
  // other windows while the test is still running.
  for (auto& [id, window] : windows_)
    if (window->Node && window->DockId != window->Node->ID) moved.push_back(window.get());
  for (DockedWindow* window : moved)
    if (DockNode* leaf = ResolveLeaf(window->DockId)) BindWindow(window, leaf);
  // Looked up only after the binding, since a merge may have erased this node. In that case
  // nothing is laid out here.
  DockNode* root = GetNode(rootId);
  while (root && root->ParentNode) root = root->ParentNode;
  if (root) LayoutNode(root, root->Pos, root->Size, false);
}

// Recurses into the first child and loops on the second. Unlike ResolveLeaf it has no fallback:
// without a central node the result is null.
DockNode* DockTree::FindCentralNode(ImGuiID id) {
  DockNode* node = GetNode(id);
  while (node) {
    if (node->MergedFlags & DockNodeFlags_CentralNode) return node;
    if (!node->IsSplitNode()) return nullptr;
    if (DockNode* found = FindCentralNode(node->ChildNodes[0]->ID)) return found;
    node = node->ChildNodes[1];
  }
  return nullptr;
}

// Without useVisibility the layout follows the ratios alone and leaves LastExtent untouched; with
// it, hidden children collapse and a resized host keeps the outer regions' pixels.
void DockTree::LayoutNode(DockNode* node, ImVec2 pos, ImVec2 size, bool useVisibility) {
  node->Pos = pos;
  node->Size = ImVec2(ImMax(size.x, 0.0f), ImMax(size.y, 0.0f));
  if (node->IsLeafNode()) return;
  const int axis = node->SplitAxis == ImGuiAxis_Y ? 1 : 0;
  DockNode* first = node->ChildNodes[0];
  DockNode* second = node->ChildNodes[1];
  const bool showFirst = !useVisibility || first->IsVisible;
  const bool showSecond = !useVisibility || second->IsVisible;
  if (showFirst != showSecond) {
    // The hidden side takes no room; its ratio waits for it to come back.
    DockNode* shown = showFirst ? first : second;
    DockNode* hidden = showFirst ? second : first;
    LayoutNode(shown, pos, node->Size, useVisibility);
    ImVec2 collapsed = node->Size;
    collapsed[axis] = 0.0f;
    LayoutNode(hidden, pos, collapsed, useVisibility);
    // The hidden side's pixels are gone: when it comes back, its ratio places it, not the
    // extent of a layout before the host was resized.
    if (useVisibility) node->LastExtent = 0.0f;
    return;
  }
  // The separator never exceeds the room there is: with 1 pixel left and a SeparatorSize of 2, the
  // gap is 1 and both children get 0.
  const float gap = ImMin(ImMax(SeparatorSize, 0.0f), node->Size[axis]);
  const float total = node->Size[axis] - gap;
  float firstSize = total * node->SplitRatio;
  // Example: total was 998 with ratio 0.25, so the first child got 250. When total grows to 1200
  // and only the second side is central, the first stays at 250, the ratio becomes about 0.208 and
  // the second gets 950. If both sides or neither are central, the ratio stays and both scale. The
  // children's sizes must be read before the recursion below overwrites them.
  if (useVisibility && node->LastExtent > 0.0f && node->LastExtent != total && total > 0.0f) {
    // The host changed size: the side without the central node keeps its pixels and the
    // central side takes the difference, as the user sized the outer regions.
    const bool firstCentral = SubtreeHasCentral(first);
    const bool secondCentral = SubtreeHasCentral(second);
    if (secondCentral && !firstCentral)
      firstSize = first->Size[axis];
    else if (firstCentral && !secondCentral)
      firstSize = total - second->Size[axis];
    firstSize = ImClamp(firstSize, 0.0f, total);
    node->SplitRatio = firstSize / total;
  }
  if (useVisibility) node->LastExtent = total;
  // Rounds to whole pixels. The ImMin after it matters for fractional totals: 10.6 at ratio 1
  // would round up to 11 and exceed the room.
  firstSize = ImFloor(ImClamp(firstSize, 0.0f, ImMax(total, 0.0f)) + 0.5f);
  firstSize = ImMin(firstSize, ImMax(total, 0.0f));
  ImVec2 firstExtent = node->Size;
  firstExtent[axis] = firstSize;
  ImVec2 secondPos = pos;
  secondPos[axis] += firstSize + gap;
  ImVec2 secondExtent = node->Size;
  // The second child takes the remainder instead of its own rounded share, so both children and
  // the gap fill the node exactly.
  secondExtent[axis] = ImMax(total - firstSize, 0.0f);
  LayoutNode(first, pos, firstExtent, useVisibility);
  LayoutNode(second, secondPos, secondExtent, useVisibility);
}

// Window records survive and lose only their place. Their Node pointers have to be reset because
// the nodes are freed here.
void DockTree::Clear() {
  nodes_.clear();
  for (auto& [id, window] : windows_) {
    window->Node = nullptr;
    window->DockId = 0;
  }
  dragWindowId_ = 0;
  dragTargetNode_ = 0;
  amendNode_ = nullptr;
}

// --- Queries --------------------------------------------------------------------------------

DockedWindow* DockTree::FindWindowByID(ImGuiID id) {
  auto it = windows_.find(id);
  // A negative LastFrameActive marks a record that only has a stored place; it counts as not found
  // here, whereas FindWindowSettingsDockID still reports it.
  if (it == windows_.end() || it->second->LastFrameActive < 0) return nullptr;
  return it->second.get();
}

DockedWindow* DockTree::FindWindowByName(const char* name) { return name ? FindWindowByID(ImHashStr(name)) : nullptr; }

ImGuiID DockTree::FindWindowSettingsDockID(ImGuiID windowId) const {
  auto it = windows_.find(windowId);
  return it == windows_.end() ? 0 : it->second->DockId;
}

ImGuiID DockTree::GetWindowDockID(const char* name) {
  DockedWindow* window = FindWindowByName(name);
  return window ? window->DockId : 0;
}

// Can be null while GetWindowDockID returns an id, because DockId outlives the binding.
DockNode* DockTree::GetWindowDockNode(const char* name) {
  DockedWindow* window = FindWindowByName(name);
  return window ? window->Node : nullptr;
}

bool DockTree::IsWindowDocked(const char* name) { return GetWindowDockNode(name) != nullptr; }

bool DockTree::IsWindowTabSelected(const char* name) {
  DockedWindow* window = FindWindowByName(name);
  return window && window->Node && window->Node->SelectedTabId == window->ID;
}

DockedWindow* DockTree::FindFocusedWindow() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  return g ? FindWindowByContent(g->NavWindow) : nullptr;
}

DockedWindow* DockTree::FindWindowByContent(ImGuiWindow* content) {
  // Walks from the innermost region outwards, so a nested child region resolves to the docked
  // window around it. Null content gives null.
  for (ImGuiWindow* w = content; w; w = w->ParentWindow)
    for (auto& [id, window] : windows_)
      if (window->ContentWindowId == w->ID && window->Node) return window.get();
  return nullptr;
}

}  // namespace drelk
