/*
 * Exercises the records of PanelRegistry from registration to removal, and the visibility,
 * selection and focus answers derived from them. The early tests need no UI: they call the
 * registry and read its public vectors and flags. Later ones draw real ImGui windows, first
 * free-standing and then as tabs of a DockTree, because being on screen or focused depends on what
 * was drawn in earlier frames. Records are tied to windows by their window_key, and to the guard
 * and capture rectangles by their id. Lua functions serve as callbacks, and their lifetime is
 * tested too.
 */
#include "ui/workbench/PanelRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include <lua.hpp>

#include "../WorkbenchTestSupport.h"
#include "ui/dock/DockTree.h"

namespace drelk {
namespace {

using test::HeadlessImGui;
using test::TestLua;

// The Lua helper is declared first and so outlives the registry, whose records hold references to
// Lua functions.
class PanelRegistryTest : public ::testing::Test {
 protected:
  // The body is pasted into the function's source, so an error in it appears when the callback
  // runs, not when it is registered.
  LuaRef Fn(const std::string& body = "") { return lua_.Eval("return function() " + body + " end"); }
  // Evaluates a Lua expression by Lua's own rule, under which nil and false count as false and 0
  // counts as true. The value is popped again so that repeated calls leave the stack at its old
  // height.
  bool Truthy(const std::string& expression) {
    LuaRef value = lua_.Eval("return " + expression);
    value.Push(lua_.raw());
    bool result = lua_toboolean(lua_.raw(), -1);
    lua_pop(lua_.raw(), 1);
    return result;
  }

