// A plug-in's status item made through drelk.statusbar on screen: runs with colours from the
// fixture widget module, a box, an icon set later, a flyout opened by a click, and hiding.
// Screenshots go to a temporary folder (DRELK_TEST_SHOT_DIR keeps copies).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <lua.hpp>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/PixelTestSupport.h"
#include "ui/capture/Png.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

// Every shot has exactly this size, so the hand-made pixel offsets in the test use rows of kWidth
// pixels with three bytes each.
constexpr int kWidth = 480, kHeight = 260;
// The bar fills the bottom 32 rows, from y = 260 - 32 = 228 to 259.
constexpr float kBarH = 32;

using test::Rgb;

// File-level because LuaPaint is a plain C function and cannot capture the fixture. SetUp clears
// it, so a flyout drawn by one test does not count in the next.
bool g_flyout_drawn = false;

// paint(): a green block in the current window, so that the open flyout shows in pixels.
int LuaPaint(lua_State*) {
  g_flyout_drawn = true;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The fill must equal kGreen. It covers 120 * 40 = 4800 pixels, well over the 2000 that the
  // flyout check asks for.
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 120, at.y + 40), IM_COL32(0x2d, 0x7d, 0x46, 255));
  // Drawing through the draw list does not advance the layout, so the Dummy claims the same area
  // and the flyout window grows to hold the block.
  ImGui::Dummy(ImVec2(120, 40));
  return 0;
}

class ApiStatusBarGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp with host_ still null. TearDown runs even then, hence its null
    // check.
    if (!window_) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ASSERT_TRUE(test::AddWorkbenchTestFonts(ImGui::GetIO(), dir_.path(), icons_));
    ApplyWorkbenchStyle(1.0f);
    panels_.icon_font = &icons_;
    // The services keep a pointer to panels_, so the registry has to outlive the Lua host.
    host_ = std::make_unique<test::LuaHost>([this](RegistrarServices& services) { services.panels = &panels_; });
    host_->lua.AddPackagePath(std::string(DRELK_TEST_FIXTURES) + "/lua/fixtures/statusbar");
    lua_pushcfunction(host_->lua.raw(), LuaPaint);
    lua_setglobal(host_->lua.raw(), "paint");
    g_flyout_drawn = false;
  }
  void TearDown() override {
    if (!host_) return;
    // Items hold Lua callbacks such as the flyout function. They must go while the Lua state still
    // exists, so the list is cleared before host_ is reset.
    panels_.status_items.clear();
    host_.reset();
  }

  // Draws one frame with the status bar in its own window along the bottom edge. The first
  // callback builds the UI; the second reads the pixels back, and only if the caller passed a
  // buffer.
  void Frame(std::vector<uint8_t>* pixels = nullptr) {
    window_.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, kHeight - kBarH));
          ImGui::SetNextWindowSize(ImVec2(kWidth, kBarH));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
          ImGui::Begin("Status##view:statusbar", nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoBringToFrontOnFocus);
          // Begin has already used both style values. Popping them here keeps the zero padding and
          // minimum size away from windows opened while the bar renders.
          ImGui::PopStyleVar(2);
          panels_.RenderStatusBar(host_->lua, ImGui::GetWindowSize(), 32);
          ImGui::End();
        },
        [&] {
          if (pixels) {
            int w = 0, h = 0;
            *pixels = window_.ReadPixels(w, h);
          }
        });
  }
  // Press and release go into separate frames, so ImGui sees the button go down in one and up in
  // the next.
  void Click(ImVec2 at) {
    test::ImGuiTestWindow::MouseMove(at.x, at.y);
    test::ImGuiTestWindow::MouseButton(0, true);
    Frame();
    test::ImGuiTestWindow::MouseButton(0, false);
    Frame();
  }
  std::vector<uint8_t> Shot(const std::string& name) {
    std::vector<uint8_t> rgb;
    Frame(&rgb);
    test::SaveTestShot(dir_.path(), name, kWidth, kHeight, rgb);
    return rgb;
  }
  static int CountColor(const std::vector<uint8_t>& rgb, Rgb color, int x0, int y0, int x1, int y1) {
    return test::CountColor(rgb, kWidth, kHeight, color, x0, y0, x1, y1);
  }

  test::ImGuiTestWindow window_{kWidth, kHeight};
  test::TempDir dir_;
  IconFont icons_;
  PanelRegistry panels_;
  std::unique_ptr<test::LuaHost> host_;
};

// The red and blue repeat the bg_color strings of the script below, and the green repeats the fill
// in LuaPaint. Change them together.
const Rgb kRed{0xb0, 0x30, 0x30}, kBlue{0x30, 0x50, 0xc0}, kGreen{0x2d, 0x7d, 0x46};

