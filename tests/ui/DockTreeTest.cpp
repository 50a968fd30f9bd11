#include "ui/dock/DockTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/ImGuiConfig.h"

namespace drelk {
namespace {

int g_asserts = 0;
void CountAssert(const char* expression, const char* file, int line) {
  ++g_asserts;
  ADD_FAILURE() << "ImGui assertion: " << expression << " (" << file << ":" << line << ")";
}

const ImGuiID kDockId = ImHashStr("test.dockspace");
constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;

// A headless ImGui context with a host window of 800 x 600 at the origin holding the dock
// space, and docked windows begun after it, as the workbench frame does.
class Harness {
 public:
  explicit Harness(const std::string& iniPath = {}) : ini_(iniPath) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = ini_.empty() ? nullptr : ini_.c_str();
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::GetStyle().WindowBorderSize = 0.0f;
    tree.Install(context_);
  }
  ~Harness() { Destroy(); }
  void Destroy() {
    if (context_) ImGui::DestroyContext(context_);
    context_ = nullptr;
  }

  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(hostSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("Host", nullptr, kHostFlags);
    ImGui::PopStyleVar();
    if (beforeDockSpace) beforeDockSpace();
    tree.DockSpace(kDockId, ImVec2(0, 0), spaceFlags);
    ImGui::End();
    for (const std::string& name : windows) {
      if (beforeWindow) beforeWindow(name);
      auto open = closable.find(name);
      shown[name] = tree.Begin(name.c_str(), open == closable.end() ? nullptr : &open->second);
      if (afterBegin) afterBegin(name);
      tree.End();
    }
    if (afterWindows) afterWindows();
    ImGui::Render();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void MouseTo(ImVec2 pos) {
    ImGui::GetIO().AddMousePosEvent(pos.x, pos.y);
    Frame();
  }
  void MouseButton(bool down, int button = 0) {
    ImGui::GetIO().AddMouseButtonEvent(button, down);
    Frame();
  }
  void Click(ImVec2 pos) {
    MouseTo(pos);
    MouseButton(true);
    MouseButton(false);
  }
  void Drag(ImVec2 from, ImVec2 to) {
    MouseTo(from);
    MouseButton(true);
    MouseTo(ImVec2(from.x + (to.x - from.x) * 0.25f + 10.0f, from.y + (to.y - from.y) * 0.25f + 10.0f));
    MouseTo(to);
    MouseTo(to);
    MouseButton(false);
  }
  DockNode* WindowNode(const char* name) { return tree.GetWindowDockNode(name); }
  // `name` gets ImGui's SetNextWindowFocus() in one frame, and two more frames follow.
  void FocusOnce(const std::string& name) {
    beforeWindow = [name](const std::string& begun) {
      if (begun == name) ImGui::SetNextWindowFocus();
    };
    Frame();
    beforeWindow = nullptr;
    Frames(2);
  }

  DockTree tree;
  ImVec2 hostSize{800, 600};
  DockNodeFlags spaceFlags = 0;
  std::vector<std::string> windows;
  std::map<std::string, bool> closable;  // windows begun with an open flag, and that flag
  std::map<std::string, bool> shown;     // what Begin returned in the last frame
  std::function<void()> beforeDockSpace;
  std::function<void(const std::string&)> beforeWindow;
  std::function<void(const std::string&)> afterBegin;
  std::function<void()> afterWindows;

 private:
  std::string ini_;
  ImGuiContext* context_ = nullptr;
};

class DockTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asserts = 0;
    SetImGuiAssertHandler(&CountAssert);
  }
  void TearDown() override {
    SetImGuiAssertHandler(nullptr);
    EXPECT_EQ(g_asserts, 0);
  }
};

// Root of 800 x 600 at the origin, as the workbench builds it before its first DockSpace.
ImGuiID BuildRoot(DockTree& tree) {
  tree.AddNode(kDockId, DockNodeFlags_DockSpace);
  tree.SetNodePos(kDockId, ImVec2(0, 0));
  tree.SetNodeSize(kDockId, ImVec2(800, 600));
  return kDockId;
}

TEST_F(DockTreeTest, AddNodeMakesACentralDockSpaceRoot) {
  Harness h;
  BuildRoot(h.tree);
  DockNode* root = h.tree.GetNode(kDockId);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsRootNode());
  EXPECT_TRUE(root->IsDockSpace());
  EXPECT_TRUE(root->MergedFlags & DockNodeFlags_CentralNode);
  EXPECT_EQ(h.tree.FindCentralNode(kDockId), root);
  EXPECT_EQ(h.tree.GetNode(0), nullptr);
  EXPECT_EQ(h.tree.GetNode(12345), nullptr);
  EXPECT_EQ(h.tree.FindCentralNode(12345), nullptr);
  // Adding an existing id replaces the node.
  h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.3f);
  h.tree.AddNode(kDockId, DockNodeFlags_DockSpace);
  EXPECT_TRUE(h.tree.GetNode(kDockId)->IsLeafNode());
  EXPECT_EQ(h.tree.Nodes().size(), 1u);
}

TEST_F(DockTreeTest, SplitPlacesTheNewNodeOnItsSideWithItsRatio) {
  struct Case {
    ImGuiDir dir;
    float ratio;
    ImVec2 newPos, newSize, otherPos, otherSize;
  };
  // Extent left by the 2-pixel separator: 798 across, 598 down; sizes round to whole pixels.
  const Case cases[] = {
      {ImGuiDir_Left, 0.25f, {0, 0}, {200, 600}, {202, 0}, {598, 600}},
      {ImGuiDir_Right, 0.25f, {601, 0}, {199, 600}, {0, 0}, {599, 600}},
      {ImGuiDir_Up, 0.5f, {0, 0}, {800, 299}, {0, 301}, {800, 299}},
      {ImGuiDir_Down, 0.1f, {0, 540}, {800, 60}, {0, 0}, {800, 538}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dir));
    Harness h;
    BuildRoot(h.tree);
    const DockSplit split = h.tree.SplitNode(kDockId, c.dir, c.ratio);
    DockNode* fresh = h.tree.GetNode(split.atDir);
    DockNode* other = h.tree.GetNode(split.opposite);
    ASSERT_TRUE(fresh && other);
    EXPECT_NE(split.atDir, split.opposite);
    EXPECT_EQ(fresh->ParentNode, h.tree.GetNode(kDockId));
    EXPECT_EQ(fresh->Pos.x, c.newPos.x);
    EXPECT_EQ(fresh->Pos.y, c.newPos.y);
    EXPECT_EQ(fresh->Size.x, c.newSize.x);
    EXPECT_EQ(fresh->Size.y, c.newSize.y);
    EXPECT_EQ(other->Pos.x, c.otherPos.x);
    EXPECT_EQ(other->Pos.y, c.otherPos.y);
    EXPECT_EQ(other->Size.x, c.otherSize.x);
    EXPECT_EQ(other->Size.y, c.otherSize.y);
    // The central role moves with the content.
    EXPECT_EQ(h.tree.FindCentralNode(kDockId), other);
    EXPECT_FALSE(h.tree.GetNode(kDockId)->IsCentralNode());
  }
  Harness h;
  EXPECT_EQ(h.tree.SplitNode(999, ImGuiDir_Left, 0.5f).atDir, 0u);
  BuildRoot(h.tree);
  EXPECT_EQ(h.tree.SplitNode(kDockId, ImGuiDir_None, 0.5f).atDir, 0u);
}

