// The inline layout of a markdown block on a real font atlas, read back through the
// selectable-text record: where lines break (CJK, punctuation, long words), right alignment,
// emoji presentation, and the reserved height.
#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "ui/ImGuiTestWindow.h"
#include "ui/fonts/FontTestSupport.h"
#include "ui/markdown/InlineLayout.h"
#include "ui/markdown/MarkdownTable.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {
namespace {

using namespace drelk::test;

// Draws markdown blocks and tables in a hidden test window with real fonts and checks the layout
// through the record of selectable pieces that drawing fills. A piece holds a byte range of the
// plain text and a screen box, so line breaks, row counts and alignment can be derived without
// reading pixels. Drawing happens inside a frame, and the record is read after its layers are
// merged. Each draw also stores the block's top left corner, which the alignment checks need as
// their origin.
class MarkdownLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the window
    // and both fonts without checking them again.
    ASSERT_TRUE(window_);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    sans_ = atlas->AddFontFromFileTTF(kDejaVuSans.c_str(), 16.0f);
    cjk_ = atlas->AddFontFromFileTTF(kNotoSansCjk.c_str(), 16.0f);
    ASSERT_TRUE(sans_ && cjk_);
  }

  // Draws `text` in a block `width` pixels wide; answers the recorded pieces.
  SelectableText Draw(const std::string& text, float width, ImFont* font, TextAlign align = TextAlign::Left,
                      float* height = nullptr, float lineHeight = 1.0f) {
    // Starts empty on every call, so the pieces of an earlier draw can't mix with these.
    SelectableText record;
    window_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PushFont(font, 16.0f);
      MarkdownStyle style = DefaultMarkdownStyle();
      style.text_align = align;
      style.line_height = lineHeight;
      // Runs after the overrides, so the block is drawn with values already brought into range.
      NormaliseMarkdownStyle(style);
      // Must be read before drawing moves the cursor: the right edge, the height and the expected
      // x positions are all measured from it.
      start_ = ImGui::GetCursorScreenPos();
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));  // the renderer's own spacing
      DrawMarkdownBlock(text, style, start_.x + width, nullptr, &record, false);
      ImGui::PopStyleVar();
      // The cursor's travel is the height the block reserved. With item spacing at zero it holds
      // no extra gap, so it can be compared exactly with the number of rows times the advance.
      if (height) *height = ImGui::GetCursorScreenPos().y - start_.y;
      record.MergeLayers();
      ImGui::PopFont();
      ImGui::End();
    });
    return record;
  }

  // Offsets and lengths count bytes in the plain text, not characters, so a piece with one
  // ideograph is three bytes long.
  static std::vector<std::string> Pieces(const SelectableText& record) {
    std::vector<std::string> pieces;
    for (const SelectableLine& line : record.lines) pieces.push_back(record.plain.substr(line.offset, line.length));
    return pieces;
  }
  // Counts distinct top edges, since one row may hold several pieces. Pieces with tops 0, 0 and 16
  // make two rows. The comparison is exact, so it relies on pieces of one row sharing the very
  // same top.
  static int Rows(const SelectableText& record) {
    std::vector<float> tops;
    for (const SelectableLine& line : record.lines)
      if (std::find(tops.begin(), tops.end(), line.box.y) == tops.end()) tops.push_back(line.box.y);
    return static_cast<int>(tops.size());
  }

  ImGuiTestWindow window_{640, 480};
  ImFont* sans_ = nullptr;
  ImFont* cjk_ = nullptr;
  ImVec2 start_;
};

