#include "ui/terminal/TerminalSelection.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "platform/Utf8.h"
#include "services/TerminalScreen.h"
#include "services/TerminalService.h"

namespace drelk {
namespace {

using platform::AppendUtf8;

bool ReadCell(const TerminalScreen& screen, int32_t history, int32_t line, int32_t column, TerminalCell& cell) {
  if (line < history) return screen.HistoryCellAt(static_cast<std::size_t>(line), column, cell);
  return screen.CellAt(line - history, column, cell);
}

bool Before(int32_t rowA, int32_t colA, int32_t rowB, int32_t colB) {
  return rowA < rowB || (rowA == rowB && colA <= colB);
}

}  // namespace

TerminalPosition TerminalSelection::Start() const {
  return Before(anchor_row, anchor_column, end_row, end_column) ? TerminalPosition{anchor_row, anchor_column}
                                                                : TerminalPosition{end_row, end_column};
}

TerminalPosition TerminalSelection::Finish() const {
  return Before(anchor_row, anchor_column, end_row, end_column) ? TerminalPosition{end_row, end_column}
                                                                : TerminalPosition{anchor_row, anchor_column};
}

bool TerminalSelection::Contains(int32_t line, int32_t column, int32_t width) const {
  if (!Active() || Empty()) return false;
  const TerminalPosition start = Start(), finish = Finish();
  if (line < start.line || (line == start.line && column + width <= start.column)) return false;
  return line < finish.line || (line == finish.line && column < finish.column);
}

std::string TerminalSelection::Text(const TerminalScreen& screen) const {
  if (!Active()) return {};
  const int32_t history = SelectableHistory(screen);
  const int32_t rows = screen.Rows(), columns = screen.Columns();
  const TerminalPosition start = Start(), finish = Finish();
  std::string text;
  for (int32_t line = start.line; line <= finish.line; ++line) {
    if (line >= history + rows || (line == finish.line && finish.column == 0)) break;
    const int32_t first = std::max(0, line == start.line ? start.column : 0);
    const int32_t last = line == finish.line ? finish.column : columns;
    std::string row;
    for (int32_t column = first; column < last; ++column) {
      TerminalCell cell;
      if (!ReadCell(screen, history, line, column, cell)) {
        row += ' ';
        continue;
      }
      if (cell.width == 0) {
        // The second half of a wide character stands for it only where the row begins in it.
        if (column != first || column == 0 || !ReadCell(screen, history, line, column - 1, cell)) continue;
      }
      if (cell.chars[0] == 0) {
        row += ' ';
        continue;
      }
      for (uint32_t c : cell.chars) {
        if (c == 0) break;
        AppendUtf8(row, c);
      }
    }
    row.erase(row.find_last_not_of(' ') + 1);
    if (line != start.line) text += '\n';
    text += row;
  }
  return text;
}

void TerminalSelection::ShiftHistory(int32_t discarded) {
  if (discarded <= 0 || !Active()) return;
  anchor_row -= discarded;
  end_row -= discarded;
  if (anchor_row < 0 || end_row < 0) Clear();
}

int32_t SelectableHistory(const TerminalScreen& screen) {
  return screen.AltScreen() ? 0 : static_cast<int32_t>(screen.HistoryLines());
}

TerminalPosition TerminalPositionAt(float mouse_x, float mouse_y, const TerminalGeometry& g) {
  const int32_t row =
      std::clamp(static_cast<int32_t>((mouse_y - g.origin_y) / g.cell_height), 0, std::max(0, g.rows - 1));
  const int32_t column =
      std::clamp(static_cast<int32_t>(std::lround((mouse_x - g.origin_x) / g.cell_width)), 0, g.columns);
  return {g.history + row - g.history_offset, column};
}

void CopyTerminalSelection(const TerminalSelection& selection, const TerminalScreen& screen) {
  const std::string text = selection.Text(screen);
  if (!text.empty()) ImGui::SetClipboardText(text.c_str());
}

void PasteIntoTerminal(const TerminalPasteTarget& target) {
  if (target.refocus) *target.refocus = true;
  const char* clip = ImGui::GetClipboardText();
  if (clip != nullptr && clip[0] != '\0' && target.service != nullptr &&
      !target.service->Paste(target.owner, target.id, clip) && target.paste_rejected)
    *target.paste_rejected = true;
  if (target.history_offset) *target.history_offset = 0;
  if (target.selection) target.selection->Clear();
}

}  // namespace drelk
