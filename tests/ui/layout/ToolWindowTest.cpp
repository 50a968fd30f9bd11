// Tool-window pieces without a window: the tab-bar glyph size, the actions menu's width, the
// stored keys, move requests, the 28 % split of a pending move and the tab policy of nodes
// holding header-hidden panels.
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "ui/WorkbenchTestSupport.h"
#include "ui/dock/DockTree.h"
#include "ui/layout/Layout.h"
#include "ui/layout/ToolWindow.h"

namespace drelk {
namespace {

TEST(ToolWindowChrome, TabGlyphSizeFollowsTheFontAndFitsTheButton) {
  // With room to spare the glyph is 15/16 of the font size (16 gives 15, 32 gives 30). A button 10
  // high limits it to 8, and a tiny button or a zero font still gives 1.
  struct Case {
    float font, height, size;
  } cases[] = {{16, 20, 15}, {16, 10, 8}, {16, 2, 1}, {0, 20, 1}, {32, 40, 30}};
  for (const Case& c : cases) EXPECT_EQ(TabIconGlyphSize(c.font, c.height), c.size) << c.font << " " << c.height;
}

TEST(ToolWindowChrome, ActionsMenuWidthScalesWithTheMenuUnit) {
  test::HeadlessImGui imgui;
  // The width is 160 at a font size of 17.29 and grows in proportion: 34.58 is twice that, giving
  // 320. A work area only 200 wide caps the same menu at 200.
  struct Case {
    float fontSize, workWidth, width;
  } cases[] = {{17.29f, 1000, 160}, {34.58f, 1000, 320}, {34.58f, 200, 200}};
  for (const Case& c : cases) {
    // The base size is set between frames so that the frame that follows measures with it.
    ImGui::GetStyle().FontSizeBase = c.fontSize;
    imgui.Frame([&] { EXPECT_FLOAT_EQ(ToolMenuMinWidth(c.workWidth), c.width) << c.fontSize; });
  }
}

TEST(ToolWindowChrome, ToggleMaximizedSwitchesBetweenNamesAndNone) {
  Layout layout;
  layout.ToggleMaximizedToolWindow("A###a");
  EXPECT_EQ(layout.maximizedToolWindow, "A###a");
  layout.ToggleMaximizedToolWindow("B###b");
  EXPECT_EQ(layout.maximizedToolWindow, "B###b");
  layout.ToggleMaximizedToolWindow("B###b");
  EXPECT_TRUE(layout.maximizedToolWindow.empty());
}

TEST(ToolWindowHosting, StoredKeysCountOnlyThePartAfterTheLastMarker) {
  // ImGui restarts its hash at "###", so the visible title has no effect and a renamed panel keeps
  // its stored settings.
  EXPECT_EQ(ToolWindowSettingsKey("Files###tool:x"), ToolWindowSettingsKey("Renamed###tool:x"));
  EXPECT_NE(ToolWindowSettingsKey("Files###tool:x"), ToolWindowSettingsKey("Files###tool:y"));
  EXPECT_EQ(ToolWindowSettingsKey("Files###tool:x"),
            "layout.tools." + std::to_string(static_cast<uint32_t>(ImHashStr("###tool:x"))));
}

TEST(ToolWindowHosting, MoveRequestsTakeLeftRightAndDownOnly) {
  // None, Up and two values outside the enum's directions. A refused request must also leave the
  // maximised panel as it was.
  for (int direction : {-1, 2, 4, 7}) {
    Layout layout;
    layout.maximizedToolWindow = "W###w";
    layout.RequestToolWindowMove("W###w", direction);
    EXPECT_TRUE(layout.pendingDockWindow.empty()) << direction;
    EXPECT_EQ(layout.maximizedToolWindow, "W###w");
  }
  // Left, Right and Down. Accepting a move ends the maximised state, and the request waits in the
  // pending fields until it is applied.
  for (int direction : {0, 1, 3}) {
    Layout layout;
    layout.maximizedToolWindow = "W###w";
    layout.RequestToolWindowMove("W###w", direction);
    EXPECT_EQ(layout.pendingDockWindow, "W###w");
    EXPECT_EQ(layout.pendingDockDirection, direction);
    EXPECT_TRUE(layout.maximizedToolWindow.empty());
  }
}

class ToolWindowDock : public ::testing::Test {
 protected:
  // The dock space gets its position and size by hand, so a split can be computed without drawing
  // a frame.
  void SetUp() override {
    tree_.Install(imgui_.context());
    tree_.AddNode(kSpace, DockNodeFlags_DockSpace);
    tree_.SetNodePos(kSpace, ImVec2(0, 0));
    tree_.SetNodeSize(kSpace, ImVec2(1000, 600));
  }
  static constexpr ImGuiID kSpace = 0xd0c;
  test::HeadlessImGui imgui_;
  DockTree tree_;
};

TEST_F(ToolWindowDock, PendingMoveSplitsTheRootAtTwentyEightPercent) {
  Layout layout;
  layout.RequestToolWindowMove("Files###f", ImGuiDir_Left);
  // The split takes 28 % of the 1000 pixel width, which is 280; the tolerance of 3 below leaves
  // room for the gap between the two nodes.
  layout.ApplyDockRequests(kSpace, {}, {});
  EXPECT_EQ(layout.dockspaceId, kSpace);
  EXPECT_TRUE(layout.pendingDockWindow.empty());
  const uint32_t id = layout.toolDockNodes["Files###f"].node;
  DockNode* node = tree_.GetNode(id);
  ASSERT_NE(node, nullptr);
  EXPECT_NEAR(node->Size.x, 280.0f, 3.0f);
  EXPECT_EQ(node->Pos.x, 0.0f);
  EXPECT_TRUE(node->MergedFlags & DockNodeFlags_NoWindowMenuButton);
  EXPECT_TRUE(node->MergedFlags & DockNodeFlags_NoCloseButton);
  // No window of this name has been begun, so its dock id is looked up in the settings kept under
  // the name's hash.
  EXPECT_EQ(tree_.FindWindowSettingsDockID(ImHashStr("Files###f")), id);
}

TEST_F(ToolWindowDock, HeaderHiddenNodesLoseTheirTabBarAndARevealComesFirst) {
  std::unordered_set<std::string> hidden = {"A###a", "B###b"}, reveal;
  // The dock space is submitted before the windows docked into it, in the same frame.
  auto submit = [&] {
    imgui_.Frame([&] {
      ImGui::Begin("host");
      tree_.DockSpace(kSpace);
      ImGui::End();
      for (const char* name : {"A###a", "B###b"}) {
        tree_.Begin(name);
        tree_.End();
      }
    });
  };
  tree_.DockWindow("A###a", kSpace);
  tree_.DockWindow("B###b", kSpace);
  tree_.Finish(kSpace);
  submit();
  submit();
  DockNode* node = tree_.GetNode(kSpace);
  ASSERT_EQ(node->Windows.size(), 2u);
  ApplyDockNodeTabPolicy(node, hidden, reveal);
  // The tab bar goes only when every window in the node is header-hidden, and each window then
  // carries the flag.
  for (DockedWindow* w : node->Windows) EXPECT_TRUE(w->DockNodeFlagsOverrideSet & DockNodeFlags_NoTabBar);
  reveal = {"B###b"};
  // A revealed panel moves to the front and becomes the selected tab, even though it is still in
  // `hidden`.
  ApplyDockNodeTabPolicy(node, hidden, reveal);
  EXPECT_EQ(node->Windows.front()->ID, ImHashStr("B###b"));
  EXPECT_EQ(node->SelectedTabId, ImHashStr("B###b"));
  // A normal panel among them keeps the tab bar and the order.
  hidden.erase("A###a");
  // The flag set by the earlier calls has to be cleared again here, and with nothing to reveal B
  // stays first.
  ApplyDockNodeTabPolicy(node, hidden, {});
  EXPECT_EQ(node->Windows.front()->ID, ImHashStr("B###b"));
  for (DockedWindow* w : node->Windows) EXPECT_FALSE(w->DockNodeFlagsOverrideSet & DockNodeFlags_NoTabBar);
  ApplyDockNodeTabPolicy(nullptr, hidden, reveal);  // no dock space yet
}

}  // namespace
}  // namespace drelk
