// The Layout without a window: frame geometry, ratio clamping, stored region visibility, the
// debounced ratio writes and region toggling, against a real settings file.
#include "ui/layout/Layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "services/SettingsStore.h"
#include "support/TestSupport.h"
#include "ui/WorkbenchTestSupport.h"
#include "ui/dock/DockTree.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

struct GeometryCase {
  float width, height, scale, status, activity;
  float titleH, activityW, statusH, mainH;
};

TEST(ComputeFrameGeometry, BarsFollowTheWindowAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GeometryCase cases[] = {
      {1280, 800, 1, 48, 48, 30, 48, 48, 722},
      {1000, 100, 1, 48, 48, 30, 48, 48, 22},   // both bars fit: 2 x 48 <= 100
      {1000, 90, 1, 48, 48, 30, 48, 0, 60},     // status bar collapses, title bar stays
      {1000, 50, 1, 48, 48, 0, 48, 0, 50},      // 2 x 30 > 50: no title bar either
      {95, 800, 1, 48, 48, 30, 0, 48, 722},     // narrower than 2 x 48: no activity bar
      {1280, 800, 1, 20, 48, 30, 48, 48, 722},  // status height raised to 48
      {1280, 800, 1, 200, 48, 30, 48, 96, 674}, // lowered to 96
      {1280, 800, 1, nan, nan, 30, 48, 48, 722},
      {1280, 800, 2, 48, 48, 60, 96, 96, 644},
      {1280, 800, 0, 48, 2000, 30, 1024, 48, 722},  // scale 0 counts as 1; width clamped to 1024
      {300, 800, 1, 48, 1024, 30, 252, 48, 722},    // activity bar leaves 48 px
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " s=" << c.scale << " h=" << c.status);
    const FrameGeometry g = ComputeFrameGeometry(c.width, c.height, c.scale, c.status, c.activity);
    EXPECT_FLOAT_EQ(g.titleBar.size.y, c.titleH);
    EXPECT_FLOAT_EQ(g.titleBar.size.x, c.width);
    EXPECT_FLOAT_EQ(g.activityBar.size.x, c.activityW);
    EXPECT_FLOAT_EQ(g.activityBar.pos.y, c.titleH);
    EXPECT_FLOAT_EQ(g.statusBar.size.y, c.statusH);
    EXPECT_FLOAT_EQ(g.statusBar.pos.y, c.titleH + c.mainH);
    EXPECT_FLOAT_EQ(g.dockHost.size.y, c.mainH);
    EXPECT_FLOAT_EQ(g.dockHost.pos.x, c.activityW);
    EXPECT_FLOAT_EQ(g.dockHost.size.x, c.width - c.activityW);
  }
}

TEST(ClampRatio, KeepsTheFractionBetweenTheLimits) {
  EXPECT_FLOAT_EQ(ClampRatio(10, 0), 0.1f);
  EXPECT_FLOAT_EQ(ClampRatio(10, -5), 0.1f);
  EXPECT_FLOAT_EQ(ClampRatio(1, 100), 0.05f);
  EXPECT_FLOAT_EQ(ClampRatio(25, 100), 0.25f);
  EXPECT_FLOAT_EQ(ClampRatio(95, 100), 0.9f);
}

class LayoutSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "settings.json").string();
    store_.Load(path_, "");
  }
  nlohmann::json File() const { return nlohmann::json::parse(test::ReadFile(path_), nullptr, false); }

  test::TempDir dir_;
  std::string path_;
  SettingsStore store_;
};

TEST_F(LayoutSettings, ReadBoolSettingTakesOnlyBooleans) {
  store_.SetUserValue("layout.a", true);
  store_.SetUserValue("layout.b", "yes");
  store_.SetUserValue("layout.c", nullptr);
  EXPECT_TRUE(ReadBoolSetting(&store_, "layout.a", false));
  EXPECT_FALSE(ReadBoolSetting(&store_, "layout.b", false));
  EXPECT_TRUE(ReadBoolSetting(&store_, "layout.c", true));
  EXPECT_TRUE(ReadBoolSetting(&store_, "layout.missing", true));
  EXPECT_FALSE(ReadBoolSetting(nullptr, "layout.a", false));
}

