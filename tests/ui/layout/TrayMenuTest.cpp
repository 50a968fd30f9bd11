// The tray menu model over a real panel registry: entries, states, submenus and commands.
#include "ui/layout/TrayMenu.h"

#include <gtest/gtest.h>

#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

// Builds tray menus from a real panel registry and checks the entries, the lookup of an entry by
// id and the running of commands. The fixture registers three tray items and one for another menu,
// and each action pushes its name to a shared list, so a test sees which command ran. Building
// turns registry items into entries whose ids join a prefix, the registry's id and, for a submenu
// entry, the child's id. Finding and running take those same ids back, so the tests compose them
// from the ids that registration returned.
PanelMenuItem Item(const std::string& label, std::function<void()> action = {}) {
  PanelMenuItem item;
  item.menu = "tray";
  item.label = label;
  item.action = std::move(action);
  return item;
}

PanelMenuItem Child(const std::string& id, const std::string& label, std::function<void()> action = {}) {
  PanelMenuItem child = Item(label, std::move(action));
  child.id = id;
  return child;
}

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout reads the registry through this pointer; without it the menu comes out empty, as
    // the bare layout further down shows.
    layout_.panels = &registry_;
    PanelMenuItem sync = Item("Sync now", [this] { runs_.push_back("sync"); });
    sync.shortcut = "Ctrl+S";
    sync.checked = [] { return true; };
    syncId_ = registry_.AddMenuItem(sync);
    PanelMenuItem off = Item("Disabled", [this] { runs_.push_back("off"); });
    off.enabled = [] { return false; };
    // The child sets no enabled callback of its own, so when it shows up disabled, that can come
    // only from its parent.
    off.children = [this] { return std::vector<PanelMenuItem>{Child("x", "Inside", [this] { runs_.push_back("x"); })}; };
    offId_ = registry_.AddMenuItem(off);
    PanelMenuItem modes = Item("Modes");
    // One child for each case a command can meet: runnable, disabled, and enabled but without an
    // action.
    modes.children = [this] {
      PanelMenuItem fast = Child("fast", "Fast", [this] { runs_.push_back("fast"); });
      fast.checked = [] { return true; };
      fast.shortcut = "F";
      PanelMenuItem slow = Child("slow", "Slow", [this] { runs_.push_back("slow"); });
      slow.enabled = [] { return false; };
      return std::vector<PanelMenuItem>{fast, slow, Child("bare", "No action")};
    };
    modesId_ = registry_.AddMenuItem(modes);
    PanelMenuItem other = Item("Elsewhere");
    // Differs from the tray items in its menu name, so it must be filtered out and leave three
    // entries.
    other.menu = "file";
    registry_.AddMenuItem(other);
  }
  PanelRegistry registry_;
  Layout layout_;
  std::vector<std::string> runs_;
  std::string syncId_, offId_, modesId_;
};

TEST_F(TrayMenu, EntriesWithTheirStates) {
  const std::vector<TrayMenuEntry> entries = layout_.BuildTrayMenu(true);
  ASSERT_EQ(entries.size(), 3u) << "only the tray's items";
  EXPECT_EQ(entries[0].id, "plugin:" + syncId_);
  EXPECT_EQ(entries[0].label, "Sync now");
  EXPECT_EQ(entries[0].shortcut, "Ctrl+S");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_TRUE(entries[0].checked);
  EXPECT_FALSE(entries[1].enabled);
  ASSERT_EQ(entries[1].children.size(), 1u);
  EXPECT_FALSE(entries[1].children[0].enabled) << "a disabled parent disables its submenu";
  // Entries keep the order of registration, so index 2 is the item with the submenu.
  const auto& modes = entries[2].children;
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].id, "plugin:" + modesId_ + "/fast");
  EXPECT_EQ(modes[0].shortcut, "") << "submenu entries show no shortcut";
  EXPECT_TRUE(modes[0].checked);
  EXPECT_TRUE(modes[0].enabled);
  EXPECT_FALSE(modes[1].enabled);

  // A modal popup open: everything disabled and unchecked, but submenus keep their marks.
  const std::vector<TrayMenuEntry> modal = layout_.BuildTrayMenu(false);
  ASSERT_EQ(modal.size(), 3u);
  for (const TrayMenuEntry& e : modal) {
    EXPECT_FALSE(e.enabled) << e.label;
    EXPECT_FALSE(e.checked) << e.label;
  }
  // The mark comes from the child's own callback and outlives the modal state, whereas the
  // top-level sync entry loses its mark although its callback still returns true.
  EXPECT_TRUE(modal[2].children[0].checked);
  EXPECT_FALSE(modal[2].children[0].enabled);

  Layout bare;
  EXPECT_TRUE(bare.BuildTrayMenu(true).empty()) << "no registry";
}

TEST_F(TrayMenu, FindingAndRunningEntries) {
  const std::vector<TrayMenuEntry> entries = layout_.BuildTrayMenu(true);
  // The result points into the vector passed in, so it is compared by address and is valid only as
  // long as that vector is.
  EXPECT_EQ(FindMenuEntry(entries, "plugin:" + modesId_ + "/fast"), &entries[2].children[0]);
  EXPECT_EQ(FindMenuEntry(entries, "plugin:" + offId_ + "/x"), nullptr) << "below a disabled entry";
  EXPECT_EQ(FindMenuEntry(entries, "plugin:" + modesId_ + "/slow"), nullptr) << "disabled";
  EXPECT_EQ(FindMenuEntry(entries, "plugin:nosuch"), nullptr);

  const std::pair<std::string, bool> commands[] = {
      {"plugin:" + syncId_, true},
      {"plugin:" + modesId_ + "/fast", true},
      {"plugin:" + modesId_, false},            // names a submenu
      {"plugin:" + modesId_ + "/slow", false},  // disabled child
      {"plugin:" + modesId_ + "/bare", false},  // no action
      {"plugin:" + offId_, false},
      {"plugin:" + offId_ + "/x", false},
  };
  // Clearing the list before each command makes its size the effect of that command alone: one run
  // or none.
  for (const auto& [id, runs] : commands) {
    runs_.clear();
    layout_.RunTrayCommand(id, true);
    EXPECT_EQ(runs_.size(), runs ? 1u : 0u) << id;
  }
  runs_.clear();
  layout_.RunTrayCommand("plugin:" + syncId_, false);
  EXPECT_TRUE(runs_.empty()) << "a chosen entry does nothing under a modal popup";
  // The refused command leaves the id unchanged, so the same id runs once the flag is true.
  EXPECT_EQ(layout_.BuildTrayMenu(true)[0].id, "plugin:" + syncId_);
  layout_.RunTrayCommand("plugin:" + syncId_, true);
  EXPECT_EQ(runs_, (std::vector<std::string>{"sync"}));
}

}  // namespace
}  // namespace drelk