TEST_F(DockTreeTest, SplittingASplitRootPutsTheNewNodeAtTheOuterEdge) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  const DockSplit bottom = h.tree.SplitNode(side.opposite, ImGuiDir_Down, 0.3f);
  DockNode* central = h.tree.FindCentralNode(kDockId);
  ASSERT_NE(central, nullptr);
  EXPECT_EQ(central->ID, bottom.opposite);
  // Flags on the content travel with it; the node's own copy goes.
  DockNode* root = h.tree.GetNode(kDockId);
  root->SetLocalFlags(root->LocalFlags | DockNodeFlags_NoCloseButton);
  const DockSplit outer = h.tree.SplitNode(kDockId, ImGuiDir_Right, 0.28f);
  DockNode* fresh = h.tree.GetNode(outer.atDir);
  DockNode* inheritor = h.tree.GetNode(outer.opposite);
  ASSERT_TRUE(fresh && inheritor);
  EXPECT_EQ(fresh->Pos.x + fresh->Size.x, 800.0f);
  EXPECT_NEAR(fresh->Size.x, 798 * 0.28f, 1.0f);
  EXPECT_TRUE(inheritor->IsSplitNode());
  EXPECT_EQ(inheritor->ChildNodes[0]->ID, side.atDir);  // the side bar kept its id
  EXPECT_TRUE(inheritor->LocalFlags & DockNodeFlags_NoCloseButton);
  EXPECT_FALSE(root->LocalFlags & DockNodeFlags_NoCloseButton);
  EXPECT_EQ(h.tree.FindCentralNode(kDockId)->ID, bottom.opposite);
  EXPECT_NE(h.tree.GetNode(side.atDir), nullptr);
  EXPECT_NE(h.tree.GetNode(bottom.atDir), nullptr);
}

TEST_F(DockTreeTest, FindCentralNodeSearchesTheFirstChildCompletelyFirst) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit a = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.5f);  // central goes right
  const DockSplit b = h.tree.SplitNode(a.atDir, ImGuiDir_Up, 0.5f);
  DockNode* deepFirst = h.tree.GetNode(b.opposite);
  deepFirst->SetLocalFlags(deepFirst->LocalFlags | DockNodeFlags_CentralNode);
  EXPECT_EQ(h.tree.FindCentralNode(kDockId), deepFirst);
  EXPECT_EQ(h.tree.FindCentralNode(a.opposite)->ID, a.opposite);
}

TEST_F(DockTreeTest, DockedWindowsShowInTheirNodeFromTheNextFrame) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side###side", side.atDir);
  h.tree.Finish(kDockId);
  EXPECT_EQ(h.tree.FindWindowSettingsDockID(ImHashStr("Side###side")), side.atDir);
  EXPECT_EQ(h.tree.FindWindowByName("Side###side"), nullptr);  // not submitted yet
  h.windows = {"Side###side", "Loose"};
  h.Frame();
  EXPECT_TRUE(h.tree.IsWindowDocked("Side###side"));
  EXPECT_EQ(h.tree.GetWindowDockID("Side###side"), side.atDir);
  // A window without a place goes to the central node; nothing floats.
  EXPECT_EQ(h.WindowNode("Loose"), h.tree.FindCentralNode(kDockId));
  // The side node held no window when laid out, so it took no room in the first frame.
  EXPECT_FALSE(h.shown["Side###side"]);
  EXPECT_TRUE(h.shown["Loose"]);
  h.Frame();
  EXPECT_TRUE(h.shown["Side###side"]);
  EXPECT_TRUE(h.shown["Loose"]);
  DockedWindow* side_window = h.tree.FindWindowByName("Side###side");
  ASSERT_NE(side_window, nullptr);
  EXPECT_TRUE(side_window->DockIsActive);
  EXPECT_FALSE(side_window->Hidden);
  // The title part before "###" is only the label: another title is the same window.
  h.windows = {"Renamed###side", "Loose"};
  h.Frame();
  EXPECT_TRUE(h.shown["Renamed###side"]);
  EXPECT_EQ(h.tree.FindWindowByName("Renamed###side"), side_window);
  EXPECT_EQ(side_window->Name, "Renamed###side");
}

TEST_F(DockTreeTest, ContentIsAChildRegionOfTheHostBelowTheTabStrip) {
  Harness h;
  h.windows = {"Panel"};
  ImGuiWindow* content = nullptr;
  h.afterBegin = [&](const std::string&) { content = ImGui::GetCurrentWindow(); };
  h.Frames(3);
  DockNode* node = h.WindowNode("Panel");
  ASSERT_NE(node, nullptr);
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(content->Flags & ImGuiWindowFlags_ChildWindow);
  EXPECT_STREQ(content->ParentWindow->Name, "Host");
  const float strip = ImGui::GetFrameHeight();
  EXPECT_EQ(node->TabStripRect.GetHeight(), strip);
  EXPECT_EQ(content->Pos.y, strip);
  EXPECT_EQ(content->Size.x, 800.0f);
  EXPECT_EQ(content->Size.y, 600.0f - strip);
  EXPECT_EQ(h.tree.FindWindowByName("Panel")->ContentWindowId, content->ID);
}

TEST_F(DockTreeTest, NextWindowDockIdFollowsImGuiConditions) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  const ImGuiID central = side.opposite;
  ImGuiID next = central;
  ImGuiCond cond = ImGuiCond_FirstUseEver;
  h.windows = {"W"};
  h.beforeWindow = [&](const std::string&) { h.tree.SetNextWindowDockID(next, cond); };
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("W"), central);
  next = side.atDir;  // first use is over
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("W"), central);
  cond = ImGuiCond_Once;  // once per run: this run already began it
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("W"), central);
  cond = ImGuiCond_Always;
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("W"), side.atDir);
  // Data set in an earlier frame is stale.
  h.beforeWindow = nullptr;
  h.tree.SetNextWindowDockID(central, ImGuiCond_Always);
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("W"), side.atDir);
  // A window placed before it is first begun (DockWindow, layout file) ignores FirstUseEver.
  h.tree.DockWindow("Placed", side.atDir);
  h.windows = {"W", "Placed"};
  h.beforeWindow = [&](const std::string&) { h.tree.SetNextWindowDockID(central, ImGuiCond_FirstUseEver); };
  h.Frame();
  EXPECT_EQ(h.tree.GetWindowDockID("Placed"), side.atDir);
}

