// What the frame keeps edit by edit for the scroll area, the widest line and the rows shown
// under collapsed regions, equals what is computed from scratch over the whole text, after
// every one of many random edits, with folds collapsed and without, and with line-end marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imgui.h"
#include "support/RandomEdits.h"
#include "ui/codeedit/CodeEditor.h"

namespace drelk {
namespace {

class CodeEditorRows : public ::testing::Test {
 protected:
  CodeEditorRows() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~CodeEditorRows() override { ImGui::DestroyContext(context_); }

  // One frame drawing `editor`; `check` runs inside it, where widths can be measured.
  template <typename Check>
  void Frame(CodeEditor& editor, Check check) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    editor.Draw("editor");
    check();
    ImGui::End();
    ImGui::EndFrame();
  }

 private:
  ImGuiContext* context_;
};

// Regions of the braces: a line holding "{" to the line holding its "}".
std::map<int32_t, int32_t> BraceRegions(const CodeEditor& editor) {
  std::map<int32_t, int32_t> regions;
  std::vector<int32_t> open;
  for (int32_t l = 0; l < editor.LineCount(); ++l) {
    for (const Glyph& g : editor.lines[static_cast<std::size_t>(l)]) {
      if (g.code_unit == '{') open.push_back(l);
      if (g.code_unit == '}' && !open.empty()) {
        if (open.back() < l) regions.emplace(open.back(), l);
        open.pop_back();
      }
    }
  }
  return regions;
}

// The widest line as a walk over every line measures it, in the frame's font.
float WidestFromScratch(const CodeEditor& editor) {
  float widest = 0.0f;
  for (int32_t l = 0; l < editor.LineCount(); ++l) {
    float w = editor.PosToX({l, editor.LineColumnCount(l)});
    if (editor.show_line_endings && l + 1 < editor.LineCount()) w += ImGui::GetFontSize();
    widest = std::max(widest, w);
  }
  return widest;
}

std::vector<int32_t> RowsFromScratch(const CodeEditor& editor) {
  CodeEditor fresh;
  fresh.lines = editor.lines;
  fresh.fold_regions = editor.fold_regions;
  fresh.folded_starts = editor.folded_starts;
  fresh.RebuildVisibleLines();
  return fresh.visible_lines;
}

// Whole lines go, or the widest line shrinks or goes; otherwise one of the general edits.
std::string RandomEdit(CodeEditor& editor, std::mt19937& random) {
  auto pick = [&random](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(std::max(n, 1))); };
  switch (pick(5)) {
    case 0: {
      const int32_t line = pick(editor.LineCount());
      const int32_t last = std::min(editor.LineCount() - 1, line + pick(6));
      const TextPos end{last, editor.LineColumnCount(last)};
      editor.SetSelection({line, 0}, end);
      editor.SetCursor(end);
      editor.DeleteSelection();
      return "delete lines " + std::to_string(line) + " to " + std::to_string(last);
    }
    case 1: {
      int32_t widest = 0;
      for (int32_t l = 1; l < editor.LineCount(); ++l)
        if (editor.LineColumnCount(l) > editor.LineColumnCount(widest)) widest = l;
      const TextPos end{widest, editor.LineColumnCount(widest)};
      editor.SetCursor(end);
      editor.SetSelection(end, end);
      if (pick(2) == 0) {
        editor.DeleteBackward();
        return "shrink the widest line " + std::to_string(widest);
      }
      editor.SetSelection({widest, 0}, end);
      editor.DeleteSelection();
      return "empty the widest line " + std::to_string(widest);
    }
    default:
      return test::RandomEdit(editor, random);
  }
}

TEST_F(CodeEditorRows, WidestLineAndRowsFollowRandomEditsAsAFreshComputation) {
  struct Case {
    const char* name;
    bool provider;      // regions asked for on every revision, as the editor service gives them
    bool line_endings;  // line-end marks widen every line but the last
  };
  const Case cases[] = {{"regions from a provider", true, false},
                        {"no regions", false, false},
                        {"regions and line-end marks", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeEditor editor;
    std::string text;
    for (int n = 0; n < 300; ++n) {
      text += n % 7 == 0 ? "int f" + std::to_string(n) + "() {\n" : n % 7 == 6 ? "}\n" : "  call(" + std::to_string(n) + ");\n";
      if (n % 53 == 0) text += std::string(static_cast<std::size_t>(40 + n / 5), 'w') + "\n";
    }
    editor.SetText(text);
    editor.show_line_endings = c.line_endings;
    std::map<int32_t, int32_t> regions;
    if (c.provider) {
      editor.fold_provider = [&] {
        regions = BraceRegions(editor);
        return CodeEditor::FoldRegionSource{&regions, 0};
      };
    }
    std::mt19937 random(11);
    int collapsedEdits = 0;
    int widestShrank = 0;
    float widestBefore = 0.0f;
    for (int number = 0; number < 400; ++number) {
      // Now and then a region is collapsed before the edit, so some edits meet folded rows.
      if (c.provider && number % 3 == 0 && !editor.fold_regions.empty()) {
        auto region = editor.fold_regions.begin();
        std::advance(region, static_cast<long>(random() % editor.fold_regions.size()));
        editor.ToggleFoldAt(region->first);
        collapsedEdits += editor.folded_starts.empty() ? 0 : 1;
      }
      const std::string step = std::to_string(number) + " (" + RandomEdit(editor, random) + ")";
      Frame(editor, [&] {
        ASSERT_EQ(editor.line_widths.size(), static_cast<std::size_t>(editor.LineCount())) << "step " << step;
        ASSERT_EQ(editor.max_line_width, WidestFromScratch(editor)) << "step " << step;
      });
      if (HasFatalFailure()) return;
      if (editor.max_line_width < widestBefore) ++widestShrank;
      widestBefore = editor.max_line_width;
      ASSERT_EQ(editor.visible_lines, RowsFromScratch(editor)) << "step " << step;
      // Rows to lines and back agree wherever the caret may go.
      const int32_t rows = static_cast<int32_t>(editor.visible_lines.size());
      for (int32_t row : {0, rows / 2, rows - 1}) {
        ASSERT_EQ(editor.RowOfLine(editor.LineOfRow(row)), row) << "step " << step;
      }
      // And folds collapsed after the frame show the same rows as a fresh walk.
      if (c.provider && !editor.fold_regions.empty() && number % 5 == 1) {
        editor.ToggleFoldAt(editor.fold_regions.rbegin()->first);
        ASSERT_EQ(editor.visible_lines, RowsFromScratch(editor)) << "step " << step << " after a fold";
      }
    }
    EXPECT_GT(widestShrank, 5);
    if (c.provider) {
      EXPECT_GT(collapsedEdits, 50);
    }
  }
}

}  // namespace
}  // namespace drelk