  TestLua lua_;
  PanelRegistry registry_;
};

TEST_F(PanelRegistryTest, EveryKindOfRecordDrawsFromOneCounter) {
  PanelRegistry::MenuItem item;
  item.menu = "file";
  EXPECT_EQ(registry_.AddMenuItem(item), "panel:1");
  EXPECT_EQ(registry_.AddActivityEntry("search", "Search", 0, Fn(), false, 1000), "panel:2");
  EXPECT_EQ(registry_.AddSidebarPanel("Files", Fn(), "explorer", false), "panel:3");
  EXPECT_EQ(registry_.AddMainView("Doc", "", Fn(), Fn(), false), "panel:4");
  EXPECT_EQ(registry_.AddConsolePanel("Output", Fn()), "panel:5");
  EXPECT_EQ(registry_.AddActivityPresentation("icons", 14, 26), "panel:6");
  EXPECT_TRUE(registry_.RemovePanel("panel:3"));
  // The removed panel:3 leaves a gap. Callers may still hold an old id, and giving it out again
  // would make it point at a different record.
  EXPECT_EQ(registry_.AddRightPanel("Outline", Fn(), "outline", false), "panel:7") << "numbers are never reused";
  // The item passed in had no id; the registry writes the new one into the copy it stores.
  EXPECT_EQ(registry_.menu_items.front().id, "panel:1");
}

TEST_F(PanelRegistryTest, ToolPanelsGetTheirRegionsWindowKeys) {
  registry_.AddSidebarPanel("Files", Fn(), "explorer", false);
  registry_.AddRightPanel("Outline", Fn(), "code", true);
  registry_.AddBottomPanel("Problems", Fn(), "code", false);
  registry_.AddConsolePanel("Output", Fn());
  registry_.AddConsolePanel("Tasks", Fn());
  // ImGui shows the text before ### and derives the window's identity from the part that starts
  // there. Owner, region and title make up that identity, so equal titles from different owners or
  // regions stay separate windows.
  EXPECT_EQ(registry_.sidebar_panels[0].window_key, "Files###tool:explorer:sidebar:Files");
  EXPECT_EQ(registry_.sidebar_panels[0].edge, "sidebar");
  EXPECT_EQ(registry_.right_panels[0].window_key, "Outline###tool:code:right:Outline");
  // The last argument of the Add call asks for a hidden header and is stored as presentation 1;
  // without it the value is 0.
  EXPECT_EQ(registry_.right_panels[0].presentation, 1);
  EXPECT_EQ(registry_.bottom_panels[0].window_key, "Problems###tool:code:bottom:Problems");
  EXPECT_EQ(registry_.bottom_panels[0].edge, "bottom");
  // Console panels share one window, so their key holds neither owner nor title, and their edge
  // stays empty.
  for (const ToolPanel& panel : registry_.console_panels) {
    EXPECT_EQ(panel.window_key, "Console###host:errconsole");
    EXPECT_EQ(panel.edge, "");
    EXPECT_EQ(panel.presentation, 0);
  }
  EXPECT_EQ(registry_.active_sidebar_panel, "panel:1");
  // Same owner and title in one region: one window.
  registry_.AddSidebarPanel("Files", Fn(), "explorer", false);
  EXPECT_EQ(registry_.sidebar_panels[1].window_key, registry_.sidebar_panels[0].window_key);
  EXPECT_EQ(registry_.active_sidebar_panel, "panel:1") << "the first panel stays active";
}

TEST_F(PanelRegistryTest, ATitleCannotTakeOverAnotherPluginsWindow) {
  registry_.AddSidebarPanel("Notes", Fn(), "victim", false);
  // A title built to end the key with the victim's identity.
  registry_.AddSidebarPanel("x###tool:victim:sidebar:Notes", Fn(), "attacker", false);
  registry_.AddMainView("y###panel:1", "", Fn(), Fn(), false);
  const std::string& victim = registry_.sidebar_panels[0].window_key;
  const std::string& attacker = registry_.sidebar_panels[1].window_key;
  EXPECT_NE(ImHashStr(attacker.c_str()), ImHashStr(victim.c_str()));
  // The first double # in the key must be the one that starts the registry's own suffix, which
  // shows that nothing from the title comes before it as a marker.
  EXPECT_EQ(attacker.find("##"), attacker.find("###tool:attacker:"));
  EXPECT_EQ(registry_.sidebar_panels[1].title, "x###tool:victim:sidebar:Notes") << "the title itself is kept";
  const std::string& view = registry_.main_views[0].window_key;
  // This is the third registration, hence panel:3. The panel:1 from the title is left as plain
  // visible text, and the hash equals that of the suffix alone.
  EXPECT_EQ(view, "y#panel:1###panel:3");
  EXPECT_EQ(ImHashStr(view.c_str()), ImHashStr("###panel:3"));
}

TEST_F(PanelRegistryTest, HandlesAreReleasedWhenTheRecordIsRemoved) {
  // A table with weak values does not keep its functions alive. After a collection a slot is nil
  // exactly when nobody else holds the function, which makes the registry's references visible
  // from Lua.
  lua_.Run("probe = setmetatable({}, {__mode = 'v'})");
  // The local variable ends with the chunk, so the returned reference is the one strong hold on
  // the function besides whoever takes it over.
  auto tracked = [&](int slot) {
    return lua_.Eval("local f = function() end; probe[" + std::to_string(slot) + "] = f; return f");
  };
  LuaRef render = tracked(1);
  const std::string panel = registry_.AddBottomPanel("Log", std::move(render), "p", false);
  EXPECT_FALSE(render.valid()) << "the caller's reference moves into the record";
  const std::string entry = registry_.AddActivityEntry("x", "X", 0, tracked(2), false, 0);
  const std::string view = registry_.AddMainView("V", "", tracked(3), tracked(4), false);
  registry_.SetViewCloseHandlers(view, tracked(5), tracked(6));
  // Collect once while the records exist: this proves that the registry keeps the functions alive,
  // without which the nil checks after the removal would mean little.
  lua_.Run("collectgarbage(); collectgarbage()");
  for (int slot = 1; slot <= 6; ++slot) EXPECT_TRUE(Truthy("probe[" + std::to_string(slot) + "] ~= nil")) << slot;

  EXPECT_TRUE(registry_.RemovePanel(panel));
  EXPECT_TRUE(registry_.RemovePanel(entry));
  EXPECT_TRUE(registry_.RemovePanel(view));
  lua_.Run("collectgarbage(); collectgarbage()");
  for (int slot = 1; slot <= 6; ++slot) EXPECT_TRUE(Truthy("probe[" + std::to_string(slot) + "] == nil")) << slot;

  {
    // A second registry is destroyed at the end of this block without a RemovePanel call, so its
    // destructor has to release the function.
    PanelRegistry scoped;
    scoped.AddConsolePanel("C", tracked(7));
  }
  lua_.Run("collectgarbage(); collectgarbage()");
  EXPECT_TRUE(Truthy("probe[7] == nil")) << "the registry's destruction releases what it holds";
}

TEST_F(PanelRegistryTest, RemovingTwiceAndRemovingTheActivePanel) {
  const std::string a = registry_.AddSidebarPanel("A", Fn(), "p", false);
  const std::string b = registry_.AddSidebarPanel("B", Fn(), "p", false);
  const std::string act = registry_.AddActivityEntry("i", "I", 0, Fn(), false, 0);
  registry_.SelectActivity(act);
  // The pause and the capture rectangle are kept outside the panel's record under its id, so
  // removal has to clear them separately.
  registry_.guard.Pause(a);
  registry_.capture_rects[a] = {};
  EXPECT_EQ(registry_.active_sidebar_panel, a);
  EXPECT_TRUE(registry_.RemovePanel(a));
  EXPECT_FALSE(registry_.guard.IsPaused(a));
  EXPECT_EQ(registry_.capture_rects.count(a), 0u);
  // Panel a was active, being the first one added. Removing it hands the role to the remaining
  // panel, and removing that one as well leaves an empty id rather than a stale one.
  EXPECT_EQ(registry_.active_sidebar_panel, b);
  EXPECT_FALSE(registry_.RemovePanel(a));
  EXPECT_TRUE(registry_.RemovePanel(b));
  EXPECT_EQ(registry_.active_sidebar_panel, "");
  EXPECT_TRUE(registry_.RemovePanel(act));
  EXPECT_EQ(registry_.active_activity, "");
  // Status items and overlays go the same way.
  registry_.status_items.push_back(StatusItem{});
  // These two records are put into the vectors by hand with ids that the counter did not give out.
  // RemovePanel finds them all the same, as it compares the stored ids.
  registry_.status_items.back().id = "panel:99";
  registry_.overlays.push_back(OverlayEntry{"panel:98", Fn()});
  EXPECT_TRUE(registry_.RemovePanel("panel:99"));
  EXPECT_TRUE(registry_.RemovePanel("panel:98"));
  EXPECT_TRUE(registry_.status_items.empty());
  EXPECT_TRUE(registry_.overlays.empty());
  EXPECT_FALSE(registry_.RemovePanel("panel:4242"));
}

TEST_F(PanelRegistryTest, MenuItemsAreRemovedByIdentifierInPlace) {
  for (const char* label : {"a", "b", "c"}) {
    PanelRegistry::MenuItem item;
    item.menu = "edit";
    item.label = label;
    registry_.AddMenuItem(item);
  }
  registry_.RemoveMenuItem("panel:2");
  // Removing the same id again, or an unknown one, must change nothing. The items with ids 1 and 3
  // keep their relative order.
  registry_.RemoveMenuItem("panel:2");
  registry_.RemoveMenuItem("unknown");
  ASSERT_EQ(registry_.menu_items.size(), 2u);
  EXPECT_EQ(registry_.menu_items[0].label, "a");
  EXPECT_EQ(registry_.menu_items[1].label, "c");
}

TEST_F(PanelRegistryTest, ChromeIdentifiersAreAlwaysRevealed) {
  registry_.main_area_maximized = true;
  registry_.sidebar_visible = false;
  // The two chrome ids succeed without touching a flag: the main area stays maximised and the
  // sidebar stays hidden. An id that is neither chrome nor registered fails.
  EXPECT_TRUE(registry_.RevealPanel("host:statusbar"));
  EXPECT_TRUE(registry_.RevealPanel("host:activitybar"));
  EXPECT_TRUE(registry_.main_area_maximized);
  EXPECT_FALSE(registry_.sidebar_visible);
  EXPECT_FALSE(registry_.RevealPanel("panel:1"));
}

TEST_F(PanelRegistryTest, RevealingAConsolePanelEndsTheMaximisation) {
  const std::string console = registry_.AddConsolePanel("Output", Fn());
  // Three things keep the panel off the screen here: its own flag, the console's flag and the
  // maximised main area. One reveal has to undo them all.
  registry_.HidePanel(console);
  registry_.console_shown = false;
  registry_.main_area_maximized = true;
  EXPECT_FALSE(registry_.IsPanelVisible(console));
  EXPECT_TRUE(registry_.RevealPanel(console));
  EXPECT_FALSE(registry_.main_area_maximized);
  EXPECT_TRUE(registry_.console_shown);
  EXPECT_TRUE(registry_.console_panels[0].reveal_request);
  EXPECT_TRUE(registry_.IsPanelVisible(console));
}

TEST_F(PanelRegistryTest, RevealingAnEdgePanelSelectsItAndClearsOtherRequests) {
  const std::string side = registry_.AddSidebarPanel("A", Fn(), "p", false);
  const std::string side2 = registry_.AddSidebarPanel("B", Fn(), "p", false);
  const std::string right = registry_.AddRightPanel("R", Fn(), "p", false);
  const std::string bottom = registry_.AddBottomPanel("Bo", Fn(), "p", false);
  const std::string view = registry_.AddMainView("V", "", Fn(), Fn(), false);
  for (const std::string& id : {side, side2, right, bottom, view}) registry_.HidePanel(id);
  // Set by hand so that the next reveal has an older request to clear. With two requests pending,
  // both windows would ask for the front.
  registry_.main_views[0].reveal_request = true;
  registry_.sidebar_visible = registry_.right_visible = registry_.bottom_visible = false;
  registry_.main_area_maximized = true;

  EXPECT_TRUE(registry_.RevealPanel(side2));
  EXPECT_EQ(registry_.active_sidebar_panel, side2);
  EXPECT_TRUE(registry_.sidebar_visible);
  EXPECT_FALSE(registry_.main_area_maximized);
  EXPECT_TRUE(registry_.IsPanelVisible(side2));
  // For side bar panels the selection follows active_sidebar_panel, so this can be answered
  // without an ImGui context.
  EXPECT_TRUE(registry_.IsPanelSelected(side2));
  EXPECT_FALSE(registry_.IsPanelSelected(side));
  EXPECT_FALSE(registry_.main_views[0].reveal_request);

  EXPECT_TRUE(registry_.RevealPanel(right));
  // Index 1 is side2, the panel revealed just before. Its request was not used up by any frame, so
  // it is the new reveal that cancels it.
  EXPECT_FALSE(registry_.sidebar_panels[1].reveal_request);
  EXPECT_TRUE(registry_.right_visible);
  EXPECT_TRUE(registry_.right_panels[0].reveal_request);
  EXPECT_FALSE(registry_.IsPanelSelected(right)) << "only side bar panels and views are ever selected";

  EXPECT_TRUE(registry_.RevealPanel(bottom));
  EXPECT_TRUE(registry_.bottom_visible);
  EXPECT_TRUE(registry_.IsPanelVisible(bottom));

  // The main area is maximised once more because the earlier reveals have ended that state; a view
  // ends it as well.
  registry_.main_area_maximized = true;
  EXPECT_TRUE(registry_.RevealPanel(view));
  EXPECT_FALSE(registry_.main_area_maximized);
  EXPECT_TRUE(registry_.main_views[0].open);
  EXPECT_TRUE(registry_.main_views[0].reveal_request);
  EXPECT_FALSE(registry_.bottom_panels[0].reveal_request);
}

TEST_F(PanelRegistryTest, SplitViewTakesOnlyTheFourDirections) {
  const std::string view = registry_.AddMainView("V", "", Fn(), Fn(), false);
  // The view is closed first so that a refused split can be told from an accepted one: the
  // directions 4 and -1 leave both the stored -1 and the closed state alone.
  registry_.main_views[0].open = false;
  EXPECT_FALSE(registry_.SplitView(view, 4));
  EXPECT_FALSE(registry_.SplitView(view, -1));
  EXPECT_EQ(registry_.main_views[0].split_direction, -1);
  EXPECT_FALSE(registry_.main_views[0].open);
  EXPECT_FALSE(registry_.SplitView("panel:77", 1));
  EXPECT_TRUE(registry_.SplitView(view, 3));
  EXPECT_EQ(registry_.main_views[0].split_direction, 3);
  EXPECT_TRUE(registry_.main_views[0].open) << "a split reveals the view";
}

TEST_F(PanelRegistryTest, RetitlingKeepsTheWindowIdentity) {
  const std::string view = registry_.AddMainView("Draft", "", Fn(), Fn(), false);
  EXPECT_EQ(registry_.main_views[0].window_key, "Draft###panel:1");
  EXPECT_TRUE(registry_.SetViewTitle(view, "Final"));
  // The title in front of the marker changes and the suffix stays, so ImGui goes on treating it as
  // the same window with its position and docking.
  EXPECT_EQ(registry_.main_views[0].window_key, "Final###panel:1");
  EXPECT_EQ(registry_.main_views[0].title, "Final");
  registry_.PinMainView(view, "notes:main");
  // Pinning replaces the numbered suffix by one built from the given name. That name does not
  // depend on the order of registration, as panel:1 does.
  EXPECT_EQ(registry_.main_views[0].window_key, "Final###view:notes:main");
  EXPECT_TRUE(registry_.main_views[0].pinned);
  registry_.SetViewTitle(view, "Renamed###x");
  EXPECT_EQ(registry_.main_views[0].window_key, "Renamed#x###view:notes:main");
  // A key without the marker has no identity part to keep, so the new title replaces it whole.
  registry_.main_views[0].window_key = "bare";
  registry_.SetViewTitle(view, "New");
  EXPECT_EQ(registry_.main_views[0].window_key, "New");
  EXPECT_FALSE(registry_.SetViewTitle("panel:9", "x"));
}

TEST_F(PanelRegistryTest, ViewPropertiesAndHiding) {
  const std::string doc = registry_.AddMainView("Doc", "file", Fn(), Fn(), true);
  const std::string app = registry_.AddMainView("App", "", Fn(), LuaRef(), false);
  registry_.PinMainView(app, "p:app");
  EXPECT_EQ(registry_.main_views[0].presentation, 1);
  EXPECT_TRUE(registry_.main_views[0].dock_pending);
  // The setters find the view by id and return false for an unknown one instead of creating
  // anything.
  EXPECT_TRUE(registry_.SetViewPath(doc, "/w/a.txt"));
  EXPECT_TRUE(registry_.SetViewDirty(doc, true));
  EXPECT_EQ(registry_.main_views[0].path, "/w/a.txt");
  EXPECT_TRUE(registry_.main_views[0].dirty);
  EXPECT_FALSE(registry_.SetViewPath("nope", "x"));
  EXPECT_FALSE(registry_.SetViewDirty("nope", true));

  EXPECT_FALSE(registry_.HidePanel(doc)) << "a document can only be closed";
  EXPECT_TRUE(registry_.IsPanelVisible(doc));
  // The pinned view may be hidden because its record can be revealed later by the same id; the
  // unpinned document above is refused and stays visible.
  EXPECT_TRUE(registry_.HidePanel(app));
  EXPECT_FALSE(registry_.IsPanelVisible(app));
  EXPECT_TRUE(registry_.RevealPanel(app));
  EXPECT_TRUE(registry_.IsPanelVisible(app));
  EXPECT_FALSE(registry_.HidePanel("panel:404"));
}

TEST_F(PanelRegistryTest, ActivityBadgesTitlesAndSelection) {
  // A negative badge becomes 0, both here at registration and later through SetActivityBadge.
  const std::string id = registry_.AddActivityEntry("bell", "Alerts", -4, Fn(), false, 0);
  EXPECT_EQ(registry_.activity_entries[0].badge, 0);
  registry_.SetActivityBadge(id, 7);
  EXPECT_EQ(registry_.activity_entries[0].badge, 7);
  registry_.SetActivityBadge(id, -3);
  EXPECT_EQ(registry_.activity_entries[0].badge, 0);
  registry_.SetActivityBadge("unknown", 5);
  EXPECT_TRUE(registry_.SetActivityTitle(id, "News"));
  EXPECT_EQ(registry_.activity_entries[0].title, "News");
  EXPECT_FALSE(registry_.SetActivityTitle("unknown", "x"));
  // A failed selection must leave the current one as it was; here that is still the empty id.
  EXPECT_FALSE(registry_.SelectActivity("unknown"));
  EXPECT_EQ(registry_.active_activity, "");
  EXPECT_TRUE(registry_.SelectActivity(id));
  EXPECT_EQ(registry_.active_activity, id);
}

TEST_F(PanelRegistryTest, ActivityBarWidthFollowsThePresentationInForce) {
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 10, 48), 48) << "no presentation";
  EXPECT_FALSE(registry_.ToggleActivityExpanded());
  const std::string icons = registry_.AddActivityPresentation("icons", 14, 26);
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 10, 48), 48);
  EXPECT_FALSE(registry_.ToggleActivityExpanded());
  const std::string wide = registry_.AddActivityPresentation("collapsible", 14, 26);
  // The wide bar takes 14 units of 10, which is 140, provided that 26 units, 260, remain beside
  // it. At a total of 399 only 259 would remain, so the collapsed width of 48 is used.
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 10, 48), 140);
  EXPECT_EQ(registry_.ActivityBarWidth(400, 10, 48), 140) << "260 + 140 fits exactly";
  EXPECT_EQ(registry_.ActivityBarWidth(399, 10, 48), 48);
  // 14 units of 2 give 28, less than the collapsed 48, so the larger value is used although there
  // is plenty of room.
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 2, 48), 48) << "never narrower than collapsed";
  // The result says that a toggle took place, not which state it led to: both the collapsing and
  // the expanding call return true. With no presentation or with icons it was false.
  EXPECT_TRUE(registry_.ToggleActivityExpanded());
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 10, 48), 48);
  EXPECT_TRUE(registry_.ToggleActivityExpanded());
  EXPECT_TRUE(registry_.RemovePanel(wide));
  // The most recently added presentation is the one in force, so removing it brings the one before
  // it back.
  EXPECT_EQ(registry_.ActivityBarWidth(1000, 10, 48), 48) << "the icons presentation is back in force";
  EXPECT_EQ(registry_.activity_presentations.back().id, icons);
}

