// The workbench's inventory of what scripts and the capture service can point at, rebuilt
// from the registry on every call.
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

nlohmann::json Entry(const std::string& id, const std::string& title, const char* region, bool open) {
  return nlohmann::json{{"id", id}, {"title", title}, {"region", region}, {"open", open}};
}

nlohmann::json Failure(const char* code, const char* message) {
  return nlohmann::json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

nlohmann::json PanelRegistry::ListPanels() const {
  nlohmann::json list = nlohmann::json::array();
  const std::pair<const char*, std::pair<const std::vector<ToolPanel>*, bool>> regions[] = {
      {"sidebar", {&sidebar_panels, sidebar_visible}},
      {"right", {&right_panels, right_visible}},
      {"bottom", {&bottom_panels, bottom_visible}},
  };
  for (const auto& [region, panels] : regions) {
    // Being flagged visible is not enough for a panel: with sidebar_visible false, a sidebar panel
    // whose own flag is true is still listed as closed.
    for (const ToolPanel& panel : *panels.first) list.push_back(Entry(panel.id, panel.title, region, panels.second && panel.visible));
  }
  for (const ToolPanel& panel : console_panels)
    list.push_back(Entry(panel.id, panel.title, "console", console_shown && panel.visible && !main_area_maximized));
  for (const MainView& view : main_views) {
    // A closed view stays listed only if it is pinned, with open false; a closed, unpinned one is
    // left out, so FindPanel cannot find it by ID or by title.
    if (view.open || view.pinned) list.push_back(Entry(view.id, view.title, "editor", view.open));
  }
  list.push_back(Entry("host:activitybar", "Activity Bar", "chrome", true));
  list.push_back(Entry("host:statusbar", "Status Bar", "chrome", true));
  return list;
}

nlohmann::json PanelRegistry::FindPanel(const std::string& query) const {
  const nlohmann::json list = ListPanels();
  // IDs get a full pass before titles, so a panel whose title happens to equal another entry's ID
  // cannot take that entry's place.
  for (const nlohmann::json& entry : list) {
    if (entry["id"].get_ref<const std::string&>() == query) return nlohmann::json{{"ok", true}, {"result", entry}};
  }
  // Points into list, which outlives it. A second entry with the same title ends the search with
  // an error instead of a pick by position.
  const nlohmann::json* match = nullptr;
  for (const nlohmann::json& entry : list) {
    if (entry["title"].get_ref<const std::string&>() != query) continue;
    if (match) return Failure("ambiguous_panel", "Use the panel ID from panel_list for duplicate titles.");
    match = &entry;
  }
  if (match) return nlohmann::json{{"ok", true}, {"result", *match}};
  return Failure("panel_not_found", "Panel is not registered. Use panel_list to select a current panel.");
}

nlohmann::json PanelRegistry::OpenPanel(const std::string& query) {
  nlohmann::json found = FindPanel(query);
  if (!found["ok"].get<bool>()) return found;
  if (!RevealPanel(found["result"]["id"].get<std::string>())) return Failure("panel_unavailable", "Panel is unavailable.");
  // The entry was built before the reveal and still carries the old state, so open is set here
  // instead of listing the panels again.
  found["result"]["open"] = true;
  return found;
}

}  // namespace drelk
