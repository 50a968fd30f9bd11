// Colouring of the widget: the comment/string/preprocessor scan, the lexical pass in blocks,
// identifier tables with case folding, analysis classes on changed text, and the overlays.
#include "ui/codeedit/CodeEditor.h"

#include <gtest/gtest.h>

#include "editor/ScriptLanguages.h"

namespace drelk {
namespace {

LanguageDefinition CLanguage() {
  LanguageDefinition c;
  c.name = "C";
  c.line_comment = "//";
  c.block_comment_start = "/*";
  c.block_comment_stop = "*/";
  c.keywords = {"int", "return"};
  c.tokenizer = &TokenizeCLike;
  return c;
}

void ColourAll(CodeEditor& editor) {
  while (editor.ColouringPending()) editor.ColouringStep();
}

// One character per glyph: 'L' line comment, 'B' block comment, 'P' preprocessor line, '.' none.
std::string FlagsOf(const CodeEditor& editor, int32_t line) {
  std::string out;
  for (const Glyph& g : editor.lines[static_cast<std::size_t>(line)]) {
    if (g.flags & kGlyphInLineComment) {
      out.push_back('L');
    } else if (g.flags & kGlyphInBlockComment) {
      out.push_back('B');
    } else if (g.flags & kGlyphInPreprocessor) {
      out.push_back('P');
    } else {
      out.push_back('.');
    }
  }
  return out;
}

TEST(CodeEditorColour, CommentStringAndPreprocessorScan) {
  struct Case {
    std::string text;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"a /* b\n\nc */ d", {"..BBBB", "", "BBBB.."}},
      {"x \"//\" y // z", {".........LLLL"}},
      {"// a /* b\nc", {"LLLLLLLLL", "."}},                      // no block opened inside a line comment
      {"/* a // b */ c\nd", {"BBBBBLLLLLLLLL", "."}},        // a stop inside a line comment still closes
      {"#define A \\\n  B\nC", {"PPPPPPPPPPP", "PPP", "."}},       // a trailing backslash continues the line
      {"  # x\ny # z", {"..PPP", "....."}},                       // indented, yes; after text, no
      {"s = \"a\\\n//b\"", {".......", "...."}},                 // a string continued across the line
      {"\"a\"\"//\" //", {"........LL"}},                         // a doubled quote keeps the string open
  };
  for (const Case& c : cases) {
    CodeEditor editor;
    editor.ApplyLanguage(CLanguage());
    editor.SetText(c.text);
    ColourAll(editor);
    ASSERT_EQ(editor.LineCount(), static_cast<int32_t>(c.flags.size())) << c.text;
    for (int32_t l = 0; l < editor.LineCount(); ++l)
      EXPECT_EQ(FlagsOf(editor, l), c.flags[static_cast<std::size_t>(l)]) << c.text << " line " << l;
  }
}

TEST(CodeEditorColour, RulesColourTenLinesPerStep) {
  LanguageDefinition rules;
  rules.token_rules = {{"[0-9]+", 2}, {"[a-z]+", 7}};
  CodeEditor editor;
  editor.ApplyLanguage(rules);
  std::string text;
  for (int i = 0; i < 25; ++i) text += "ab 12\n";
  text.pop_back();
  editor.SetText(text);
  const int32_t coloured[] = {10, 20, 25};
  for (int32_t upTo : coloured) {
    editor.ColouringStep();
    for (int32_t l = 0; l < 25; ++l) EXPECT_EQ(editor.lines[static_cast<std::size_t>(l)][3].colour_index, l < upTo ? 2 : 0) << l;
  }
  EXPECT_FALSE(editor.ColouringPending());
  EXPECT_EQ(editor.colour_range_min, INT32_MAX);
  EXPECT_EQ(editor.lines[0][0].colour_index, 7);
  EXPECT_EQ(editor.lines[0][2].colour_index, 0);  // no rule matches the blank

  // Without rules there is nothing slow to bound: plain text is done in one step.
  CodeEditor plain;
  plain.SetText(text);
  plain.ColouringStep();
  EXPECT_FALSE(plain.ColouringPending());
}

// An edit while a large text's first colouring is pending colours its own lines in the next
// step and leaves the pending range where it was, behind or ahead of the edit.
TEST(CodeEditorColour, EditsAreColouredBesideThePendingRange) {
  CodeEditor editor;
  editor.ApplyLanguage(CLanguage());
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "x = 1;\n";
  text += "x";
  editor.SetText(text);
  editor.ColouringStep();
  ASSERT_EQ(editor.colour_range_min, 10000);
  for (const int32_t line : {25000, 5}) {
    SCOPED_TRACE(line);
    const int32_t before = editor.colour_range_min;
    editor.SetSelection({line, 0}, {line, 0});
    editor.SetCursor({line, 0});
    editor.InsertText("int ");
    EXPECT_EQ(editor.colour_range_min, before);
    editor.ColouringStep();
    EXPECT_EQ(editor.lines[static_cast<std::size_t>(line)][0].colour_index, 1);  // the typed keyword
    EXPECT_GE(editor.colour_range_min, before);
    EXPECT_TRUE(editor.colour_edits.empty());
  }
  // A line inserted above the pending range moves it down with the text.
  const int32_t pending = editor.colour_range_min;
  editor.SetSelection({0, 0}, {0, 0});
  editor.SetCursor({0, 0});
  editor.InsertText("int a;\n");
  EXPECT_EQ(editor.colour_range_min, pending);
  ColourAll(editor);
  EXPECT_EQ(editor.lines[30001][0].colour_index, 7);  // the last line, reached in the end
}

TEST(CodeEditorColour, IdentifierTablesAndCaseFolding) {
  LanguageDefinition sql;
  sql.case_sensitive = false;
  sql.keywords = {"SELECT"};
  sql.preprocessor_char = 0;
  sql.token_rules = {{"[a-zA-Z_]+", 7}};
  sql.known_identifiers["COUNT"] = {};
  CodeEditor editor;
  editor.ApplyLanguage(sql);
  editor.SetText("select count x");
  ColourAll(editor);
  EXPECT_EQ(editor.lines[0][0].colour_index, 1);
  EXPECT_EQ(editor.lines[0][0].code_unit, 's');  // the letters stay as typed
  EXPECT_EQ(editor.lines[0][7].colour_index, 8);
  EXPECT_EQ(editor.lines[0][13].colour_index, 7);

  CodeEditor plain;
  plain.SetText("nothing matches");
  ColourAll(plain);
  for (const Glyph& g : plain.lines[0]) EXPECT_EQ(g.colour_index, 0);
}

TEST(CodeEditorColour, TokenizerLanguagesColourByKind) {
  CodeEditor editor;
  editor.ApplyLanguage(CLanguage());
  editor.SetText("int x = 42; \"s\"");
  ColourAll(editor);
  EXPECT_EQ(editor.EffectiveIndexAt(0, 0), 1);   // keyword
  EXPECT_EQ(editor.EffectiveIndexAt(0, 4), 7);   // identifier
  EXPECT_EQ(editor.EffectiveIndexAt(0, 6), 5);   // punctuation
  EXPECT_EQ(editor.EffectiveIndexAt(0, 8), 2);   // number
  EXPECT_EQ(editor.EffectiveIndexAt(0, 12), 3);  // string
  EXPECT_EQ(editor.EffectiveIndexAt(0, 99), 0);
}

TEST(CodeEditorColour, AnalysisClassesOnChangedText) {
  CodeEditor editor;
  editor.ApplyLanguage(CLanguage());
  editor.SetText("foo bar");
  EXPECT_FALSE(editor.ApplyAnalysis(editor.text_revision + 1, {{0, 0, 3, 22, 255}}));  // stale: nothing
  EXPECT_EQ(editor.analysis_revision, -1);
  ASSERT_TRUE(editor.ApplyAnalysis(editor.text_revision, {{0, 0, 3, 22, 255}, {0, 4, 7, 23, 1}, {9, 0, 1, 22, 0},
                                                          {0, 0, 1, 40, 0}}));
  EXPECT_EQ(editor.AnalysisIndexAt(0, 0), 22);
  EXPECT_EQ(editor.AnalysisIndexAt(0, 3), kNoPaletteIndex);
  editor.style_of_index[22] = 2;
  EXPECT_EQ(editor.StyleAt(0, 0), 2);
  EXPECT_EQ(editor.StyleAt(0, 4), 1);

  // Typing onto "foo" keeps the function class on the new letter until analysis comes.
  editor.SetCursor({0, 3});
  editor.TypeChar('d', false);
  ColourAll(editor);
  EXPECT_EQ(editor.AnalysisIndexAt(0, 0), kNoPaletteIndex);  // revision moved on
  EXPECT_EQ(editor.EffectiveIndexAt(0, 3), 22);
  // "bar" turned into the keyword "int" shows the keyword colour.
  editor.SetSelection({0, 5}, {0, 8});
  editor.DeleteSelection();
  for (char c : std::string("int")) editor.TypeChar(static_cast<uint32_t>(c), false);
  ColourAll(editor);
  EXPECT_EQ(editor.EffectiveIndexAt(0, 5), 1);

  editor.palette = CodeEditor::DefaultPalette();
  editor.SetText("#x");
  ColourAll(editor);
  const uint32_t blended = editor.GlyphColour(editor.lines[0][1]);
  EXPECT_EQ(blended, 0xff759595u);  // identifier 0xffaaaaaa halfway to preprocessor 0xff408080
  editor.colouring_enabled = false;
  EXPECT_EQ(editor.GlyphColour(editor.lines[0][1]), editor.palette[0]);
  EXPECT_EQ(editor.GlyphStyle(editor.lines[0][1]), 0);
}

TEST(CodeEditorColour, OverlaysAndTheirRevisions) {
  CodeEditor editor;
  editor.SetText("abcdef\nxy");
  editor.SetBackgroundHighlights({{0, 1, 3, 27}, {1, 0, 9, 28}, {5, 0, 1, 27}, {0, 2, 1, 27}});
  EXPECT_EQ(editor.lines[0][1].background_index, 27);
  EXPECT_EQ(editor.lines[0][3].background_index, kNoPaletteIndex);
  EXPECT_EQ(editor.background_cells.size(), 4u);
  editor.ClearBackgroundHighlights();
  EXPECT_EQ(editor.lines[1][1].background_index, kNoPaletteIndex);

  EXPECT_TRUE(editor.SetUnderlines(editor.text_revision, {{0, -2, 2, 34}}));
  EXPECT_EQ(editor.UnderlineAt(0, 0), 34);
  EXPECT_EQ(editor.UnderlineAt(0, 2), kNoPaletteIndex);
  EXPECT_EQ(editor.UnderlineAt(-1, 0), kNoPaletteIndex);
  EXPECT_FALSE(editor.SetUnderlines(editor.text_revision + 3, {{0, 0, 6, 34}}));  // stale: removes them
  EXPECT_EQ(editor.UnderlineAt(0, 0), kNoPaletteIndex);
  EXPECT_EQ(editor.underline_revision, -1);
}

// A megabyte on one line under a rule that spans it: no stack overflow, the line keeps 0.
TEST(CodeEditorColour, AVeryLongLineIsLeftToTheDefaultColour) {
  LanguageDefinition greedy;
  greedy.token_rules = {{"\".*\"", 3}, {"[a-z]+", 7}};
  CodeEditor editor;
  editor.ApplyLanguage(greedy);
  editor.SetText("\"" + std::string(1 << 20, 'a') + "\"\nab");
  ColourAll(editor);
  EXPECT_EQ(editor.lines[0][0].colour_index, 0);
  EXPECT_EQ(editor.lines[0][500000].colour_index, 0);
  EXPECT_EQ(editor.lines[1][0].colour_index, 7);
}

}  // namespace
}  // namespace drelk
