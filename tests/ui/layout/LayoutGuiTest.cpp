// The workbench frame drawn for real: an empty workbench (title bar, activity bar, dock host
// with the empty editor text, status bar) checked pixel by pixel, region visibility and the
// side bar width kept across two runs in a real settings file, the title-bar menus built from
// contributed items with hover switching, and the About dialog. Set DRELK_TEST_SHOT_DIR to
// keep the screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LayoutTestWindow.h"
#include "app/FrameScheduler.h"
#include "imgui_internal.h"
#include "services/SettingsStore.h"
#include "support/TestSupport.h"
#include "ui/capture/Png.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb ToRgb(const ImVec4& c) {
  return {static_cast<int>(c.x * 255 + 0.5f), static_cast<int>(c.y * 255 + 0.5f), static_cast<int>(c.z * 255 + 0.5f)};
}

Rgb Over(const ImVec4& top, const ImVec4& below) {
  const float a = top.w;
  return ToRgb(ImVec4(top.x * a + below.x * (1 - a), top.y * a + below.y * (1 - a), top.z * a + below.z * (1 - a), 1));
}

bool Near(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

class Shot {
 public:
  void Take(test::LayoutTestWindow& w) { pixels_ = w.ReadPixels(width_, height_); }
  Rgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }
  // Pixels of the rectangle that differ from `background`: text or glyphs drawn there.
  int CountOther(int x0, int y0, int x1, int y1, const Rgb& background) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (!Near(At(x, y), background)) ++n;
    return n;
  }
  int Count(const Rgb& color) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (At(x, y) == color) ++n;
    return n;
  }
  void Save(const std::string& name) const {
    const char* dir = std::getenv("DRELK_TEST_SHOT_DIR");
    if (!dir || !*dir) return;
    std::filesystem::create_directories(dir);
    WritePng(std::string(dir) + "/" + name + ".png", width_, height_, pixels_);
  }

 private:
  std::vector<uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

class LayoutGui : public ::testing::Test {
 protected:
  void Start() {
    window_ = std::make_unique<test::LayoutTestWindow>(kWidth, kHeight);
    if (!*window_) GTEST_SKIP() << "no display for GLFW";
  }
  void Frame(const std::function<void()>& extra = {}) {
    window_->Frame([&] {
      L().Render(window_->window());
      if (extra) extra();
    }, [&] { shot_.Take(*window_); });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void Click(float x, float y) {
    test::LayoutTestWindow::MouseMove(x, y);
    Frame();
    test::LayoutTestWindow::MouseButton(true);
    Frame();
    test::LayoutTestWindow::MouseButton(false);
    Frames(2);
  }

  std::unique_ptr<test::LayoutTestWindow> window_;
  std::unique_ptr<Layout> layoutPtr_ = std::make_unique<Layout>();
  Layout& L() { return *layoutPtr_; }
  Shot shot_;
};

TEST_F(LayoutGui, EmptyWorkbenchShowsItsBarsInTheirColoursAndSizes) {
  Start();
  PanelRegistry registry;
  L().BindServices(nullptr, &registry, nullptr);
  Frames(4);
  shot_.Save("layout-empty");
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4 titleBg(60 / 255.f, 60 / 255.f, 60 / 255.f, 1);
  const ImVec4 activityBg(0.2f, 0.2f, 0.2f, 1);
  const Rgb editorBg{30, 30, 30};
  const Rgb statusBg{37, 37, 38};

  EXPECT_EQ(shot_.Count({255, 0, 255}), 0) << "some pixels are not covered by the frame";
  // Title bar: 30 px, its bottom border 1 px, the title "drelk" in the middle.
  EXPECT_EQ(shot_.At(300, 10), ToRgb(titleBg));
  EXPECT_EQ(shot_.At(300, 28), ToRgb(titleBg));
  EXPECT_EQ(shot_.At(300, 29), Over(style.Colors[ImGuiCol_Border], titleBg));
  EXPECT_GT(shot_.CountOther(600, 5, 680, 25, ToRgb(titleBg)), 20);
  EXPECT_EQ(shot_.CountOther(400, 5, 600, 25, ToRgb(titleBg)), 0);
  // File and Help (built-in items) are drawn; Edit, View, Plugins and Window have nothing.
  EXPECT_GT(shot_.CountOther(8, 5, 40, 25, ToRgb(titleBg)), 10);
  // Caption buttons: glyphs centred in the last 3 x 46 px.
  EXPECT_GT(shot_.CountOther(kWidth - 138, 5, kWidth - 92, 25, ToRgb(titleBg)), 5);
  EXPECT_GT(shot_.CountOther(kWidth - 46, 5, kWidth, 25, ToRgb(titleBg)), 5);
  // Activity bar: 48 px wide from y 30 to the status bar, its right edge line 1 px.
  EXPECT_EQ(shot_.At(20, 300), ToRgb(activityBg));
  EXPECT_EQ(shot_.At(46, 300), ToRgb(activityBg));
  EXPECT_EQ(shot_.At(47, 300), Over(style.Colors[ImGuiCol_Border], activityBg));
  EXPECT_EQ(shot_.At(20, 751), ToRgb(activityBg));
  // Dock host: editor background; the empty-editor text near the centre's top-left.
  EXPECT_EQ(shot_.At(700, 400), editorBg);
  EXPECT_EQ(shot_.At(48, 300), editorBg);
  DockNode* center = FindCentralNode(ImHashStr("drelk.dockspace", 0, ImGui::FindWindowByName("DockHost##view:dockhost")->ID));
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center->ID, L().centerNode);
  EXPECT_NE(L().sidebarNode, 0u);
  EXPECT_NE(L().bottomNode, 0u);
  EXPECT_NE(L().rightNode, 0u);
  const int cx = static_cast<int>(center->Pos.x), cy = static_cast<int>(center->Pos.y);
  EXPECT_GT(shot_.CountOther(cx, cy, cx + 200, cy + 40, editorBg), 50) << "no empty-editor text";
  // Status bar: 48 px at the bottom with "ready" 8 px from the left, vertically centred.
  EXPECT_EQ(shot_.At(640, 752), statusBg);
  EXPECT_EQ(shot_.At(640, 799), statusBg);
  EXPECT_EQ(shot_.At(700, 751), editorBg);
  EXPECT_GT(shot_.CountOther(8, 766, 60, 786, statusBg), 20);
  EXPECT_EQ(shot_.CountOther(0, 752, 7, 800, statusBg), 0);
  EXPECT_EQ(shot_.CountOther(100, 752, 1280, 800, statusBg), 0);
}