TEST_F(MarkdownLayout, CjkWrapsBetweenIdeographsAndKeepsClosingMarks) {
  std::string text;
  // Twelve rounds of two ideographs give 24 characters without a blank, so the text can wrap only
  // between ideographs.
  for (int i = 0; i < 12; ++i) text += "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  text += "\xE3\x80\x82)";                                            // 。)
  float height = 0.0f;
  const SelectableText record = Draw(text, 80.0f, cjk_, TextAlign::Left, &height);
  EXPECT_GT(Rows(record), 3);
  for (const std::string& piece : Pieces(record)) {
    EXPECT_NE(piece.front(), ')');
    EXPECT_NE(piece.substr(0, 3), "\xE3\x80\x82") << "a full stop never starts a line";
  }
  // The full stop and the bracket stay with the ideograph before them, so the last piece is three
  // characters in seven bytes.
  EXPECT_EQ(Pieces(record).back(), "\xE6\x96\x87\xE3\x80\x82)");
  // At line height 1 a row advances 16 pixels, so four rows would reserve 64.
  EXPECT_FLOAT_EQ(height, std::ceil(16.0f) * static_cast<float>(Rows(record)));
  EXPECT_EQ(record.plain, text) << "the copied text is the source text";
}

TEST_F(MarkdownLayout, CommasStayAndLongWordsBreakBetweenCharacters) {
  const SelectableText words = Draw("alpha, beta gamma delta epsilon", 70.0f, sans_);
  for (const std::string& piece : Pieces(words)) EXPECT_NE(piece.front(), ',');
  // Thirty two-byte letters with no place to wrap. Breaking must respect character bounds: a piece
  // holding half a letter would fail the comparison below.
  std::string longWord;
  for (int i = 0; i < 30; ++i) longWord += "\xC3\xA9";
  const SelectableText broken = Draw(longWord, 40.0f, sans_);
  EXPECT_GT(Rows(broken), 1);
  // A word too wide for the block is recorded one character per piece, even where several
  // characters share a row.
  for (const std::string& piece : Pieces(broken)) EXPECT_EQ(piece, "\xC3\xA9");
}

// A piece's box spans its line's whole advance, so the space between spaced lines belongs to a
// line for selection and highlight, and the boxes of consecutive rows meet.
TEST_F(MarkdownLayout, PieceBoxesSpanTheLineAdvance) {
  for (const float lineHeight : {1.0f, 2.5f}) {
    float height = 0.0f;
    const SelectableText record = Draw("alpha beta gamma delta", 60.0f, sans_, TextAlign::Left, &height, lineHeight);
    // The advance is rounded up to whole pixels: 16 for a line height of 1 and 40 for 2.5.
    const float advance = std::ceil(16.0f * lineHeight);
    ASSERT_GT(Rows(record), 1) << lineHeight;
    // In a box, y is the top edge and w the bottom edge, so their difference is the height.
    for (const SelectableLine& line : record.lines) EXPECT_FLOAT_EQ(line.box.w - line.box.y, advance) << lineHeight;
    // From the first top to the last bottom equals the reserved height, so the rows leave no space
    // above, below or between them.
    EXPECT_FLOAT_EQ(record.lines.back().box.w - record.lines.front().box.y, height) << lineHeight;
  }
}

TEST_F(MarkdownLayout, RightAlignmentIgnoresTrailingBlanks) {
  const SelectableText record = Draw("ab   ", 300.0f, sans_, TextAlign::Right);
  ASSERT_EQ(record.lines.size(), 1u);
  // Measures the two letters without the three blanks. If the blanks counted, the text would end
  // short of the right edge and the next check would fail.
  const float width = sans_->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, "ab").x;
  EXPECT_NEAR(record.lines[0].box.x, start_.x + 300.0f - width, 0.5f);
  const SelectableText centred = Draw("ab", 300.0f, sans_, TextAlign::Center);
  // Centring puts half of the free space on the left: text 20 pixels wide in 300 would start 140
  // pixels in. The half pixel of tolerance allows for rounding.
  EXPECT_NEAR(centred.lines[0].box.x, start_.x + (300.0f - width) * 0.5f, 0.5f);
}

