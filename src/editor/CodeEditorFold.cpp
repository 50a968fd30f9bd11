// Folding of the widget: the regions, which of them are collapsed, the mapping between
// display rows and lines, and the read-back of the background overlay.
#include <algorithm>

#include "editor/CodeEditor.h"

namespace drelk {

// Rebuilds the whole table that maps a display row (index) to a line (value), in rising order.
// With ten lines and region 2 to 5 collapsed it holds 0, 1, 2, 6, 7, 8, 9.
void CodeEditor::RebuildVisibleLines() {
  visible_lines.clear();
  const int32_t count = LineCount();
  int32_t l = 0;
  while (l < count) {
    visible_lines.push_back(l);
    const auto region = fold_regions.find(l);
    if (region != fold_regions.end() && folded_starts.count(l) != 0) {
      // The head line stays visible and the jump passes over nested regions, which keep their own
      // collapsed state. The min stops a region that reaches past the text at its last line.
      l = std::min(region->second, count - 1) + 1;
    } else {
      ++l;
    }
  }
}

int32_t CodeEditor::RowOfLine(int32_t line) const {
  if (visible_lines.empty()) return line;
  const auto after = std::upper_bound(visible_lines.begin(), visible_lines.end(), line);
  return std::max(0, static_cast<int32_t>(after - visible_lines.begin()) - 1);
}

int32_t CodeEditor::LineOfRow(int32_t row) const {
  if (visible_lines.empty()) return std::clamp(row, 0, std::max(0, LineCount() - 1));
  return visible_lines[static_cast<std::size_t>(std::clamp(row, 0, static_cast<int32_t>(visible_lines.size()) - 1))];
}

void CodeEditor::SetFoldRegions(const std::map<int32_t, int32_t>& regions) {
  fold_regions.clear();
  folded_starts.clear();
  for (const auto& [first, last] : regions) {
    // Regions that hide no line or leave the text are dropped.
    if (first >= 0 && first < last && last < LineCount()) fold_regions[first] = last;
  }
  RebuildVisibleLines();
}

bool CodeEditor::ToggleFoldAt(int32_t line) {
  const auto region = fold_regions.find(line);
  if (region == fold_regions.end()) return false;
  if (folded_starts.erase(line) != 0) {
    RebuildVisibleLines();
    return true;
  }
  folded_starts.insert(line);
  // A cursor about to be hidden moves to the end of the head line.
  if (line < cursor.line && cursor.line <= region->second) cursor = {line, LineColumnCount(line)};
  selection_start = selection_end = anchor_start = anchor_end = cursor;
  RebuildVisibleLines();
  return true;
}

void CodeEditor::FoldAll() {
  for (const auto& [first, last] : fold_regions) folded_starts.insert(first);
  RebuildVisibleLines();
  // Needs the rebuilt table: the trip through the row turns a hidden line into its outermost fold
  // head.
  cursor = ClampPos({LineOfRow(RowOfLine(CursorPos().line)), cursor.column});
  selection_start = selection_end = anchor_start = anchor_end = cursor;
}

void CodeEditor::UnfoldAll() {
  folded_starts.clear();
  RebuildVisibleLines();
}

void CodeEditor::RevealLine(int32_t line) {
  bool opened = false;
  for (auto it = folded_starts.begin(); it != folded_starts.end();) {
    const auto region = fold_regions.find(*it);
    // The head is visible already, so only lines below it open the region; every enclosing
    // collapsed region opens, not just the innermost.
    if (region != fold_regions.end() && region->first < line && line <= region->second) {
      it = folded_starts.erase(it);
      opened = true;
    } else {
      ++it;
    }
  }
  if (opened) RebuildVisibleLines();
}

std::vector<OverlayRange> CodeEditor::BackgroundRuns(int32_t index) const {
  std::vector<OverlayRange> runs;
  if (background_cells.empty()) return runs;
  for (int32_t l = 0; l < LineCount(); ++l) {
    const Line& line = lines[static_cast<std::size_t>(l)];
    int32_t start = -1;
    // Goes one past the last glyph so that a run reaching the line end is closed too; run ends are
    // exclusive.
    for (int32_t k = 0; k <= static_cast<int32_t>(line.size()); ++k) {
      const bool inRun = k < static_cast<int32_t>(line.size()) && line[static_cast<std::size_t>(k)].background_index == index;
      if (inRun && start < 0) start = k;
      if (!inRun && start >= 0) {
        runs.push_back({l, start, k, index});
        start = -1;
      }
    }
  }
  return runs;
}

int32_t CodeEditor::BackgroundAt(int32_t line, int32_t glyph) const {
  if (!Valid(line, glyph)) return kNoPaletteIndex;
  return lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].background_index;
}

}  // namespace drelk
