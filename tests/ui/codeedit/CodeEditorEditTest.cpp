// Editing the widget's text: typing, line breaks with indentation, overwrite, block
// indentation, delete and backspace, the clipboard, whole-text replacement, and an undo
// history that replays exactly, checked over a seeded random mix of edits.
#include "ui/codeedit/CodeEditor.h"

#include <gtest/gtest.h>

#include <random>

#include "imgui.h"
#include "support/ImGuiContext.h"

namespace drelk {
namespace {

// The clipboard goes through the GUI library, which keeps it in memory without a window.
class CodeEditorEdit : public ::testing::Test {
 protected:
  CodeEditorEdit() : context_(test::CreateImGuiContext()) {}
  ~CodeEditorEdit() override { ImGui::DestroyContext(context_); }

  // The text as documents keep it: without the final line feed.
  static std::string Text(const CodeEditor& editor) {
    std::string text = editor.GetText();
    text.pop_back();
    return text;
  }

 private:
  ImGuiContext* context_;
};

TEST_F(CodeEditorEdit, TypingUndoAndRedo) {
  CodeEditor editor;
  for (char c : std::string("abc")) editor.TypeChar(static_cast<uint32_t>(c), false);
  EXPECT_EQ(editor.undo_records.size(), 3u);
  editor.Undo();
  EXPECT_EQ(Text(editor), "ab");
  editor.Undo(2);
  EXPECT_EQ(Text(editor), "");
  editor.Redo(3);
  EXPECT_EQ(Text(editor), "abc");
  EXPECT_EQ(editor.CursorPos(), (TextPos{0, 3}));
  editor.TypeChar(0xD800, false);  // a surrogate: nothing
  editor.TypeChar(0x110000, false);
  EXPECT_EQ(editor.undo_records.size(), 3u);
  editor.TypeChar(0x1F600, false);
  EXPECT_EQ(Text(editor), "abc\xF0\x9F\x98\x80");
  EXPECT_EQ(editor.CursorPos(), (TextPos{0, 4}));
}

TEST_F(CodeEditorEdit, EnterCopiesTheLeadingBlanks) {
  struct Case {
    int32_t column;
    std::string text;
    TextPos cursor;
  };
  const Case cases[] = {{7, "    foo\n    ", {1, 4}}, {2, "  \n      foo", {1, 4}}};
  for (const Case& c : cases) {
    CodeEditor editor;
    editor.SetText("    foo");
    editor.SetCursor({0, c.column});
    editor.TypeChar('\n', false);
    EXPECT_EQ(Text(editor), c.text) << c.column;
    EXPECT_EQ(editor.CursorPos(), c.cursor) << c.column;
    editor.Undo();
    EXPECT_EQ(Text(editor), "    foo");
    editor.Redo();  // the indentation comes back with the line break
    EXPECT_EQ(Text(editor), c.text) << c.column;
  }
  CodeEditor noIndent;
  LanguageDefinition flat;
  flat.auto_indent = false;
  noIndent.ApplyLanguage(flat);
  noIndent.SetText("  x");
  noIndent.SetCursor({0, 3});
  noIndent.TypeChar('\n', false);
  EXPECT_EQ(Text(noIndent), "  x\n");
}

TEST_F(CodeEditorEdit, OverwriteReplacesWholeCharacters) {
  CodeEditor editor;
  editor.SetText("\xC3\xA9z");
  editor.overwrite = true;
  editor.TypeChar('x', false);
  EXPECT_EQ(Text(editor), "xz");
  editor.SetCursor({0, 2});
  editor.TypeChar('y', false);  // at the line end it appends
  EXPECT_EQ(Text(editor), "xzy");
  editor.Undo(2);
  EXPECT_EQ(Text(editor), "\xC3\xA9z");

  // With a selection the character after it goes too, and redo does the same again.
  editor.SetText("abcdef");
  editor.SetSelection({0, 1}, {0, 3});
  editor.TypeChar('X', false);
  EXPECT_EQ(Text(editor), "aXef");
  editor.Undo();
  EXPECT_EQ(Text(editor), "abcdef");
  editor.Redo();
  EXPECT_EQ(Text(editor), "aXef");
}

TEST_F(CodeEditorEdit, BlockIndentAndOutdent) {
  CodeEditor editor;
  editor.SetText("l0\nabcd\n    ef\nl3");
  editor.SetSelection({1, 3}, {3, 0});
  editor.TypeChar('\t', false);
  EXPECT_EQ(Text(editor), "l0\n\tabcd\n\t    ef\nl3");
  EXPECT_EQ(editor.selection_start, (TextPos{1, 0}));
  EXPECT_EQ(editor.selection_end, (TextPos{3, 0}));
  EXPECT_EQ(editor.lines[1][0].colour_index, 12);
  editor.TypeChar('\t', true);
  editor.TypeChar('\t', true);
  EXPECT_EQ(Text(editor), "l0\nabcd\nef\nl3");
  editor.TypeChar('\t', true);  // nothing left to take: no record
  EXPECT_EQ(editor.undo_index, 3);
  editor.Undo();
  EXPECT_EQ(Text(editor), "l0\nabcd\n    ef\nl3");
  editor.Undo(2);
  EXPECT_EQ(Text(editor), "l0\nabcd\n    ef\nl3");
  EXPECT_EQ(editor.selection_start, (TextPos{1, 3}));
}

TEST_F(CodeEditorEdit, DeleteAndBackspace) {
  CodeEditor editor;
  editor.SetText("0\n1\n2\n3\nfour\nfive");
  editor.SetCursor({5, 0});
  editor.DeleteBackward();
  EXPECT_EQ(Text(editor), "0\n1\n2\n3\nfourfive");
  EXPECT_EQ(editor.CursorPos(), (TextPos{4, 4}));
  editor.Undo();
  EXPECT_EQ(Text(editor), "0\n1\n2\n3\nfour\nfive");
  EXPECT_EQ(editor.cursor, (TextPos{5, 0}));

  editor.SetText("\tx");
  editor.SetCursor({0, 4});
  editor.DeleteBackward();
  EXPECT_EQ(Text(editor), "x");
  EXPECT_EQ(editor.CursorPos(), (TextPos{0, 0}));
  editor.Undo();
  EXPECT_EQ(Text(editor), "\tx");

  // Delete with the caret inside a tab removes the character after the tab, and undo brings
  // that same character back.
  editor.SetText("\tab");
  editor.SetCursor({0, 2});
  editor.DeleteForward();
  EXPECT_EQ(Text(editor), "\tb");
  editor.Undo();
  EXPECT_EQ(Text(editor), "\tab");

  editor.SetText("ab\ncd");
  editor.SetCursor({0, 2});
  editor.DeleteForward();
  EXPECT_EQ(Text(editor), "abcd");
  const std::size_t records = editor.undo_records.size();
  editor.SetCursor({0, 4});
  editor.DeleteForward();  // the end of the last line
  editor.SetCursor({0, 0});
  editor.DeleteBackward();  // the very start
  EXPECT_EQ(Text(editor), "abcd");
  EXPECT_EQ(editor.undo_records.size(), records);
}

// Another program's clipboard in a legacy code page: the document takes UTF-8 only, the bad
// bytes as U+FFFD, and undo and redo replay what was inserted.
TEST_F(CodeEditorEdit, APasteOfBytesThatAreNotUtf8InsertsUtf8) {
  const struct {
    const char* clipboard;
    const char* inserted;
  } cases[] = {
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"bad\xFF\xFE end", "bad\xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"\xE2\x82 euro cut", "\xEF\xBF\xBD euro cut"},
      {"caf\xC3\xA9\r\nok", "caf\xC3\xA9\nok"},
  };
  for (const auto& c : cases) {
    CodeEditor editor;
    editor.SetText("[]");
    editor.SetCursor({0, 1});
    ImGui::SetClipboardText(c.clipboard);
    editor.PasteClipboard();
    EXPECT_EQ(Text(editor), std::string("[") + c.inserted + "]") << c.clipboard;
    editor.Undo();
    EXPECT_EQ(Text(editor), "[]") << c.clipboard;
    editor.Redo();
    EXPECT_EQ(Text(editor), std::string("[") + c.inserted + "]") << c.clipboard;
  }
}

TEST_F(CodeEditorEdit, ClipboardAndSelection) {
  CodeEditor editor;
  editor.SetText("ab\nc");
  editor.SetCursor({1, 1});
  editor.CopySelection();
  EXPECT_STREQ(ImGui::GetClipboardText(), "c");
  editor.SelectAll();
  EXPECT_EQ(editor.selection_start, (TextPos{0, 0}));
  EXPECT_EQ(editor.selection_end, (TextPos{1, 1}));
  editor.CutSelection();
  EXPECT_EQ(Text(editor), "");
  EXPECT_STREQ(ImGui::GetClipboardText(), "ab\nc");
  editor.Undo();
  EXPECT_EQ(Text(editor), "ab\nc");

  ImGui::SetClipboardText("a\r\nb");
  editor.SetText("");
  editor.PasteClipboard();
  EXPECT_EQ(Text(editor), "a\nb");
  EXPECT_EQ(editor.undo_records.back().added_text, "a\r\nb");
  editor.read_only = true;
  editor.PasteClipboard();
  editor.Undo();
  EXPECT_EQ(Text(editor), "a\nb");
  editor.read_only = false;

  LanguageDefinition words;  // words are runs of one colour: the blank between them has another
  words.token_rules = {{"[a-z]+", 7}};
  editor.ApplyLanguage(words);
  editor.SetText("abc def\nxyz");
  editor.ColouringStep();
  editor.SetSelection({0, 1}, {0, 1}, 1);
  EXPECT_EQ(editor.SelectedText(), "abc");
  editor.SetSelection({0, 1}, {1, 0}, 2);
  EXPECT_EQ(editor.selection_start, (TextPos{0, 0}));
  EXPECT_EQ(editor.selection_end, (TextPos{1, 3}));
}

TEST_F(CodeEditorEdit, ReplaceTextWithUndo) {
  CodeEditor editor;
  editor.SetText("a\nb");
  editor.SetSelection({0, 1}, {1, 1});
  EXPECT_TRUE(editor.ReplaceTextWithUndo("a\nb"));  // the same lines: no record
  EXPECT_TRUE(editor.undo_records.empty());
  EXPECT_EQ(editor.selection_start, (TextPos{0, 1}));
  EXPECT_TRUE(editor.ReplaceTextWithUndo(editor.GetText()));  // a final line feed more is different
  EXPECT_EQ(Text(editor), "a\nb\n");
  EXPECT_EQ(editor.undo_records.size(), 1u);
  editor.Undo();
  EXPECT_EQ(Text(editor), "a\nb");
  EXPECT_EQ(editor.selection_end, (TextPos{1, 1}));
  const TextPos start{0, 0};
  const TextPos end{0, 2};
  EXPECT_TRUE(editor.ReplaceTextWithUndo("xyz", &start, &end));
  EXPECT_EQ(editor.cursor, end);
  EXPECT_EQ(editor.SelectedText(), "xy");
  EXPECT_FALSE(editor.ReplaceTextWithUndo(std::string("a\0b", 3)));
  editor.read_only = true;
  EXPECT_FALSE(editor.ReplaceTextWithUndo("q"));
  EXPECT_EQ(Text(editor), "xyz");
}

// Tab stops from the measured distance: with a space of w pixels a tab at distance d goes to
// (1 + floor((1 + d) / 4w)) * 4w, so one that starts exactly on a stop still advances a whole stop.
TEST_F(CodeEditorEdit, PosToXMeasuresWithTabStops) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(640, 480);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ImGui::NewFrame();
  const float w = ImGui::CalcTextSize(" ").x;
  ASSERT_GT(w, 0.0f);
  CodeEditor editor;
  editor.SetText("\tab\nabcd\tx\nab\tx");
  EXPECT_EQ(editor.PosToX({0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(editor.PosToX({0, 4}), 4 * w);
  EXPECT_FLOAT_EQ(editor.PosToX({0, 6}), 6 * w);
  EXPECT_FLOAT_EQ(editor.PosToX({1, 8}), 8 * w);   // "abcd" ends on a stop: the tab goes to the next
  EXPECT_FLOAT_EQ(editor.PosToX({2, 4}), 4 * w);
  ImGui::EndFrame();
}

// Every record replays exactly: undoing step by step passes through every earlier text, and
// redoing everything gives the last one. Enter with indentation, typing over a selection and
// delete inside a tab are among the edits.
TEST_F(CodeEditorEdit, UndoAndRedoReplayARandomMixOfEdits) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    CodeEditor editor;
    editor.SetText("\tint x;\n  \xC3\xA9t\xC3\xA9\n\n\t\tend");
    std::vector<std::string> history = {editor.GetText()};
    const std::vector<uint32_t> chars = {'a', ' ', '\t', '\n', 0xE9, 0x20AC, 'z'};
    for (int step = 0; step < 150; ++step) {
      const TextPos somewhere{pick(editor.LineCount() + 1), pick(12)};
      const int op = pick(9);
      switch (op) {
        case 0:
        case 1:
          editor.SetCursor(editor.ClampPos(somewhere));
          editor.selection_start = editor.selection_end = editor.CursorPos();
          break;
        case 2:
          editor.overwrite = pick(2) == 0;
          editor.TypeChar(chars[static_cast<std::size_t>(pick(static_cast<int>(chars.size())))], false);
          break;
        case 3:
          editor.DeleteForward();
          break;
        case 4:
          editor.DeleteBackward();
          break;
        case 5:
          editor.SetSelection(editor.CursorPos(), somewhere);
          break;
        case 6:
          editor.SetSelection({pick(editor.LineCount()), pick(4)}, {pick(editor.LineCount() + 1), pick(4)});
          editor.TypeChar('\t', pick(2) == 0);
          break;
        case 7:
          ImGui::SetClipboardText(pick(2) == 0 ? "p\r\nq\tr" : "\xE2\x82\xAC");
          editor.PasteClipboard();
          break;
        case 8:
          editor.TypeChar(chars[static_cast<std::size_t>(pick(static_cast<int>(chars.size())))], false);
          break;
      }
      if (static_cast<std::size_t>(editor.undo_index) == history.size()) {
        history.push_back(editor.GetText());
        editor.Undo();  // each new record replays at once, too
        editor.Redo();
        ASSERT_EQ(editor.GetText(), history.back()) << "seed " << seed << " step " << step << " op " << op;
      }
      ASSERT_EQ(static_cast<std::size_t>(editor.undo_index) + 1, history.size()) << "seed " << seed;
    }
    for (std::size_t k = history.size() - 1; k > 0; --k) {
      editor.Undo();
      ASSERT_EQ(editor.GetText(), history[k - 1]) << "seed " << seed << " undo to " << k - 1;
    }
    editor.Redo(static_cast<int32_t>(history.size()));
    EXPECT_EQ(editor.GetText(), history.back()) << "seed " << seed;
  }
}

}  // namespace
}  // namespace drelk
