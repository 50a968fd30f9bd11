// Mouse gestures and the hover delay through ImGui's input events in real frames of a
// headless context whose clock is the frame's delta time: clicks, the fold gutter, the hit
// test and the tooltip provider.
#include <gtest/gtest.h>

#include <vector>

#include "ui/codeedit/CodeEditor.h"
#include "imgui.h"

namespace drelk {
namespace {

class CodeEditorMouse : public ::testing::Test {
 protected:
  CodeEditorMouse() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.ConfigInputTrickleEventQueue = false;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~CodeEditorMouse() override { ImGui::DestroyContext(context_); }

  void Frame(CodeEditor& editor, float seconds = 1.0f / 60.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = seconds;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    editor.Draw("editor");
    ImGui::End();
    ImGui::EndFrame();
  }
  // The screen point of (line row, x pixels into the text).
  ImVec2 At(const CodeEditor& editor, int row, float x) const {
    return ImVec2(8.0f + editor.text_start + x, 8.0f + editor.char_advance[1] * (static_cast<float>(row) + 0.5f));
  }
  void Click(CodeEditor& editor, ImVec2 p) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(p.x, p.y);
    io.AddMouseButtonEvent(0, true);
    Frame(editor, 0.02f);
    io.AddMouseButtonEvent(0, false);
    Frame(editor, 0.02f);
  }
  static float Cell() { return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, "#").x; }

 private:
  ImGuiContext* context_;
};

TEST_F(CodeEditorMouse, ClicksSelectWordsLinesAndFoldInTheGutter) {
  CodeEditor editor;
  editor.SetText("alpha beta\n{\n  x\n}\nlast");
  editor.SetFoldRegions({{1, 3}});
  Frame(editor);
  Frame(editor);
  ImGui::GetIO().MouseDoubleClickTime = 0.3f;
  const float cell = 7.0f;
  ASSERT_NEAR(editor.char_advance[0], cell, 0.5f);  // the built-in font is fixed-width

  // The right half of the last character puts the caret at the line end; below the text it
  // lands on the last row at the clicked column.
  Click(editor, At(editor, 0, 9.6f * cell));
  EXPECT_EQ(editor.cursor, (TextPos{0, 10}));
  Frame(editor, 1.0f);  // a second click within the double-click time would be a triple click
  Click(editor, At(editor, 0, 6.4f * cell));
  EXPECT_EQ(editor.cursor, (TextPos{0, 6}));
  Frame(editor, 1.0f);
  ImVec2 below = At(editor, 12, 2.2f * cell);
  Click(editor, below);
  EXPECT_EQ(editor.cursor, (TextPos{4, 2}));
  Frame(editor, 1.0f);

  // Single, double (word), triple (line), then a fourth click is a plain click again.
  const ImVec2 beta = At(editor, 0, 7.2f * cell);
  Click(editor, beta);
  EXPECT_FALSE(editor.HasSelection());
  Click(editor, beta);
  EXPECT_EQ(editor.SelectedText(), "beta");
  Click(editor, beta);
  EXPECT_EQ(editor.SelectedText(), "alpha beta");
  EXPECT_EQ(editor.last_click_time, -1.0f);
  Click(editor, beta);
  EXPECT_FALSE(editor.HasSelection());
  EXPECT_EQ(editor.cursor, (TextPos{0, 7}));
  Frame(editor, 1.0f);

  // Dragging after a plain click extends the selection.
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(At(editor, 0, 0.2f * cell).x, At(editor, 0, 0).y);
  io.AddMouseButtonEvent(0, true);
  Frame(editor);
  io.AddMousePosEvent(At(editor, 0, 5.2f * cell).x, At(editor, 0, 0).y);
  Frame(editor);
  Frame(editor);
  io.AddMouseButtonEvent(0, false);
  Frame(editor);
  EXPECT_EQ(editor.SelectedText(), "alpha");
  Frame(editor, 1.0f);

  // The leftmost 16 pixels fold and unfold without moving the caret.
  editor.SetCursor({0, 3});
  editor.SetSelection({0, 3}, {0, 3});
  Click(editor, ImVec2(12.0f, At(editor, 1, 0).y));
  EXPECT_EQ(editor.folded_starts.count(1), 1u);
  EXPECT_EQ(editor.visible_lines, (std::vector<int32_t>{0, 1, 4}));
  EXPECT_EQ(editor.cursor, (TextPos{0, 3}));
  Frame(editor, 1.0f);
  Click(editor, ImVec2(12.0f, At(editor, 1, 0).y));
  EXPECT_EQ(editor.folded_starts.count(1), 0u);
  EXPECT_EQ(editor.cursor, (TextPos{0, 3}));
  Frame(editor, 1.0f);

  // Right click outside the selection moves the caret; inside keeps the selection; both ask
  // for the context menu.
  editor.SetSelection({0, 0}, {0, 5});
  io.AddMousePosEvent(At(editor, 0, 2.2f * cell).x, At(editor, 0, 0).y);
  io.AddMouseButtonEvent(1, true);
  Frame(editor);
  EXPECT_TRUE(editor.context_menu_requested);
  EXPECT_EQ(editor.SelectedText(), "alpha");
  io.AddMouseButtonEvent(1, false);
  Frame(editor);
  io.AddMousePosEvent(At(editor, 0, 8.2f * cell).x, At(editor, 0, 0).y);
  io.AddMouseButtonEvent(1, true);
  Frame(editor);
  EXPECT_TRUE(editor.context_menu_requested);
  EXPECT_FALSE(editor.HasSelection());
  EXPECT_EQ(editor.cursor, (TextPos{0, 8}));
  io.AddMouseButtonEvent(1, false);
  Frame(editor);
}

TEST_F(CodeEditorMouse, HoverWaitsForTheRestAndNamesTheGlyph) {
  CodeEditor editor;
  // "é" is two bytes: the character after it, "x", is glyph index 3.
  editor.SetText("a\xC3\xA9x yz");
  std::vector<std::pair<int32_t, int32_t>> asked;
  editor.hover_text_provider = [&](int32_t line, int32_t index) {
    asked.emplace_back(line, index);
    return std::string("about x");
  };
  Frame(editor);
  const float cell = editor.char_advance[0];
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 onX = At(editor, 0, 2.5f * cell);
  io.AddMousePosEvent(onX.x, onX.y);
  Frame(editor, 0.01f);
  Frame(editor, 0.29f);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(editor.hover_text.empty());
  // One pixel of movement restarts the delay.
  io.AddMousePosEvent(onX.x + 1.0f, onX.y);
  Frame(editor, 0.2f);
  Frame(editor, 0.3f);
  EXPECT_TRUE(asked.empty());
  Frame(editor, 0.15f);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::pair<int32_t, int32_t>{0, 3}));
  EXPECT_EQ(editor.hover_text, "about x");
  Frame(editor, 0.1f);
  EXPECT_EQ(asked.size(), 1u);  // answered once, shown without asking again
  // Past the line end nothing is hit.
  const ImVec2 past = At(editor, 0, 20.0f * cell);
  io.AddMousePosEvent(past.x, past.y);
  Frame(editor, 0.5f);
  Frame(editor, 0.5f);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(editor.hover_started, -1.0);
}

}  // namespace
}  // namespace drelk