// A layout built anew (the old tree removed) leaves its windows without a place: the node they
// ask for with FirstUseEver takes them, as on their first use, instead of the central node.
TEST_F(DockTreeTest, AWindowThatLostItsNodeIsPlacedAsOnItsFirstUse) {
  Harness h;
  BuildRoot(h.tree);
  ImGuiID wanted = h.tree.SplitNode(kDockId, ImGuiDir_Down, 0.3f).atDir;
  h.windows = {"Console"};
  h.beforeWindow = [&](const std::string&) { h.tree.SetNextWindowDockID(wanted, ImGuiCond_FirstUseEver); };
  h.Frames(2);
  ASSERT_EQ(h.tree.GetWindowDockID("Console"), wanted);

  h.tree.RemoveNode(kDockId);
  BuildRoot(h.tree);
  h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.2f);
  wanted = h.tree.SplitNode(kDockId, ImGuiDir_Down, 0.3f).atDir;
  h.Frames(2);
  EXPECT_EQ(h.tree.GetWindowDockID("Console"), wanted);
  EXPECT_NE(h.WindowNode("Console"), h.tree.FindCentralNode(kDockId));
}

// A side that took no room while it held no window comes back with its share of the split,
// also when the host was resized meanwhile (its 0 pixels are not kept).
TEST_F(DockTreeTest, ASideHiddenWhileTheHostWasResizedComesBackWithItsRatio) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.windows = {"Side", "Centre"};
  h.Frames(3);
  const float before = h.tree.GetNode(side.atDir)->Size.x;
  EXPECT_NEAR(before, 0.25f * (800 - h.tree.SeparatorSize), 1.0f);
  h.windows = {"Centre"};
  h.Frames(2);
  EXPECT_EQ(h.tree.GetNode(side.atDir)->Size.x, 0.0f);
  h.hostSize = ImVec2(1000, 600);
  h.Frames(2);
  h.windows = {"Side", "Centre"};
  h.Frames(3);
  EXPECT_NEAR(h.tree.GetNode(side.atDir)->Size.x, 0.25f * (1000 - h.tree.SeparatorSize), 1.0f);
  EXPECT_TRUE(h.shown["Side"]);
}

TEST_F(DockTreeTest, OnlyTheSelectedTabShowsAndAClickOnATabSelectsIt) {
  Harness h;
  h.windows = {"One", "Two"};
  h.Frames(3);
  DockNode* node = h.WindowNode("One");
  ASSERT_EQ(node, h.WindowNode("Two"));
  ASSERT_EQ(node->Windows.size(), 2u);
  EXPECT_TRUE(h.shown["One"]);
  EXPECT_FALSE(h.shown["Two"]);
  EXPECT_TRUE(h.tree.IsWindowTabSelected("One"));
  EXPECT_TRUE(h.tree.FindWindowByName("Two")->Hidden);
  DockedWindow* two = h.tree.FindWindowByName("Two");
  EXPECT_GT(two->TabRect.Min.x, h.tree.FindWindowByName("One")->TabRect.Max.x - 1);
  h.Click(two->TabRect.GetCenter());
  EXPECT_TRUE(h.tree.IsWindowTabSelected("Two"));
  EXPECT_TRUE(h.shown["Two"]);
  EXPECT_FALSE(h.shown["One"]);
  // The click gave the window keyboard focus, and the node shows it focused.
  EXPECT_EQ(h.tree.FindFocusedWindow(), two);
  h.Frame();
  EXPECT_TRUE(node->IsFocused);
}

TEST_F(DockTreeTest, SetNextWindowFocusSelectsTheTab) {
  Harness h;
  h.windows = {"One", "Two"};
  h.Frames(3);
  h.beforeWindow = [](const std::string& name) {
    if (name == "Two") ImGui::SetNextWindowFocus();
  };
  h.Frame();
  EXPECT_TRUE(h.tree.IsWindowTabSelected("Two"));
  h.beforeWindow = nullptr;
  h.Frame();
  EXPECT_TRUE(h.shown["Two"]);
  EXPECT_FALSE(h.shown["One"]);
  EXPECT_EQ(h.tree.FindFocusedWindow(), h.tree.FindWindowByName("Two"));
}

TEST_F(DockTreeTest, TabsMovedAndSelectedBeforeDockSpaceShowInThatFrame) {
  Harness h;
  h.windows = {"A", "B"};
  h.Frames(3);
  DockNode* node = h.WindowNode("A");
  ASSERT_EQ(node->Windows.size(), 2u);
  // What the workbench's tab policy does for a panel asking to be revealed.
  h.beforeDockSpace = [&] {
    if (node->Windows[0]->Name != "B") std::swap(node->Windows[0], node->Windows[1]);
    node->SelectedTabId = ImHashStr("B");
  };
  h.Frame();
  EXPECT_TRUE(h.shown["B"]);
  EXPECT_FALSE(h.shown["A"]);
  EXPECT_EQ(node->Windows[0]->DockOrder, 0);
  EXPECT_EQ(h.tree.FindWindowByName("B")->DockOrder, 0);
  EXPECT_EQ(h.tree.FindWindowByName("A")->DockOrder, 1);
  EXPECT_LT(h.tree.FindWindowByName("B")->TabRect.Min.x, h.tree.FindWindowByName("A")->TabRect.Min.x);
}

