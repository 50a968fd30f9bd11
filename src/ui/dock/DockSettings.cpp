// The dock tree's section of ImGui's layout file: every node (parents before children) and
// the node of every placed window, read when ImGui loads the file and written when it saves
// it. A context without a layout file (io.IniFilename null) keeps no UI state: nothing is
// read or written then.
//
//   [DockTree][Data]
//   Node ID=0x1234ABCD Parent=0x00000000 Split=X Ratio=250000 Flags=0xC00 Selected=0x00000000 Pos=48,30 Size=1232,722
//   Window ID=0x9F00AA01 Node=0x5678ABCD Order=0
//
// Ratio is the first child's share in millionths, so no decimal separator depends on the locale.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

// These two names form the section header, and ImGui finds the handler by the first, so changing
// either leaves saved layouts unread.
constexpr const char* kTypeName = "DockTree";
constexpr const char* kEntryName = "Data";

bool KeepsUiState(const ImGuiContext* ctx) { return ctx && ctx->IO.IniFilename != nullptr; }

// Base 16 accepts the 0x prefix with or without it being written. Text without digits or a value
// above 32 bits leaves `out` untouched, so the caller's field keeps its default.
bool ParseId(const char* text, ImGuiID& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 16);
  if (end == text || value > 0xFFFFFFFFull) return false;
  out = static_cast<ImGuiID>(value);
  return true;
}

bool ParsePair(const char* text, ImVec2& out) {
  int x = 0, y = 0;
  if (std::sscanf(text, "%d,%d", &x, &y) != 2) return false;
  out = ImVec2(static_cast<float>(x), static_cast<float>(y));
  return true;
}

// Calls `fn(key, value)` for each "key=value" word of the line after its first word.
template <typename Fn>
void ForEachField(const char* line, Fn fn) {
  // "Node ID=0x1 Split=X" calls fn("ID", "0x1") and then fn("Split", "X"). Repeated spaces count
  // as one, and a word without '=' is skipped.
  std::string copy(line);
  std::size_t pos = copy.find(' ');
  while (pos != std::string::npos) {
    const std::size_t start = copy.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    const std::size_t end = copy.find(' ', start);
    const std::string word = copy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) fn(word.substr(0, eq), word.substr(eq + 1));
    pos = end;
  }
}

// The space after the word is required, so "Nodes" doesn't match "Node". line[n] is read only
// after n characters matched, so it is at most the terminator.
bool StartsWith(const char* line, const char* word) {
  const std::size_t n = std::strlen(word);
  return std::strncmp(line, word, n) == 0 && line[n] == ' ';
}

// 0.25 becomes 250000. Saturating keeps the output in the range that ReadLine clamps to.
int RatioToMillionths(float ratio) { return static_cast<int>(std::lround(ImSaturate(ratio) * 1000000.0f)); }

}  // namespace

// The callbacks ImGui drives, with the tree carried in the handler's UserData. A load runs
// ReadInit, ReadOpen for a section, ReadLine for each of its lines and ApplyAll at the end; lines
// only collect in the loaded lists, and the live tree changes in ApplyAll. A save runs WriteAll
// alone.
struct DockTreeSettings {
  static DockTree* Tree(ImGuiSettingsHandler* handler) { return static_cast<DockTree*>(handler->UserData); }

  static void ClearAll(ImGuiContext*, ImGuiSettingsHandler* handler) { Tree(handler)->Clear(); }

  // Drops what an earlier load collected, so two loads never mix.
  static void ReadInit(ImGuiContext*, ImGuiSettingsHandler* handler) {
    DockTree* tree = Tree(handler);
    tree->loadedSection_ = false;
    tree->loadedNodes_.clear();
    tree->loadedWindows_.clear();
  }

  // Returning null makes ImGui skip the section's lines, and loadedSection_ stays false, so
  // ApplyAll then leaves the live tree alone. A non-null result comes back to ReadLine as `entry`.
  static void* ReadOpen(ImGuiContext* ctx, ImGuiSettingsHandler* handler, const char* name) {
    if (!KeepsUiState(ctx) || std::strcmp(name, kEntryName) != 0) return nullptr;
    DockTree* tree = Tree(handler);
    tree->loadedSection_ = true;
    return tree;
  }

