// What the editor keeps up to date edit by edit (comment and string flags, colours, fold
// regions, find matches, the dirty state, highlighted cells) equals what a fresh editor
// holding the same text computes from scratch, after every one of thousands of random edits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "editor/EditorService.h"
#include "editor/ScriptLanguages.h"
#include "support/RandomEdits.h"

namespace drelk {
namespace {

LanguageDefinition CLike(bool tokenizer) {
  LanguageDefinition language;
  language.name = tokenizer ? "C" : "Lua";
  language.keywords = {"int", "if", "return"};
  language.preprocessor_identifiers = {{"define", {}}, {"if", {}}};
  language.line_comment = "//";
  language.block_comment_start = "/*";
  language.block_comment_stop = "*/";
  if (tokenizer) {
    language.tokenizer = &TokenizeCLike;
  } else {
    language.token_rules = {{"[A-Za-z_][A-Za-z0-9_]*", 7}, {"[0-9]+", 2}, {"\"[^\"]*\"", 3}};
  }
  return language;
}

void Settle(CodeEditor& editor) {
  while (editor.ColouringPending()) editor.ColouringStep();
}

// Flags and colours of every glyph the colouring reads (the first byte of each character).
void ExpectSameColouring(const CodeEditor& edited, const CodeEditor& fresh, const std::string& step) {
  ASSERT_EQ(edited.LineCount(), fresh.LineCount()) << "step " << step;
  for (int32_t l = 0; l < edited.LineCount(); ++l) {
    const Line& a = edited.lines[static_cast<std::size_t>(l)];
    const Line& b = fresh.lines[static_cast<std::size_t>(l)];
    ASSERT_EQ(a.size(), b.size()) << "step " << step << " line " << l;
    for (std::size_t k = 0; k < a.size(); k += static_cast<std::size_t>(std::max(1, Utf8SeqLength(a[k].code_unit)))) {
      ASSERT_EQ(a[k].flags & 7, b[k].flags & 7) << "step " << step << " line " << l << " index " << k;
      ASSERT_EQ(a[k].colour_index, b[k].colour_index) << "step " << step << " line " << l << " index " << k;
      ASSERT_EQ(edited.GlyphColour(a[k]), fresh.GlyphColour(b[k])) << "step " << step << " line " << l;
    }
  }
}

// The same, against a fresh editor given the edited text.
void ExpectColouredAsFresh(const CodeEditor& edited, const std::string& step) {
  CodeEditor fresh;
  fresh.ApplyLanguage(edited.language);
  fresh.SetText(DocumentText(edited));
  Settle(fresh);
  ExpectSameColouring(edited, fresh, step);
}

// The text as the lines spell it, walked glyph by glyph.
std::string JoinedLines(const CodeEditor& editor) {
  std::string out;
  for (const Line& line : editor.lines) {
    if (&line != &editor.lines.front()) out.push_back('\n');
    for (const Glyph& g : line) out.push_back(static_cast<char>(g.code_unit));
  }
  return out;
}

TEST(IncrementalState, RandomEditsKeepScansColoursFoldsAndFindMatchesAsAFullRebuild) {
  for (const bool tokenizer : {true, false}) {
    SCOPED_TRACE(tokenizer ? "tokenizer" : "rules");
    EditorService service;
    const std::string id = service.NewUntitledBuffer();
    DocumentRecord& record = *service.documents.FindById(id);
    CodeEditor& editor = *record.editor;
    editor.ApplyLanguage(CLike(tokenizer));
    editor.SetText("int a;\n/* open\nstill */\n\"str\" // c\n#define x \\\n  y\n{\n  b;\n}\n");
    record.savedText = DocumentText(editor);
    service.OnDocumentChanged(record);
    ASSERT_FALSE(record.dirty);
    service.Search("a", 0, false, true);
    std::mt19937 random(tokenizer ? 7 : 11);
    std::vector<OverlayRange> highlighted;
    // How often the random text held what each check is about: the run must reach them all.
    int commented = 0, folded = 0, found = 0, clean = 0, dirty = 0, lines = 0;
    for (int number = 0; number < 3000; ++number) {
      std::string step = std::to_string(number) + " (back to the saved text)";
      if (number % 250 == 248) {
        editor.ReplaceTextWithUndo(record.savedText.str());
      } else if (number % 250 == 249) {
        // A letter typed and taken back: clean again, found by comparing the edited line only.
        step = std::to_string(number) + " (" + test::RandomEdit(editor, random, true) + ")";
      } else {
        step = std::to_string(number) + " (" + test::RandomEdit(editor, random) + ")";
      }
      if (editor.text_changed) service.OnDocumentChanged(record);
      service.RefreshDerivedData(record);
      Settle(editor);
      const std::string text = DocumentText(editor);
      ASSERT_EQ(text, JoinedLines(editor)) << "step " << step;
      ASSERT_EQ(editor.TextSize(), text.size() + 1) << "step " << step;

      CodeEditor fresh;
      fresh.ApplyLanguage(editor.language);
      fresh.SetText(text);
      Settle(fresh);
      ExpectSameColouring(editor, fresh, step);
      if (HasFatalFailure()) return;
      ASSERT_EQ(record.foldRegions, ComputeFoldRegions(text, editor.language.name)) << "step " << step;
      ASSERT_EQ(record.findMatches, FindAll(text, "a", false, editor.tab_size)) << "step " << step;
      ASSERT_EQ(record.dirty, text != record.savedText.str()) << "step " << step;
      bool inComment = false;
      for (const Line& line : editor.lines)
        for (const Glyph& g : line) inComment = inComment || (g.flags & kGlyphInBlockComment) != 0;
      commented += inComment;
      folded += !record.foldRegions.empty();
      found += !record.findMatches.empty();
      (record.dirty ? dirty : clean) += 1;
      lines = std::max(lines, editor.LineCount());

      // Highlighted cells travel with the text; runs are found where they went.
      if (number % 7 == 0) {
        highlighted.clear();
        const int32_t l = static_cast<int32_t>(random() % static_cast<uint32_t>(editor.LineCount()));
        const auto size = static_cast<int32_t>(editor.lines[static_cast<std::size_t>(l)].size());
        if (size > 0) highlighted.push_back({l, 0, std::min(size, 2), 26});
        editor.SetBackgroundHighlights(highlighted);
      }
      std::vector<OverlayRange> expected;
      for (int32_t l = 0; l < editor.LineCount(); ++l) {
        const Line& glyphs = editor.lines[static_cast<std::size_t>(l)];
        for (int32_t k = 0; k < static_cast<int32_t>(glyphs.size());) {
          if (glyphs[static_cast<std::size_t>(k)].background_index != 26) {
            ++k;
            continue;
          }
          int32_t end = k;
          while (end < static_cast<int32_t>(glyphs.size()) && glyphs[static_cast<std::size_t>(end)].background_index == 26)
            ++end;
          expected.push_back({l, k, end, 26});
          k = end;
        }
      }
      const std::vector<OverlayRange> runs = editor.BackgroundRuns(26);
      ASSERT_EQ(runs.size(), expected.size()) << "step " << step;
      for (std::size_t k = 0; k < runs.size(); ++k) {
        ASSERT_EQ(runs[k].line, expected[k].line) << "step " << step;
        ASSERT_EQ(runs[k].start, expected[k].start) << "step " << step;
        ASSERT_EQ(runs[k].end, expected[k].end) << "step " << step;
      }
    }
    EXPECT_GT(commented, 100);
    EXPECT_GT(folded, 100);
    EXPECT_GT(found, 100);
    EXPECT_GT(clean, 1);
    EXPECT_GT(dirty, 100);
    EXPECT_GT(lines, 20);
  }
}

// Edits made while a large text's first colouring is still pending, one colouring step after
// each as the frames make them: the edited lines are coloured at once beside the pending range,
// and once everything is coloured the text looks as a fresh colouring of it.
TEST(IncrementalState, EditsWhileTheFirstColouringRunsEndAsAFreshColouring) {
  for (const bool tokenizer : {true, false}) {
    SCOPED_TRACE(tokenizer ? "tokenizer" : "rules");
    std::string text;
    const int32_t functions = tokenizer ? 2500 : 12;  // several blocks of either step
    for (int32_t n = 0; n < functions; ++n) {
      const std::string k = std::to_string(n);
      text += "/* helper " + k + " */\nint helper_" + k + "(int a) {\n  int t = a; // sum\n";
      text += "  if (t > 1) f(\"big\", t);\n#define X" + k + " \\\n  t\n  return t;\n}\n";
    }
    std::mt19937 random(tokenizer ? 3 : 13);
    for (int round = 0; round < 6; ++round) {
      CodeEditor editor;
      editor.ApplyLanguage(CLike(tokenizer));
      editor.SetText(text);
      std::string step;
      int editsWhilePending = 0;
      for (int number = 0; number < 40; ++number) {
        editsWhilePending += editor.colour_range_min < editor.colour_range_max;
        step = std::to_string(round) + "." + std::to_string(number) + " (" + test::RandomEdit(editor, random) + ")";
        editor.ColouringStep();
      }
      EXPECT_GE(editsWhilePending, 2) << "the edits came after the first colouring ended";
      Settle(editor);
      ExpectColouredAsFresh(editor, step);
      if (HasFatalFailure()) return;
    }
  }
}

// Past the analysis limit only the lexical colouring and the running text size follow the
// edits: a text of that size, edited at random, keeps both as a fresh editor computes them.
TEST(IncrementalState, RandomEditsPastTheAnalysisLimitKeepColoursAndSizeAsAFullRebuild) {
  std::string text;
  for (int n = 0; text.size() <= kAnalysisLimitBytes + 65536; ++n) {
    const std::string k = std::to_string(n);
    text += "/* helper " + k + " */\nstatic int helper_" + k + "(int a) {\n  int t = a; // sum\n";
    text += "  if (t > 1) printf(\"big %d\\n\", t);\n#define X" + k + " \\\n  t\n  return t;\n}\n";
  }
  EditorService service;
  const std::string id = service.NewUntitledBuffer();
  DocumentRecord& record = *service.documents.FindById(id);
  CodeEditor& editor = *record.editor;
  editor.ApplyLanguage(CLike(true));
  editor.SetText(text);
  record.savedText = DocumentText(editor);
  service.OnDocumentChanged(record);
  ASSERT_TRUE(record.language.analysisLimited);
  Settle(editor);
  std::mt19937 random(5);
  for (int number = 0; number < 200; ++number) {
    const std::string step = std::to_string(number) + " (" + test::RandomEdit(editor, random, number % 9 == 8) + ")";
    if (editor.text_changed) service.OnDocumentChanged(record);
    service.RefreshDerivedData(record);
    Settle(editor);
    const std::string joined = JoinedLines(editor);
    ASSERT_EQ(editor.TextSize(), joined.size() + 1) << "step " << step;
    ASSERT_TRUE(*editor.SharedText() == joined) << "step " << step;
    if (number % 50 != 49) continue;
    ExpectColouredAsFresh(editor, step);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(record.language.analysisLimited);
}

TEST(IncrementalState, ChangedLinesSinceCombinesEditsAndForgetsAReplacedText) {
  CodeEditor editor;
  editor.SetText("a\nb\nc\nd");
  const uint64_t start = editor.text_revision;
  LineDamage damage;
  ASSERT_TRUE(editor.ChangedLinesSince(start, damage));
  EXPECT_TRUE(damage.empty());
  editor.SetCursor({1, 1});
  editor.InsertText("x\ny");  // line 1 becomes two lines
  editor.SetCursor({3, 0});
  editor.DeleteBackward();  // joins lines 2 and 3 again
  ASSERT_TRUE(editor.ChangedLinesSince(start, damage));
  EXPECT_EQ(damage.first, 1);
  EXPECT_EQ(damage.old_end, 3);
  EXPECT_EQ(damage.new_end, 3);
  EXPECT_EQ(DocumentText(editor), "a\nbx\nyc\nd");
  EXPECT_FALSE(editor.ChangedLinesSince(editor.text_revision + 1, damage));
  editor.SetText("other");
  EXPECT_FALSE(editor.ChangedLinesSince(start, damage));
  // Many edits later the oldest revisions are forgotten rather than answered wrongly.
  const uint64_t before = editor.text_revision;
  for (int k = 0; k < 1000; ++k) editor.TypeChar('z', false);
  EXPECT_FALSE(editor.ChangedLinesSince(before, damage));
  ASSERT_TRUE(editor.ChangedLinesSince(editor.text_revision - 10, damage));
  EXPECT_EQ(damage.first, 0);
  EXPECT_EQ(damage.old_end, 1);
}

TEST(IncrementalState, TheSharedTextIsBuiltOncePerRevision) {
  CodeEditor editor;
  editor.SetText("one\ntwo");
  const std::shared_ptr<const std::string> first = editor.SharedText();
  EXPECT_EQ(*first, "one\ntwo");
  EXPECT_EQ(editor.GetText(), "one\ntwo\n");
  EXPECT_EQ(editor.SharedText().get(), first.get());
  EXPECT_EQ(editor.TextSize(), first->size() + 1);
  editor.SetCursor({1, 3});
  editor.TypeChar('!', false);
  EXPECT_EQ(*editor.SharedText(), "one\ntwo!");
  EXPECT_EQ(*first, "one\ntwo");  // a copy handed out never changes
  // Later texts are written into the buffers of earlier ones only when nobody holds those.
  for (const char* typed : {"a", "b", "c"}) {
    editor.TypeChar(static_cast<uint32_t>(typed[0]), false);
    EXPECT_EQ(*editor.SharedText(), std::string("one\ntwo!abc").substr(0, 9 + (typed[0] - 'a')));
    EXPECT_EQ(*first, "one\ntwo");
  }
  editor.SetCursor({0, 0});
  editor.InsertText("zero\n");
  EXPECT_EQ(*editor.SharedText(), "zero\none\ntwo!abc");
  editor.SetCursor({2, 7});
  editor.InsertText("\nthree\n");
  EXPECT_EQ(*editor.SharedText(), "zero\none\ntwo!abc\nthree\n");
  EXPECT_EQ(*first, "one\ntwo");
}

}  // namespace
}  // namespace drelk