TEST_F(DockTreeTest, TrailingButtonsSitAtTheRightEndOfTheStripInCallOrder) {
  Harness h;
  ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_None;
  h.windows = {"Tool"};
  ImRect first, second;
  bool clickedFirst = false, clickedSecond = false, amended = false;
  h.afterBegin = [&](const std::string&) {
    DockNode* node = h.tree.GetWindowDockNode("Tool");
    amended = node && h.tree.BeginAmendTabBar(node->ID);
    if (!amended) return;
    if (h.tree.TabBarButton("Max###maximize")) clickedFirst = true;
    first = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SetNextItemWidth(30.0f);
    if (h.tree.TabBarButton("###tool-menu")) clickedSecond = true;
    second = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    h.tree.EndAmendTabBar();
  };
  h.Frames(4);
  ASSERT_TRUE(amended);
  DockNode* node = h.WindowNode("Tool");
  EXPECT_EQ(second.GetWidth(), 30.0f);
  EXPECT_EQ(second.Max.x, node->TabStripRect.Max.x);
  EXPECT_LT(first.Max.x, second.Min.x + 0.5f);
  EXPECT_EQ(first.Min.y, node->TabStripRect.Min.y);
  // The tabs leave room for the buttons.
  EXPECT_LE(h.tree.FindWindowByName("Tool")->TabRect.Max.x, first.Min.x);
  h.Click(second.GetCenter());
  EXPECT_TRUE(clickedSecond);
  EXPECT_FALSE(clickedFirst);
  h.Click(first.GetCenter());
  EXPECT_TRUE(clickedFirst);
  // IsItemHovered works on a trailing button.
  bool hovered = false;
  h.afterBegin = [&](const std::string&) {
    if (!h.tree.BeginAmendTabBar(node->ID)) return;
    h.tree.TabBarButton("Max###maximize");
    hovered = ImGui::IsItemHovered();
    ImGui::SetNextItemWidth(30.0f);
    h.tree.TabBarButton("###tool-menu");
    h.tree.EndAmendTabBar();
  };
  h.MouseTo(first.GetCenter());
  h.Frame();
  EXPECT_TRUE(hovered);
}

TEST_F(DockTreeTest, NoTabBarGivesTheWholeNodeToTheWindow) {
  Harness h;
  h.windows = {"Bare"};
  h.Frames(2);
  DockNode* node = h.WindowNode("Bare");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->HasTabStrip);
  // Through the window's override flags, as a header-hidden panel asks for it.
  h.tree.FindWindowByName("Bare")->DockNodeFlagsOverrideSet = DockNodeFlags_NoTabBar;
  bool amended = true;
  h.afterBegin = [&](const std::string&) {
    amended = h.tree.BeginAmendTabBar(node->ID);
    if (amended) h.tree.EndAmendTabBar();
  };
  h.Frame();
  EXPECT_TRUE(node->MergedFlags & DockNodeFlags_NoTabBar);
  EXPECT_FALSE(node->LocalFlags & DockNodeFlags_NoTabBar);
  EXPECT_FALSE(node->HasTabStrip);
  EXPECT_FALSE(amended);
  EXPECT_TRUE(h.shown["Bare"]);
  EXPECT_EQ(node->ContentRect.Min.y, node->Pos.y);
  EXPECT_EQ(h.tree.FindWindowByName("Bare")->ContentRect.GetHeight(), 600.0f);
  // As a local flag of the node.
  h.tree.FindWindowByName("Bare")->DockNodeFlagsOverrideSet = 0;
  h.Frame();
  EXPECT_TRUE(node->HasTabStrip);
  node->SetLocalFlags(node->LocalFlags | DockNodeFlags_NoTabBar);
  h.Frame();
  EXPECT_FALSE(node->HasTabStrip);
  EXPECT_TRUE(node->MergedFlags & DockNodeFlags_NoTabBar);
}

TEST_F(DockTreeTest, TabCloseButtonClearsTheOpenFlag) {
  Harness h;
  h.windows = {"Closable"};
  h.closable["Closable"] = true;
  h.Frames(3);
  DockedWindow* window = h.tree.FindWindowByName("Closable");
  ASSERT_NE(window, nullptr);
  // The close button of the selected tab sits at its right end.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float size = ImGui::GetFontSize();
  const ImVec2 button(window->TabRect.Max.x - style.FramePadding.x - size * 0.5f,
                      window->TabRect.Min.y + style.FramePadding.y + size * 0.5f);
  h.Click(button);
  EXPECT_FALSE(h.closable["Closable"]);
  // Not submitted any more: the tab goes, the place stays.
  const ImGuiID node = window->DockId;
  h.windows.clear();
  h.Frames(2);
  EXPECT_EQ(window->Node, nullptr);
  EXPECT_EQ(window->DockId, node);
}

TEST_F(DockTreeTest, NodeCloseButtonAndWindowMenuFollowTheNodeFlags) {
  Harness h;
  h.windows = {"Doc"};
  h.closable["Doc"] = true;
  ImGui::GetStyle().TabCloseButtonMinWidthSelected = 0.0f;  // tab's own button only on hover
  h.Frames(3);
  DockNode* node = h.WindowNode("Doc");
  const ImRect strip = node->TabStripRect;
  const float height = strip.GetHeight();
  // Default style: window menu at the left, so the first tab starts one button in.
  EXPECT_EQ(h.tree.FindWindowByName("Doc")->TabRect.Min.x, strip.Min.x + height);
  h.Click(ImVec2(strip.Max.x - height * 0.5f, strip.GetCenter().y));
  EXPECT_FALSE(h.closable["Doc"]);
  h.closable["Doc"] = true;
  node->SetLocalFlags(node->LocalFlags | DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton);
  h.Frame();
  EXPECT_EQ(h.tree.FindWindowByName("Doc")->TabRect.Min.x, strip.Min.x);
  h.Click(ImVec2(strip.Max.x - height * 0.5f, strip.GetCenter().y));
  EXPECT_TRUE(h.closable["Doc"]);
}

// The close button of a tab behind the shown one closes it and leaves the keyboard with the
// window that had it (not with the host, where no view reads keys).
TEST_F(DockTreeTest, ATabsCloseButtonLeavesTheKeyboardWhereItWas) {
  Harness h;
  ImGui::GetStyle().TabCloseButtonMinWidthUnselected = 0.0f;  // shown on hover
  h.windows = {"Kept", "Gone"};
  h.closable["Gone"] = true;
  h.Frames(3);
  h.FocusOnce("Kept");
  ASSERT_EQ(h.tree.FindFocusedWindow(), h.tree.FindWindowByName("Kept"));
  const DockedWindow* gone = h.tree.FindWindowByName("Gone");
  const float size = ImGui::GetFontSize();
  const ImVec2 button(gone->TabRect.Max.x - ImGui::GetStyle().FramePadding.x - size * 0.5f,
                      gone->TabRect.Min.y + ImGui::GetStyle().FramePadding.y + size * 0.5f);
  h.MouseTo(gone->TabRect.GetCenter());
  h.MouseTo(button);
  h.MouseButton(true);
  h.MouseButton(false);
  EXPECT_FALSE(h.closable["Gone"]);
  h.windows = {"Kept"};
  h.Frames(2);
  EXPECT_TRUE(h.shown["Kept"]);
  EXPECT_EQ(h.tree.FindFocusedWindow(), h.tree.FindWindowByName("Kept"));
}