  // Unknown keys are ignored, and a missing or unparsable ID or pair leaves the default, so one
  // bad word doesn't lose the whole line.
  static void ReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    auto* tree = static_cast<DockTree*>(entry);
    if (StartsWith(line, "Node")) {
      DockTree::LoadedNode node;
      ForEachField(line, [&](const std::string& key, const std::string& value) {
        if (key == "ID") ParseId(value.c_str(), node.id);
        else if (key == "Parent") ParseId(value.c_str(), node.parent);
        else if (key == "Selected") ParseId(value.c_str(), node.selected);
        else if (key == "Split") node.axis = value == "X" ? ImGuiAxis_X : value == "Y" ? ImGuiAxis_Y : ImGuiAxis_None;
        else if (key == "Ratio") node.ratio = ImClamp(std::atoi(value.c_str()), 0, 1000000) / 1000000.0f;
        else if (key == "Flags") {
          // Parsed into a local first, so that only the flags meant for saving reach the node,
          // whatever bits the file holds.
          ImGuiID flags = 0;
          if (ParseId(value.c_str(), flags)) node.flags = static_cast<DockNodeFlags>(flags) & DockNodeFlags_SavedFlagsMask_;
        } else if (key == "Pos") ParsePair(value.c_str(), node.pos);
        else if (key == "Size") ParsePair(value.c_str(), node.size);
      });
      // An ID of 0 means none, so a node without a usable ID is dropped.
      if (node.id != 0) tree->loadedNodes_.push_back(node);
    } else if (StartsWith(line, "Window")) {
      DockTree::LoadedWindow window;
      ForEachField(line, [&](const std::string& key, const std::string& value) {
        if (key == "ID") ParseId(value.c_str(), window.id);
        else if (key == "Node") ParseId(value.c_str(), window.node);
        else if (key == "Order") window.order = std::max(-1, std::atoi(value.c_str()));
      });
      // A window needs both its own ID and a node; an entry lacking either places nothing.
      if (window.id != 0 && window.node != 0) tree->loadedWindows_.push_back(window);
    }
  }

  static void ApplyAll(ImGuiContext*, ImGuiSettingsHandler* handler) { Tree(handler)->ApplyLoadedSettings(); }

  // Writes a node before its children and the first child before the second. Loading depends on
  // both: a parent must exist when its child is read, and children fill the slots in the order
  // they arrive.
  static void WriteNode(ImGuiTextBuffer* out, const DockNode* node) {
    const char split = node->SplitAxis == ImGuiAxis_X ? 'X' : node->SplitAxis == ImGuiAxis_Y ? 'Y' : '-';
    out->appendf("Node ID=0x%08X Parent=0x%08X Split=%c Ratio=%d Flags=0x%X Selected=0x%08X Pos=%d,%d Size=%d,%d\n",
                 node->ID, node->ParentNode ? node->ParentNode->ID : 0u, node->IsSplitNode() ? split : '-',
                 RatioToMillionths(node->SplitRatio),
                 static_cast<unsigned>(node->LocalFlags & DockNodeFlags_SavedFlagsMask_), node->SelectedTabId,
                 static_cast<int>(node->Pos.x), static_cast<int>(node->Pos.y), static_cast<int>(node->Size.x),
                 static_cast<int>(node->Size.y));
    if (node->IsSplitNode()) {
      WriteNode(out, node->ChildNodes[0]);
      WriteNode(out, node->ChildNodes[1]);
    }
  }

  static void WriteAll(ImGuiContext* ctx, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    DockTree* tree = Tree(handler);
    if (!KeepsUiState(ctx) || tree->nodes_.empty()) return;
    std::vector<const DockNode*> roots;
    for (const auto& [id, node] : tree->nodes_)
      if (node->IsRootNode()) roots.push_back(node.get());
    // Sorting by ID keeps the file's order the same from save to save, whatever order the
    // container gives.
    std::sort(roots.begin(), roots.end(), [](const DockNode* a, const DockNode* b) { return a->ID < b->ID; });
    out->appendf("[%s][%s]\n", kTypeName, kEntryName);
    for (const DockNode* root : roots) WriteNode(out, root);
    std::vector<const DockedWindow*> windows;
    // A window whose node is not in the tree is left out, as loading would skip it anyway.
    for (const auto& [id, window] : tree->windows_)
      if (window->DockId != 0 && tree->nodes_.count(window->DockId)) windows.push_back(window.get());
    std::sort(windows.begin(), windows.end(), [](const DockedWindow* a, const DockedWindow* b) { return a->ID < b->ID; });
    for (const DockedWindow* window : windows) {
      // The position in the node's window list wins over the stored order, so the third window is
      // written as Order=2; a window not in a list keeps its stored value.
      int order = window->DockOrder;
      if (const DockNode* node = window->Node) {
        const auto at = std::find(node->Windows.begin(), node->Windows.end(), window);
        if (at != node->Windows.end()) order = static_cast<int>(at - node->Windows.begin());
      }
      out->appendf("Window ID=0x%08X Node=0x%08X Order=%d\n", window->ID, window->DockId, order);
    }
    out->append("\n");
  }
};

