// The code editor drawn for real in a GLFW window: gutter width, selection bands, the caret's
// blink phase on an injected clock, white-space marks, the face choice for styled runs, and a
// C fixture with a collapsed fold and a selection kept as a screenshot (DRELK_TEST_SHOT_DIR
// keeps a copy).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../ui/ImGuiTestWindow.h"
#include "ui/codeedit/CodeEditor.h"
#include "editor/ScriptLanguages.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kBg{20, 20, 30}, kText{230, 230, 230}, kKeyword{255, 120, 0}, kCaret{255, 255, 0};
constexpr Rgb kSelection{40, 70, 140}, kGutter{120, 160, 120}, kBand{35, 35, 45}, kComment{90, 200, 90};

uint32_t Pack(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

class CodeEditorDrawGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window) << "no display: " << test::GlTestWindow::LastError();
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    ImGui::GetStyle().WindowBorderSize = 0;
    Palette colours = CodeEditor::DefaultPalette();
    for (uint32_t& c : colours) c = Pack(kText);
    colours[1] = Pack(kKeyword);
    colours[10] = colours[11] = Pack(kComment);
    colours[12] = Pack(kBg);
    colours[13] = Pack(kCaret);
    colours[14] = Pack(kSelection);
    colours[17] = Pack(kGutter);
    colours[18] = colours[19] = Pack(kBand);
    colours[20] = Pack(kBand);
    editor.SetPaletteBase(colours);
    editor.clock_ms = [this] { return now_ms; };
  }

  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    editor.Draw("code");
    ImGui::End();
  }
  void Frame() {
    window.Frame([&] { Draw(); }, [&] { pixels = window.ReadPixels(fb_width, fb_height); });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // A click in the text gives the editor's child window the focus.
  void Focus() {
    test::ImGuiTestWindow::MouseMove(400, 300);
    Frame();
    test::ImGuiTestWindow::MouseButton(0, true);
    Frame();
    test::ImGuiTestWindow::MouseButton(0, false);
    Frame();
    test::ImGuiTestWindow::MouseMove(-100, -100);
    Frames(2);
  }

  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(fb_width) + static_cast<size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
  int Count(int x0, int y0, int x1, int y1, Rgb c) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (At(x, y) == c) ++n;
    return n;
  }
  bool Bright(int x, int y) const {
    const Rgb c = At(x, y);
    return c.r > 70 && c.g > 70 && c.b > 70;
  }
  int LineHeight() const { return static_cast<int>(editor.char_advance[1]); }
  int Cell() const { return static_cast<int>(editor.char_advance[0]); }
  int TextX() const { return static_cast<int>(editor.text_start); }
  int RowY(int row) const { return row * LineHeight(); }

  test::ImGuiTestWindow window{kWidth, kHeight};
  CodeEditor editor;
  uint64_t now_ms = 1000;
  std::vector<uint8_t> pixels;
  int fb_width = 0, fb_height = 0;
};

TEST_F(CodeEditorDrawGui, GutterSelectionCaretAndWhiteSpaceMarks) {
  editor.SetText("1\n2\n3\n4\n5\n6\n7\n8\n9");
  Frame();
  const float nine = editor.text_start;
  editor.SetText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  Frame();
  EXPECT_FLOAT_EQ(editor.text_start - nine, ImGui::CalcTextSize("0").x);  // one digit wider

  editor.SetText("abcdef\nxyz\nlast");
  Focus();
  ASSERT_EQ(LineHeight(), 13);  // the built-in 13-pixel font
  ASSERT_EQ(Cell(), 7);
  // (0, 2) to (2, 0): line 0 from column 2 to one advance past its end, all of line 1 plus one
  // advance, nothing on line 2.
  editor.SetSelection({0, 2}, {2, 0});
  Frame();
  const int x = TextX(), h = LineHeight(), c = Cell();
  EXPECT_EQ(Count(x + 6 * c, RowY(0), x + 7 * c, RowY(0) + h, kSelection), c * h);
  EXPECT_EQ(Count(x, RowY(0), x + 2 * c, RowY(0) + h, kSelection), 0);
  EXPECT_EQ(Count(x + 3 * c, RowY(1), x + 4 * c, RowY(1) + h, kSelection), c * h);
  EXPECT_EQ(Count(x, RowY(2), x + 6 * c, RowY(2) + h, kSelection), 0);
  EXPECT_EQ(Count(x + 7 * c + 1, RowY(0), x + 9 * c, RowY(1), kSelection), 0);

  // The caret: hidden for the first 400 ms of the phase, then shown; the current-line band
  // only while the selection is empty.
  editor.SetCursor({1, 1});
  editor.SetSelection({1, 1}, {1, 1});
  editor.blink_epoch_ms = 1000;
  now_ms = 1300;
  Frame();
  EXPECT_EQ(Count(x + c, RowY(1), x + c + 1, RowY(1) + h, kCaret), 0);
  EXPECT_EQ(At(600, RowY(1) + h / 2), kBand);
  now_ms = 1500;
  Frame();
  EXPECT_EQ(Count(x + c, RowY(1), x + c + 1, RowY(1) + h, kCaret), h);
  EXPECT_EQ(editor.blink_epoch_ms, 1000u);
  now_ms = 1900;  // past 800 ms: drawn once more and the phase restarts
  Frame();
  EXPECT_EQ(editor.blink_epoch_ms, 1900u);
  now_ms = 2000;
  Frame();
  EXPECT_EQ(Count(x + c, RowY(1), x + c + 1, RowY(1) + h, kCaret), 0);

  // Marks: mode 1 dots leading blanks only, mode 2 every blank; a tab shows an arrow.
  editor.SetText("  a b\n\tc\nz");
  editor.SetCursor({2, 0});
  editor.whitespace_mode = 1;
  Frames(2);
  const int ym = RowY(0) + 6;
  EXPECT_TRUE(Bright(x + 3, ym));
  EXPECT_TRUE(Bright(x + c + 3, ym));
  EXPECT_FALSE(Bright(x + 3 * c + 3, ym));
  EXPECT_TRUE(Bright(x + 14, RowY(1) + 6));
  editor.whitespace_mode = 2;
  Frame();
  EXPECT_TRUE(Bright(x + 3 * c + 3, ym));
  editor.whitespace_mode = 0;
  Frame();
  EXPECT_FALSE(Bright(x + 3, ym));
  EXPECT_FALSE(Bright(x + 14, RowY(1) + 6));
}