// Three tabs in a strip of a 240-pixel node. Tool windows (tabs that may shrink to their icon):
// the tabs not shown shrink to their icons and the shown one keeps its whole name, all in the
// strip without scrolling. Other tabs shrink no further than the style's minimum, and the strip
// scrolls so the shown one is whole in view.
TEST_F(DockTreeTest, ANarrowStripShowsTheShownTabsWholeName) {
  for (const bool icons : {true, false}) {
    SCOPED_TRACE(icons ? "tool windows" : "documents");
    Harness h;
    h.hostSize = ImVec2(240, 400);
    // U+F024B, a private-use glyph as the workbench's icons are, then the name.
    const std::string icon = "\xf3\xb0\x89\x8b ";
    h.windows = {icon + "Files###a", icon + "Source Control###b", icon + "Outline View###c"};
    for (const std::string& name : h.windows) h.closable[name] = true;
    h.afterBegin = [&](const std::string& name) {
      if (DockedWindow* w = h.tree.FindWindowByName(name.c_str())) w->ShrinksToIcon = icons;
    };
    h.Frames(3);
    h.FocusOnce(h.windows[2]);
    const DockNode* node = h.WindowNode(h.windows[2].c_str());
    ASSERT_NE(node, nullptr);
    const ImRect strip = node->TabStripRect;
    const DockedWindow* shown = h.tree.FindWindowByName(h.windows[2].c_str());
    EXPECT_TRUE(h.tree.IsWindowTabSelected(h.windows[2].c_str()));
    EXPECT_GE(shown->TabRect.Min.x, strip.Min.x);
    EXPECT_LE(shown->TabRect.Max.x, strip.Max.x);
    if (icons) {
      EXPECT_FLOAT_EQ(node->TabScroll, 0.0f);
      EXPECT_GE(shown->TabRect.GetWidth(), ImGui::TabItemCalcSize(h.windows[2].c_str(), false).x);
      for (const std::string& name : h.windows) {
        const DockedWindow* w = h.tree.FindWindowByName(name.c_str());
        EXPECT_GE(w->TabRect.GetWidth(), ImGui::CalcTextSize(icon.c_str()).x - 1.0f) << name;
        EXPECT_GE(w->TabRect.Min.x, strip.Min.x) << name;
        EXPECT_LE(w->TabRect.Max.x, strip.Max.x) << name;
      }
    } else {
      EXPECT_GT(node->TabScroll, 0.0f);
      EXPECT_GE(shown->TabRect.GetWidth(), ImGui::GetStyle().TabMinWidthShrink - 1.0f);
    }
  }
}

// A node split off another by a dropped tab shows the strip buttons of the place it came from
// (none here), and buttons a caller adds to its strip ask for one more frame when they first
// come, as the tabs make room for them only then.
TEST_F(DockTreeTest, ANodeSplitOffKeepsItsPlacesStripButtons) {
  Harness h;
  BuildRoot(h.tree);
  DockNode* root = h.tree.GetNode(kDockId);
  root->SetLocalFlags(root->LocalFlags | DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton);
  h.windows = {"One", "Two"};
  h.closable = {{"One", true}, {"Two", true}};
  bool moved = false;
  h.afterBegin = [&](const std::string& name) {
    DockNode* node = h.tree.GetWindowDockNode(name.c_str());
    if (!h.shown[name] || !node || !h.tree.BeginAmendTabBar(node->ID)) return;
    h.tree.TabBarButton("Max###maximize");
    h.tree.EndAmendTabBar();
  };
  h.afterWindows = [&] { moved = moved || h.tree.TrailingButtonsMoved(); };
  h.Frames(3);
  moved = false;
  h.Frame();
  EXPECT_FALSE(moved);
  DockedWindow* two = h.tree.FindWindowByName("Two");
  h.Drag(two->TabRect.GetCenter(), ImVec2(770, 300));
  moved = false;
  h.Frame();
  EXPECT_TRUE(moved);
  DockNode* fresh = h.WindowNode("Two");
  ASSERT_NE(fresh, h.WindowNode("One"));
  EXPECT_TRUE(fresh->MergedFlags & DockNodeFlags_NoCloseButton);
  EXPECT_TRUE(fresh->MergedFlags & DockNodeFlags_NoWindowMenuButton);
  h.Frame();
  moved = false;
  h.Frame();
  EXPECT_FALSE(moved);
  // The tab ends before the button, which ends at the strip's end.
  EXPECT_LE(two->TabRect.Max.x, fresh->TrailingStartX);
  EXPECT_EQ(fresh->TrailingCursorX, fresh->TabStripRect.Max.x);
}

TEST_F(DockTreeTest, TabDraggedOntoAnEdgeZoneDocksBesideTheNode) {
  struct Case {
    const char* name;
    ImVec2 drop;
    ImGuiDir dir;
  };
  const Case cases[] = {
      {"left", {30, 300}, ImGuiDir_Left},
      {"right", {770, 300}, ImGuiDir_Right},
      {"bottom", {400, 585}, ImGuiDir_Down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.windows = {"One", "Two"};
    h.Frames(3);
    DockedWindow* two = h.tree.FindWindowByName("Two");
    ASSERT_NE(two, nullptr);
    const ImGuiID before = two->DockId;
    h.Drag(two->TabRect.GetCenter(), c.drop);
    EXPECT_FALSE(h.tree.IsDraggingTab());
    h.Frame();
    DockNode* moved = h.WindowNode("Two");
    DockNode* central = h.tree.FindCentralNode(kDockId);
    ASSERT_TRUE(moved && central);
    EXPECT_NE(moved, central);
    EXPECT_NE(moved->ID, before);
    EXPECT_EQ(h.WindowNode("One"), central);
    EXPECT_TRUE(h.shown["One"]);
    EXPECT_TRUE(h.shown["Two"]);
    // The edge rules the workbench uses to tell which edge a window went to.
    const bool bottom = moved->Pos.y >= central->Pos.y + central->Size.y - 2;
    const bool left = moved->Pos.x + moved->Size.x <= central->Pos.x + 2;
    const bool right = moved->Pos.x >= central->Pos.x + central->Size.x - 2;
    EXPECT_EQ(bottom, c.dir == ImGuiDir_Down);
    EXPECT_EQ(left, c.dir == ImGuiDir_Left);
    EXPECT_EQ(right, c.dir == ImGuiDir_Right);
    const int axis = c.dir == ImGuiDir_Down ? 1 : 0;
    EXPECT_NEAR(moved->Size[axis], ((axis ? 600 : 800) - 2) * 0.5f, 1.0f);
  }
}

TEST_F(DockTreeTest, DraggingTheOnlyTabOfANodeOntoItselfChangesNothing) {
  Harness h;
  h.windows = {"Solo"};
  h.Frames(3);
  DockedWindow* solo = h.tree.FindWindowByName("Solo");
  h.Drag(solo->TabRect.GetCenter(), ImVec2(30, 300));
  h.Frame();
  EXPECT_EQ(h.tree.Nodes().size(), 1u);
  EXPECT_EQ(h.WindowNode("Solo")->ID, kDockId);
}

TEST_F(DockTreeTest, TabDroppedInTheCentreJoinsTheNodeAndTheEmptiedNodeCloses) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.tree.DockWindow("Main", side.opposite);
  h.windows = {"Side", "Main"};
  h.Frames(3);
  ASSERT_EQ(h.WindowNode("Side")->ID, side.atDir);
  DockedWindow* sideWindow = h.tree.FindWindowByName("Side");
  h.Drag(sideWindow->TabRect.GetCenter(), ImVec2(500, 300));
  h.Frame();
  // The side node lost its last window and handed its room back: one node again, the root,
  // which is the central node holding both tabs; the dragged tab is the selected one.
  DockNode* root = h.tree.GetNode(kDockId);
  EXPECT_TRUE(root->IsLeafNode());
  EXPECT_EQ(h.tree.GetNode(side.atDir), nullptr);
  EXPECT_EQ(h.tree.Nodes().size(), 1u);
  EXPECT_EQ(h.WindowNode("Side"), root);
  EXPECT_EQ(h.WindowNode("Main"), root);
  EXPECT_TRUE(root->IsCentralNode());
  EXPECT_TRUE(h.tree.IsWindowTabSelected("Side"));
  EXPECT_EQ(root->Size.x, 800.0f);
}

