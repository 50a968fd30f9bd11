// The widget's text model: conversions between display columns and byte indices, words,
// ranges, invalid UTF-8 kept byte for byte, and the bookkeeping of every change.
#include "ui/codeedit/CodeEditor.h"

#include <gtest/gtest.h>

namespace drelk {
namespace {

struct ConversionCase {
  std::string text;
  TextPos position;
  int32_t charIndex;
  int32_t index;
  int32_t columnOfIndex;
  int32_t lineColumns;
};

TEST(CodeEditorText, ConversionsBetweenColumnsAndIndices) {
  const ConversionCase cases[] = {
      {"\tab", {0, 2}, 1, 1, 4, 6},           // a column inside the tab maps past it
      {"\xC3\xA9", {0, 1}, 2, 1, 1, 1},       // one column for a two-byte character
      {"a\tb", {0, 2}, 2, 2, 4, 5},
      {"abc", {0, 0}, 0, 0, 0, 3},
      {"abc", {0, 9}, 3, 9, 3, 3},
      {"", {0, 3}, 0, 1, 0, 0},
      {"abc", {5, 1}, -1, 1, 1, 3},           // a line that does not exist
      {"x\xE2\x82", {0, 2}, 3, 2, 2, 2},      // a sequence cut short ends at the line end
  };
  for (const ConversionCase& c : cases) {
    CodeEditor editor;
    editor.SetText(c.text);
    EXPECT_EQ(editor.CharIndexOf(c.position), c.charIndex) << c.text;
    EXPECT_EQ(editor.ColumnOfIndex(0, c.index), c.columnOfIndex) << c.text;
    EXPECT_EQ(editor.LineColumnCount(0), c.lineColumns) << c.text;
  }
}

TEST(CodeEditorText, ClampAndStep) {
  CodeEditor editor;
  editor.SetText("ab\ncde");
  EXPECT_EQ(editor.ClampPos({99, 5}), (TextPos{1, 3}));
  EXPECT_EQ(editor.ClampPos({0, 99}), (TextPos{0, 2}));
  EXPECT_EQ(editor.ClampPos({-1, -4}), (TextPos{0, 0}));
  TextPos p{0, 1};
  editor.StepForward(p);
  EXPECT_EQ(p, (TextPos{1, 0}));  // from the last character to the next line
  p = {1, 3};
  editor.StepForward(p);
  EXPECT_EQ(p.line, 2);  // past the end of the last line: a line that does not exist
  p = {7, 1};
  editor.StepForward(p);
  EXPECT_EQ(p, (TextPos{7, 1}));
}

TEST(CodeEditorText, WordsAndIdentifiers) {
  CodeEditor editor;
  editor.SetText("abc def\nab1c  x\n");
  editor.colouring_enabled = false;
  EXPECT_EQ(editor.WordStartAt({0, 5}), (TextPos{0, 4}));
  editor.colouring_enabled = true;
  EXPECT_EQ(editor.WordStartAt({0, 5}), (TextPos{0, 4}));  // equal colours still stop at the blank
  EXPECT_EQ(editor.WordEndAt({0, 0}), (TextPos{0, 4}));    // the word and the blanks after it
  EXPECT_EQ(editor.NextWordStart({0, 1}), (TextPos{0, 4}));
  EXPECT_EQ(editor.NextWordStart({0, 5}), (TextPos{1, 0}));
  EXPECT_EQ(editor.NextWordStart({2, 0}), (TextPos{2, 0}));  // end of the last line
  EXPECT_TRUE(editor.IsWordBoundaryAt({0, 0}));
  std::pair<int32_t, int32_t> start, end;
  ASSERT_TRUE(editor.IdentifierRangeAt({1, 0}, start, end));
  EXPECT_EQ(start, (std::pair<int32_t, int32_t>{1, 0}));
  EXPECT_EQ(end, (std::pair<int32_t, int32_t>{1, 2}));  // a and b only: digits end it
  EXPECT_FALSE(editor.IdentifierRangeAt({1, 4}, start, end));   // a blank
  EXPECT_FALSE(editor.IdentifierRangeAt({1, 2}, start, end));   // a digit
  EXPECT_FALSE(editor.IdentifierRangeAt({1, 40}, start, end));  // past the end
}

TEST(CodeEditorText, TextBetweenAndWholeText) {
  CodeEditor editor;
  editor.SetText("abc\ndef");
  EXPECT_EQ(editor.TextBetween({0, 1}, {1, 2}), "bc\nde");
  EXPECT_EQ(editor.TextBetween({1, 1}, {1, 3}), "ef");
  editor.SetText("a\r\nb");
  EXPECT_EQ(editor.GetText(), "a\nb\n");
  editor.SetText("");
  EXPECT_EQ(editor.GetText(), "\n");
}

TEST(CodeEditorText, InvalidUtf8SurvivesIntoGlyphsAndBack) {
  const std::string text = "ab\xC3\nx\xFFy\xE2\x82\n\xBF";
  CodeEditor editor;
  editor.SetText(text);
  ASSERT_EQ(editor.lines.size(), 3u);
  EXPECT_EQ(editor.lines[0].size(), 3u);
  EXPECT_EQ(editor.lines[0][2].code_unit, 0xC3);
  EXPECT_EQ(editor.LineColumnCount(0), 3);  // the lone lead byte ends at the line end
  EXPECT_EQ(editor.LineColumnCount(1), 4);  // 0xFF counts one column
  EXPECT_EQ(editor.GetText(), text + "\n");
  EXPECT_EQ(editor.TextBetween({0, 0}, {2, 1}), text);
}

TEST(CodeEditorText, CreationValuesAndChangeBookkeeping) {
  CodeEditor editor;
  EXPECT_EQ(editor.lines.size(), 1u);
  EXPECT_EQ(editor.language.name, "Plain Text");
  EXPECT_EQ(editor.language.preprocessor_char, 0);
  EXPECT_EQ(editor.palette_base[1], 0xffd69c56u);
  EXPECT_EQ(editor.palette_base[20], 0x40a0a0a0u);
  EXPECT_EQ(editor.palette_base[34], 0u);
  editor.fold_regions[0] = 3;
  editor.folded_starts.insert(0);
  editor.visible_lines = {0, 4};
  const uint64_t before = editor.text_revision;
  editor.InsertEmptyLine(1);
  EXPECT_EQ(editor.text_revision, before + 1);
  EXPECT_TRUE(editor.text_changed);
  EXPECT_TRUE(editor.fold_regions.empty());
  EXPECT_TRUE(editor.folded_starts.empty());
  EXPECT_TRUE(editor.visible_lines.empty());
  editor.RemoveLineAt(1);
  EXPECT_EQ(editor.text_revision, before + 2);
  EXPECT_EQ(editor.lines.size(), 1u);
}

TEST(CodeEditorText, DefaultDefinitionsDifferFromPlainTextOnlyByNameAndPreprocessor) {
  const LanguageDefinition defaults;
  EXPECT_EQ(defaults.preprocessor_char, '#');
  EXPECT_TRUE(defaults.auto_indent);
  EXPECT_TRUE(defaults.case_sensitive);
  const LanguageRules rules;
  EXPECT_EQ(rules.lexer, 0);
  EXPECT_TRUE(rules.keywords.empty() && rules.qualified_names.empty() && rules.line_comment.empty());
}

}  // namespace
}  // namespace drelk
