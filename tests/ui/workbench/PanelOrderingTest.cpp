/*
 * Checks the orders the registry keeps or computes: activity entries sorted on insertion, status
 * items sorted by a comparison function, and menu items gathered into plug-in groups and title bar
 * menus. Text is compared by its bytes, so results do not depend on a locale. Activity entries are
 * read straight from the stored vector, while groups and menus are worked out from the items on
 * request. The last tests cover callables in copied menu items and the height of the status row.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../WorkbenchTestSupport.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

using test::TestLua;

class PanelOrderingTest : public ::testing::Test {
 protected:
  // The order goes last in the registry's call, after the side; the 0 in front of the callback is
  // the badge.
  std::string AddEntry(const std::string& title, int32_t order, bool bottom = false) {
    return registry_.AddActivityEntry("icon", title, 0, lua_.Eval("return function() end"), bottom, order);
  }
  // Reads the stored vector without sorting it, so a test sees exactly the order that the last
  // insertion, retitling or removal left.
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const ActivityEntry& entry : registry_.activity_entries) titles.push_back(entry.title);
    return titles;
  }
  std::string AddItem(const std::string& menu, const std::string& label, const std::string& plugin_id = "",
                      const std::string& plugin_name = "", const std::string& menu_label = "") {
    PanelRegistry::MenuItem item;
    item.menu = menu;
    item.label = label;
    item.plugin_id = plugin_id;
    item.plugin_name = plugin_name;
    item.menu_label = menu_label;
    return registry_.AddMenuItem(item);
  }
  std::vector<std::string> GroupTitles() const {
    std::vector<std::string> titles;
    for (const PluginMenuGroup& group : registry_.PluginMenuGroups()) titles.push_back(group.title);
    return titles;
  }

  TestLua lua_;
  PanelRegistry registry_;
};

using Names = std::vector<std::string>;

TEST_F(PanelOrderingTest, TopEntriesComeFirstThenOrderThenTitle) {
  AddEntry("Search", 1000);
  AddEntry("Zeta", 0);
  // The side outranks the order: Accounts has the lowest value, -50, yet comes last because it is
  // a bottom entry. Explorer and Search tie at 1000 and fall back to their titles.
  AddEntry("Accounts", -50, true);
  AddEntry("Explorer", 1000);
  EXPECT_EQ(Titles(), (Names{"Zeta", "Explorer", "Search", "Accounts"}));
}

TEST_F(PanelOrderingTest, TitlesCompareAsBytes) {
  AddEntry("alpha", 1000);
  AddEntry("Beta", 1000);
  EXPECT_EQ(Titles(), (Names{"Beta", "alpha"}));
  // Compared as unsigned, -5 would be a huge number and put this entry last instead of first.
  AddEntry("-5", -5);
  AddEntry("minus", 0);
  EXPECT_EQ(Titles(), (Names{"-5", "minus", "Beta", "alpha"})) << "signed order";
}

TEST_F(PanelOrderingTest, EqualEntriesKeepRegistrationOrder) {
  const std::string first = AddEntry("Same", 7);
  const std::string second = AddEntry("Same", 7);
  AddEntry("Other", 7);
  AddEntry("Early", 1);
  std::vector<std::string> ids;
  for (const ActivityEntry& entry : registry_.activity_entries) ids.push_back(entry.id);
  // The ids were given in the order Same 1, Same 2, Other 3, Early 4. Order 1 puts Early in front,
  // the title puts Other before Same, and the two equal entries stay as registered.
  EXPECT_EQ(ids, (std::vector<std::string>{"panel:4", "panel:3", first, second}));
}

TEST_F(PanelOrderingTest, ARetitledEntryMovesOnlyAtTheNextInsertion) {
  AddEntry("M", 0);
  const std::string z = AddEntry("Z", 0);
  EXPECT_TRUE(registry_.SetActivityTitle(z, "A"));
  registry_.SetActivityBadge(z, 3);
  EXPECT_EQ(Titles(), (Names{"M", "A"}));
  // Inserting Q sorts the whole list again, and that is when the entry renamed from Z to A moves
  // in front of M.
  AddEntry("Q", 0);
  EXPECT_EQ(Titles(), (Names{"A", "M", "Q"}));
}

TEST_F(PanelOrderingTest, RemovalKeepsTheOthersInOrder) {
  AddEntry("A", 1);
  const std::string b = AddEntry("B", 2);
  AddEntry("C", 3);
  EXPECT_TRUE(registry_.RemovePanel(b));
  EXPECT_EQ(Titles(), (Names{"A", "C"}));
}

TEST_F(PanelOrderingTest, StatusItemsSortStablyByOrder) {
  std::vector<StatusItem> items(3);
  items[0].order = 5, items[0].text = "first five";
  items[1].order = -1, items[1].text = "minus one";
  items[2].order = 5, items[2].text = "second five";
  // The sort has to be a stable one: the two items of order 5 are equal to the comparison, and
  // std::sort could swap them.
  std::stable_sort(items.begin(), items.end(), StatusItemBefore);
  EXPECT_EQ(items[0].text, "minus one");
  EXPECT_EQ(items[1].text, "first five");
  EXPECT_EQ(items[2].text, "second five");
}

TEST_F(PanelOrderingTest, ByteOrderIsUnsignedCaseSensitiveAndShorterFirst) {
  EXPECT_TRUE(ByteLess("B", "a"));
  EXPECT_TRUE(ByteLess("Files", "Files 2"));
  EXPECT_FALSE(ByteLess("Files 2", "Files"));
  // The lead byte 0xC3 is 195 unsigned but negative as a signed char, which would put it before z
  // (122).
  EXPECT_TRUE(ByteLess("z", "\xC3\xA9"));  // a UTF-8 lead byte sorts after ASCII
  EXPECT_TRUE(ByteLess("", "a"));
  EXPECT_FALSE(ByteLess("a", "a"));
  // The strings are built with a length of 3 so that they keep their zero byte; a comparison that
  // stopped there would find them equal.
  EXPECT_TRUE(ByteLess(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST_F(PanelOrderingTest, PrettifiedKeys) {
  EXPECT_EQ(PrettifyMenuKey("my-tool_kit"), "My Tool Kit");
  // A space does not start a new word; a hyphen or underscore does and turns into one space. Two
  // hyphens therefore give two spaces.
  EXPECT_EQ(PrettifyMenuKey("my tool"), "My tool");
  EXPECT_EQ(PrettifyMenuKey("x--y"), "X  Y");
  EXPECT_EQ(PrettifyMenuKey("code_tools"), "Code Tools");
  EXPECT_EQ(PrettifyMenuKey(""), "");
  // Bytes of UTF-8 text are never changed, whatever the locale.
  EXPECT_EQ(PrettifyMenuKey("\xC3\xA9t\xC3\xA9-\xC3\xA0"), "\xC3\xA9t\xC3\xA9 \xC3\xA0");
}

TEST_F(PanelOrderingTest, PluginGroupsTakeTheirTitleFromTheFirstItem) {
  AddItem("tools", "Run", "code_tools");
  // This item joins the group that Run has opened, so its plug-in name comes too late. Run has no
  // name, and the title is made from the key code_tools instead.
  AddItem("view", "Show", "code_tools", "later name");
  AddItem("edit", "Fix", "linter", "code tools");
  const std::vector<PluginMenuGroup> groups = registry_.PluginMenuGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "Code Tools");
  EXPECT_EQ(groups[0].key, "code_tools");
  ASSERT_EQ(groups[0].items.size(), 2u) << "two menus, one plug-in: one group";
  EXPECT_EQ(groups[0].items[0].label, "Run");
  EXPECT_EQ(groups[0].items[1].label, "Show");
  EXPECT_EQ(groups[1].title, "code tools");
}

TEST_F(PanelOrderingTest, GroupsAreSortedByTitleBytes) {
  AddItem("plugins", "1", "z", "Zed");
  AddItem("plugins", "2", "a", "alpha");
  AddItem("plugins", "3", "b", "Beta");
  EXPECT_EQ(GroupTitles(), (Names{"Beta", "Zed", "alpha"}));
}

TEST_F(PanelOrderingTest, TrayAndOwnerlessBuiltInItemsHaveNoGroup) {
  EXPECT_TRUE(registry_.PluginMenuGroups().empty());
  AddItem("tray", "Quit helper", "helper", "Helper");
  AddItem("file", "Host entry");
  EXPECT_TRUE(registry_.PluginMenuGroups().empty());
  // Without an owner the menu key serves as the group key. The title is the prettified key, Tasks,
  // and not the menu label passed here.
  AddItem("tasks", "Build", "", "", "Tasks menu");
  const std::vector<PluginMenuGroup> groups = registry_.PluginMenuGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "tasks");
  EXPECT_EQ(groups[0].title, "Tasks");
}

TEST_F(PanelOrderingTest, MenusAndTheirItems) {
  AddItem("file", "Open");
  AddItem("tasks", "Build", "p", "", "Tasks");
  // The menu keeps the label of its first item, so this one adds an item to tasks but does not
  // rename it.
  AddItem("tasks", "Clean", "p", "", "Other label");
  AddItem("git", "Pull", "g", "", "Git");
  AddItem("file", "Save");
  // Menu keys are case-sensitive: this item is not among those of file, and it adds no menu to the
  // title bar list either.
  AddItem("File", "Wrong case");
  const auto menus = registry_.MenusForTitleBar();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0], (std::pair<std::string, std::string>{"tasks", "Tasks"}));
  EXPECT_EQ(menus[1], (std::pair<std::string, std::string>{"git", "Git"}));
  EXPECT_EQ(registry_.CustomMenus(), menus);
  const auto file = registry_.MenuItemsOf("file");
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].label, "Open");
  EXPECT_EQ(file[1].label, "Save");
  EXPECT_EQ(registry_.MenuItemsFor("tasks").size(), 2u);
  EXPECT_TRUE(registry_.MenuItemsOf("nothing").empty());
}

TEST_F(PanelOrderingTest, MenuItemCallablesTravelWithTheirCopies) {
  int runs = 0;
  PanelRegistry::MenuItem item;
  item.menu = "plugins";
  item.plugin_id = "p";
  // The action refers to a local variable, while the registry outlives the test body. It may be
  // run inside this test but not later.
  item.action = [&runs] { ++runs; };
  item.children = [] {
    PanelRegistry::MenuItem child;
    child.label = "child";
    return std::vector<PanelRegistry::MenuItem>{child};
  };
  registry_.AddMenuItem(item);
  const auto groups = registry_.PluginMenuGroups();
  groups[0].items[0].action();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(groups[0].items[0].children()[0].label, "child");
}

TEST_F(PanelOrderingTest, StatusRowCountTakesTheTallestVisibleItem) {
  EXPECT_EQ(registry_.StatusRowCount(), 1u);
  registry_.status_items.resize(3);
  registry_.status_items[0].text = "one line";
  EXPECT_EQ(registry_.StatusRowCount(), 1u);
  registry_.status_items[1].text = "a\nb\nc";
  EXPECT_EQ(registry_.StatusRowCount(), 3u);
  registry_.status_items[1].visible = false;
  registry_.status_items[2].visible = false;
  registry_.status_items[2].text = "1\n2\n3\n4";
  EXPECT_EQ(registry_.StatusRowCount(), 1u) << "hidden items do not count";
  // Segments replace the text; a trailing line feed still makes a row.
  registry_.status_items[0].segments = {{"x\n", "", ""}, {"y\n", "#fff", ""}};
  // The segments join to two lines and a final line feed, \"x\", \"y\" and an empty row, which
  // makes 3; the item's own text is ignored.
  EXPECT_EQ(registry_.StatusRowCount(), 3u);
}

}  // namespace
}  // namespace drelk