TEST_F(DockTreeTest, TabDroppedOnTheStripIsReordered) {
  Harness h;
  h.windows = {"A", "B", "C"};
  h.Frames(3);
  DockNode* node = h.WindowNode("A");
  const ImRect aTab = h.tree.FindWindowByName("A")->TabRect;
  h.Drag(h.tree.FindWindowByName("C")->TabRect.GetCenter(), ImVec2(aTab.Min.x + 2, aTab.GetCenter().y));
  ASSERT_EQ(node->Windows.size(), 3u);
  EXPECT_EQ(node->Windows[0]->Name, "C");
  EXPECT_EQ(node->Windows[1]->Name, "A");
  EXPECT_EQ(node->Windows[2]->Name, "B");
}

TEST_F(DockTreeTest, SplitterDragResizesTheNodes) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.tree.DockWindow("Main", side.opposite);
  h.windows = {"Side", "Main"};
  h.Frames(3);
  DockNode* left = h.tree.GetNode(side.atDir);
  DockNode* right = h.tree.GetNode(side.opposite);
  const float width = left->Size.x;
  EXPECT_EQ(width, 200.0f);
  const ImVec2 grip(left->Pos.x + left->Size.x + 1, 300);
  h.MouseTo(grip);
  h.MouseButton(true);
  h.MouseTo(ImVec2(grip.x + 25, 300));
  h.MouseTo(ImVec2(grip.x + 50, 300));
  h.MouseButton(false);
  h.Frame();
  EXPECT_EQ(left->Size.x, width + 50);
  EXPECT_EQ(right->Pos.x, left->Pos.x + left->Size.x + 2);
  EXPECT_EQ(right->Size.x, 800 - 2 - left->Size.x);
  EXPECT_NEAR(h.tree.GetNode(kDockId)->SplitRatio, 250.0f / 798.0f, 1e-4);
  // The splitter stops at the minimum window size.
  const ImVec2 grip2(left->Pos.x + left->Size.x + 1, 300);
  h.MouseTo(grip2);
  h.MouseButton(true);
  h.MouseTo(ImVec2(-500, 300));
  h.MouseButton(false);
  EXPECT_EQ(left->Size.x, ImGui::GetStyle().WindowMinSize.x);
}

TEST_F(DockTreeTest, HostResizeKeepsTheOuterNodesAndResizesTheCentralOne) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.tree.DockWindow("Main", side.opposite);
  h.windows = {"Side", "Main"};
  h.Frames(3);
  DockNode* left = h.tree.GetNode(side.atDir);
  EXPECT_EQ(left->Size.x, 200.0f);
  h.hostSize = ImVec2(1000, 600);
  h.Frames(2);
  EXPECT_EQ(left->Size.x, 200.0f);
  EXPECT_EQ(h.tree.GetNode(side.opposite)->Size.x, 1000 - 2 - 200.0f);
}

TEST_F(DockTreeTest, ANodeWhoseWindowsAreNotSubmittedTakesNoRoom) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.tree.DockWindow("Main", side.opposite);
  h.windows = {"Side", "Main"};
  h.Frames(3);
  DockNode* left = h.tree.GetNode(side.atDir);
  DockNode* central = h.tree.GetNode(side.opposite);
  EXPECT_EQ(left->Size.x, 200.0f);
  h.windows = {"Main"};
  h.Frames(2);
  EXPECT_FALSE(left->IsVisible);
  EXPECT_EQ(central->Pos.x, 0.0f);
  EXPECT_EQ(central->Size.x, 800.0f);
  EXPECT_EQ(h.tree.GetWindowDockID("Side"), side.atDir);  // it keeps its place
  h.windows = {"Side", "Main"};
  h.Frames(2);
  EXPECT_TRUE(h.shown["Side"]);
  EXPECT_EQ(left->Size.x, 200.0f);
}

TEST_F(DockTreeTest, KeepAliveOnlyDrawsNothingAndKeepsEveryPlace) {
  Harness h;
  h.windows = {"One", "Two"};
  h.Frames(3);
  DockNode* node = h.WindowNode("One");
  h.spaceFlags = DockNodeFlags_KeepAliveOnly;
  h.Frame();
  EXPECT_FALSE(h.shown["One"]);
  EXPECT_FALSE(h.shown["Two"]);
  EXPECT_FALSE(node->HasTabStrip);
  h.windows.clear();  // as the workbench does while a tool window is maximised
  h.Frames(2);
  h.spaceFlags = 0;
  h.windows = {"One", "Two"};
  h.Frame();
  EXPECT_TRUE(h.shown["One"]);
  EXPECT_EQ(node->Windows.size(), 2u);
}