TEST_F(PanelRegistryTest, PanelIconsAreSetOnEdgePanelsOnly) {
  const std::string right = registry_.AddRightPanel("R", Fn(), "p", false);
  const std::string console = registry_.AddConsolePanel("C", Fn());
  const std::string view = registry_.AddMainView("V", "", Fn(), Fn(), false);
  // The icon is stored on a sidebar, right or bottom panel; a console panel or main view is
  // refused with false.
  EXPECT_TRUE(registry_.SetPanelIcon(right, "list-tree"));
  EXPECT_EQ(registry_.right_panels[0].icon, "list-tree");
  EXPECT_FALSE(registry_.SetPanelIcon(console, "x"));
  EXPECT_FALSE(registry_.SetPanelIcon(view, "x"));
}

TEST_F(PanelRegistryTest, OpeningARegionRevealsItsFirstVisiblePanel) {
  registry_.SetSidebarVisible(true);  // an empty region: nothing more
  const std::string a = registry_.AddBottomPanel("A", Fn(), "p", false);
  const std::string b = registry_.AddBottomPanel("B", Fn(), "p", false);
  registry_.HidePanel(a);
  registry_.HidePanel(b);
  registry_.SetBottomVisible(false);
  EXPECT_FALSE(registry_.bottom_visible);
  registry_.SetBottomVisible(true);
  EXPECT_TRUE(registry_.bottom_panels[0].visible) << "none was visible: the first is shown";
  EXPECT_TRUE(registry_.bottom_panels[0].reveal_request);
  // Clear the request left by the previous step, so that the next check shows which panel this
  // opening chooses. A is then hidden and B visible, and the choice must fall on B without showing
  // A again.
  registry_.bottom_panels[0].reveal_request = false;
  registry_.HidePanel(a);
  registry_.bottom_panels[1].visible = true;
  registry_.SetBottomVisible(true);
  EXPECT_FALSE(registry_.bottom_panels[0].visible);
  EXPECT_TRUE(registry_.bottom_panels[1].reveal_request);
  const std::string r = registry_.AddRightPanel("R", Fn(), "p", false);
  registry_.SetRightVisible(false);
  // The panel's own flag is still set, yet it counts as not visible because its region is closed.
  // Reopening the region is enough to bring it back.
  EXPECT_FALSE(registry_.IsPanelVisible(r));
  registry_.SetRightVisible(true);
  EXPECT_TRUE(registry_.IsPanelVisible(r));
}