TEST_F(CodeEditorDrawGui, StyledFacesOnlyWhenTheirAdvancesMatch) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* mono = atlas->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 15.0f);
  ImFont* monoBold = atlas->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 15.0f);
  ImFont* sansBold = atlas->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 15.0f);
  ASSERT_TRUE(mono && monoBold && sansBold);
  Frame();  // the back end uploads the new faces
  struct Case {
    ImFont* a;
    ImFont* b;
    float size;
    std::string text;
    bool match;
  } cases[] = {
      {mono, mono, 15.0f, "iiii", true},
      {mono, monoBold, 15.0f, "int x = 1;", true},
      {mono, sansBold, 15.0f, "iiii", false},
      {mono, nullptr, 15.0f, "a", false},
      {mono, monoBold, 0.0f, "a", false},
      {mono, monoBold, std::nanf(""), "a", false},
      {mono, monoBold, 15.0f, "\xC3", false},  // a cut sequence
  };
  for (const Case& k : cases) EXPECT_EQ(CodeEditor::FontAdvancesMatch(k.a, k.b, k.size, k.text), k.match) << k.text;

  // A bold keyword face with other advances falls back to the base face; drawing with it works.
  editor.style_fonts = {mono, sansBold, mono, sansBold};
  editor.style_of_index[1] = 1;
  LanguageDefinition c;
  c.name = "C";
  c.keywords = {"int"};
  c.tokenizer = &TokenizeCLike;
  editor.ApplyLanguage(c);
  editor.SetText("int iii");
  Frames(2);
  EXPECT_EQ(editor.GlyphStyle(editor.lines[0][0]), 1);
  EXPECT_FALSE(CodeEditor::FontAdvancesMatch(ImGui::GetFont(), sansBold, ImGui::GetFontSize(), "int"));
}

TEST_F(CodeEditorDrawGui, CFixtureWithACollapsedFoldAndASelection) {
  LanguageDefinition c;
  c.name = "C";
  c.line_comment = "//";
  c.block_comment_start = "/*";
  c.block_comment_stop = "*/";
  c.keywords = {"int", "return", "if", "for", "static", "void", "const", "char"};
  c.tokenizer = &TokenizeCLike;
  editor.ApplyLanguage(c);
  static const std::map<int32_t, int32_t> regions{{3, 6}, {8, 14}, {10, 12}};
  editor.fold_provider = [] { return CodeEditor::FoldRegionSource{&regions}; };
  editor.SetText(
      "// a small C fixture\n"
      "#include <stdio.h>\n"
      "\n"
      "static int square(int x) {\n"
      "  /* folded away */\n"
      "  return x * x;\n"
      "}\n"
      "\n"
      "int main(void) {\n"
      "  const char* name = \"drelk\";\n"
      "  for (int i = 0; i < 3; i++) {\n"
      "\tprintf(\"%d %s\\n\", square(i), name);\n"
      "  }\n"
      "  return 0;\n"
      "}");
  Focus();
  EXPECT_EQ(editor.fold_regions.size(), 3u);
  ASSERT_TRUE(editor.ToggleFoldAt(3));
  editor.SetCursor({9, 8});
  editor.SetSelection({9, 8}, {10, 5});
  editor.blink_epoch_ms = 0;
  now_ms = 500;
  Frames(3);
  test::SaveTestShot(std::filesystem::current_path(), "code-editor-c-fixture", fb_width, fb_height, pixels);

  const int x = TextX(), h = LineHeight();
  // Rows: 0..3 are lines 0..3, then line 7 follows the collapsed region at row 4.
  EXPECT_EQ(editor.visible_lines, (std::vector<int32_t>{0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_GT(Count(x, RowY(3), x + 200, RowY(3) + h, kKeyword), 10);  // "static int"
  EXPECT_GT(Count(x, RowY(0), x + 200, RowY(0) + h, kComment), 10);
  EXPECT_EQ(Count(x, RowY(2), x + 200, RowY(2) + h, kKeyword), 0);
  // The collapsed marker points right in the gutter; "..." follows the line in gutter colour.
  EXPECT_GT(Count(0, RowY(3), 16, RowY(3) + h, kGutter), 5);
  const int after = x + static_cast<int>(std::string("static int square(int x) {").size()) * Cell();
  EXPECT_GT(Count(after, RowY(3), after + 40, RowY(3) + h, kGutter), 2);
  EXPECT_GT(Count(x, RowY(5), x + 200, RowY(6) + h, kSelection), 100);
  // Line numbers right-aligned before the text.
  EXPECT_GT(Count(0, RowY(4), x, RowY(4) + h, kGutter), 5);
}

}  // namespace
}  // namespace drelk
