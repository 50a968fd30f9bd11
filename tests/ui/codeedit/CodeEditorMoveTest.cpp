// Cursor movement: text and line ends with and without Shift, rows across collapsed regions,
// characters and words, and the edges of the text.
#include "ui/codeedit/CodeEditor.h"

#include <gtest/gtest.h>

namespace drelk {
namespace {

TEST(CodeEditorMove, TextAndLineEnds) {
  CodeEditor editor;
  editor.SetText("ab\ncd");
  editor.SetCursor({0, 1});
  editor.CursorToTextEnd(false);
  EXPECT_EQ(editor.cursor, (TextPos{1, 2}));  // the end of the last line, not its start
  EXPECT_FALSE(editor.HasSelection());
  editor.CursorToTextStart(true);
  EXPECT_EQ(editor.cursor, (TextPos{0, 0}));
  EXPECT_EQ(editor.SelectedText(), "ab\ncd");
  editor.CursorToTextEnd(true);
  EXPECT_EQ(editor.SelectedText(), "ab\ncd");  // from the old cursor at (0, 0), all of the last line
  editor.SetText("ab\n");
  editor.SetCursor({0, 1});
  editor.CursorToTextEnd(false);
  EXPECT_EQ(editor.cursor, (TextPos{1, 0}));  // the empty line after a final line break

  editor.SetText("    foo");
  editor.anchor_start = editor.anchor_end = editor.cursor = {0, 0};
  editor.CursorToLineEnd(false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 7}));
  editor.CursorToLineStart(true);
  EXPECT_EQ(editor.cursor, (TextPos{0, 0}));  // not the first non-blank
  EXPECT_EQ(editor.SelectedText(), "    foo");
}

TEST(CodeEditorMove, RowsSkipCollapsedRegions) {
  CodeEditor editor;
  std::string text;
  for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + "\n";
  editor.SetText(text);
  editor.SetFoldRegions({{3, 9}});
  editor.ToggleFoldAt(3);
  editor.cursor = {10, 2};
  editor.CursorUp(1, false);
  EXPECT_EQ(editor.cursor, (TextPos{3, 2}));
  editor.CursorDown(1, true);
  EXPECT_EQ(editor.cursor, (TextPos{10, 2}));
  EXPECT_EQ(editor.selection_start, (TextPos{3, 2}));
  editor.CursorUp(100, false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 2}));
  EXPECT_FALSE(editor.HasSelection());
  editor.CursorUp(1, false);  // already at the top: nothing
  EXPECT_EQ(editor.cursor, (TextPos{0, 2}));
}

TEST(CodeEditorMove, CharactersWordsAndEdges) {
  CodeEditor editor;
  LanguageDefinition words;
  words.token_rules = {{"[a-z]+", 7}};
  editor.ApplyLanguage(words);
  editor.SetText("ab \xC3\xA9 cd\nx");
  editor.ColouringStep();
  editor.SetCursor({0, 4});
  editor.CursorLeft(1, false, false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 3}));  // over the two-byte character
  editor.CursorRight(1, true, false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 4}));
  EXPECT_EQ(editor.SelectedText(), "\xC3\xA9");
  editor.SetCursor({0, 2});
  editor.CursorRight(1, false, true);
  EXPECT_EQ(editor.cursor, (TextPos{0, 5}));  // one character on, then the next word start
  editor.CursorLeft(1, false, true);
  EXPECT_EQ(editor.cursor, (TextPos{0, 3}));
  editor.SetCursor({0, 0});
  editor.CursorLeft(1, false, false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 0}));
  editor.SetCursor({0, 7});
  editor.CursorRight(1, false, false);
  EXPECT_EQ(editor.cursor, (TextPos{1, 0}));  // onto the next line
  editor.CursorLeft(1, false, false);
  EXPECT_EQ(editor.cursor, (TextPos{0, 7}));

  editor.SetCursor({1, 1});
  editor.SetSelection({1, 0}, {1, 1});
  editor.CursorRight(1, false, false);  // the end of the last line: nothing at all
  EXPECT_EQ(editor.cursor, (TextPos{1, 1}));
  EXPECT_TRUE(editor.HasSelection());
}

// A selection placed by a command (a jump, a find) is the one Shift+arrows extend, not the one
// the keys made before it.
TEST(CodeEditorMove, ShiftArrowsExtendAPlacedSelection) {
  CodeEditor editor;
  editor.SetText("abcdefghij foo e\nxy");
  editor.SetCursor({0, 0});
  for (int i = 0; i < 3; ++i) editor.CursorRight(1, true, false);
  ASSERT_EQ(editor.SelectedText(), "abc");
  editor.PlaceSelection({0, 0}, {0, 0});
  EXPECT_FALSE(editor.HasSelection());
  for (int i = 0; i < 5; ++i) editor.CursorRight(1, true, false);
  EXPECT_EQ(editor.selection_start, (TextPos{0, 0}));
  EXPECT_EQ(editor.selection_end, (TextPos{0, 5}));

  struct Case { TextPos anchor, caret; int right, left; TextPos start, end; };
  for (const Case& c : {Case{{0, 4}, {0, 7}, 2, 0, {0, 4}, {0, 9}},     // a find: caret at the end
                        Case{{0, 7}, {0, 4}, 0, 2, {0, 2}, {0, 7}},     // caret at the start
                        Case{{0, 4}, {0, 7}, 0, 5, {0, 2}, {0, 4}},     // shrinks, then turns
                        Case{{9, 9}, {0, 16}, 1, 0, {1, 0}, {1, 2}}}) {  // an anchor past the text
    editor.PlaceSelection({0, 1}, {0, 2});  // something else first
    editor.PlaceSelection(c.anchor, c.caret);
    for (int i = 0; i < c.right; ++i) editor.CursorRight(1, true, false);
    for (int i = 0; i < c.left; ++i) editor.CursorLeft(1, true, false);
    EXPECT_EQ(editor.selection_start, c.start) << c.anchor.column << "," << c.caret.column;
    EXPECT_EQ(editor.selection_end, c.end) << c.anchor.column << "," << c.caret.column;
  }
}

}  // namespace
}  // namespace drelk
