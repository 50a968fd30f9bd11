// Cursor movement by rows, characters, words and to line and text ends, with the anchors that
// a held Shift extends the selection from.
#include <algorithm>

#include "ui/codeedit/CodeEditor.h"

namespace drelk {

// Decides which end of the selection follows a backward move. With both anchors on the old cursor
// the start is tested first, so it is the one that moves: from column 5 to 4 the pair becomes 4
// and 5. An old cursor on neither anchor begins a new range.
void CodeEditor::AnchorsTowardsStart(TextPos old, bool extend) {
  if (!extend) {
    anchor_start = anchor_end = cursor;
  } else if (old == anchor_start) {
    anchor_start = cursor;
  } else if (old == anchor_end) {
    anchor_end = cursor;
  } else {
    anchor_start = cursor;
    anchor_end = old;
  }
}

// Mirror image for forward moves: the end is tested first, so an empty selection at column 5
// moving to 6 keeps 5 as its start.
void CodeEditor::AnchorsTowardsEnd(TextPos old, bool extend) {
  if (!extend) {
    anchor_start = anchor_end = cursor;
  } else if (old == anchor_end) {
    anchor_end = cursor;
  } else if (old == anchor_start) {
    anchor_start = cursor;
  } else {
    anchor_start = old;
    anchor_end = cursor;
  }
}

void CodeEditor::CursorUp(int32_t rows, bool extend) {
  const TextPos old = cursor;
  const int32_t line = LineOfRow(RowOfLine(cursor.line) - rows);
  // Already on the outermost row: the anchors stay, so an existing selection survives the key.
  if (line == cursor.line) return;
  cursor.line = line;
  cursor_moved = true;
  AnchorsTowardsStart(old, extend);
  SetSelection(anchor_start, anchor_end, 0);
  ScrollToCursor();
}

void CodeEditor::CursorDown(int32_t rows, bool extend) {
  const TextPos old = cursor;
  const int32_t line = LineOfRow(RowOfLine(cursor.line) + rows);
  // LineOfRow stops at the last row, and there too the selection is left alone.
  if (line == cursor.line) return;
  cursor.line = line;
  cursor_moved = true;
  AnchorsTowardsEnd(old, extend);
  SetSelection(anchor_start, anchor_end, 0);
  ScrollToCursor();
}

void CodeEditor::CursorLeft(int32_t count, bool extend, bool by_word) {
  if (lines.empty()) return;
  const TextPos old = cursor;
  cursor = CursorPos();
  int32_t line = cursor.line;
  int32_t i = CharIndexOf(cursor);
  for (int32_t step = 0; step < count; ++step) {
    if (i == 0) {
      if (line > 0) {
        --line;
        // Crossing a line break uses up one step and lands past the last glyph of the line above.
        i = static_cast<int32_t>(lines[static_cast<std::size_t>(line)].size());
      }
      continue;
    }
    // The index counts bytes, so a step goes on back to the lead byte of a multi-byte character.
    --i;
    while (i > 0 && IsContinuationByte(lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(i)].code_unit)) --i;
  }
  cursor = {line, ColumnOfIndex(line, i)};
  // The word jump runs once, after all the steps, and never leaves the line.
  if (by_word) {
    cursor = WordStartAt(cursor);
    i = CharIndexOf(cursor);
  }
  cursor = {line, ColumnOfIndex(line, i)};
  if (cursor != old) cursor_moved = true;
  AnchorsTowardsStart(old, extend);
  SetSelection(anchor_start, anchor_end, extend && by_word ? 1 : 0);
  ScrollToCursor();
}

void CodeEditor::CursorRight(int32_t count, bool extend, bool by_word) {
  if (lines.empty() || cursor.line >= LineCount()) return;
  const TextPos old = cursor;
  for (int32_t step = 0; step < count; ++step) {
    const int32_t line = cursor.line;
    const int32_t length = static_cast<int32_t>(lines[static_cast<std::size_t>(line)].size());
    int32_t i = CharIndexOf(cursor);
    if (i < length) {
      i += Utf8SeqLength(lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(i)].code_unit);
      cursor = {line, ColumnOfIndex(line, std::min(i, length))};
      // Unlike in CursorLeft, the word jump is made in each step.
      if (by_word) cursor = NextWordStart(cursor);
    } else if (line + 1 < LineCount()) {
      cursor = {line + 1, 0};
    } else {
      return;  // the end of the last line: nothing changes
    }
  }
  if (cursor != old) cursor_moved = true;
  if (extend && old == anchor_end) {
    anchor_end = ClampPos(cursor);
  } else {
    AnchorsTowardsEnd(old, extend);
  }
  SetSelection(anchor_start, anchor_end, extend && by_word ? 1 : 0);
  ScrollToCursor();
}

void CodeEditor::CursorToTextStart(bool extend) {
  const TextPos old = cursor;
  SetCursor({0, 0});
  if (cursor == old) return;
  anchor_start = cursor;
  anchor_end = extend ? old : cursor;
  SetSelection(anchor_start, anchor_end, 0);
}

// To the end of the last line, not its start: what is typed after Ctrl+End comes after the text.
void CodeEditor::CursorToTextEnd(bool extend) {
  const TextPos old = CursorPos();
  const int last = std::max(LineCount() - 1, 0);
  SetCursor({last, LineColumnCount(last)});
  anchor_start = extend ? old : cursor;
  anchor_end = cursor;
  SetSelection(anchor_start, anchor_end, 0);
}

void CodeEditor::CursorToLineStart(bool extend) {
  const TextPos old = cursor;
  SetCursor({cursor.line, 0});
  if (cursor == old) return;
  AnchorsTowardsStart(old, extend);
  SetSelection(anchor_start, anchor_end, 0);
}

void CodeEditor::CursorToLineEnd(bool extend) {
  const TextPos old = cursor;
  // Columns count tabs to their stops: a tab and two letters end at column 6 when tab_size is 4.
  SetCursor({cursor.line, LineColumnCount(cursor.line)});
  if (cursor == old) return;
  AnchorsTowardsEnd(old, extend);
  SetSelection(anchor_start, anchor_end, 0);
}

}  // namespace drelk
