// The code editor in a real window keeps the caret's row in view: a row within four rows of the
// bottom scrolls the view down so that four rows stay below it, a row at or above the top
// scrolls it up to one row above the caret, and a row well inside leaves the view as it is; the
// last line can be scrolled up to the top of the view.
#include <gtest/gtest.h>

#include <string>

#include "../ImGuiTestWindow.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/codeedit/CodeEditor.h"

namespace drelk {
namespace {

constexpr int kWidth = 500;
constexpr float kViewHeight = 400.0f;
constexpr float kLineHeight = 20.0f;

class CodeEditorScrollGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no display: " << test::GlTestWindow::LastError();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    std::string text;
    for (int i = 0; i < 80; ++i) text += "row " + std::to_string(i) + "\n";
    editor.SetText(text);
    Frame();
    // The line height follows the font; the spacing factor brings it to 20 pixels.
    ASSERT_GT(editor.char_advance[1], 0.0f);
    editor.line_spacing = kLineHeight / editor.char_advance[1];
    Frame();
    ASSERT_NEAR(editor.char_advance[1], kLineHeight, 0.01f);
  }

  void Frame() {
    window.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(kWidth, kViewHeight + 40.0f));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      editor.Draw("code", kWidth - 20.0f, kViewHeight);
      for (ImGuiWindow* w : window.context()->Windows)
        if (std::string(w->Name).find("/code") != std::string::npos) {
          scroll_y = w->Scroll.y;
          scroll_max = w->ScrollMax.y;
          inner_height = w->InnerRect.GetHeight();
        }
      ImGui::End();
    });
  }
  // The caret placed between frames; the view follows in the frames after.
  void MoveCaretTo(int32_t line) {
    editor.SetCursor({line, 0});
    for (int i = 0; i < 3; ++i) Frame();
  }

  test::ImGuiTestWindow window{kWidth, static_cast<int>(kViewHeight) + 40};
  CodeEditor editor;
  float scroll_y = -1.0f;
  float scroll_max = -1.0f;
  float inner_height = 0.0f;
};

TEST_F(CodeEditorScrollGui, TheCaretRowStaysFourRowsOffTheBottomAndOneOffTheTop) {
  ASSERT_NEAR(inner_height, kViewHeight, 0.5f);  // only a vertical scroll bar: the height is whole
  ASSERT_EQ(scroll_y, 0.0f);
  MoveCaretTo(16);
  EXPECT_EQ(scroll_y, 0.0f) << "row 16 of a 400-pixel view is four rows off the bottom";
  MoveCaretTo(17);
  EXPECT_NEAR(scroll_y, (17 + 4) * kLineHeight - kViewHeight, 0.05f);
  MoveCaretTo(60);
  EXPECT_NEAR(scroll_y, (60 + 4) * kLineHeight - kViewHeight, 0.05f);
  MoveCaretTo(55);
  EXPECT_NEAR(scroll_y, (60 + 4) * kLineHeight - kViewHeight, 0.05f) << "a row inside the view";
  MoveCaretTo(40);
  EXPECT_NEAR(scroll_y, (40 - 1) * kLineHeight, 0.05f);
}

// Ten rows of 20 pixels reserve 200 pixels and 380 more below them, so the last row can reach the
// top of the 400-pixel view: the view scrolls by 180 pixels.
TEST_F(CodeEditorScrollGui, TheLastLineScrollsUpToTheTopOfTheView) {
  std::string text = "0";
  for (int i = 1; i < 10; ++i) text += "\n" + std::to_string(i);
  editor.SetText(text);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_NEAR(scroll_max, 10 * kLineHeight + (kViewHeight - kLineHeight) - kViewHeight, 0.5f);
  editor.no_scroll_past_end = 1;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(scroll_max, 0.0f) << "ten rows fit into the view";
}

}  // namespace
}  // namespace drelk
