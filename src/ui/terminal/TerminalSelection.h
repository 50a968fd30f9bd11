#pragma once
// The terminal view's text selection: a half-open range of cell boundaries over one line
// space that holds the scroll-back history (lines 0..H-1, oldest first) and then the screen
// rows (H..H+R-1). H is 0 while the alternate screen shows. A plain value the view keeps.
#include <cstdint>
#include <string>

namespace drelk {

class TerminalScreen;
class TerminalService;

struct TerminalPosition {
  int32_t line = 0;
  int32_t column = 0;  // a cell boundary: c is the left edge of cell c
};

struct TerminalGeometry {
  float origin_x = 0, origin_y = 0;
  float cell_width = 1, cell_height = 1;
  int32_t rows = 0, columns = 0;
  int32_t history = 0;         // H
  int32_t history_offset = 0;  // lines the view is scrolled back
};

struct TerminalSelection {
  int32_t anchor_row = -1;
  int32_t anchor_column = 0;
  int32_t end_row = -1;
  int32_t end_column = 0;

  bool Active() const { return anchor_row >= 0 && end_row >= 0; }
  bool Empty() const { return anchor_row == end_row && anchor_column == end_column; }
  void Clear() { *this = TerminalSelection{}; }
  TerminalPosition Start() const;
  TerminalPosition Finish() const;

  // Whether a cell of `width` (1 or 2) at (line, column) is highlighted; a wide cell that
  // straddles the start boundary counts.
  bool Contains(int32_t line, int32_t column, int32_t width) const;
  // The selected text: rows joined by line feeds, trailing blanks trimmed, no final line feed.
  std::string Text(const TerminalScreen& screen) const;
  // Moves with the history when `discarded` lines left its front; cleared when it falls off.
  void ShiftHistory(int32_t discarded);
};

// H of a screen: its history lines, or 0 on the alternate screen.
int32_t SelectableHistory(const TerminalScreen& screen);

// The row under the mouse and the boundary nearest to it.
TerminalPosition TerminalPositionAt(float mouse_x, float mouse_y, const TerminalGeometry& geometry);

// Puts the selected text of the screen on the clipboard when there is any; the selection stays.
void CopyTerminalSelection(const TerminalSelection& selection, const TerminalScreen& screen);

struct TerminalPasteTarget {
  bool* refocus = nullptr;         // the view gives the canvas the keyboard back
  TerminalService* service = nullptr;
  std::string owner;
  uint64_t id = 0;
  bool* paste_rejected = nullptr;  // the view then tells the user
  int32_t* history_offset = nullptr;
  TerminalSelection* selection = nullptr;
};

// Sends the clipboard text to the session as a paste; always returns to the live screen and
// clears the selection.
void PasteIntoTerminal(const TerminalPasteTarget& target);

}  // namespace drelk
