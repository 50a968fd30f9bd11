#pragma once
// The plug-ins' entries of the tray icon's menu as plain values: the native tray cannot call
// Lua, so the layout evaluates the "tray" menu items once per frame-loop iteration (texts
// translated, enabled and checked states read) and runs the action of an entry the tray
// reports as chosen. The tray's own entries (show the window, quit) are the tray's.
#include <string>
#include <vector>

namespace drelk {

struct TrayMenuEntry {
  std::string id;        // "plugin:" + item id; a submenu entry: parent id + "/" + child id
  std::string label;     // translated
  std::string shortcut;  // top-level entries only
  bool enabled = false;
  bool checked = false;
  std::vector<TrayMenuEntry> children;  // the submenu; empty for a plain entry
};

// Depth first, in list order: the enabled entry with exactly this id, or null. The subtree
// of a disabled entry is not searched.
const TrayMenuEntry* FindMenuEntry(const std::vector<TrayMenuEntry>& entries, const std::string& id);

}  // namespace drelk