TEST_F(DockTreeTest, RemoveNodeTakesThePlacesAway) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.windows = {"Side"};
  h.Frames(2);
  h.tree.RemoveNode(kDockId);
  EXPECT_EQ(h.tree.GetNode(kDockId), nullptr);
  EXPECT_EQ(h.tree.GetNode(side.atDir), nullptr);
  EXPECT_EQ(h.tree.GetWindowDockID("Side"), 0u);
  EXPECT_FALSE(h.tree.IsWindowDocked("Side"));
  h.Frames(2);  // DockSpace makes a fresh root, and the window goes to its centre
  EXPECT_EQ(h.WindowNode("Side")->ID, kDockId);
  // Removing a child gives its room to the sibling.
  const DockSplit again = h.tree.SplitNode(kDockId, ImGuiDir_Right, 0.3f);
  h.tree.RemoveNode(again.atDir);
  EXPECT_TRUE(h.tree.GetNode(kDockId)->IsLeafNode());
  EXPECT_TRUE(h.tree.GetNode(kDockId)->IsCentralNode());
  EXPECT_EQ(h.tree.GetNode(again.opposite), nullptr);
}

TEST_F(DockTreeTest, DockWindowMovesASubmittedWindowAndClosesTheEmptiedNode) {
  Harness h;
  BuildRoot(h.tree);
  const DockSplit side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.25f);
  h.tree.DockWindow("Side", side.atDir);
  h.windows = {"Side"};
  h.Frames(2);
  // As a move request does: a new node at the right edge, then the window goes there.
  const DockSplit outer = h.tree.SplitNode(kDockId, ImGuiDir_Right, 0.28f);
  h.tree.DockWindow("Side", outer.atDir);
  h.tree.Finish(kDockId);
  EXPECT_EQ(h.tree.GetWindowDockID("Side"), outer.atDir);
  EXPECT_EQ(h.tree.GetNode(side.atDir), nullptr);
  h.Frames(2);
  EXPECT_TRUE(h.shown["Side"]);
  DockNode* moved = h.WindowNode("Side");
  EXPECT_EQ(moved->Pos.x + moved->Size.x, 800.0f);
}

TEST_F(DockTreeTest, LayoutFileRoundTripRestoresTheTreeAndTheWindowMap) {
  test::TempDir dir;
  const std::string ini = (dir / "imgui.ini").string();
  DockSplit side, bottom;
  ImGuiID centralId = 0;
  {
    Harness h(ini);
    h.Frame();  // the layout file is read on the first frame
    BuildRoot(h.tree);
    side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.3f);
    bottom = h.tree.SplitNode(side.opposite, ImGuiDir_Down, 0.25f);
    DockNode* sideNode = h.tree.GetNode(side.atDir);
    sideNode->SetLocalFlags(sideNode->LocalFlags | DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton);
    h.tree.DockWindow("Files###files", side.atDir);
    h.tree.DockWindow("Outline###outline", side.atDir);
    h.tree.DockWindow("Terminal###term", bottom.atDir);
    h.tree.DockWindow("Editor##view:center", bottom.opposite);
    h.tree.Finish(kDockId);
    centralId = h.tree.FindCentralNode(kDockId)->ID;
    h.windows = {"Files###files", "Outline###outline", "Terminal###term", "Editor##view:center"};
    h.Frames(3);
    h.Click(h.tree.FindWindowByName("Outline###outline")->TabRect.GetCenter());
    ASSERT_TRUE(h.tree.IsWindowTabSelected("Outline###outline"));
    h.Destroy();  // ImGui writes the layout file when its context goes
  }
  const std::string text = test::ReadFile(ini);
  EXPECT_NE(text.find("[DockTree][Data]"), std::string::npos) << text;

  Harness h(ini);
  EXPECT_EQ(h.tree.GetNode(kDockId), nullptr);
  h.windows = {"Files###files", "Outline###outline", "Terminal###term", "Editor##view:center"};
  // Before any window is submitted: the tree and the saved places are back.
  bool checked = false;
  h.beforeDockSpace = [&] {
    if (checked) return;
    checked = true;
    DockNode* root = h.tree.GetNode(kDockId);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->SplitAxis, ImGuiAxis_X);
    EXPECT_NEAR(root->SplitRatio, 0.3f, 1e-5);
    ASSERT_NE(h.tree.GetNode(side.atDir), nullptr);
    EXPECT_EQ(root->ChildNodes[0]->ID, side.atDir);
    EXPECT_EQ(root->ChildNodes[1]->ID, side.opposite);
    EXPECT_EQ(h.tree.GetNode(side.opposite)->SplitAxis, ImGuiAxis_Y);
    EXPECT_EQ(h.tree.FindCentralNode(kDockId)->ID, centralId);
    EXPECT_EQ(h.tree.GetNode(side.atDir)->MergedFlags & (DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton),
              DockNodeFlags_NoCloseButton | DockNodeFlags_NoWindowMenuButton);
    EXPECT_EQ(h.tree.GetNode(side.atDir)->Size.x, 239.0f);  // measurements read before the first DockSpace
    EXPECT_EQ(h.tree.FindWindowSettingsDockID(ImHashStr("Files###files")), side.atDir);
    EXPECT_EQ(h.tree.FindWindowSettingsDockID(ImHashStr("Terminal###term")), bottom.atDir);
    EXPECT_EQ(h.tree.FindWindowSettingsDockID(ImHashStr("Editor##view:center")), bottom.opposite);
    EXPECT_EQ(h.tree.FindWindowSettingsDockID(ImHashStr("Unknown")), 0u);
  };
  h.Frames(3);
  EXPECT_TRUE(checked);
  ASSERT_EQ(h.tree.GetWindowDockID("Files###files"), side.atDir);
  DockNode* sideNode = h.WindowNode("Files###files");
  ASSERT_EQ(sideNode->Windows.size(), 2u);
  EXPECT_EQ(sideNode->Windows[0]->Name, "Files###files");
  EXPECT_EQ(sideNode->Windows[1]->Name, "Outline###outline");
  EXPECT_TRUE(h.tree.IsWindowTabSelected("Outline###outline"));
  EXPECT_TRUE(h.shown["Outline###outline"]);
  EXPECT_FALSE(h.shown["Files###files"]);
  EXPECT_EQ(h.WindowNode("Terminal###term")->ID, bottom.atDir);
}