// ImGui's handler calls act on the current context, so it is switched and then restored. An
// existing handler of this name is removed first, so registering again replaces it. ImGui copies
// the handler but keeps the raw tree pointer, so the tree must be unregistered before it is
// destroyed.
void RegisterDockTreeSettings(DockTree* tree, ImGuiContext* context) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  if (ImGui::FindSettingsHandler(kTypeName)) ImGui::RemoveSettingsHandler(kTypeName);
  ImGuiSettingsHandler handler;
  handler.TypeName = kTypeName;
  handler.TypeHash = ImHashStr(kTypeName);
  handler.ClearAllFn = &DockTreeSettings::ClearAll;
  handler.ReadInitFn = &DockTreeSettings::ReadInit;
  handler.ReadOpenFn = &DockTreeSettings::ReadOpen;
  handler.ReadLineFn = &DockTreeSettings::ReadLine;
  handler.ApplyAllFn = &DockTreeSettings::ApplyAll;
  handler.WriteAllFn = &DockTreeSettings::WriteAll;
  handler.UserData = tree;
  ImGui::AddSettingsHandler(&handler);
  ImGui::SetCurrentContext(previous);
}

void UnregisterDockTreeSettings(DockTree* tree, ImGuiContext* context) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  if (ImGuiSettingsHandler* handler = ImGui::FindSettingsHandler(kTypeName))
    if (handler->UserData == tree) ImGui::RemoveSettingsHandler(kTypeName);
  ImGui::SetCurrentContext(previous);
}

// Rebuilds the tree from the loaded lists in order: nodes, then windows, then repair, then merged
// flags.
void DockTree::ApplyLoadedSettings() {
  // Without a section in the file the tree in memory stays; clearing the mark makes a second call
  // do nothing until another load.
  if (!loadedSection_) return;
  loadedSection_ = false;
  // The file's tree replaces the one in memory.
  Clear();
  for (const LoadedNode& loaded : loadedNodes_) {
    // The first entry for an ID wins.
    if (nodes_.count(loaded.id)) continue;
    DockNode* parent = nullptr;
    if (loaded.parent != 0) {
      parent = GetNode(loaded.parent);
      // A child is skipped when its parent is unknown, is not split or already has two children.
      // Its own descendants then find no parent and are skipped too.
      if (!parent || parent->SplitAxis == ImGuiAxis_None || parent->ChildNodes[1]) continue;
    }
    DockNode* node = CreateNode(loaded.id);
    node->SplitAxis = loaded.axis;
    node->SplitRatio = loaded.ratio;
    node->LocalFlags = loaded.flags;
    node->SelectedTabId = loaded.selected;
    node->Pos = loaded.pos;
    node->Size = ImVec2(ImMax(loaded.size.x, 0.0f), ImMax(loaded.size.y, 0.0f));
    if (parent) {
      // The first child read takes slot 0 and the next slot 1, so slot 1 is never filled alone.
      parent->ChildNodes[parent->ChildNodes[0] ? 1 : 0] = node;
      node->ParentNode = parent;
    }
  }
  for (const LoadedWindow& loaded : loadedWindows_) {
    // A window that names a skipped node is not placed.
    if (!GetNode(loaded.node)) continue;
    DockedWindow* window = FindOrCreateWindow(loaded.id);
    window->DockId = loaded.node;
    window->DockOrder = loaded.order;
    window->HasSettings = true;
  }
  // A split that lost a child in the file (cut or hand-edited) becomes what is left of it;
  // windows placed in a node merged that way follow it.
  std::vector<DockNode*> roots;
  // Roots are gathered before any repair, so merging nodes can't disturb this walk over nodes_.
  for (auto& [id, node] : nodes_)
    if (node->IsRootNode()) roots.push_back(node.get());
  for (DockNode* root : roots) RepairLoadedNode(root);
  // Runs after the repair, so the flags are computed on the final shape.
  for (auto& [id, node] : nodes_) node->UpdateMergedFlags();
  loadedNodes_.clear();
  loadedWindows_.clear();
}

// Works from the leaves up, so a child is settled before its parent looks at it. If a split's only
// child is itself a split without children, that child first becomes a leaf and the parent then
// takes over its content.
void DockTree::RepairLoadedNode(DockNode* node) {
  if (node->SplitAxis == ImGuiAxis_None) return;
  if (node->ChildNodes[0]) RepairLoadedNode(node->ChildNodes[0]);
  if (node->ChildNodes[1]) RepairLoadedNode(node->ChildNodes[1]);
  // Loading fills slot 0 first, so an empty slot 0 means no children at all, and the node becomes
  // a leaf.
  if (!node->ChildNodes[0]) {
    node->SplitAxis = ImGuiAxis_None;
  } else if (!node->ChildNodes[1]) {
    DockNode* only = node->ChildNodes[0];
    // The slot is emptied first, so the node no longer points at the child when it takes over that
    // child's content.
    node->ChildNodes[0] = nullptr;
    TakeOverContent(node, only);
  } else {
    node->LocalFlags &= ~DockNodeFlags_CentralNode;  // only a leaf can be the central node
  }
}

}  // namespace drelk
