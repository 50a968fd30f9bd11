#pragma once
// The workbench's dock tree: dock spaces made of nodes that split a host window's rectangle,
// leaves that show their windows as tabs, and the builder and query calls that layout code
// uses in place of ImGui's docking (which the packaged ImGui does not have).
//
// A docked window keeps its own name and identity (ImHashStr of the name) but draws its
// content as an ImGui child region of the dock space's host window, placed in its node below
// the node's tab strip. Windows never float: one without a place goes to the central node.
// The tree and the window-to-node map are stored in an ImGui settings section ("[DockTree]")
// of the context's layout file, and not at all when the context has no layout file.
//
// Frame order, as with ImGui's docking: builder calls, then DockSpace() inside the host
// window, then Begin()/End() of the docked windows (their tabs were drawn by DockSpace(), so
// a window that appears shows from the next frame on).
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/dock/DockTypes.h"

namespace drelk {

class DockTree {
 public:
  DockTree();
  ~DockTree();
  DockTree(const DockTree&) = delete;
  DockTree& operator=(const DockTree&) = delete;

  // Installs the tree in `context` (the current one when null): its settings handler and frame
  // hooks. Call after creating the context and before its first frame, so the layout file
  // read by the first frame fills the tree.
  void Install(ImGuiContext* context = nullptr);
  // Detaches from the context (settings handler and hooks). Called by the destructor;
  // harmless when the context was destroyed first. ImGui writes the layout file while its
  // context shuts down, and the tree's section is in it only while the tree is installed:
  // destroy the context before the tree.
  void Uninstall();
  // The tree installed in the current ImGui context, or null.
  static DockTree* Current();

  // Colours the master style lacks; defaults follow the dark style.
  ImVec4 Colors[DockCol_COUNT];
  // Thickness of the separators between nodes, in pixels.
  float SeparatorSize = 2.0f;

  // --- Builder ---------------------------------------------------------------------------
  DockNode* GetNode(ImGuiID id);
  // A new root node (replacing the node `id` when it exists; 0 picks a free id). With
  // DockNodeFlags_DockSpace the node is a dock space root and starts as the central node.
  ImGuiID AddNode(ImGuiID id = 0, DockNodeFlags flags = DockNodeFlags_None);
  // Removes the node and its subtree; their windows lose their place (dock id 0). A removed
  // child hands its parent over to its sibling.
  void RemoveNode(ImGuiID id);
  void SetNodePos(ImGuiID id, ImVec2 pos);
  void SetNodeSize(ImGuiID id, ImVec2 size);
  // Splits `id` in two; the new node on side `dir` gets `ratioAtDir` of the extent and the
  // other node takes over everything `id` held (windows, children, transferable flags). A
  // node that is already split keeps its children under the other node, so the new node
  // lies at that outer edge. {0, 0} for an unknown node or direction.
  DockSplit SplitNode(ImGuiID id, ImGuiDir dir, float ratioAtDir);
  // Puts the window named `name` into node `nodeId` (0 takes its place away); a window not
  // submitted yet takes the place when it first is.
  void DockWindow(const char* name, ImGuiID nodeId);
  // Binds windows to their nodes and lays the subtree out in its root's rectangle.
  void Finish(ImGuiID rootId);
  // Depth first from `id` (first child completely, then the second): the first node whose
  // merged flags hold DockNodeFlags_CentralNode.
  DockNode* FindCentralNode(ImGuiID id);

  // --- Per frame -------------------------------------------------------------------------
  // Lays out and draws dock space `id` in the current window, `size` as ImGui's item sizes
  // (0: all that is left, negative: all but that much). With DockNodeFlags_KeepAliveOnly
  // nothing is drawn and the windows of the space show nothing, but keep their places.
  void DockSpace(ImGuiID id, ImVec2 size = ImVec2(0, 0), DockNodeFlags flags = DockNodeFlags_None);
  // Node for the next Begin(), with ImGui's conditions (0 means always). Valid for the
  // current frame only.
  void SetNextWindowDockID(ImGuiID nodeId, ImGuiCond cond = 0);
  // Begins docked window `name`: true when its content is to be drawn this frame (its tab
  // is the one shown). Always call End(). `open` gets false when the user closes the tab.
  // ImGui's SetNextWindowFocus() before it selects the tab and focuses the window.
  bool Begin(const char* name, bool* open = nullptr, ImGuiWindowFlags flags = 0);
  void End();

  // Trailing buttons of a node's tab strip. Between BeginAmendTabBar (true when the node drew
  // a strip this frame) and EndAmendTabBar the host window is the current window; each
  // TabBarButton is one item (GetItemRectMin/Max and IsItemHovered work after it) placed left
  // to right at the strip's right end, in the order of the calls. SetNextItemWidth sets a
  // button's width. The tabs leave room for the width the buttons took the frame before.
  bool BeginAmendTabBar(ImGuiID nodeId);
  bool TabBarButton(const char* label);
  void EndAmendTabBar();
  // The buttons added this frame took another width than their strip left them (a node just
  // made or split): they are drawn where they belong only in the next frame.
  bool TrailingButtonsMoved() const;
  // Fills the node's tab strip behind its tabs (this frame, after DockSpace()).
  void FillTabStripBackground(ImGuiID nodeId, ImU32 color);