// Three titles in a strip too narrow for them even at their smallest: the last tab stops where
// the trailing buttons begin instead of running under them.
TEST_F(DockTreeTest, TabsNeverRunUnderTheTrailingButtons) {
  Harness h;
  ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_None;
  h.hostSize = ImVec2(150, 300);
  h.windows = {"Explorer of files", "Source control", "Outline of symbols"};
  float buttons = 0.0f;
  h.afterBegin = [&](const std::string& name) {
    DockNode* node = h.tree.GetWindowDockNode(name.c_str());
    if (name != h.windows.back() || !node || !h.tree.BeginAmendTabBar(node->ID)) return;
    h.tree.TabBarButton("Max###maximize");
    buttons = ImGui::GetItemRectMin().x;
    h.tree.TabBarButton("...###tool-menu");
    h.tree.EndAmendTabBar();
  };
  h.Frames(4);
  ASSERT_GT(buttons, 0.0f);
  for (const std::string& name : h.windows) {
    const DockedWindow* window = h.tree.FindWindowByName(name.c_str());
    ASSERT_NE(window, nullptr) << name;
    EXPECT_LE(window->TabRect.Max.x, buttons) << name;
  }
}

// A strip that narrows (its node made smaller) scrolls so the shown tab stays in it.
TEST_F(DockTreeTest, TheShownTabStaysInTheStripWhenItNarrows) {
  Harness h;
  ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_None;
  h.hostSize = ImVec2(400, 300);
  h.windows = {"Explorer of files", "Source control"};
  h.Frames(3);
  h.FocusOnce("Source control");
  const DockedWindow* shown = h.tree.FindWindowByName("Source control");
  ASSERT_TRUE(h.shown["Source control"]);
  h.hostSize = ImVec2(90, 300);
  h.Frames(3);
  const DockNode* node = h.WindowNode("Source control");
  ASSERT_NE(node, nullptr);
  EXPECT_GT(shown->TabRect.GetWidth(), 20.0f);
  EXPECT_GE(shown->TabRect.Min.x, node->TabStripRect.Min.x);
  EXPECT_LE(shown->TabRect.Max.x, node->TabStripRect.Max.x);
}

// Windows that arrive one by one over several frames at the next start (plug-ins activating in
// turn, in any order) line up in the order the layout file kept, the one the user left.
TEST_F(DockTreeTest, TabsArrivingOneByOneTakeTheOrderOfTheLayoutFile) {
  test::TempDir dir;
  const std::string ini = (dir / "imgui.ini").string();
  const std::vector<std::string> names = {"Files###files", "Git###git", "Outline###outline"};
  ImGuiID side = 0;
  {
    Harness h(ini);
    h.Frame();
    BuildRoot(h.tree);
    side = h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.3f).atDir;
    for (const std::string& name : names) h.tree.DockWindow(name.c_str(), side);
    h.tree.Finish(kDockId);
    h.windows = names;
    h.Frames(3);
    // Moved by hand: Outline, Files, Git.
    auto& tabs = h.WindowNode("Files###files")->Windows;
    ASSERT_EQ(tabs.size(), 3u);
    std::rotate(tabs.begin(), tabs.begin() + 2, tabs.end());
    h.Frames(2);
    h.Destroy();
  }
  const std::vector<std::vector<std::string>> arrivals = {
      {"Git###git", "Files###files", "Outline###outline"},
      {"Files###files", "Git###git", "Outline###outline"},
      {"Git###git", "Outline###outline", "Files###files"}};
  for (const auto& arrival : arrivals) {
    SCOPED_TRACE(arrival[0] + " " + arrival[1]);
    Harness h(ini);
    for (const std::string& name : arrival) {
      h.windows.push_back(name);
      h.Frames(2);
    }
    const DockNode* node = h.WindowNode("Files###files");
    ASSERT_NE(node, nullptr);
    std::vector<std::string> order;
    for (const DockedWindow* window : node->Windows) order.push_back(window->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"Outline###outline", "Files###files", "Git###git"}));
    h.Destroy();  // written again: the next start finds the same order
  }
}

TEST_F(DockTreeTest, WithoutALayoutFileNothingIsWrittenOrRead) {
  Harness h;  // io.IniFilename is null: the run keeps no UI state
  h.windows = {"One"};
  h.Frames(2);
  h.tree.SplitNode(kDockId, ImGuiDir_Left, 0.5f);
  const std::string saved = ImGui::SaveIniSettingsToMemory();
  EXPECT_EQ(saved.find("[DockTree]"), std::string::npos);
  const std::string foreign = "[DockTree][Data]\nNode ID=0x00000042 Parent=0x00000000 Split=- Ratio=500000 Flags=0xC00\n";
  ImGui::LoadIniSettingsFromMemory(foreign.c_str(), foreign.size());
  EXPECT_EQ(h.tree.GetNode(0x42), nullptr);
  EXPECT_NE(h.tree.GetNode(kDockId), nullptr);
}

TEST_F(DockTreeTest, ABrokenLayoutSectionIsRepairedNotTrusted) {
  test::TempDir dir;
  const std::string ini = (dir / "imgui.ini").string();
  // A split whose second child was cut away, a child of an unknown parent, a duplicate id,
  // flags outside the saved set and a window in a node that does not exist.
  test::WriteFile(ini,
                  "[DockTree][Data]\n"
                  "Node ID=0x00000010 Parent=0x00000000 Split=X Ratio=300000 Flags=0x0C01 Pos=0,0 Size=800,600\n"
                  "Node ID=0x00000011 Parent=0x00000010 Split=- Ratio=999999999 Flags=0x800\n"
                  "Node ID=0x00000011 Parent=0x00000000 Split=- Ratio=500000 Flags=0x0\n"
                  "Node ID=0x00000099 Parent=0x00000077 Split=- Ratio=500000 Flags=0x0\n"
                  "Window ID=0x00000005 Node=0x00000011 Order=0\n"
                  "Window ID=0x00000006 Node=0x00000123 Order=0\n"
                  "Garbage line\n\n");
  Harness h(ini);
  h.Frame();
  DockNode* root = h.tree.GetNode(0x10);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsLeafNode());
  EXPECT_TRUE(root->IsCentralNode());
  EXPECT_FALSE(root->LocalFlags & DockNodeFlags_KeepAliveOnly);
  EXPECT_EQ(h.tree.GetNode(0x11), nullptr);  // merged into its parent
  EXPECT_EQ(h.tree.GetNode(0x99), nullptr);
  EXPECT_EQ(h.tree.FindWindowSettingsDockID(5), 0x10u);
  EXPECT_EQ(h.tree.FindWindowSettingsDockID(6), 0u);
}

TEST_F(DockTreeTest, CurrentFindsTheTreeOfTheCurrentContext) {
  EXPECT_EQ(DockTree::Current(), nullptr);
  {
    Harness h;
    EXPECT_EQ(DockTree::Current(), &h.tree);
  }
  EXPECT_EQ(DockTree::Current(), nullptr);
}

}  // namespace
}  // namespace drelk
