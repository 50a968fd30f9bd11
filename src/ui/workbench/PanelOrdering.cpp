// The orders in which the registry keeps and presents its lists, and the derived lists built
// from them on demand (menus of the title bar, groups of the Plugins menu, status rows).
#include <algorithm>
#include <cstring>

#include "ui/workbench/PanelRegistry.h"

namespace drelk {

// Compares the shared length first and lets the shorter string win a tie, so "ab" comes before
// "abc" and equal strings give false both ways, as a sort requires. Case counts: "Zoo" precedes
// "apple" because 'Z' is the smaller byte.
bool ByteLess(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // memcmp compares unsigned bytes
  if (order != 0) return order < 0;
  return a.size() < b.size();
}

// Top entries come before bottom ones, then lower order, then title. Entries equal in all three
// are equivalent, and the stable sort in AddActivityEntry leaves them in the order they were
// added.
bool ActivityEntryBefore(const ActivityEntry& a, const ActivityEntry& b) {
  if (a.bottom != b.bottom) return !a.bottom;
  if (a.order != b.order) return a.order < b.order;
  return ByteLess(a.title, b.title);
}

bool StatusItemBefore(const StatusItem& a, const StatusItem& b) { return a.order < b.order; }

// ASCII only: the C library's toupper would follow the process locale, and in a single-byte
// locale it changes bytes of UTF-8 sequences.
std::string PrettifyMenuKey(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  // True at the start of a word. The first character kept clears it whether or not it is a letter,
  // so "git-log_view" becomes "Git Log View" but "2d-view" becomes "2d View".
  bool capitalise = true;
  for (char c : key) {
    if (c == '-' || c == '_') {
      out.push_back(' ');
      capitalise = true;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (capitalise && byte >= 'a' && byte <= 'z') c = static_cast<char>(byte - 'a' + 'A');
    out.push_back(c);
    capitalise = false;
  }
  return out;
}

std::vector<PanelRegistry::MenuItem> PanelRegistry::MenuItemsOf(const std::string& menu) const {
  std::vector<MenuItem> items;
  for (const MenuItem& item : menu_items) {
    if (item.menu == menu) items.push_back(item);
  }
  return items;
}

// The first item of a menu that carries a label supplies it; labels on later items of that menu
// are ignored.
std::vector<std::pair<std::string, std::string>> PanelRegistry::MenusForTitleBar() const {
  std::vector<std::pair<std::string, std::string>> menus;
  for (const MenuItem& item : menu_items) {
    if (item.menu_label.empty()) continue;
    const bool listed =
        std::any_of(menus.begin(), menus.end(), [&](const auto& menu) { return menu.first == item.menu; });
    if (!listed) menus.emplace_back(item.menu, item.menu_label);
  }
  return menus;
}

std::vector<PluginMenuGroup> PanelRegistry::PluginMenuGroups() const {
  std::vector<PluginMenuGroup> groups;
  for (const MenuItem& item : menu_items) {
    if (item.menu == "tray") continue;
    std::string key;
    // A plug-in's items share a group whichever menu they name. Items without a plug-in are
    // grouped by menu, but only those that carry a label themselves.
    if (!item.plugin_id.empty()) {
      key = item.plugin_id;
    } else if (!item.menu_label.empty()) {
      key = item.menu;
    } else {
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const PluginMenuGroup& g) { return g.key == key; });
    if (group == groups.end()) {
      PluginMenuGroup created;
      // Has to come before the next line, which moves key away.
      created.title = item.plugin_name.empty() ? PrettifyMenuKey(key) : item.plugin_name;
      created.key = std::move(key);
      groups.push_back(std::move(created));
      // push_back may have reallocated the vector, so the iterator from find_if is replaced.
      group = groups.end() - 1;
    }
    group->items.push_back(item);
  }
  std::sort(groups.begin(), groups.end(),
            [](const PluginMenuGroup& a, const PluginMenuGroup& b) { return ByteLess(a.title, b.title); });
  return groups;
}

std::size_t PanelRegistry::StatusRowCount() const {
  std::size_t rows = 1;
  for (const StatusItem& item : status_items) {
    if (!item.visible) continue;
    std::size_t itemRows = 1;
    if (item.segments.empty()) {
      itemRows += static_cast<std::size_t>(std::count(item.text.begin(), item.text.end(), '\n'));
    } else {
      // Line breaks add up across segments: "a\n" and "b\nc" make three rows. The item's own text
      // counts only when it has no segments.
      for (const StatusSegment& segment : item.segments)
        itemRows += static_cast<std::size_t>(std::count(segment.text.begin(), segment.text.end(), '\n'));
    }
    rows = std::max(rows, itemRows);
  }
  return rows;
}

}  // namespace drelk
