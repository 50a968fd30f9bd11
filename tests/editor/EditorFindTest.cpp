// Derived data of a document: fold regions by indentation and brackets, the widget's rows
// under collapsed regions, find-all positions and find next/previous with its wrap rules.
#include <gtest/gtest.h>

#include "editor/EditorService.h"

namespace drelk {
namespace {

using Regions = std::map<int32_t, int32_t>;

TEST(EditorFind, FoldRegionsTable) {
  struct Case {
    std::string text;
    std::string language;
    Regions regions;
  };
  const Case cases[] = {
      {"f() {\n  a;\n  b;\n}", "C", {{0, 2}}},
      {"{\n}", "C", {}},                                          // adjacent lines: no bracket region
      {"x\n// {\n/* {\n*/ \"{\n\" `{\n`\ny\n}", "C", {}},          // braces in comments and strings
      {"--{\n--[[ {\n]] [[ {\n]]\ny\n}", "Lua", {}},
      {"t = [\n1,\n2\n]", "Lua", {}},                              // square brackets never fold in Lua
      {"t = [\n1,\n2\n]", "C", {{0, 2}}},
      {"a\n  b\n  c\n\n\n", "C", {{0, 2}}},                        // trailing blank lines are not part of it
      {"a\n\t\tb\n  \tc\nd", "C", {{0, 2}}},
      {"a\n  b\n    c\n    d\n  e\nf", "C", {{0, 4}, {1, 3}}},
      {"", "C", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeFoldRegions(c.text, c.language), c.regions) << c.text;
}

TEST(EditorFind, FindAllPositions) {
  const std::vector<FindMatch> matches = FindAll("aXa\taxa", "xa", false, 4);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0], (FindMatch{{0, 1}, {0, 3}}));
  EXPECT_EQ(matches[1], (FindMatch{{0, 5}, {0, 7}}));
  EXPECT_EQ(FindAll("aaaa", "aa", true, 4).size(), 2u);  // never overlapping
  EXPECT_TRUE(FindAll("aXa", "xa", true, 4).empty());
  EXPECT_TRUE(FindAll("abc", "", false, 4).empty());
  EXPECT_EQ(FindAll("\xC3\xA9x\nx", "x", true, 4)[1].start, (TextPos{1, 0}));
  EXPECT_EQ(FindAll("\xC3\xA9x", "x", true, 4)[0].start, (TextPos{0, 1}));
}

TEST(EditorFind, RowsUnderCollapsedRegions) {
  CodeEditor editor;
  std::string text;
  for (int i = 0; i < 8; ++i) text += "line\n";
  editor.SetText(text);
  editor.SetFoldRegions({{2, 5}, {3, 4}, {5, 5}, {-1, 3}, {8, 100}});
  EXPECT_EQ(editor.fold_regions, (Regions{{2, 5}, {3, 4}}));
  using Rows = std::vector<int32_t>;
  EXPECT_TRUE(editor.ToggleFoldAt(3));
  EXPECT_EQ(editor.visible_lines, (Rows{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_TRUE(editor.ToggleFoldAt(2));
  EXPECT_EQ(editor.visible_lines, (Rows{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(editor.RowOfLine(4), 2);
  EXPECT_EQ(editor.LineOfRow(2), 2);
  EXPECT_TRUE(editor.ToggleFoldAt(2));
  EXPECT_EQ(editor.visible_lines, (Rows{0, 1, 2, 3, 5, 6, 7, 8}));  // 3 stays collapsed
  EXPECT_FALSE(editor.ToggleFoldAt(0));

  editor.UnfoldAll();
  editor.cursor = {4, 3};
  editor.ToggleFoldAt(2);
  EXPECT_EQ(editor.cursor, (TextPos{2, 4}));
  EXPECT_FALSE(editor.HasSelection());
  editor.SetCursor({4, 0});  // moving onto a hidden line opens the region
  EXPECT_EQ(editor.visible_lines.size(), 9u);
  editor.TypeChar('x', false);
  EXPECT_TRUE(editor.fold_regions.empty());  // an edit drops every region

  editor.SetBackgroundHighlights({{4, 1, 3, 27}, {4, 4, 5, 27}});  // on "xline"
  const std::vector<OverlayRange> runs = editor.BackgroundRuns(27);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].start, 4);
  EXPECT_EQ(runs[0].end, 3);
  EXPECT_EQ(editor.BackgroundAt(4, 1), 27);
  EXPECT_EQ(editor.BackgroundAt(0, 99), kNoPaletteIndex);
}

// Regions given with the owner's generation: an edit drops them, the same generation takes
// them back as they were, another one replaces them, and a generation never stands for
// regions cleared without it.
TEST(EditorFind, RegionsOfAKnownGenerationComeBackAfterAnEdit) {
  CodeEditor editor;
  std::string text;
  for (int i = 0; i < 8; ++i) text += "line\n";
  editor.SetText(text);
  const Regions first{{1, 3}, {4, 6}};
  editor.SetFoldRegions(first, 7);
  editor.ToggleFoldAt(1);
  EXPECT_EQ(editor.visible_lines, (std::vector<int32_t>{0, 1, 4, 5, 6, 7, 8}));
  editor.cursor = {7, 0};
  editor.TypeChar('x', false);
  EXPECT_TRUE(editor.fold_regions.empty());
  editor.SetFoldRegions(first, 7);
  EXPECT_EQ(editor.fold_regions, first);
  EXPECT_TRUE(editor.folded_starts.empty());
  EXPECT_EQ(editor.visible_lines.size(), 9u);

  editor.TypeChar('y', false);
  const Regions second{{0, 2}};
  editor.SetFoldRegions(second, 8);
  EXPECT_EQ(editor.fold_regions, second);
  editor.SetFoldRegions(first, 7);  // an older generation is not remembered: copied
  EXPECT_EQ(editor.fold_regions, first);

  editor.SetFoldRegions(first, 10);
  editor.fold_regions.clear();  // as an undo leaves them: the generation no longer holds
  editor.SetFoldRegions(first, 10);
  EXPECT_EQ(editor.fold_regions, first);
  editor.TypeChar('z', false);
  editor.SetFoldRegions({{2, 5}, {6, 99}}, 9);  // a region past the end is left out
  EXPECT_EQ(editor.fold_regions, (Regions{{2, 5}}));
  editor.TypeChar('w', false);
  editor.SetFoldRegions({{2, 5}, {6, 99}}, 9);
  EXPECT_EQ(editor.fold_regions, (Regions{{2, 5}}));
}

TEST(EditorFind, SearchSelectsWrapsAndRefines) {
  EditorService service;
  const std::string id = service.NewUntitledBuffer();
  DocumentRecord& doc = *service.documents.FindById(id);
  doc.editor->SetText("fo x\nfoo\nfoo fo\nab  foo");
  service.OnDocumentChanged(doc);
  EXPECT_EQ(service.Search("foo", 0, false, false), (FindResult{1, 3}));
  EXPECT_EQ(doc.editor->selection_start, (TextPos{1, 0}));
  EXPECT_EQ(service.Search("foo", 1, false, false), (FindResult{2, 3}));
  EXPECT_EQ(service.Search("foo", 1, false, false), (FindResult{3, 3}));
  EXPECT_EQ(service.Search("foo", 1, false, false), (FindResult{1, 3}));  // wraps to the first
  EXPECT_EQ(service.Search("foo", -1, false, false), (FindResult{3, 3}));
  EXPECT_EQ(doc.editor->selection_start, (TextPos{3, 4}));

  // Refining "fo" on (3, 4) to "foo" keeps the match the user is on.
  service.Search("fo", -1, false, false);
  EXPECT_EQ(doc.editor->selection_start, (TextPos{3, 4}));
  EXPECT_EQ(service.Search("foo", 0, false, false), (FindResult{3, 3}));
  EXPECT_EQ(doc.editor->selection_start, (TextPos{3, 4}));

  const TextPos caret = doc.editor->cursor;
  EXPECT_EQ(service.Search("x", 0, false, true), (FindResult{0, 1}));  // changed: no current
  EXPECT_EQ(doc.editor->cursor, caret);
  EXPECT_EQ(service.Search("none", 0, false, false), (FindResult{0, 0}));
  EXPECT_FALSE(doc.editor->HasSelection());
  EXPECT_EQ(service.SearchStatus(id), (FindResult{0, 0}));
  EXPECT_EQ(service.SearchStatus("buf:9"), (FindResult{}));

  doc.editor->SetText("a {\n  {\n    b\n  }\n}");
  service.OnDocumentChanged(doc);
  doc.editor->SetCursor({2, 0});
  EXPECT_TRUE(service.Fold(id, "toggle"));  // the inner region
  EXPECT_EQ(doc.editor->folded_starts.count(1), 1u);
  EXPECT_FALSE(service.Fold(id, "fold"));
  EXPECT_TRUE(service.Fold(id, "all"));
  EXPECT_EQ(doc.editor->visible_lines, (std::vector<int32_t>{0, 4}));  // regions 0-3 and 1-2
  EXPECT_TRUE(service.Fold(id, "none"));
  EXPECT_EQ(doc.editor->visible_lines.size(), 5u);

  // Straight after a change, before a frame has drawn it: the new text's regions collapse.
  doc.editor->SetText("x {\n  y\n  z\n}\nw");
  service.OnDocumentChanged(doc);
  doc.editor->SetCursor({2, 1});
  EXPECT_TRUE(service.Fold(id, "all"));
  EXPECT_EQ(doc.editor->visible_lines, (std::vector<int32_t>{0, 3, 4}));
  EXPECT_EQ(doc.editor->cursor, (TextPos{0, 1}));
}

// Shift+arrows extend the match a find selected.
TEST(EditorFind, ShiftArrowsExtendTheMatch) {
  EditorService service;
  const std::string id = service.NewUntitledBuffer();
  DocumentRecord& doc = *service.documents.FindById(id);
  doc.editor->SetText("ab  foo e");
  service.OnDocumentChanged(doc);
  doc.editor->SetCursor({0, 0});
  doc.editor->CursorRight(1, true, false);
  ASSERT_EQ(service.Search("foo", 0, false, false), (FindResult{1, 1}));
  ASSERT_EQ(doc.editor->cursor, (TextPos{0, 7}));
  for (int i = 0; i < 2; ++i) doc.editor->CursorRight(1, true, false);
  EXPECT_EQ(doc.editor->selection_start, (TextPos{0, 4}));
  EXPECT_EQ(doc.editor->selection_end, (TextPos{0, 9}));
  EXPECT_EQ(doc.editor->SelectedText(), "foo e");
}

}  // namespace
}  // namespace drelk