TEST_F(LayoutSettings, RatioWritesWaitForAQuietPeriodAndHappenOnce) {
  Layout layout;
  layout.settings = &store_;
  EXPECT_FALSE(layout.NextSaveDeadline().has_value());
  layout.sidebarRatio = 0.3f;
  layout.sidebarRatioDirty = true;
  layout.sidebarRatioChangedAt = 1'000'000'000;
  layout.rightRatio = 0.2f;
  layout.rightRatioDirty = true;
  layout.rightRatioChangedAt = 900'000'000;
  ASSERT_TRUE(layout.NextSaveDeadline().has_value());
  EXPECT_EQ(*layout.NextSaveDeadline(), 1'700'000'000);  // the earlier of the two

  layout.FlushRatios(1'699'999'999);
  EXPECT_TRUE(layout.rightRatioDirty);
  layout.FlushRatios(1'700'000'000);
  EXPECT_TRUE(layout.sidebarRatioDirty);
  EXPECT_FALSE(layout.rightRatioDirty);
  EXPECT_FLOAT_EQ(File()["layout"]["rightRatio"].get<float>(), 0.2f);
  EXPECT_FALSE(File()["layout"].contains("sidebarRatio"));
  EXPECT_EQ(*layout.NextSaveDeadline(), 1'800'000'000);

  layout.FlushRatios(1'800'000'000);
  EXPECT_FLOAT_EQ(File()["layout"]["sidebarRatio"].get<float>(), 0.3f);
  EXPECT_FALSE(layout.NextSaveDeadline().has_value());
  // Clean: a later flush writes nothing, even after the file changed under it.
  store_.SetUserValue("layout.sidebarRatio", 0.5);
  layout.FlushRatios(5'000'000'000);
  EXPECT_FLOAT_EQ(File()["layout"]["sidebarRatio"].get<float>(), 0.5f);
}

TEST(LayoutFlush, WithoutASettingsStoreTheFlagsStillClear) {
  Layout layout;
  layout.sidebarRatioDirty = true;
  layout.FlushRatios(kRatioSaveDelayNs);
  EXPECT_FALSE(layout.sidebarRatioDirty);
}

TEST_F(LayoutSettings, StoredVisibilityIsAppliedOnceAndMirroredOnChange) {
  PanelRegistry registry;
  store_.SetUserValue("layout.rightVisible", false);
  store_.SetUserValue("layout.bottomVisible", "no");  // not a boolean: ignored
  store_.SetUserValue("layout.sidebarVisible", false);
  const std::string side = registry.AddSidebarPanel("Files", LuaRef(), "", false);
  registry.AddBottomPanel("Output", LuaRef(), "", false);
  registry.sidebar_panels[0].reveal_request = true;  // a pending focus does not bring it back

  Layout layout;
  layout.settings = &store_;
  layout.BindServices(nullptr, &registry, nullptr);
  layout.SyncRegions(1000);
  EXPECT_FALSE(registry.right_visible);
  EXPECT_TRUE(registry.bottom_visible);
  EXPECT_FALSE(registry.sidebar_visible);
  EXPECT_TRUE(layout.visibilityLoaded);
  EXPECT_EQ(File()["layout"]["sidebarVisible"], false);
  EXPECT_EQ(File()["layout"]["rightVisible"], false);
  // A plug-in activating now makes its view the side bar's current one, still hidden; a reveal
  // after that (the user's click on its activity entry) shows the side bar and stores it.
  EXPECT_TRUE(registry.RevealPanelWhileActivating(side));
  layout.SyncRegions(1000);
  EXPECT_FALSE(registry.sidebar_visible);
  EXPECT_EQ(registry.active_sidebar_panel, side);
  EXPECT_EQ(File()["layout"]["sidebarVisible"], false);
  EXPECT_TRUE(registry.RevealPanel(side));
  layout.SyncRegions(1000);
  EXPECT_TRUE(registry.sidebar_visible);
  EXPECT_EQ(File()["layout"]["sidebarVisible"], true);
  EXPECT_EQ(registry.kept_hidden.count("sidebar"), 0u);

  registry.SetBottomVisible(false);
  layout.SyncRegions(1000);
  EXPECT_EQ(File()["layout"]["bottomVisible"], false);
  // Read once: a stored value changed later does not come back in.
  store_.SetUserValue("layout.rightVisible", true);
  layout.SyncRegions(1000);
  EXPECT_FALSE(registry.right_visible);
}

// A region's visibility is stored after a choice of the user or a plug-in only: not for a
// region that is empty or whose panels wait hidden since their registration, nor while the run
// ends. `noOpenPanel` does what the tool-window hosting does to a region without an open panel.
TEST(LayoutRegionChoices, OnlyAChoiceIsStored) {
  struct Case {
    const char* what;
    bool withPanel;
    std::function<void(PanelRegistry&, Layout&, const std::string&)> act;
    nlohmann::json stored;  // null: no key
  };
  auto noOpenPanel = [](PanelRegistry& r) { r.bottom_visible = false; };
  const Case cases[] = {
      {"an empty region", false, [&](PanelRegistry& r, Layout&, const std::string&) { noOpenPanel(r); }, nullptr},
      {"an empty region hidden by a plug-in", false,
       [](PanelRegistry& r, Layout&, const std::string&) { r.SetBottomVisible(false); }, nullptr},
      {"a panel hidden at registration", true,
       [&](PanelRegistry& r, Layout&, const std::string& id) {
         r.HideNewPanel(id);
         noOpenPanel(r);
       },
       nullptr},
      {"a plug-in hides the region", true,
       [](PanelRegistry& r, Layout&, const std::string&) { r.SetBottomVisible(false); }, false},
      {"a plug-in hides its last panel", true,
       [&](PanelRegistry& r, Layout&, const std::string& id) {
         r.HidePanel(id);
         noOpenPanel(r);
       },
       false},
      {"the toggle", true,
       [&](PanelRegistry& r, Layout& l, const std::string&) {
         l.ToggleRegion("bottom");
         noOpenPanel(r);
       },
       false},
      {"a reveal after a hide", true,
       [](PanelRegistry& r, Layout& l, const std::string& id) {
         r.SetBottomVisible(false);
         l.SyncRegions(1000);
         r.RevealPanel(id);
       },
       true},
      {"the panel's plug-in goes away", true,
       [&](PanelRegistry& r, Layout&, const std::string& id) {
         r.RevealPanel(id);  // a choice that left the region as it was
         r.RemovePanel(id);
         noOpenPanel(r);
       },
       nullptr},
      {"a hide while the run ends", true,
       [](PanelRegistry& r, Layout& l, const std::string&) {
         l.runEnding = true;
         r.SetBottomVisible(false);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = (dir / "settings.json").string();
    SettingsStore store;
    store.Load(path, "");
    PanelRegistry registry;
    const std::string id = c.withPanel ? registry.AddBottomPanel("Output", LuaRef(), "", false) : "";
    Layout layout;
    layout.settings = &store;
    layout.BindServices(nullptr, &registry, nullptr);
    layout.SyncRegions(1000);
    c.act(registry, layout, id);
    layout.SyncRegions(1000);
    layout.SyncRegions(1000);
    const nlohmann::json file = nlohmann::json::parse(test::ReadFile(path), nullptr, false);
    const nlohmann::json stored =
        file.is_object() && file.contains("layout") && file["layout"].contains("bottomVisible")
            ? file["layout"]["bottomVisible"]
            : nlohmann::json();
    EXPECT_EQ(stored, c.stored) << file.dump();
  }
}

// The default dock layout of a 1000 x 600 host, with and without stored widths.
class LayoutDock : public LayoutSettings {
 protected:
  void Build(Layout& layout) {
    tree_.Install(imgui_.context());
    layout.settings = &store_;
    layout.EnsureDockLayout(kDockspace, ImVec2(0, 0), ImVec2(1000, 600));
  }
  float SplitOf(uint32_t node) {
    DockNode* n = tree_.GetNode(node);
    return n && n->ParentNode ? n->ParentNode->SplitRatio : -1.0f;
  }
  static constexpr ImGuiID kDockspace = 0x5eed;
  test::HeadlessImGui imgui_;
  DockTree tree_;
};

TEST_F(LayoutDock, DefaultLayoutTakesTheStoredFractionsOfTheHostWidth) {
  struct Case {
    bool stored;
    nlohmann::json side, right;
    float sideFraction, rightFraction;
  } cases[] = {
      {false, nullptr, nullptr, 0.24f, 0.25f / 0.76f},  // nothing stored: 240 px and 0.25
      {true, 0.2, 0.9, 0.2f, 0.5f},                     // 0.9 / 0.8 is clamped to 0.5
      {true, nullptr, "wide", 0.05f, 0.25f / 0.95f},    // null: the smallest side bar
      {true, "x", 0.01, 0.05f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side.dump() + " " + c.right.dump());
    if (c.stored) {
      store_.SetUserValue("layout.sidebarRatio", c.side);
      store_.SetUserValue("layout.rightRatio", c.right);
    }
    Layout layout;
    Build(layout);
    EXPECT_TRUE(layout.layoutBuilt);
    EXPECT_TRUE(layout.freshLayout);
    EXPECT_NEAR(tree_.GetNode(layout.sidebarNode)->ParentNode->SplitRatio, c.sideFraction, 1e-4);
    // The right node is the second child of its parent: its share is 1 - the split ratio.
    EXPECT_NEAR(1.0f - SplitOf(layout.rightNode), c.rightFraction, 1e-4);
    EXPECT_EQ(tree_.FindCentralNode(kDockspace)->ID, layout.centerNode);
    for (uint32_t id : {layout.sidebarNode, layout.centerNode, layout.bottomNode, layout.rightNode}) {
      const DockNode* node = tree_.GetNode(id);
      ASSERT_NE(node, nullptr);
      EXPECT_TRUE(node->LocalFlags & DockNodeFlags_NoCloseButton);
      EXPECT_TRUE(node->LocalFlags & DockNodeFlags_NoWindowMenuButton);
    }
    EXPECT_EQ(tree_.FindWindowSettingsDockID(ImHashStr("Editor##view:center")), layout.centerNode);
    // Built once: the next call only reads the tree again.
    const uint32_t side = layout.sidebarNode;
    layout.EnsureDockLayout(kDockspace, ImVec2(0, 0), ImVec2(1000, 600));
    EXPECT_EQ(layout.sidebarNode, side);
  }
}

TEST_F(LayoutDock, RegisteredPanelsAreDockedIntoTheirEdges) {
  PanelRegistry registry;
  registry.AddSidebarPanel("Files", LuaRef(), "", false);
  registry.AddBottomPanel("Output", LuaRef(), "", false);
  Layout layout;
  layout.BindServices(nullptr, &registry, nullptr);
  Build(layout);
  EXPECT_EQ(tree_.FindWindowSettingsDockID(ImHashStr(registry.sidebar_panels[0].window_key.c_str())), layout.sidebarNode);
  EXPECT_EQ(tree_.FindWindowSettingsDockID(ImHashStr(registry.bottom_panels[0].window_key.c_str())), layout.bottomNode);
  // A node that went away falls back to the centre on the next read.
  tree_.RemoveNode(layout.rightNode);
  layout.EnsureDockLayout(kDockspace, ImVec2(0, 0), ImVec2(1000, 600));
  EXPECT_EQ(layout.rightNode, layout.centerNode);
}

// A tree restored from the layout file, as the default layout made it: a bottom panel has a
// saved place, so the tree is adopted; the side bar and the right region, whose panels have no
// saved place, get the nodes at their edges; the right node, saved without any width, gets the
// default share.
TEST_F(LayoutDock, ARestoredTreeKeepsItsEdgeNodesAndWidensARegionWithoutRoom) {
  tree_.Install(imgui_.context());
  tree_.AddNode(kDockspace, DockNodeFlags_DockSpace);
  tree_.SetNodeSize(kDockspace, ImVec2(1000, 600));
  const DockSplit left = tree_.SplitNode(kDockspace, ImGuiDir_Left, 0.2f);
  const DockSplit right = tree_.SplitNode(left.opposite, ImGuiDir_Right, 0.3f);
  const DockSplit bottom = tree_.SplitNode(right.opposite, ImGuiDir_Down, 0.3f);
  PanelRegistry registry;
  registry.AddSidebarPanel("Files", LuaRef(), "", false);
  registry.AddRightPanel("Outline", LuaRef(), "", false);
  registry.AddBottomPanel("Output", LuaRef(), "", false);
  tree_.DockWindow(registry.bottom_panels[0].window_key.c_str(), bottom.atDir);
  tree_.GetNode(right.atDir)->ParentNode->SplitRatio = 1.0f;  // the right side has no room
  tree_.Finish(kDockspace);
  ASSERT_EQ(tree_.GetNode(right.atDir)->Size.x, 0.0f);

  Layout layout;
  layout.BindServices(nullptr, &registry, nullptr);
  layout.settings = &store_;
  layout.EnsureDockLayout(kDockspace, ImVec2(0, 0), ImVec2(1000, 600));
  EXPECT_TRUE(layout.layoutBuilt);
  EXPECT_FALSE(layout.freshLayout);  // adopted, not built
  EXPECT_EQ(layout.bottomNode, bottom.atDir);
  EXPECT_EQ(layout.sidebarNode, left.atDir);
  EXPECT_EQ(layout.rightNode, right.atDir);
  EXPECT_EQ(layout.centerNode, bottom.opposite);
  // 0.25 of the host width, the default; the side bar kept its 0.2.
  EXPECT_NEAR(tree_.GetNode(right.atDir)->Size.x, 250.0f, 2.0f);
  EXPECT_NEAR(tree_.GetNode(left.atDir)->Size.x, 0.2f * (1000 - tree_.SeparatorSize), 2.0f);

  // A restored tree without a node at the right edge: the right region is the centre.
  tree_.RemoveNode(right.atDir);
  Layout again;
  again.BindServices(nullptr, &registry, nullptr);
  again.EnsureDockLayout(kDockspace, ImVec2(0, 0), ImVec2(1000, 600));
  EXPECT_EQ(again.rightNode, again.centerNode);
  EXPECT_EQ(again.sidebarNode, left.atDir);
}

TEST(LayoutToggleRegion, ShowsThenHidesTheEdgePanels) {
  PanelRegistry registry;
  registry.AddRightPanel("Outline", LuaRef(), "", false);
  registry.AddRightPanel("Notes", LuaRef(), "", false);
  registry.SetRightVisible(false);
  for (ToolPanel& p : registry.right_panels) p.visible = false;
  registry.main_area_maximized = true;
  Layout layout;
  layout.BindServices(nullptr, &registry, nullptr);
  layout.maximizedToolWindow = "tool";

  layout.ToggleRegion("right");
  EXPECT_TRUE(registry.right_visible);
  EXPECT_FALSE(registry.main_area_maximized);
  EXPECT_TRUE(layout.maximizedToolWindow.empty());
  for (const ToolPanel& p : registry.right_panels) EXPECT_TRUE(p.visible);

  layout.ToggleRegion("right");
  for (const ToolPanel& p : registry.right_panels) EXPECT_FALSE(p.visible);
  EXPECT_TRUE(registry.right_visible);  // the region's own flag stays

  Layout unbound;
  unbound.ToggleRegion("right");  // no registry: nothing happens
}

TEST(LayoutBindServices, IconFontComesFromTheRegistry) {
  Layout layout;
  layout.BindServices(nullptr, nullptr, nullptr);
  ASSERT_TRUE(layout.iconFontProvider);
  EXPECT_EQ(layout.iconFontProvider(), nullptr);
  PanelRegistry registry;
  layout.BindServices(nullptr, &registry, nullptr);
  EXPECT_EQ(layout.panels, &registry);
  EXPECT_EQ(layout.iconFontProvider(), registry.icon_font);
}

}  // namespace
}  // namespace drelk