TEST_F(ApiStatusBarGui, PluginItemWithSegmentsBoxAndFlyout) {
  host_->Run(R"(
    branch = drelk.statusbar.add_item({ icon = 'git-branch', text = 'main', title = 'Branch', box = true,
      box_width = '12' })
    problems = assert(drelk.statusbar.add_item({ text = 'problems', title = 'Problems', side = 'right',
      segments = { { text = ' 2 errors ', color = 'white', bg_color = '#b03030' },
                   { text = ' info ', color = '#fff', bg_color = '#3050c0' } },
      flyout = function() paint() end, flyout_width = '14' }))
  )");
  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> closed = Shot("api-statusbar-closed");
  const int bar_top = kHeight - static_cast<int>(kBarH);
  EXPECT_GT(CountColor(closed, kRed, 0, bar_top, kWidth, kHeight), 50) << "the red run is drawn in the bar";
  EXPECT_GT(CountColor(closed, kBlue, 0, bar_top, kWidth, kHeight), 50) << "the blue run is drawn in the bar";
  EXPECT_EQ(CountColor(closed, kGreen, 0, 0, kWidth, kHeight), 0) << "no flyout yet";
  EXPECT_FALSE(g_flyout_drawn);

  // The runs sit on the right: click them and the flyout opens above the bar.
  int sum_x = 0, count = 0;
  for (int x = 0; x < kWidth; ++x) {
    // Samples the row through the middle of the bar, y = 260 - 16 = 244. For x = 0 the byte offset
    // is (244 * 480 + 0) * 3 = 351360.
    const std::size_t i = (static_cast<std::size_t>(kHeight - kBarH / 2) * kWidth + static_cast<std::size_t>(x)) * 3;
    // Red and green are enough to tell the runs apart: the blue run has 0x30 in red where this one
    // has 0xb0.
    if (std::abs(closed[i] - kRed.r) <= 3 && std::abs(closed[i + 1] - kRed.g) <= 3) {
      sum_x += x;
      ++count;
    }
  }
  ASSERT_GT(count, 0);
  // The mean x falls between the first and last matching pixel, so gaps left by the letters do not
  // matter.
  Click(ImVec2(static_cast<float>(sum_x / count), kHeight - kBarH / 2));
  // ImGui sizes a new window from the content of an earlier frame, so the flyout gets some frames
  // before the shot.
  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> open = Shot("api-statusbar-flyout");
  EXPECT_TRUE(g_flyout_drawn);
  EXPECT_TRUE(panels_.IsStatusFlyoutOpenByTitle("Problems"));
  EXPECT_GT(CountColor(open, kGreen, 0, 0, kWidth, bar_top), 2000) << "the flyout's content above the bar";

  // Methods change what is drawn: a coloured icon, new runs, and hiding.
  host_->Run(R"(
    assert(branch:set_icon('bell', '#30a0f0') == true)
    assert(problems:set_segments({ { text = ' ok ', color = 'black', bg_color = 'green' } }) == true)
  )");
  Click(ImVec2(10, 10));  // closes the flyout
  for (int i = 0; i < 3; ++i) Frame();
  const std::vector<uint8_t> changed = Shot("api-statusbar-changed");
  EXPECT_EQ(CountColor(changed, kRed, 0, 0, kWidth, kHeight), 0) << "the old runs are gone";
  // The name 'green' comes out as full green, 0 255 0, which is not the kGreen of the flyout
  // block.
  EXPECT_GT(CountColor(changed, Rgb{0, 0xff, 0}, 0, bar_top, kWidth, kHeight), 50) << "the green run";
  // The icon's glyph is antialiased: count the clearly blue pixels of the left half.
  int blue = 0;
  for (int y = bar_top; y < kHeight; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
      // The icon colour #30a0f0 gives 0xf0 - 0x30 = 192 at full coverage and less at soft edges,
      // while greys give 0.
      if (changed[i + 2] - changed[i] > 100) ++blue;
    }
  }
  EXPECT_GT(blue, 10) << "the coloured icon";

  host_->Run("assert(problems:hide() == true)");
  std::vector<uint8_t> hidden;
  Frame();
  Frame(&hidden);
  EXPECT_EQ(CountColor(hidden, Rgb{0, 0xff, 0}, 0, bar_top, kWidth, kHeight), 0) << "a hidden item is not drawn";
  host_->Run("assert(problems:show() == true)");
  std::vector<uint8_t> shown;
  Frame();
  Frame(&shown);
  EXPECT_GT(CountColor(shown, Rgb{0, 0xff, 0}, 0, bar_top, kWidth, kHeight), 50) << "shown again";
}

}  // namespace
}  // namespace drelk
