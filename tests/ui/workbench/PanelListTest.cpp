/*
 * Checks the JSON that a PanelRegistry returns when its panels are listed, looked up or opened.
 * The tests register panels with Lua callbacks that do nothing, change visibility through flags or
 * HidePanel, and compare the result mostly as exact dumped text. Ids come from one counter in the
 * order of the Add calls, so moving a registration changes the expected panel:N numbers. The two
 * chrome entries need no registration and close the list.
 */
#include <gtest/gtest.h>

#include "../WorkbenchTestSupport.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::TestLua;

// The entries carry no brackets, so a test can put panels in front of them; the last of those
// panels must then end with a comma. The dump writes the keys in alphabetical order.
constexpr const char* kChrome =
    R"({"id":"host:activitybar","open":true,"region":"chrome","title":"Activity Bar"},)"
    R"({"id":"host:statusbar","open":true,"region":"chrome","title":"Status Bar"})";
constexpr const char* kNotFound =
    R"({"error":{"code":"panel_not_found","message":"Panel is not registered. Use panel_list to select a current panel."},"ok":false})";
constexpr const char* kAmbiguous =
    R"({"error":{"code":"ambiguous_panel","message":"Use the panel ID from panel_list for duplicate titles."},"ok":false})";

// The registry is declared after the Lua helper and so is destroyed first, which releases its
// callback handles while the helper still exists.
class PanelListTest : public ::testing::Test {
 protected:
  LuaRef Fn() { return lua_.Eval("return function() end"); }
  TestLua lua_;
  PanelRegistry registry_;
};

TEST_F(PanelListTest, AnEmptyRegistryListsTheChromeOnly) {
  EXPECT_EQ(registry_.ListPanels().dump(), std::string("[") + kChrome + "]");
}

TEST_F(PanelListTest, RegionsInFixedOrderThenConsoleViewsAndChrome) {
  registry_.AddBottomPanel("Problems", Fn(), "code", false);
  registry_.AddConsolePanel("Output", Fn());
  registry_.AddMainView("main.c", "", Fn(), Fn(), false);
  registry_.AddRightPanel("Outline", Fn(), "code", false);
  registry_.AddSidebarPanel("Files", Fn(), "explorer", false);
  // This view gets panel:6 and index 1 in main_views. Closed and unpinned, it drops out of the
  // list, while the closed but pinned Chat stays in it with open set to false.
  const std::string closedDoc = registry_.AddMainView("gone.c", "", Fn(), Fn(), false);
  const std::string app = registry_.AddMainView("Chat", "", Fn(), Fn(), false);
  registry_.PinMainView(app, "chat:main");
  registry_.HidePanel(app);
  registry_.main_views[1].open = false;
  (void)closedDoc;
  EXPECT_EQ(registry_.ListPanels().dump(),
            std::string("[") +
                R"({"id":"panel:5","open":true,"region":"sidebar","title":"Files"},)"
                R"({"id":"panel:4","open":true,"region":"right","title":"Outline"},)"
                R"({"id":"panel:1","open":true,"region":"bottom","title":"Problems"},)"
                R"({"id":"panel:2","open":true,"region":"console","title":"Output"},)"
                R"({"id":"panel:3","open":true,"region":"editor","title":"main.c"},)"
                R"({"id":"panel:7","open":false,"region":"editor","title":"Chat"},)" +
                kChrome + "]");
}

TEST_F(PanelListTest, OpenFollowsTheRegionFlags) {
  registry_.AddSidebarPanel("Files", Fn(), "e", false);
  registry_.AddConsolePanel("Output", Fn());
  registry_.AddBottomPanel("Terminal", Fn(), "t", false);
  registry_.sidebar_visible = false;
  registry_.main_area_maximized = true;  // plays no part for the edge regions
  EXPECT_EQ(registry_.ListPanels().dump(),
            std::string("[") +
                R"({"id":"panel:1","open":false,"region":"sidebar","title":"Files"},)"
                R"({"id":"panel:3","open":true,"region":"bottom","title":"Terminal"},)"
                R"({"id":"panel:2","open":false,"region":"console","title":"Output"},)" +
                kChrome + "]");
  // Index 2 is the console, after the sidebar and bottom panels. It reports open when the main
  // area is not maximised and console_shown is set; either flag alone can close it.
  registry_.main_area_maximized = false;
  registry_.console_shown = false;
  EXPECT_FALSE(registry_.ListPanels()[2]["open"].get<bool>());
  registry_.console_shown = true;
  EXPECT_TRUE(registry_.ListPanels()[2]["open"].get<bool>());
}

TEST_F(PanelListTest, LookupsByIdAndTitle) {
  registry_.AddSidebarPanel("Search", Fn(), "a", false);
  registry_.AddBottomPanel("Search", Fn(), "b", false);
  // A panel titled like another one's id.
  registry_.AddRightPanel("panel:1", Fn(), "c", false);

  EXPECT_EQ(registry_.FindPanel("Search").dump(), kAmbiguous);
  EXPECT_EQ(registry_.FindPanel("panel:2").dump(),
            R"({"ok":true,"result":{"id":"panel:2","open":true,"region":"bottom","title":"Search"}})");
  // The sidebar panel owns the id panel:1, and the right panel, panel:3, has that text as its
  // title. The id match is taken without an ambiguity error.
  EXPECT_EQ(registry_.FindPanel("panel:1")["result"]["title"], "Search") << "an id wins over a title";
  EXPECT_EQ(registry_.FindPanel("search").dump(), kNotFound) << "no case folding";
  EXPECT_EQ(registry_.FindPanel(" Search").dump(), kNotFound) << "no trimming";
  EXPECT_EQ(registry_.FindPanel("Activity Bar").dump(),
            R"({"ok":true,"result":{"id":"host:activitybar","open":true,"region":"chrome","title":"Activity Bar"}})");
  EXPECT_EQ(registry_.FindPanel("host:activitybar"), registry_.FindPanel("Activity Bar"));
}

TEST_F(PanelListTest, OpenPanelRevealsAndReportsItOpen) {
  const std::string files = registry_.AddSidebarPanel("Files", Fn(), "e", false);
  // The panel is now hidden twice, by its own flag and next by its region's; OpenPanel must undo
  // both before it can report open.
  registry_.HidePanel(files);
  registry_.sidebar_visible = false;
  EXPECT_EQ(registry_.OpenPanel("Files").dump(),
            R"({"ok":true,"result":{"id":"panel:1","open":true,"region":"sidebar","title":"Files"}})");
  EXPECT_TRUE(registry_.sidebar_visible);
  EXPECT_TRUE(registry_.IsPanelVisible(files));

  registry_.main_area_maximized = true;
  EXPECT_EQ(registry_.OpenPanel("host:statusbar")["ok"], true);
  EXPECT_TRUE(registry_.main_area_maximized) << "the chrome entries change nothing";

  EXPECT_EQ(registry_.OpenPanel("nothing").dump(), kNotFound);
}

TEST_F(PanelListTest, OpeningAClosedPinnedViewReopensIt) {
  const std::string app = registry_.AddMainView("Chat", "", Fn(), Fn(), false);
  registry_.PinMainView(app, "chat");
  // The view is pinned first because hiding is meant for pinned views: the record stays with open
  // cleared, so its title can still be found.
  registry_.HidePanel(app);
  EXPECT_EQ(registry_.OpenPanel("Chat")["result"]["open"], true);
  EXPECT_TRUE(registry_.main_views[0].open);
}

}  // namespace
}  // namespace drelk