  // --- Queries ---------------------------------------------------------------------------
  // A window submitted with Begin() this run.
  DockedWindow* FindWindowByName(const char* name);
  DockedWindow* FindWindowByID(ImGuiID id);
  // The node recorded for a window, submitted or not (the layout file's map included); 0 none.
  ImGuiID FindWindowSettingsDockID(ImGuiID windowId) const;
  ImGuiID GetWindowDockID(const char* name);
  DockNode* GetWindowDockNode(const char* name);
  bool IsWindowDocked(const char* name);
  // The window's tab is its node's selected tab.
  bool IsWindowTabSelected(const char* name);
  // The docked window whose content holds keyboard focus, or null.
  DockedWindow* FindFocusedWindow();
  // The docked window whose content is `content` or holds it, or null.
  DockedWindow* FindWindowByContent(ImGuiWindow* content);
  // The active item is a tab's close button, which leaves the keyboard where it was: a widget
  // that holds the keyboard as the active item takes it back once the button lets go.
  static bool ActiveItemKeepsKeyboard();
  // A tab is being dragged (a drop re-docks it when the button is released).
  bool IsDraggingTab() const { return dragWindowId_ != 0; }
  const std::unordered_map<ImGuiID, std::unique_ptr<DockNode>>& Nodes() const { return nodes_; }

 private:
  friend struct DockTreeSettings;
  struct BeginRecord {
    bool host = false;   // the host window was begun (appended) for the content
    bool child = false;  // the content child region was begun
    bool restoreCursor = false;  // begun inside the host itself: put its cursor back
    ImVec2 cursor;
    ImGuiWindow* hostWindow = nullptr;
    ImGuiWindow* childWindow = nullptr;
  };
  struct NextWindowDock {
    ImGuiID node = 0;
    ImGuiCond cond = 0;
    int frame = -1;
  };
  struct HostSplit {
    ImDrawList* drawList = nullptr;
    ImDrawListSplitter splitter;
    int frame = -1;
  };

  // Tree structure (DockTree.cpp).
  DockNode* CreateNode(ImGuiID id);
  ImGuiID NewNodeId();
  DockedWindow* FindOrCreateWindow(ImGuiID id);
  DockNode* ResolveLeaf(ImGuiID id);
  void BindWindow(DockedWindow* window, DockNode* leaf);
  void AddWindowToNode(DockNode* node, DockedWindow* window);
  void RemoveWindowFromNode(DockedWindow* window, bool mayMergeNode);
  void MergeIntoParent(DockNode* emptied);
  void TakeOverContent(DockNode* parent, DockNode* lead);
  void DeleteSubtree(DockNode* node);
  void RenameReferences(ImGuiID from, ImGuiID to);
  void RenumberOrders(DockNode* node);
  void LayoutNode(DockNode* node, ImVec2 pos, ImVec2 size, bool useVisibility);
  void MarkDirty();
  void Clear();

  // Drawing (DockSpace.cpp).
  void UpdateNodeTree(DockNode* node, int frame);
  void DrawSplitters(DockNode* node);
  void DrawLeaf(DockNode* node);
  void DrawTabStrip(DockNode* node);
  void ScrollTabs(DockNode* node, const std::vector<ImGuiShrinkWidthItem>& widths, float x0, float x1);
  void DrawWindowMenu(DockNode* node, ImVec2 pos, float size);
  void UpdateDrag(DockNode* root);
  void DrawDragFeedback();
  void DropWindow(DockedWindow* window, ImGuiID targetId, ImGuiDir dir, int index);
  ImDrawListSplitter* HostSplitter(ImGuiWindow* host, bool create);
  void SetHostChannel(ImGuiWindow* host, int channel);
  void MergeHostSplits();

  // Hooks.
  static void OnEndFramePre(ImGuiContext* ctx, ImGuiContextHook* hook);
  static void OnShutdown(ImGuiContext* ctx, ImGuiContextHook* hook);

  ImGuiContext* context_ = nullptr;
  ImGuiID endFrameHook_ = 0;
  ImGuiID shutdownHook_ = 0;
  std::unordered_map<ImGuiID, std::unique_ptr<DockNode>> nodes_;
  std::unordered_map<ImGuiID, std::unique_ptr<DockedWindow>> windows_;
  std::vector<BeginRecord> beginStack_;
  NextWindowDock nextDock_;
  std::vector<std::unique_ptr<HostSplit>> hostSplits_;
  uint32_t nodeIdCounter_ = 0;
  ImGuiID lastDockSpaceId_ = 0;  // where a window without a place goes

  // Tab drag.
  ImGuiID dragWindowId_ = 0;
  ImGuiID dragTargetNode_ = 0;
  ImGuiDir dragTargetDir_ = ImGuiDir_None;
  int dragTargetIndex_ = -1;
  ImRect dragPreview_;
  int dragTargetFrame_ = -1;

  // Amend state.
  DockNode* amendNode_ = nullptr;
  bool amendAppendedHost_ = false;

  // Layout-file section being read (DockSettings.cpp).
  struct LoadedNode {
    ImGuiID id = 0, parent = 0, selected = 0;
    ImGuiAxis axis = ImGuiAxis_None;
    float ratio = 0.5f;
    DockNodeFlags flags = 0;
    ImVec2 pos, size;
  };
  struct LoadedWindow {
    ImGuiID id = 0, node = 0;
    int order = -1;
  };
  bool loadedSection_ = false;
  std::vector<LoadedNode> loadedNodes_;
  std::vector<LoadedWindow> loadedWindows_;
  void ApplyLoadedSettings();
  void RepairLoadedNode(DockNode* node);
};

}  // namespace drelk
