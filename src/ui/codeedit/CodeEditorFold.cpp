// Folding of the widget: the regions, which of them are collapsed, the mapping between
// display rows and lines, and the read-back of the background overlay.
#include <algorithm>
#include <numeric>

#include "ui/codeedit/CodeEditor.h"

namespace drelk {

void CodeEditor::RebuildVisibleLines() {
  visible_lines.clear();
  const int32_t count = LineCount();
  if (folded_starts.empty()) {
    visible_lines.resize(static_cast<std::size_t>(count));
    std::iota(visible_lines.begin(), visible_lines.end(), 0);
    return;
  }
  visible_lines.reserve(static_cast<std::size_t>(count));
  // The regions are walked alongside the lines: a lookup per line would cost more than the rows.
  auto region = fold_regions.begin();
  int32_t l = 0;
  while (l < count) {
    visible_lines.push_back(l);
    while (region != fold_regions.end() && region->first < l) ++region;
    if (region != fold_regions.end() && region->first == l && folded_starts.count(l) != 0) {
      l = std::min(region->second, count - 1) + 1;
    } else {
      ++l;
    }
  }
}

// Nothing collapsed keeps every line a row, so a change of the line count only adds or drops rows
// at the end: the rows follow an edit without a walk over the whole text.
void CodeEditor::AlignUnfoldedRows() {
  if (!folded_starts.empty() || visible_lines.empty()) return;
  const auto count = static_cast<std::size_t>(LineCount());
  const std::size_t had = visible_lines.size();
  visible_lines.resize(count);
  if (count > had) std::iota(visible_lines.begin() + static_cast<std::ptrdiff_t>(had), visible_lines.end(), static_cast<int32_t>(had));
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

void CodeEditor::SetFoldRegions(const std::map<int32_t, int32_t>& regions, uint64_t generation) {
  const int32_t count = LineCount();
  const auto fits = [count](const auto& region) {
    return region.first >= 0 && region.first < region.second && region.second < count;
  };
  // A generation is trusted only with the size it came with: the regions may have been cleared
  // since without it.
  const auto known = [&](uint64_t held, const std::map<int32_t, int32_t>& heldRegions) {
    return generation != 0 && held == generation && heldRegions.size() == regions.size();
  };
  const bool heldKnown = known(fold_regions_generation, fold_regions);
  const bool droppedKnown = known(dropped_fold_generation, dropped_fold_regions);
  const bool allFit = heldKnown || droppedKnown || std::all_of(regions.begin(), regions.end(), fits);
  const bool same = heldKnown || (allFit && regions == fold_regions);
  if (!same) {
    if (fold_regions.empty() && (droppedKnown || (allFit && regions == dropped_fold_regions))) {
      fold_regions.swap(dropped_fold_regions);
    } else {
      fold_regions.clear();
      for (const auto& region : regions)
        if (fits(region)) fold_regions.insert(fold_regions.end(), region);
    }
  }
  dropped_fold_regions.clear();
  fold_regions_generation = generation;
  dropped_fold_generation = 0;
  // With nothing collapsed the rows are the lines whatever the regions.
  const bool unchanged = folded_starts.empty() && static_cast<int32_t>(visible_lines.size()) == count;
  folded_starts.clear();
  if (unchanged) return;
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
  if (line < cursor.line && cursor.line <= region->second) cursor = {line, LineColumnCount(line)};
  selection_start = selection_end = anchor_start = anchor_end = cursor;
  RebuildVisibleLines();
  return true;
}

void CodeEditor::FoldAll() {
  for (const auto& [first, last] : fold_regions) folded_starts.insert(first);
  RebuildVisibleLines();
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
    if (region != fold_regions.end() && region->first < line && line <= region->second) {
      it = folded_starts.erase(it);
      opened = true;
    } else {
      ++it;
    }
  }
  if (opened) RebuildVisibleLines();
}

bool CodeEditor::BackgroundLines(std::vector<int32_t>& out) const {
  out.clear();
  LineDamage damage;
  if (background_revision < 0 || !ChangedLinesSince(static_cast<uint64_t>(background_revision), damage)) return false;
  // Highlighted glyphs move with the text: a cell's line shifts past the edit and may be any
  // line the edit touched.
  for (const auto& [line, glyph] : background_cells) {
    (void)glyph;
    if (damage.empty() || line < damage.first) {
      out.push_back(line);
    } else if (line >= damage.old_end) {
      out.push_back(line + damage.new_end - damage.old_end);
    }
  }
  if (!damage.empty()) {
    for (int32_t l = damage.first; l < damage.new_end; ++l) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  while (!out.empty() && out.back() >= LineCount()) out.pop_back();
  return true;
}

std::vector<OverlayRange> CodeEditor::BackgroundRuns(int32_t index) const {
  std::vector<OverlayRange> runs;
  if (background_cells.empty()) return runs;
  std::vector<int32_t> candidates;
  const bool some = BackgroundLines(candidates);
  auto scan = [&](int32_t l) {
    const Line& line = lines[static_cast<std::size_t>(l)];
    int32_t start = -1;
    for (int32_t k = 0; k <= static_cast<int32_t>(line.size()); ++k) {
      const bool inRun = k < static_cast<int32_t>(line.size()) && line[static_cast<std::size_t>(k)].background_index == index;
      if (inRun && start < 0) start = k;
      if (!inRun && start >= 0) {
        runs.push_back({l, start, k, index});
        start = -1;
      }
    }
  };
  if (some) {
    for (const int32_t l : candidates) scan(l);
  } else {
    for (int32_t l = 0; l < LineCount(); ++l) scan(l);
  }
  return runs;
}

int32_t CodeEditor::BackgroundAt(int32_t line, int32_t glyph) const {
  if (!Valid(line, glyph)) return kNoPaletteIndex;
  return lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].background_index;
}

}  // namespace drelk