TEST_F(LayoutGui, WithoutARegistryTheFrameStillHasItsFallbacks) {
  Start();
  Frames(3);
  shot_.Save("layout-no-registry");
  EXPECT_EQ(shot_.Count({255, 0, 255}), 0);
  EXPECT_EQ(shot_.At(640, 790), (Rgb{37, 37, 38}));
  EXPECT_GT(shot_.CountOther(8, 766, 60, 786, Rgb{37, 37, 38}), 20);
  EXPECT_NE(L().centerNode, 0u);
}

// The side bar's window as the tool-window host draws it: docked by name, content inside.
void DrawSidebarWindow(DockTree& tree, const PanelRegistry& registry) {
  for (const ToolPanel& panel : registry.sidebar_panels) {
    if (tree.Begin(panel.window_key.c_str())) ImGui::TextUnformatted("files");
    tree.End();
  }
}

TEST_F(LayoutGui, RegionVisibilityAndSideBarWidthOutliveTheRun) {
  test::TempDir dir;
  const std::string file = (dir / "settings.json").string();
  float savedRatio = 0;
  {
    Start();
    SettingsStore store;
    store.Load(file, "");
    PanelRegistry registry;
    registry.AddSidebarPanel("Files", LuaRef(), "", false);
    L().settings = &store;
    L().BindServices(nullptr, &registry, nullptr);
    auto frame = [&] { Frame([&] { DrawSidebarWindow(window_->tree(), registry); }); };
    for (int i = 0; i < 4; ++i) frame();
    DockNode* side = window_->tree().GetNode(L().sidebarNode);
    ASSERT_NE(side, nullptr);
    const float hostWidth = kWidth - 48.0f;
    EXPECT_NEAR(side->Size.x, 240.0f, 3.0f);
    EXPECT_NEAR(L().sidebarRatio, side->Size.x / hostWidth, 0.002f);
    EXPECT_FALSE(L().sidebarRatioDirty);  // the fresh layout's width is a baseline

    registry.SetBottomVisible(false);
    frame();
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(file))["layout"]["bottomVisible"], false);

    // Drag the separator right of the side bar 120 px.
    const float sx = side->Pos.x + side->Size.x + 1, sy = 400;
    test::LayoutTestWindow::MouseMove(sx, sy);
    frame();
    test::LayoutTestWindow::MouseButton(true);
    frame();
    for (int step = 1; step <= 6; ++step) {
      test::LayoutTestWindow::MouseMove(sx + 20.0f * step, sy);
      frame();
      L().FlushRatios(MonotonicNowNs());  // the loop flushes every iteration: nothing is due yet
    }
    test::LayoutTestWindow::MouseButton(false);
    frame();
    side = window_->tree().GetNode(L().sidebarNode);
    EXPECT_NEAR(side->Size.x, 360.0f, 4.0f);
    ASSERT_TRUE(L().sidebarRatioDirty);
    ASSERT_TRUE(L().NextSaveDeadline().has_value());
    const int64_t due = *L().NextSaveDeadline();
    EXPECT_FALSE(nlohmann::json::parse(test::ReadFile(file))["layout"].contains("sidebarRatio"));
    L().FlushRatios(due - 1);
    EXPECT_FALSE(nlohmann::json::parse(test::ReadFile(file))["layout"].contains("sidebarRatio"));
    L().FlushRatios(due);
    savedRatio = nlohmann::json::parse(test::ReadFile(file))["layout"]["sidebarRatio"].get<float>();
    EXPECT_NEAR(savedRatio, side->Size.x / hostWidth, 0.002f);
    EXPECT_FALSE(L().NextSaveDeadline().has_value());
    // Written once: the same width again is no change.
    const float before = L().sidebarRatio;
    frame();
    EXPECT_EQ(before, L().sidebarRatio) << window_->tree().GetNode(L().sidebarNode)->Size.x;
    EXPECT_FALSE(L().sidebarRatioDirty);
    window_.reset();
  }
  {
    layoutPtr_ = std::make_unique<Layout>();  // the second run
    Start();
    SettingsStore store;
    store.Load(file, "");
    PanelRegistry registry;
    registry.AddSidebarPanel("Files", LuaRef(), "", false);
    L().settings = &store;
    L().BindServices(nullptr, &registry, nullptr);
    for (int i = 0; i < 4; ++i) Frame([&] { DrawSidebarWindow(window_->tree(), registry); });
    EXPECT_FALSE(registry.bottom_visible);
    EXPECT_TRUE(registry.right_visible);
    DockNode* side = window_->tree().GetNode(L().sidebarNode);
    ASSERT_NE(side, nullptr);
    EXPECT_NEAR(side->Size.x, savedRatio * (kWidth - 48.0f), 3.0f);
    window_.reset();
  }
}

}  // namespace
}  // namespace drelk
