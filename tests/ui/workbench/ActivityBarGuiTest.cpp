// The activity bar on screen: a real GLFW window with the stock OpenGL 3 renderer, a text font
// with the program's icon font merged into it, and a collapsible bar with badges, a letter
// fallback and a bottom group. Screenshots of the wide form with titles and of the narrow form
// after the toggle, each with a tooltip. Set DRELK_TEST_SHOT_DIR to keep the PNG files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <lua.hpp>

#include "../ImGuiTestWindow.h"
#include "ui/PixelTestSupport.h"
#include "../WorkbenchTestSupport.h"
#include "../fonts/FontTestSupport.h"
#include "ui/capture/Png.h"
#include "ui/fonts/IconFont.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WorkbenchStyle.h"

namespace drelk {
namespace {

constexpr int kWidth = 640, kHeight = 420;
constexpr float kPadY = 8, kButton = 48;

using test::Rgb;
const Rgb kAccent{0, 122, 204}, kBright{204, 204, 204};

class ActivityBarGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window_) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ASSERT_TRUE(test::AddWorkbenchTestFonts(ImGui::GetIO(), dir_.path(), icons_));
    ApplyWorkbenchStyle(1.0f);
    registry_.icon_font = &icons_;
    lua_.Run("clicks = 0");
  }

  // One frame with the bar at the left edge, sized and coloured as the frame composition does.
  void Frame(std::vector<uint8_t>* pixels = nullptr) {
    window_.Frame(
        [&] {
          bar_width_ = registry_.ActivityBarWidth(kWidth, ImGui::GetFontSize(), kButton);
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(bar_width_, kHeight));
          ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.2f, 0.2f, 0.2f, 1));
          ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.8f, 0.8f, 0.8f, 1));
          ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImVec4(0.52f, 0.52f, 0.52f, 1));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, kPadY));
          ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
          ImGui::Begin("Activity##view:activity", nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoBringToFrontOnFocus);
          registry_.RenderActivityBar(lua_.state(), bar_width_, kButton);
          ImGui::End();
          ImGui::PopStyleVar(4);
          ImGui::PopStyleColor(3);
        },
        [&] {
          if (pixels) {
            int w = 0, h = 0;
            *pixels = window_.ReadPixels(w, h);
          }
        });
  }
  void Click(ImVec2 at) {
    test::ImGuiTestWindow::MouseMove(at.x, at.y);
    Frame();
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

  static int CountColor(const std::vector<uint8_t>& rgb, Rgb color, int x0, int y0, int x1, int y1, int tol = 3) {
    return test::CountColor(rgb, kWidth, kHeight, color, x0, y0, x1, y1, tol);
  }
  // The top of the n-th top-group button (0-based) below the toggle and the spacer.
  static int Top(int n) { return static_cast<int>(kPadY + kButton + 6 + n * kButton); }

  test::ImGuiTestWindow window_{kWidth, kHeight};
  test::TempDir dir_;
  test::TestLua lua_;
  IconFont icons_;
  PanelRegistry registry_;
  float bar_width_ = 0;
};

TEST_F(ActivityBarGui, WideAndNarrowForms) {
  const LuaRef counter = lua_.Eval("return function() clicks = clicks + 1 end");
  registry_.AddActivityEntry("files", "Explorer", 3, counter, false, 1);
  const std::string search = registry_.AddActivityEntry("search", "Search", 0, counter, false, 2);
  registry_.AddActivityEntry("source-control", "Source Control", 150, counter, false, 3);
  registry_.AddActivityEntry("zap", "A plug-in view whose title is far too long", 0, counter, false, 4);
  registry_.AddActivityEntry("account", "Accounts", 0, counter, true, 1);
  registry_.AddActivityEntry("gear", "Manage", 1, counter, true, 2);
  registry_.AddActivityPresentation("collapsible", 14, 26);

  test::ImGuiTestWindow::MouseMove(100, static_cast<float>(Top(1) + 20));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FLOAT_EQ(bar_width_, 14 * 15) << "600 of 640 pixels leave room for the content";
  const std::vector<uint8_t> wide = Shot("activitybar-wide");
  EXPECT_GT(CountColor(wide, kAccent, 0, Top(0), 2, Top(1)), 80) << "the accent bar on the first entry";
  EXPECT_EQ(CountColor(wide, kAccent, 0, Top(1), 2, Top(2)), 0);
  EXPECT_GT(CountColor(wide, kAccent, 20, Top(0), 48, Top(1)), 30) << "the badge";
  EXPECT_GT(CountColor(wide, kBright, 48, Top(0), 200, Top(1), 30), 20) << "the active title";

  // The toggle at the top narrows the bar; the hovered entry shows its title as a tooltip.
  Click(ImVec2(24, kPadY + 24));
  test::ImGuiTestWindow::MouseMove(24, static_cast<float>(Top(2) + 24));
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FLOAT_EQ(bar_width_, kButton);
  EXPECT_FALSE(registry_.activity_presentations.back().expanded);
  const std::vector<uint8_t> narrow = Shot("activitybar-narrow");
  EXPECT_GT(CountColor(narrow, kAccent, 0, Top(0), 2, Top(1)), 80);
  // The bottom group ends at the window's lower padding.
  EXPECT_GT(CountColor(narrow, kAccent, 20, kHeight - 8 - 48, 48, kHeight - 8), 20) << "the gear's badge";

  Click(ImVec2(24, static_cast<float>(Top(1) + 24)));
  EXPECT_EQ(registry_.active_activity, search);
  lua_State* L = lua_.raw();
  lua_getglobal(L, "clicks");
  EXPECT_EQ(lua_tointeger(L, -1), 1);
  lua_pop(L, 1);
  const std::vector<uint8_t> clicked = Shot("activitybar-clicked");
  EXPECT_EQ(CountColor(clicked, kAccent, 0, Top(0), 2, Top(1)), 0);
  EXPECT_GT(CountColor(clicked, kAccent, 0, Top(1), 2, Top(2)), 80) << "the accent moved";
}

}  // namespace
}  // namespace drelk