TEST_F(MarkdownLayout, EmojiShowTheColourGlyphWhenTheFontHasOne) {
  // U+2764 followed by the selector U+FE0F, which asks for the emoji form.
  const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
  window_.Frame([&] {
    EXPECT_EQ(EmojiPresentation(heart, sans_, 16.0f), heart) << "no glyph at U+F2764: shown as written";
    // Gives the font a glyph at the heart's code point plus 0xF0000, the place where a colour
    // glyph is looked up. The same call then returns that one character, with the selector gone.
    sans_->AddRemapChar(static_cast<ImWchar>(0xF2764), 'X');
    EXPECT_EQ(EmojiPresentation(heart, sans_, 16.0f), "\xF3\xB2\x9D\xA4");
    EXPECT_EQ(EmojiPresentation("a\xEF\xB8\x8F", sans_, 16.0f), "a\xEF\xB8\x8F") << "one-byte characters stay";
  });
  // The font still has the remapped glyph, so drawing may substitute it, yet the record must keep
  // the text as written.
  const SelectableText record = Draw(heart + " ok", 300.0f, sans_);
  EXPECT_EQ(record.plain, heart + " ok") << "copied as the two characters it was written with";
}

}  // namespace
}  // namespace drelk::markdown

namespace drelk::markdown {
namespace {

TEST_F(MarkdownLayout, WideTablesScrollAndCopyWithTabsAndLineFeeds) {
  std::vector<std::vector<std::string>> rows(2);
  for (int c = 0; c < 10; ++c) {
    rows[0].push_back("h" + std::to_string(c));
    rows[1].push_back("**v" + std::to_string(c) + "**");
  }
  // Ten zeros align the ten columns to the left.
  const std::vector<int32_t> alignments(10, 0);
  SelectableText record;
  float contentWidth = 0.0f;
  // ImGui works out a window's content size from the frame before, so the scroll width is settled
  // only after more than one frame.
  for (int frame = 0; frame < 3; ++frame) {
    // Dropped at the start of each frame, so the checks below see the last frame's cells once.
    record = SelectableText();
    window_.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PushFont(sans_, 13.0f);
      MarkdownStyle style = DefaultMarkdownStyle();
      NormaliseMarkdownStyle(style);
      DrawMarkdownTable(rows, alignments, 1, nullptr, style, ImGui::GetCursorScreenPos().x + 500.0f, &record);
      record.MergeLayers();
      // The scroll area is a child window that can be found only by part of its name in ImGui's
      // internal list. If none matches, the width stays 0 and the check fails.
      for (ImGuiWindow* window : GImGui->Windows)
        if (std::string(window->Name).find("table-scroll") != std::string::npos) contentWidth = window->ContentSize.x;
      ImGui::PopFont();
      ImGui::End();
    });
  }
  // 10 columns * 7 * 13 pixels = 910, well over the 500 available, so the table has to scroll
  // instead of shrinking its columns.
  EXPECT_NEAR(contentWidth, 910.0f, 2.0f) << "ten columns of seven font sizes at 13 pixels";
  // Tabs separate cells and a line feed separates rows, with none after the last row. The bold
  // marks of the second row aren't copied.
  EXPECT_EQ(record.plain, "h0\th1\th2\th3\th4\th5\th6\th7\th8\th9\nv0\tv1\tv2\tv3\tv4\tv5\tv6\tv7\tv8\tv9");
  for (const SelectableLine& line : record.lines) EXPECT_TRUE(line.redraw) << "cells draw over row backgrounds";

  record = SelectableText();
  window_.Frame([&] {
    ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(sans_, 13.0f);
    MarkdownStyle style = DefaultMarkdownStyle();
    NormaliseMarkdownStyle(style);
    // Two columns, with one row a cell short and one a cell over. The missing cell still gets its
    // tab, so pasted columns line up, and \"f\" is dropped.
    DrawMarkdownTable({{"a", "b"}, {"c"}, {"d", "e", "f"}}, {0, 1}, 2, nullptr, style,
                      ImGui::GetCursorScreenPos().x + 500.0f, &record);
    record.MergeLayers();
    ImGui::PopFont();
    ImGui::End();
  });
  EXPECT_EQ(record.plain, "a\tb\nc\t\nd\te") << "short rows get empty cells, long rows lose the extra ones";
}

}  // namespace
}  // namespace drelk::markdown