// Which operations count as a choice about a region's visibility: the layout stores a region
// only after one.
TEST_F(PanelRegistryTest, ShowingOrHidingARegionOrItsPanelMarksItsRegion) {
  const std::string side = registry_.AddSidebarPanel("Files", Fn(), "", false);
  const std::string right = registry_.AddRightPanel("Outline", Fn(), "", false);
  const std::string bottom = registry_.AddBottomPanel("Output", Fn(), "", false);
  const std::string console = registry_.AddConsolePanel("Log", Fn());
  const std::string view = registry_.AddMainView("App", "", Fn(), Fn(), false);
  // Pin the view so that HidePanel acts on it; the empty mark set then shows that hiding a view
  // makes no region choice.
  registry_.PinMainView(view, "app");
  using Marks = std::unordered_set<std::string>;
  // The cases run in order on the same registry, so removing the sidebar panel comes last, after
  // the cases that need it. HideNewPanel leaves no mark where HidePanel marks the bottom region;
  // the console and main views have no region mark at all.
  const std::pair<std::function<void()>, Marks> cases[] = {
      {[&] { registry_.HideNewPanel(bottom); }, {}},
      {[&] { registry_.HidePanel(bottom); }, {"bottom"}},
      {[&] { registry_.HidePanel(console); }, {}},
      {[&] { registry_.HidePanel(view); }, {}},
      {[&] { registry_.RevealPanel(side); }, {"sidebar"}},
      {[&] { registry_.RevealPanel(right); }, {"right"}},
      {[&] { registry_.RevealPanel(console); }, {}},
      {[&] { registry_.SelectBottomPanel(bottom); }, {"bottom"}},
      {[&] { registry_.SetRightVisible(false); }, {"right"}},
      {[&] { registry_.SetSidebarVisible(true); }, {"sidebar"}},
      {[&] { registry_.RemovePanel(side); }, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Marks add up in the set until someone clears them. Without this line a case would also see
    // the regions of the cases before it.
    registry_.region_choices.clear();
    cases[i].first();
    EXPECT_EQ(registry_.region_choices, cases[i].second);
  }
}

TEST_F(PanelRegistryTest, CountsListsAndDockHints) {
  registry_.AddSidebarPanel("S", Fn(), "p", true);
  registry_.AddRightPanel("R", Fn(), "p", false);
  registry_.AddBottomPanel("B", Fn(), "p", false);
  registry_.AddBottomPanel("B2", Fn(), "p", true);
  registry_.AddConsolePanel("C", Fn());
  registry_.AddMainView("V", "", Fn(), Fn(), true);
  registry_.AddActivityEntry("x", "X", 0, Fn(), false, 0);
  registry_.status_items.emplace_back();
  EXPECT_EQ(registry_.CountIn("sidebar"), 1u);
  EXPECT_EQ(registry_.CountIn("right"), 1u);
  EXPECT_EQ(registry_.CountIn("bottom"), 2u);
  EXPECT_EQ(registry_.CountIn("console"), 1u);
  EXPECT_EQ(registry_.CountIn("editor"), 1u);
  EXPECT_EQ(registry_.CountIn("activity"), 1u);
  EXPECT_EQ(registry_.CountIn("status"), 1u);
  // Region names are case-sensitive, and an unknown one counts as empty.
  EXPECT_EQ(registry_.CountIn("Sidebar"), 0u);
  // The addresses are compared, so PanelsIn must return the registry's own vector and not a copy.
  // A name it does not know falls back to the right region, unlike CountIn, which gives 0.
  EXPECT_EQ(&registry_.PanelsIn("bottom"), &registry_.bottom_panels);
  EXPECT_EQ(&registry_.PanelsIn("sidebar"), &registry_.sidebar_panels);
  EXPECT_EQ(&registry_.PanelsIn("anything"), &registry_.right_panels);

  registry_.RevealPanel("panel:3");
  // The console panel has a request too, but it must not turn up among the names to reveal.
  registry_.console_panels[0].reveal_request = true;
  std::unordered_set<std::string> hidden, reveal;
  registry_.CollectDockHints(hidden, reveal);
  // The first set names the windows registered with a hidden header, views included. The second
  // holds the window of panel:3, which was revealed above.
  EXPECT_EQ(hidden, (std::unordered_set<std::string>{"S###tool:p:sidebar:S", "B2###tool:p:bottom:B2", "V###panel:6"}));
  EXPECT_EQ(reveal, (std::unordered_set<std::string>{"B###tool:p:bottom:B"}));
}

// Window queries against real ImGui windows (panels drawn outside a dock tree).
TEST_F(PanelRegistryTest, ToggleBottomPanelHidesOnlyAPanelThatIsOnScreen) {
  HeadlessImGui imgui;
  const std::string id = registry_.AddBottomPanel("Terminal", Fn(), "term", false);
  // Copied before any drawing: the Begin call below must use exactly the key by which the registry
  // looks up the window.
  const std::string key = registry_.bottom_panels[0].window_key;
  // Not drawn yet: the toggle shows it.
  EXPECT_TRUE(registry_.ToggleBottomPanel(id));
  for (int frame = 0; frame < 2; ++frame)
    imgui.Frame([&] {
      ImGui::Begin(key.c_str());
      ImGui::End();
    });
  // A frame is opened without drawing the panel in it. The toggle thus has to judge by the frames
  // already drawn whether the window is on screen.
  imgui.NewFrame();
  EXPECT_FALSE(registry_.ToggleBottomPanel(id));
  EXPECT_FALSE(registry_.bottom_panels[0].visible);
  // The window was still drawn in the last frame, but the panel's flag is now cleared. The flag
  // has to count as well, or this call would hide the panel a second time.
  EXPECT_TRUE(registry_.ToggleBottomPanel(id)) << "hidden now: shown again";
  EXPECT_TRUE(registry_.bottom_panels[0].visible);
  imgui.EndFrame();
  EXPECT_FALSE(registry_.ToggleBottomPanel("panel:55"));
}

TEST_F(PanelRegistryTest, ViewSelectionAndFocusFollowItsWindow) {
  const std::string view = registry_.AddMainView("Doc", "", Fn(), Fn(), false);
  const std::string other = registry_.AddMainView("Other", "", Fn(), Fn(), false);
  // The ImGui helper is created only further down, so these queries must cope without a context
  // and answer false.
  EXPECT_FALSE(registry_.IsPanelSelected(view)) << "no UI context";
  EXPECT_FALSE(registry_.IsPanelFocused(view));
  HeadlessImGui imgui;
  // SetNextWindowFocus applies to the next Begin, so the call has to stand directly before the
  // window that is meant. The window without the call keeps its place behind.
  auto frame = [&](bool focusOther) {
    imgui.Frame([&] {
      if (!focusOther) ImGui::SetNextWindowFocus();
      ImGui::Begin(registry_.main_views[0].window_key.c_str());
      ImGui::End();
      if (focusOther) ImGui::SetNextWindowFocus();
      ImGui::Begin(registry_.main_views[1].window_key.c_str());
      ImGui::End();
    });
  };
  frame(false);
  frame(false);
  // Ask inside a newly opened frame, before either window has begun in it, so that the answers
  // rest on the two frames just drawn.
  imgui.NewFrame();
  EXPECT_TRUE(registry_.IsPanelSelected(view));
  EXPECT_TRUE(registry_.IsPanelFocused(view));
  EXPECT_FALSE(registry_.IsPanelFocused(other));
  imgui.EndFrame();
  frame(true);
  imgui.NewFrame();
  EXPECT_FALSE(registry_.IsPanelFocused(view));
  EXPECT_TRUE(registry_.IsPanelFocused(other));
  // The window was drawn a moment ago and ImGui still knows it, yet a closed view must not count
  // as selected.
  registry_.main_views[0].open = false;
  EXPECT_FALSE(registry_.IsPanelSelected(view));
  imgui.EndFrame();
}

TEST_F(PanelRegistryTest, RenderPanelRunsTheRenderFunctionUnderTheGuard) {
  HeadlessImGui imgui;
  // A callback that fails can leave ImGui's stacks unbalanced. ImGui then repairs them, and with
  // this setting it does so without an assert that would end the test.
  imgui.context()->IO.ConfigErrorRecoveryEnableAssert = false;
  lua_.Run("drawn = 0");
  const std::string good = registry_.AddSidebarPanel("Good", Fn("drawn = drawn + 1"), "p", false);
  const std::string bad = registry_.AddSidebarPanel("Bad", Fn("error('broken panel')"), "p", false);
  for (int frame = 0; frame < 2; ++frame) {
    imgui.Frame([&] {
      // The loop draws copies of the records, so the pause is looked up afterwards in the guard
      // under the panel's id, not in a record.
      for (ToolPanel panel : registry_.sidebar_panels) {
        ImGui::Begin(panel.window_key.c_str());
        registry_.RenderPanel(lua_.state(), panel);
        ImGui::End();
      }
    });
  }
  // The working panel was drawn in both frames, so the failure of the other one, which shares the
  // frame, neither stopped it nor paused it.
  EXPECT_TRUE(Truthy("drawn == 2"));
  EXPECT_TRUE(registry_.guard.IsPaused(bad));
  EXPECT_FALSE(registry_.guard.IsPaused(good));
  registry_.RemovePanel(bad);
  EXPECT_FALSE(registry_.guard.IsPaused(bad)) << "removal forgets the quarantine";
}

// Panels docked as tabs of one node of the dock tree: the node's selected tab is the one on
// screen.
TEST_F(PanelRegistryTest, DockedPanelsAreAnsweredByTheDockTree) {
  HeadlessImGui imgui;
  DockTree tree;
  // From here on the registry finds the tree through the context and must ask it, rather than
  // plain ImGui windows, which panel is on screen.
  tree.Install(imgui.context());
  const ImGuiID space = ImHashStr("registry.dockspace");
  // The node is created first, then given its place and size, then the windows are assigned to it,
  // and Finish closes the set-up before the first frame is drawn.
  tree.AddNode(space, DockNodeFlags_DockSpace);
  tree.SetNodePos(space, ImVec2(0, 0));
  tree.SetNodeSize(space, ImVec2(800, 600));
  const std::string first = registry_.AddBottomPanel("Terminal", Fn(), "term", false);
  const std::string second = registry_.AddBottomPanel("Problems", Fn(), "code", false);
  const std::string doc = registry_.AddMainView("a.c", "", Fn(), Fn(), false);
  const std::string other = registry_.AddMainView("b.c", "", Fn(), Fn(), false);
  // Indexes 0 and 1 are the bottom panels and 2 and 3 the views. The calls to frames below rely on
  // this order.
  std::vector<std::string> names;
  for (const ToolPanel& panel : registry_.bottom_panels) names.push_back(panel.window_key);
  for (const MainView& view : registry_.main_views) names.push_back(view.window_key);
  for (const std::string& name : names) tree.DockWindow(name.c_str(), space);
  tree.Finish(space);
  // Frames in which `focus` is brought to the front: its tab becomes the selected one.
  auto frames = [&](const std::string& focus) {
    for (int i = 0; i < 3; ++i) {
      imgui.Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        // The dock space needs a window around it, and it is submitted before the docked windows
        // so that its node exists in this frame when they begin.
        ImGui::Begin("DockHost", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        tree.DockSpace(space);
        ImGui::End();
        for (const std::string& name : names) {
          if (i == 0 && name == focus) ImGui::SetNextWindowFocus();
          // The tree's own Begin is used so that the window is placed as a tab of its node;
          // ImGui::Begin alone would know nothing of the node.
          tree.Begin(name.c_str());
          tree.End();
        }
      });
    }
  };
  // Translates the node's selected tab id back into a window key. No selected window gives an
  // empty string, which matches none of the names.
  auto selectedName = [&] {
    const DockedWindow* window = tree.FindWindowByID(tree.GetNode(space)->SelectedTabId);
    return window ? window->Name : std::string();
  };

  frames(names[2]);
  // These checks stop the test at once, since the answers below mean nothing unless the four
  // windows share one node and the wanted tab is in front.
  ASSERT_EQ(tree.GetNode(space)->Windows.size(), 4u);
  ASSERT_EQ(selectedName(), names[2]);
  imgui.NewFrame();
  EXPECT_TRUE(registry_.IsPanelSelected(doc));
  EXPECT_FALSE(registry_.IsPanelSelected(other));
  EXPECT_TRUE(registry_.IsPanelFocused(doc));
  EXPECT_FALSE(registry_.IsPanelFocused(other));
  // Both bottom panels are behind the view's tab: the toggle brings them forward.
  EXPECT_TRUE(registry_.ToggleBottomPanel(first));
  EXPECT_TRUE(registry_.bottom_panels[0].visible);
  imgui.EndFrame();

  frames(names[0]);
  ASSERT_EQ(selectedName(), names[0]);
  imgui.NewFrame();
  // The view is still open and docked, but the terminal's tab is now in front, so the view no
  // longer counts as selected.
  EXPECT_FALSE(registry_.IsPanelSelected(doc));
  EXPECT_FALSE(registry_.ToggleBottomPanel(first)) << "on screen: hidden";
  EXPECT_FALSE(registry_.bottom_panels[0].visible);
  EXPECT_TRUE(registry_.ToggleBottomPanel(second)) << "behind the terminal's tab: shown";
  // The panel's visible flag was already set, so what brings its tab forward in a later frame is
  // this request.
  EXPECT_TRUE(registry_.bottom_panels[1].reveal_request);
  imgui.EndFrame();
  // The tree is declared after the ImGui helper and is destroyed before it. Taking it out here
  // keeps the context from holding on to a tree that is gone.
  tree.Uninstall();
}

}  // namespace
}  // namespace drelk
