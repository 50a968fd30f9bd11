// The code editor in a real window, scrolled sideways along a long line with End and back with
// Home: the gutter (line numbers, fold markers) is the same picture however far the text has
// scrolled, and Home brings the first column back next to it.
// Set DRELK_TEST_SHOT_DIR to keep the screenshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../ImGuiTestWindow.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "support/TestSupport.h"
#include "ui/codeedit/CodeEditor.h"

namespace drelk {
namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 260;

class CodeEditorGutterGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    ImGui::GetStyle().WindowBorderSize = 0;
    Palette colours;
    colours.fill(0xFFE0E0E0u);  // text: light grey
    colours[12] = 0xFF202020u;  // background
    colours[17] = 0xFF40C0F0u;  // line numbers and fold markers
    colours[18] = colours[19] = 0xFF303030u;
    colours[20] = 0xFF383838u;
    editor.SetPaletteBase(colours);
    editor.clock_ms = [] { return uint64_t{0}; };  // the caret stays in its hidden phase
    std::string text = "int long_line = " + std::string(400, 'x') + ";\n";
    for (int i = 2; i <= 40; ++i)
      text += (i == 3 ? std::string("void f() {") : i == 6 ? std::string("}") : "  call_" + std::to_string(i) + "();") + "\n";
    editor.SetText(text);
    editor.SetFoldRegions({{2, 5}});
    editor.SetCursor({0, 0});
    editor.ScrollToCursor();
    focus = true;  // the keys go to the widget, as its owner gives them
    for (int i = 0; i < 3; ++i) Frame();
  }

  void Frame() {
    window.Frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
          ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
          ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
          ImGui::PopStyleVar();
          if (focus) ImGui::SetNextWindowFocus();
          focus = false;
          editor.Draw("code", kWidth, kHeight);
          for (ImGuiWindow* w : window.context()->Windows)
            if (std::string(w->Name).find("/code") != std::string::npos) scroll_x = w->Scroll.x;
          ImGui::End();
        },
        [&] { pixels = window.ReadPixels(fb_width, fb_height); });
  }
  void Press(ImGuiKey key) {
    test::ImGuiTestWindow::Key(key, true);
    Frame();
    test::ImGuiTestWindow::Key(key, false);
    for (int i = 0; i < 3; ++i) Frame();  // the scroll set in one frame shows in the next
  }

  // The pixels of [x0, x1) x [0, rows_bottom): the rows above the horizontal scroll bar.
  std::vector<uint8_t> Region(int x0, int x1) const {
    std::vector<uint8_t> out;
    const int bottom = kHeight - static_cast<int>(ImGui::GetStyle().ScrollbarSize) - 2;
    for (int y = 0; y < bottom; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c)
          out.push_back(pixels[(static_cast<size_t>(y) * static_cast<size_t>(fb_width) + static_cast<size_t>(x)) * 3 + c]);
    return out;
  }
  int Gutter() const { return static_cast<int>(editor.text_start) - 1; }
  static int CountColour(const std::vector<uint8_t>& rgb, uint8_t r, uint8_t g, uint8_t b) {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return n;
  }
  void Shot(const std::string& name) { test::SaveTestShot(shots.path(), name, fb_width, fb_height, pixels); }

  test::ImGuiTestWindow window{kWidth, kHeight};
  test::TempDir shots;
  CodeEditor editor;
  std::vector<uint8_t> pixels;
  int fb_width = 0, fb_height = 0;
  float scroll_x = -1.0f;
  bool focus = false;
};

TEST_F(CodeEditorGutterGui, TheGutterStaysPutWhileALongLineScrollsRightAndBack) {
  ASSERT_EQ(scroll_x, 0.0f);
  const std::vector<uint8_t> gutter = Region(0, Gutter());
  const std::vector<uint8_t> text = Region(Gutter() + 1, kWidth - 20);
  Shot("gutter-unscrolled");
  // The numbers and the fold marker are there to compare: the colour 0xFF40C0F0 is (F0, C0, 40).
  EXPECT_GT(CountColour(gutter, 0xF0, 0xC0, 0x40), 200);

  Press(ImGuiKey_End);
  Shot("gutter-scrolled-right");
  EXPECT_EQ(editor.cursor, (TextPos{0, 417}));
  EXPECT_GT(scroll_x, 2000.0f);
  EXPECT_TRUE(Region(0, Gutter()) == gutter) << "the gutter moved with the text";
  EXPECT_FALSE(Region(Gutter() + 1, kWidth - 20) == text) << "the text did not scroll";
  // No text is drawn over the numbers: the light grey of the text stays right of the gutter.
  EXPECT_EQ(CountColour(Region(0, Gutter()), 0xE0, 0xE0, 0xE0), 0);

  Press(ImGuiKey_Home);
  Shot("gutter-back-home");
  EXPECT_EQ(editor.cursor, (TextPos{0, 0}));
  EXPECT_EQ(scroll_x, 0.0f);
  EXPECT_TRUE(Region(0, Gutter()) == gutter) << "the gutter is cut after scrolling back";
  EXPECT_TRUE(Region(Gutter() + 1, kWidth - 20) == text) << "the first columns are not shown again";
}

}  // namespace
}  // namespace drelk
