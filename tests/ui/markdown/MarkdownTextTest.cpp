// The markdown view's pure steps as case tables: style normalisation and defaults, inline
// span parsing, word splitting for wrapping, and the pipe-table row and delimiter readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imgui.h"
#include "support/ImGuiContext.h"
#include "ui/markdown/InlineLayout.h"
#include "ui/markdown/MarkdownBlocks.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/MarkdownTable.h"

namespace drelk::markdown {
namespace {

// Runs the markdown view's text and style steps over tables of inputs and expected results. Apart
// from the theme defaults, which read the current ImGui style and so need a context, the tests
// call plain functions with no shared state. They follow the stages of a document: a style is
// brought into range, lines are classified, table rows are split, and inline text is parsed into
// spans and cut into words for wrapping.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(MarkdownStyle, NormalisationReplacesNonFiniteAndClamps) {
  struct Case {
    const char* name;
    std::function<void(MarkdownStyle&)> set;
    std::function<bool(const MarkdownStyle&)> check;
  };
  // Each case changes a few fields of a fresh style and checks them after normalising. Clamping
  // the line height from 5 to 3 also gives a code line height of 3, so the code value is derived
  // after the clamp.
  const Case cases[] = {
      {"NaN line height", [](MarkdownStyle& s) { s.line_height = kNaN; },
       [](const MarkdownStyle& s) { return s.line_height == 1.0f && s.code_line_height == 1.0f; }},
      {"line height 5", [](MarkdownStyle& s) { s.line_height = 5.0f; },
       [](const MarkdownStyle& s) { return s.line_height == 3.0f && s.code_line_height == 3.0f; }},
      {"code line height 0 follows the line height",
       [](MarkdownStyle& s) {
         s.line_height = 1.5f;
         // Negative zero compares equal to zero, so it too means that code takes the text's line
         // height, here 1.5.
         s.code_line_height = -0.0f;
       },
       [](const MarkdownStyle& s) { return s.code_line_height == 1.5f; }},
      {"negative code line height", [](MarkdownStyle& s) { s.code_line_height = -2.0f; },
       [](const MarkdownStyle& s) { return s.code_line_height == 1.0f; }},
      {"heading scales 10 and 0.1 and NaN",
       [](MarkdownStyle& s) {
         // Finite scales are clamped to the range 0.5 to 3, while NaN becomes 1. NaN needs its own
         // test because comparisons with it are false, so a plain clamp can't be relied on to
         // catch it.
         s.heading_scales[0] = 10.0f;
         s.heading_scales[1] = 0.1f;
         s.heading_scales[2] = kNaN;
       },
       [](const MarkdownStyle& s) {
         return s.heading_scales[0] == 3.0f && s.heading_scales[1] == 0.5f && s.heading_scales[2] == 1.0f;
       }},
      {"infinite minimum column width", [](MarkdownStyle& s) { s.table_min_column_width = kInf; },
       [](const MarkdownStyle& s) { return s.table_min_column_width == 7.0f; }},
      {"gaps and paddings",
       [](MarkdownStyle& s) {
         s.paragraph_gap = 9.0f;
         s.heading_before = -1.0f;
         s.code_padding = ImVec2(kNaN, 7.0f);
         s.code_rounding = kInf;
         s.table_pad_x = -3.0f;
       },
       [](const MarkdownStyle& s) {
         // Finite values end up between 0 and 4: 9 becomes 4 and -1 becomes 0. NaN and infinity
         // fall back to a default that differs by field, 0.5 for the padding and 0.25 for the
         // rounding. The two halves of the padding are treated separately.
         return s.paragraph_gap == 4.0f && s.heading_before == 0.0f && s.code_padding.x == 0.5f &&
                s.code_padding.y == 4.0f && s.code_rounding == 0.25f && s.table_pad_x == 0.0f;
       }},
  };
  for (const Case& c : cases) {
    MarkdownStyle style;
    c.set(style);
    NormaliseMarkdownStyle(style);
    EXPECT_TRUE(c.check(style)) << c.name;
  }
}

TEST(MarkdownStyle, DefaultsFollowTheThemeButKeepTheCodeBackground) {
  ImGuiContext* context = test::CreateImGuiContext();
  ImGui::StyleColorsDark();
  // Taken as a value before the theme changes, so it can be compared with the light theme's
  // colour.
  const ImU32 darkText = DefaultMarkdownStyle().bold_color;
  EXPECT_EQ(darkText, ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::StyleColorsLight();
  const MarkdownStyle& light = DefaultMarkdownStyle();
  EXPECT_NE(light.bold_color, darkText);
  EXPECT_EQ(light.link_color, ImGui::GetColorU32(ImGuiCol_TextLink));
  EXPECT_EQ(light.code_bg_color, 0x207F7F7Fu);
  const ImVec4 quote = ImGui::ColorConvertU32ToFloat4(light.quote_color);
  const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // A quote's colour is three parts text to one part window background: text 0 on background 0.8
  // gives 0.2. The tolerance is one step of an 8-bit channel, as the packed colour is rounded.
  EXPECT_NEAR(quote.x, 0.75f * text.x + 0.25f * bg.x, 1.0f / 255);
  EXPECT_EQ(light.line_height, 1.0f);
  ImGui::DestroyContext(context);
}

using Spans = std::vector<MarkdownSpan>;
constexpr SpanKind P = SpanKind::Plain, B = SpanKind::Bold, I = SpanKind::Italic, C = SpanKind::Code,
                   L = SpanKind::Link;

TEST(MarkdownInline, SpansFromTheirMarks) {
  // A mark without a partner stays as text, as does one that opens before a blank or closes after
  // one. Empty bold stays plain, but an empty code span is kept. Marks inside code aren't parsed,
  // underscores work inside a word, and a backslash doesn't escape. A link needs its bracket right
  // after the text, though its target may be empty.
  const std::pair<const char*, Spans> cases[] = {
      {"**ab**", {{B, "ab", ""}}},
      {"****", {{P, "****", ""}}},
      {"* a", {{P, "* a", ""}}},
      {"a_b_c", {{P, "a", ""}, {I, "b", ""}, {P, "c", ""}}},
      {"x *y *", {{P, "x *y *", ""}}},
      {"[text] (t)", {{P, "[text] (t)", ""}}},
      {"see [here](https://a) now", {{P, "see ", ""}, {L, "here", "https://a"}, {P, " now", ""}}},
      {"[empty]()", {{L, "empty", ""}}},
      {"a ` b", {{P, "a ` b", ""}}},
      {"``", {{C, "", ""}}},
      {"`x*y*`", {{C, "x*y*", ""}}},
      {"__bold__ end*", {{B, "bold", ""}, {P, " end*", ""}}},
      {"\\*not*", {{P, "\\", ""}, {I, "not", ""}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInlineSpans(text), expected) << text;
}

// Turns the half-open byte ranges into strings, so the tables can show the words themselves.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (const ByteRange& r : SplitIntoWords(text)) words.push_back(text.substr(r.begin, r.end - r.begin));
  return words;
}

TEST(MarkdownInline, WordsForWrapping) {
  using W = std::vector<std::string>;
  // Blanks belong to the word before them, and leading blanks form a word of their own. Ideographs
  // split one by one, but closing marks stay with the character before and an opening bracket with
  // the one after. A zero-width joiner between two emoji falls in neither word, so the ranges may
  // leave gaps; between letters it stays inside the word.
  const std::pair<std::string, W> cases[] = {
      {"one two  three", {"one ", "two  ", "three"}},
      {"  lead", {"  ", "lead"}},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97"}},  // ideographs
      {"\xE4\xB8\xAD\xE3\x80\x82\xE6\x96\x87", {"\xE4\xB8\xAD\xE3\x80\x82", "\xE6\x96\x87"}},  // 。 stays
      {"\xE4\xB8\xAD)", {"\xE4\xB8\xAD)"}},
      {"\xE4\xB8\xAD,", {"\xE4\xB8\xAD,"}},
      {"(\xE4\xB8\xAD", {"(\xE4\xB8\xAD"}},
      {"\xE2\x9D\xA4\xEF\xB8\x8F ok", {"\xE2\x9D\xA4\xEF\xB8\x8F ", "ok"}},  // a heart with its selector
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", {"\xF0\x9F\x91\xA8", "\xF0\x9F\x91\xA9"}},  // joiner in neither
      {"ab\xE2\x80\x8D" "cd", {"ab\xE2\x80\x8D" "cd"}},
      {"ab\xE4", {"ab"}},  // an incomplete last sequence ends the walk
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Words(text), expected) << text;
}

TEST(MarkdownTable, RowsSplitIntoTrimmedCells) {
  using Cells = std::vector<std::string>;
  // Pipes at the ends of a row add no cells, yet a lone pipe gives one empty cell and a blank line
  // gives none. A pipe inside a closed code span doesn't split, and the span closes only on a run
  // of as many backticks as opened it; an unclosed backtick protects nothing. An escaped pipe
  // loses its backslash, while other backslashes stay. A trailing carriage return is trimmed.
  const std::pair<const char*, Cells> cases[] = {
      {"", {}},
      {"   \t", {}},
      {"| a | b |", {"a", "b"}},
      {"a | b", {"a", "b"}},
      {"| `a|b` | c |", {"`a|b`", "c"}},
      {"| ` | b |", {"`", "b"}},
      {"| a \\| b | c", {"a | b", "c"}},
      {"| x\\y |", {"x\\y"}},
      {"|", {""}},
      {"| a || b |", {"a", "", "b"}},
      {"| ``a|b`` | `` ` `` |", {"``a|b``", "`` ` ``"}},
      {"  | a | b |\r", {"a", "b"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(SplitTableRow(line), expected) << line;
}

TEST(MarkdownTable, DelimiterRowsGiveAlignments) {
  using Cells = std::vector<std::string>;
  // The colons decide the number: 0 for left or no colon, 1 for a colon on the right only, 2 for
  // both sides. A single dash is enough.
  const std::pair<Cells, std::vector<int32_t>> valid[] = {
      {{"---", ":---", "---:", ":-:"}, {0, 0, 1, 2}},
      {{"-"}, {0}},
  };
  for (const auto& [cells, columns] : valid) {
    const TableAlignment alignment = ParseTableAlignment(cells);
    EXPECT_TRUE(alignment.valid);
    EXPECT_EQ(alignment.columns, columns);
  }
  // A cell needs a dash and may hold nothing else but a colon at either end. A row without cells
  // is refused, and so are 65 columns, one more than the limit accepted below.
  const Cells invalid[] = {{":"}, {"::"}, {""}, {"-a-"}, {}, Cells(65, "---")};
  for (const Cells& cells : invalid) EXPECT_FALSE(ParseTableAlignment(cells).valid) << cells.size();
  EXPECT_TRUE(ParseTableAlignment(Cells(64, "---")).valid);
}

}  // namespace
}  // namespace drelk::markdown

namespace drelk::markdown {
namespace {

TEST(MarkdownBlocks, LinesAreClassifiedByTheirStart) {
  struct Case {
    const char* line;
    LineKind kind;
    // Defaults to 0, so the loop also checks that lines other than headings report no level.
    int level = 0;
  };
  // Similar starts are told apart by count and by the blank that follows. A heading takes one to
  // six hashes, a blank and some text; other hash lines get a kind of their own. Three marks in a
  // row make a rule, but with blanks between them the first dash is a bullet. List numbers need a
  // point or bracket and then a blank.
  const Case cases[] = {
      {"", LineKind::Blank},
      {"  \t ", LineKind::Blank},
      {"text", LineKind::Paragraph},
      {"# Title", LineKind::Heading, 1},
      {"###### Six", LineKind::Heading, 6},
      {"####### Seven", LineKind::HashLine},
      {"#a", LineKind::HashLine},
      {"###", LineKind::HashLine},
      {"- - -", LineKind::Bullet},
      {"---", LineKind::Rule},
      {"  ***  ", LineKind::Rule},
      {"___", LineKind::Rule},
      {"--", LineKind::Paragraph},
      {"-", LineKind::Paragraph},
      {"* item", LineKind::Bullet},
      {"+\titem", LineKind::Bullet},
      {"12. twelve", LineKind::Numbered},
      {"3) three", LineKind::Numbered},
      {"3.x", LineKind::Paragraph},
      {"> quote", LineKind::Quote},
      {"```lua", LineKind::Fence},
      {"~~~", LineKind::Fence},
      {"``", LineKind::Paragraph},
      {"    ```", LineKind::Paragraph},  // four blanks of indentation
  };
  for (const Case& c : cases) {
    const MarkdownLine line = ClassifyMarkdownLine(c.line);
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.level, c.level) << c.line;
  }
  // Empty text is still one line, and a line feed at the end leaves an empty last line, so there
  // is one line more than there are line feeds. The carriage return is taken off with its line
  // feed.
  EXPECT_EQ(SplitMarkdownLines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(SplitMarkdownLines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
  // Two digits, the point and the blank make 4, so the item's text starts right after the marker.
  EXPECT_EQ(ClassifyMarkdownLine("12. x").markerLength, 4u);
}

TEST(MarkdownBlocks, FencesAndTables) {
  // The run of four backticks is kept with the line, because the closing fence is measured against
  // it. Only the first word after the run counts as the info.
  const MarkdownLine open = ClassifyMarkdownLine("````lua extra");
  EXPECT_EQ(FenceInfo(open), "lua");
  EXPECT_FALSE(ClosesFence(ClassifyMarkdownLine("```"), '`', open.fenceRun)) << "four are not closed by three";
  // A longer run closes the fence as well: five are enough for four. A run of the other character
  // doesn't, nor does one with text after it.
  EXPECT_TRUE(ClosesFence(ClassifyMarkdownLine("`````"), '`', open.fenceRun));
  EXPECT_FALSE(ClosesFence(ClassifyMarkdownLine("~~~~"), '`', 4));
  EXPECT_FALSE(ClosesFence(ClassifyMarkdownLine("```` x"), '`', 4));
  EXPECT_EQ(FenceInfo(ClassifyMarkdownLine("```")), "");

  // A table is recognised from two lines together: a header with a pipe, then a delimiter row with
  // the same number of cells. Three header cells over two delimiters fail, and so does a pair
  // without pipes although both lines have one cell.
  EXPECT_TRUE(StartsTable("| a | b |", "|---|:-:|"));
  EXPECT_TRUE(StartsTable("a | b", "--- | ---"));
  EXPECT_FALSE(StartsTable("| a | b | c |", "|---|---|")) << "header and alignment counts differ";
  EXPECT_FALSE(StartsTable("no pipes", "---"));
  EXPECT_FALSE(StartsTable("| a |", "| x |"));
  // Blank lines, headings and fences end a table, so a paragraph directly below its rows is read
  // as one more row.
  EXPECT_TRUE(EndsTable(ClassifyMarkdownLine("")));
  EXPECT_TRUE(EndsTable(ClassifyMarkdownLine("## next")));
  EXPECT_TRUE(EndsTable(ClassifyMarkdownLine("```")));
  EXPECT_FALSE(EndsTable(ClassifyMarkdownLine("plain row"))) << "a body row needs no pipe";
}

}  // namespace
}  // namespace drelk::markdown
