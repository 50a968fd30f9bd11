#include "ui/layout/TrayMenu.h"

#include "base/UiLanguage.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr const char* kTrayMenu = "tray";

std::string TrayId(const PanelMenuItem& item) { return "plugin:" + item.id; }

}  // namespace

const TrayMenuEntry* FindMenuEntry(const std::vector<TrayMenuEntry>& entries, const std::string& id) {
  for (const TrayMenuEntry& entry : entries) {
    if (!entry.enabled) continue;
    if (entry.id == id) return &entry;
    if (const TrayMenuEntry* found = FindMenuEntry(entry.children, id)) return found;
  }
  return nullptr;
}

std::vector<TrayMenuEntry> Layout::BuildTrayMenu(bool evaluate) const {
  std::vector<TrayMenuEntry> out;
  if (!panels) return out;
  for (const PanelMenuItem& item : panels->MenuItemsOf(kTrayMenu)) {
    TrayMenuEntry entry;
    entry.id = TrayId(item);
    entry.label = Translate(item.label.c_str());
    entry.shortcut = item.shortcut;
    // With a modal popup open or the exclusive screen up nothing is evaluated: the tray shows
    // every entry disabled and unchecked.
    entry.enabled = evaluate && (!item.enabled || item.enabled());
    entry.checked = evaluate && item.checked && item.checked();
    if (item.children) {
      for (const PanelMenuItem& child : item.children()) {
        TrayMenuEntry sub;
        sub.id = entry.id + "/" + child.id;
        sub.label = Translate(child.label.c_str());
        sub.enabled = entry.enabled && (!child.enabled || child.enabled());
        // Check marks stay readable in a disabled submenu.
        sub.checked = child.checked && child.checked();
        entry.children.push_back(std::move(sub));
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void Layout::RunTrayCommand(const std::string& id, bool evaluate) {
  if (!panels || !evaluate) return;
  const std::vector<TrayMenuEntry> entries = BuildTrayMenu(true);
  const TrayMenuEntry* chosen = FindMenuEntry(entries, id);
  if (!chosen || !chosen->children.empty()) return;  // an id naming a submenu runs nothing
  for (const PanelMenuItem& item : panels->MenuItemsOf(kTrayMenu)) {
    if (item.enabled && !item.enabled()) continue;
    if (!item.children) {
      if (TrayId(item) != id) continue;
      if (item.action) {
        item.action();
        return;
      }
      continue;  // a match without an action lets a later item answer
    }
    for (const PanelMenuItem& child : item.children()) {
      if (TrayId(item) + "/" + child.id != id || !child.action) continue;
      if (child.enabled && !child.enabled()) continue;
      child.action();
      return;
    }
  }
}

}  // namespace drelk
