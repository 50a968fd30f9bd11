// Editing: cursor and selection, the primitive changes, the user-level edit operations, the
// clipboard, whole-text replacement as one undo step, and the undo history itself.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/codeedit/CodeEditor.h"
#include "imgui.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

// 1 to 4 bytes; false for surrogates and code points past U+10FFFF.
bool EncodeUtf8(uint32_t c, std::string& out) {
  // Clearing first means the caller gets an empty string on failure, and only this character's
  // bytes on success, since AppendUtf8 adds to what is there.
  out.clear();
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  platform::AppendUtf8(out, c);
  return true;
}

std::size_t Index(int32_t i) { return static_cast<std::size_t>(i); }

}  // namespace

namespace {

// Takes one side of a record out of the text and puts the other in, recolouring both, then
// restores the selection and caret of that moment.
void ApplyEdit(CodeEditor& editor, const std::string& erased, TextPos erase_start, TextPos erase_end,
               const std::string& inserted, TextPos insert_start, TextPos insert_end, TextPos selection_start,
               TextPos selection_end, TextPos cursor) {
  // Erasing comes first because the positions of the inserted side are valid only in the text
  // without the erased side. An empty side is skipped, so pure insertions and pure deletions take
  // the same path.
  if (!erased.empty()) {
    editor.EraseRange(erase_start, erase_end);
    editor.RequestColouring(erase_start.line - 1, erase_end.line - erase_start.line + 2);
  }
  if (!inserted.empty()) {
    // InsertTextAt advances the position it is given, so it works on a copy.
    TextPos at = insert_start;
    editor.InsertTextAt(at, inserted);
    editor.RequestColouring(insert_start.line - 1, insert_end.line - insert_start.line + 2);
  }
  // The ends are assigned directly, not through SetSelection, so they come back exactly as
  // recorded, without clamping or reordering.
  editor.selection_start = selection_start;
  editor.selection_end = selection_end;
  editor.SetCursor(cursor);
}

}  // namespace

// Undo treats the record in reverse: what the edit added is taken out, then what it removed goes
// back in at its old place. The added positions refer to the text after the edit, the removed ones
// to the text before it.
void EditRecord::Revert(CodeEditor& editor) const {
  ApplyEdit(editor, added_text, added_start, added_end, removed_text, removed_start, removed_end,
            before_selection_start, before_selection_end, before_cursor);
}

// The mirror image of Revert. It needs the text to be exactly as it was before the edit, which
// holds as long as records are replayed in order.
void EditRecord::Reapply(CodeEditor& editor) const {
  ApplyEdit(editor, removed_text, removed_start, removed_end, added_text, added_start, added_end,
            after_selection_start, after_selection_end, after_cursor);
}

// Stores the position as given, so callers pass one that already exists in the text. The view
// scrolls to the caret even when it has not moved, but cursor_moved is raised only by a real
// change.
void CodeEditor::SetCursor(TextPos position) {
  if (position != cursor) {
    cursor = position;
    cursor_moved = true;
  }
  ScrollToCursor();
}

void CodeEditor::ScrollToCursor() {
  RevealLine(CursorPos().line);
  // The scrolling itself needs the window's size: outside the frame drawing performs it in
  // the next frame.
  if (in_render)
    ScrollCaretIntoView();
  else
    scroll_to_cursor_pending = true;
}

// Measures the characters before the position one by one, in the current ImGui font. A line
// outside the text or a column at or before 0 gives 0.
float CodeEditor::PosToX(TextPos position) const {
  if (position.line < 0 || position.line >= LineCount() || position.column <= 0) return 0.0f;
  const Line& line = lines[Index(position.line)];
  const int32_t end = CharIndexOf(position);
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const float tabWidth = static_cast<float>(tab_size) * font->CalcTextSizeA(size, FLT_MAX, -1.0f, " ").x;
  float distance = 0.0f;
  char sequence[6];
  for (int32_t i = 0; i < end;) {
    const uint8_t byte = line[Index(i)].code_unit;
    if (byte == '\t') {
      // A tab runs to the next multiple of tabWidth. With a width of 28, a distance of 30 gives
      // floor(31 / 28) = 1 and so 56. The added 1 skips a stop that is a pixel or less away: 27
      // also goes to 56, not 28.
      distance = (1.0f + std::floor((1.0f + distance) / tabWidth)) * tabWidth;
      ++i;
      continue;
    }
    // The length is capped by the buffer and by the end of the line, so a truncated sequence does
    // not read past the last byte.
    const int32_t length = std::min({Utf8SeqLength(byte), 6, static_cast<int32_t>(line.size()) - i});
    for (int32_t k = 0; k < length; ++k) sequence[k] = static_cast<char>(line[Index(i + k)].code_unit);
    distance += font->CalcTextSizeA(size, FLT_MAX, -1.0f, sequence, sequence + length).x;
    i += length;
  }
  return distance;
}

void CodeEditor::SetSelection(TextPos start, TextPos end, int32_t mode) {
  const TextPos oldStart = selection_start;
  const TextPos oldEnd = selection_end;
  start = ClampPos(start);
  end = ClampPos(end);
  if (end < start) std::swap(start, end);
  if (mode == 1) {
    start = WordStartAt(start);
    // An end already on a word boundary is left alone, otherwise the selection would grow by a
    // further word.
    if (!IsWordBoundaryAt(end)) end = WordEndAt(WordStartAt(end));
  } else if (mode == 2) {
    start = {start.line, 0};
    end = {end.line, LineColumnCount(end.line)};
  }
  selection_start = start;
  selection_end = end;
  if (selection_start != oldStart || selection_end != oldEnd) cursor_moved = true;
}

// The anchor may lie after the caret. SetSelection orders the two ends for selection_start and
// selection_end, while anchor_start and anchor_end keep the order in which they were given.
void CodeEditor::PlaceSelection(TextPos anchor, TextPos caret) {
  caret = ClampPos(caret);
  SetCursor(caret);
  SetSelection(anchor, caret, 0);
  anchor_start = ClampPos(anchor);
  anchor_end = caret;
}

// The end names the line after the last one and relies on the clamping in SetSelection. The caret
// does not move.
void CodeEditor::SelectAll() { SetSelection({0, 0}, {LineCount(), 0}, 0); }

std::string CodeEditor::SelectedText() const { return TextBetween(selection_start, selection_end); }

// Removes the text from start up to, but not including, end, and expects start to come first.
// Caret, selection and undo history are left to the caller.
void CodeEditor::EraseRange(TextPos start, TextPos end) {
  if (start == end || start.line < 0 || start.line >= LineCount()) return;
  const int32_t i = CharIndexOf(start);
  Line& first = lines[Index(start.line)];
  if (start.line != end.line) {
    if (end.line >= LineCount()) return;
    const int32_t k = CharIndexOf(end);
    // The first line keeps its head and receives the tail of the last line, then the lines after
    // it go. Erasing (0, 1) to (2, 2) from "abc", "def", "ghi" leaves the single line "ai". The
    // tail must be copied before RemoveLines discards its line.
    first.erase(first.begin() + i, first.end());
    Line& last = lines[Index(end.line)];
    first.insert(first.end(), last.begin() + k, last.end());
    RemoveLines(start.line + 1, end.line + 1);
  } else if (end.column >= LineColumnCount(start.line)) {
    first.erase(first.begin() + i, first.end());
  } else {
    const int32_t k = CharIndexOf(end);
    // The max turns an end that lies before the start into an empty range instead of an invalid
    // pair of iterators.
    first.erase(first.begin() + i, first.begin() + std::max(i, k));
  }
  NoteTextChanged(start.line, 1, 1);
}

// Returns the number of line breaks inserted and moves position to just after the new text.
// Inserting "ab\ncd" at column 1 of "xy" gives "xab" and "cdy", returns 1 and leaves the position
// after "cd". Caret, selection and undo history are not touched.
int32_t CodeEditor::InsertTextAt(TextPos& position, const std::string& text) {
  if (position.line < 0 || position.line >= LineCount()) return 0;
  int32_t i = CharIndexOf(position);
  int32_t inserted = 0;
  // The text up to its first NUL, a run of bytes per line at a time: per-byte insertion and
  // column walks would make a long single-line paste quadratic. CR is dropped and LF always
  // breaks the line, even after a lead byte announcing more bytes, as in SetText.
  const std::size_t end = std::min(text.find('\0'), text.size());
  std::size_t k = 0;
  Line run;
  // The loop runs once more at k == end so that the last run, which has no line break after it, is
  // written too.
  while (k <= end) {
    if (k == end || text[k] == '\n') {
      if (!run.empty()) {
        Line& line = lines[Index(position.line)];
        line.insert(line.begin() + i, run.begin(), run.end());
        i += static_cast<int32_t>(run.size());
        run.clear();
        NoteTextChanged(position.line, 1, 1);
      }
      if (k == end) break;
      Line& next = InsertEmptyLine(position.line + 1);
      // This reference is taken only after InsertEmptyLine, because adding a line can move the
      // existing ones in memory.
      Line& current = lines[Index(position.line)];
      next.assign(current.begin() + i, current.end());
      current.erase(current.begin() + i, current.end());
      NoteLinesChanged(position.line, 1, 1);
      ++position.line;
      i = 0;
      ++inserted;
    } else if (text[k] != '\r') {
      run.emplace_back(static_cast<uint8_t>(text[k]));
    }
    ++k;
  }
  // i counts bytes while a column counts what is displayed, so the two differ after a tab or a
  // multi-byte character.
  position.column = ColumnOfIndex(position.line, i);
  return inserted;
}

// Inserts at the caret and collapses the selection behind the new text without deleting what was
// selected. It creates no undo record; callers wrap it in one and read the caret before and after
// to learn the added range.
void CodeEditor::InsertText(const std::string& text) {
  if (text.empty()) return;
  TextPos p = CursorPos();
  const int32_t first = std::min(selection_start, p).line;
  const int32_t lineBefore = p.line;
  const int32_t breaks = InsertTextAt(p, text);
  selection_start = selection_end = p;
  SetCursor(p);
  RequestColouring(first - 1, lineBefore + breaks - first + 2);
}

// Leaves the caret at the start of the removed range, where callers then insert. Like InsertText
// it creates no undo record, so the text must be saved beforehand.
void CodeEditor::DeleteSelection() {
  if (!HasSelection()) return;
  const TextPos start = selection_start;
  EraseRange(selection_start, selection_end);
  selection_start = selection_end = start;
  SetCursor(start);
  RequestColouring(start.line, 1);
}

bool CodeEditor::ReplaceTextWithUndo(const std::string& text, const TextPos* new_selection_start,
                                     const TextPos* new_selection_end) {
  // InsertTextAt stops at the first NUL, so such text would be inserted only in part while the
  // record held all of it.
  if (read_only || text.find('\0') != std::string::npos) return false;
  EditRecord record = StartEditRecord();
  SelectAll();
  record.removed_text = SelectedText();
  if (record.removed_text == text) {
    // SelectAll has already changed the selection, so it is put back. Identical text counts as
    // success but adds no undo step.
    selection_start = record.before_selection_start;
    selection_end = record.before_selection_end;
    cursor = record.before_cursor;
    return true;
  }
  record.removed_start = selection_start;
  record.removed_end = selection_end;
  DeleteSelection();
  record.added_start = CursorPos();
  record.added_text = text;
  InsertText(text);
  record.added_end = CursorPos();
  if (new_selection_start && new_selection_end) {
    PlaceSelection(*new_selection_start, *new_selection_end);
  } else {
    // The new text may be shorter than the old, so the former caret position has to be clamped.
    const TextPos back = ClampPos(record.before_cursor);
    selection_start = selection_end = back;
    SetCursor(back);
  }
  FinishEditRecord(std::move(record));
  // Folds refer to the lines of the replaced text and mean nothing in the new one.
  fold_regions.clear();
  folded_starts.clear();
  visible_lines.clear();  // rebuilt by the next frame
  return true;
}

// Must be called before the edit touches anything, since undo restores the selection and caret
// captured here.
EditRecord CodeEditor::StartEditRecord() const {
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  return record;
}

// Must be called once the selection and caret have their final values, since redo restores the
// state captured here.
void CodeEditor::FinishEditRecord(EditRecord record) {
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
}

void CodeEditor::TakeSelectionInto(EditRecord& record) {
  record.removed_text = SelectedText();
  record.removed_start = selection_start;
  record.removed_end = selection_end;
  DeleteSelection();
}

// undo_index is the number of records currently applied: those below it can be undone, those from
// it on can be redone. A new edit drops the latter. With five records and an index of 3, two are
// discarded and the new one becomes the fourth.
void CodeEditor::PushEditRecord(EditRecord record) {
  undo_records.resize(Index(std::clamp(undo_index, 0, static_cast<int32_t>(undo_records.size()))));
  undo_records.push_back(std::move(record));
  undo_index = static_cast<int32_t>(undo_records.size());
}

void CodeEditor::Undo(int32_t count) {
  while (CanUndo() && count > 0) {
    // The index points one past the last applied record, so it is lowered before the record is
    // used. Redo raises it afterwards for the same reason.
    --undo_index;
    undo_records[Index(undo_index)].Revert(*this);
    --count;
  }
}

void CodeEditor::Redo(int32_t count) {
  while (CanRedo() && count > 0) {
    undo_records[Index(undo_index)].Reapply(*this);
    ++undo_index;
    --count;
  }
}

// Handles three cases: a tab over a selection spanning several lines, a line break, and any other
// character. The first returns early with a record of its own. shift matters only there, where it
// removes indentation instead of adding it.
void CodeEditor::TypeChar(uint32_t codepoint, bool shift) {
  EditRecord record = StartEditRecord();

  if (codepoint == '\t' && selection_start.line != selection_end.line) {
    // Block indentation: the selected lines move by one tab, the selection is kept.
    TextPos start{selection_start.line, 0};
    const TextPos initialEnd = selection_end;
    TextPos end = selection_end;
    if (end.column == 0 && end.line > 0) --end.line;
    end.line = std::min(end.line, LineCount() - 1);
    end.column = LineColumnCount(end.line);
    // The record holds the whole lines before and after the change, which is simpler than one
    // entry per line and makes the block a single undo step.
    record.removed_start = start;
    record.removed_end = end;
    record.removed_text = TextBetween(start, end);
    bool changed = false;
    for (int32_t l = start.line; l <= end.line; ++l) {
      Line& line = lines[Index(l)];
      if (shift) {
        if (line.empty()) continue;
        if (line.front().code_unit == '\t') {
          line.erase(line.begin());
          changed = true;
        } else {
          // Without a leading tab, up to tab_size spaces are removed. With a tab_size of 4, a line
          // with six loses four and a line with two loses both.
          int32_t blanks = 0;
          while (blanks < tab_size && Index(blanks) < line.size() && line[Index(blanks)].code_unit == ' ') ++blanks;
          if (blanks > 0) {
            line.erase(line.begin(), line.begin() + blanks);
            changed = true;
          }
        }
      } else {
        line.insert(line.begin(), Glyph('\t', 12));
        changed = true;
      }
    }
    // Nothing could be unindented, so no empty undo step is left behind.
    if (!changed) return;
    TextPos rangeEnd;
    TextPos newSelectionEnd;
    // A selection that ended within a line is stretched to that line's new end. One that ended at
    // column 0 keeps its end, while the recorded range stops at the end of the line before.
    if (initialEnd.column != 0) {
      rangeEnd = {end.line, LineColumnCount(end.line)};
      newSelectionEnd = rangeEnd;
    } else {
      const int32_t before = std::max(initialEnd.line - 1, 0);
      rangeEnd = {before, LineColumnCount(before)};
      newSelectionEnd = initialEnd;
    }
    record.added_start = start;
    record.added_end = rangeEnd;
    record.added_text = TextBetween(start, rangeEnd);
    selection_start = start;
    selection_end = newSelectionEnd;
    FinishEditRecord(std::move(record));
    NoteTextChanged(start.line, end.line - start.line + 1, end.line - start.line + 1);
    ScrollToCursor();
    return;
  }

  std::string encoded;
  // An invalid code point is rejected here, before the selection is deleted, so the text stays as
  // it was.
  if (codepoint != '\n' && !EncodeUtf8(codepoint, encoded)) return;
  // With overwrite the character after the selection is replaced too; the record spans it in
  // the text before the edit so that redo removes exactly what this edit removed.
  TextPos overwrittenEnd{-1, 0};
  const bool hadSelection = HasSelection();
  if (hadSelection) {
    record.removed_text = SelectedText();
    record.removed_start = selection_start;
    record.removed_end = selection_end;
    // This must be measured before DeleteSelection shifts the text. Overwriting with X while "bc"
    // is selected in "abcde" removes "bcd" and leaves "aXe"; the recorded range then ends at
    // column 4, after the "d".
    const TextPos end = ClampPos(selection_end);
    const int32_t k = CharIndexOf(end);
    const Line& endLine = lines[Index(end.line)];
    if (overwrite && codepoint != '\n' && Index(k) < endLine.size()) {
      const int32_t after = std::min(k + Utf8SeqLength(endLine[Index(k)].code_unit), static_cast<int32_t>(endLine.size()));
      overwrittenEnd = {end.line, ColumnOfIndex(end.line, after)};
    }
    DeleteSelection();
  }
  const TextPos p = CursorPos();
  record.added_start = p;
  if (codepoint == '\n') {
    Line& next = InsertEmptyLine(p.line + 1);
    Line& current = lines[Index(p.line)];
    int32_t indent = 0;
    if (language.auto_indent) {
      // The leading blanks are copied first and the text after the caret is appended behind them.
      // Splitting "  foobar" after "foo" gives "  foo" and "  bar", with the caret before "bar".
      while (Index(indent) < current.size() && IsAsciiBlank(current[Index(indent)].code_unit)) {
        next.push_back(current[Index(indent)]);
        ++indent;
      }
    }
    const int32_t i = CharIndexOf(p);
    next.insert(next.end(), current.begin() + i, current.end());
    current.erase(current.begin() + i, current.end());
    SetCursor({p.line + 1, ColumnOfIndex(p.line + 1, indent)});
    // The copied indentation belongs to what was added, or redo would drop it.
    record.added_text = "\n";
    for (int32_t k = 0; k < indent; ++k) record.added_text.push_back(static_cast<char>(next[Index(k)].code_unit));
  } else {
    Line& line = lines[Index(p.line)];
    const int32_t i = CharIndexOf(p);
    // At the end of a line there is nothing to overwrite, so the character is simply inserted.
    if (overwrite && Index(i) < line.size()) {
      if (!hadSelection) record.removed_start = p;  // else the record holds the selection already
      const int32_t after = std::min(i + Utf8SeqLength(line[Index(i)].code_unit), static_cast<int32_t>(line.size()));
      record.removed_end = overwrittenEnd.line >= 0 ? overwrittenEnd : TextPos{p.line, ColumnOfIndex(p.line, after)};
      for (int32_t k = i; k < after; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + i, line.begin() + after);
    }
    // Each byte becomes a Glyph of its own, placed at i + b so that the sequence keeps its order.
    for (std::size_t b = 0; b < encoded.size(); ++b)
      line.insert(line.begin() + i + static_cast<int32_t>(b), Glyph(static_cast<uint8_t>(encoded[b])));
    SetCursor({p.line, ColumnOfIndex(p.line, i + static_cast<int32_t>(encoded.size()))});
    record.added_text = encoded;
  }
  NoteTextChanged(p.line, 1, 1);
  record.added_end = CursorPos();
  FinishEditRecord(std::move(record));
  RequestColouring(p.line - 1, 3);
  ScrollToCursor();
}

// Deletes the selection, or the character at the caret, or the line break when the caret is at the
// end of a line. At the end of the last line it returns without a record.
void CodeEditor::DeleteForward() {
  if (lines.empty()) return;
  EditRecord record = StartEditRecord();
  if (HasSelection()) {
    TakeSelectionInto(record);
  } else {
    TextPos p = CursorPos();
    Line& line = lines[Index(p.line)];
    const int32_t i = CharIndexOf(p);
    if (Index(i) >= line.size()) {
      if (p.line + 1 >= LineCount()) return;
      p.column = LineColumnCount(p.line);
      SetCursor(p);
      record.removed_text = "\n";
      record.removed_start = p;
      TextPos next = p;
      StepForward(next);
      record.removed_end = next;
      Line& following = lines[Index(p.line + 1)];
      // The text of the following line is appended before that line is removed, as it would be
      // lost otherwise.
      line.insert(line.end(), following.begin(), following.end());
      RemoveLineAt(p.line + 1);
    } else {
      // A caret inside a tab snaps to the start of the character it is on, so what is erased
      // is exactly what the record keeps.
      p.column = ColumnOfIndex(p.line, i);
      SetCursor(p);
      const int32_t after = std::min(i + Utf8SeqLength(line[Index(i)].code_unit), static_cast<int32_t>(line.size()));
      record.removed_start = p;
      record.removed_end = {p.line, ColumnOfIndex(p.line, after)};
      for (int32_t k = i; k < after; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + i, line.begin() + after);
    }
    NoteTextChanged(p.line, 1, 1);
    RequestColouring(p.line, 1);
  }
  FinishEditRecord(std::move(record));
}

void CodeEditor::DeleteBackward() {
  if (lines.empty()) return;
  EditRecord record = StartEditRecord();
  if (HasSelection()) {
    TakeSelectionInto(record);
  } else {
    const TextPos p = CursorPos();
    SetCursor(p);
    if (p.column == 0) {
      if (p.line == 0) return;
      // The join position is computed before the lines are merged, while the previous line still
      // has its old length. For "ab" and "cd" it is (0, 2), which is where the caret ends up in
      // "abcd".
      const TextPos q{p.line - 1, LineColumnCount(p.line - 1)};
      record.removed_text = "\n";
      record.removed_start = q;
      record.removed_end = {p.line, 0};
      Line& previous = lines[Index(p.line - 1)];
      const Line& current = lines[Index(p.line)];
      previous.insert(previous.end(), current.begin(), current.end());
      RemoveLineAt(p.line);
      SetCursor(q);
    } else {
      Line& line = lines[Index(p.line)];
      const int32_t i = CharIndexOf(p);
      // Steps back over continuation bytes to the lead byte, so a multi-byte character goes as a
      // whole. For a two-byte character at bytes 1 and 2 with i = 3, j goes from 2 to 1 and both
      // bytes are erased.
      int32_t j = i - 1;
      while (j > 0 && IsContinuationByte(line[Index(j)].code_unit)) --j;
      j = std::max(j, 0);
      const TextPos start{p.line, ColumnOfIndex(p.line, j)};
      record.removed_start = start;
      record.removed_end = p;
      for (int32_t k = j; k < i; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + j, line.begin() + i);
      SetCursor(start);
    }
    // The caret has already moved, so after a join this names the merged line, not the one that
    // was removed.
    NoteTextChanged(cursor.line, 1, 1);
    ScrollToCursor();
    RequestColouring(cursor.line, 1);
  }
  FinishEditRecord(std::move(record));
}

// Without a selection the caret's whole line is copied, without a line break at its end.
void CodeEditor::CopySelection() {
  if (HasSelection()) {
    ImGui::SetClipboardText(SelectedText().c_str());
  } else if (!lines.empty()) {
    std::string text;
    for (const Glyph& g : lines[Index(CursorPos().line)]) text.push_back(static_cast<char>(g.code_unit));
    ImGui::SetClipboardText(text.c_str());
  }
}

void CodeEditor::CutSelection() {
  // Read-only text cannot be cut, so the command falls back to copying, including the whole-line
  // copy when nothing is selected.
  if (read_only) {
    CopySelection();
    return;
  }
  if (!HasSelection()) return;
  EditRecord record = StartEditRecord();
  record.removed_text = SelectedText();
  record.removed_start = selection_start;
  record.removed_end = selection_end;
  // Copying has to come before the deletion: once the selection is gone, CopySelection would take
  // the caret's line instead.
  CopySelection();
  DeleteSelection();
  FinishEditRecord(std::move(record));
}

void CodeEditor::PasteClipboard() {
  if (read_only) return;
  const char* clipboard = ImGui::GetClipboardText();
  // An empty clipboard returns before the selection is touched, so pasting nothing does not delete
  // it.
  if (clipboard == nullptr || *clipboard == '\0') return;
  EditRecord record = StartEditRecord();
  if (HasSelection()) {
    TakeSelectionInto(record);
  }
  // Another program may put bytes of a legacy code page there; the document holds UTF-8 only.
  record.added_text = platform::ReplaceInvalidUtf8(clipboard);
  // Read after the selection has been removed, when the caret stands at its start. The removal and
  // the insertion share one record, so a single undo reverses the whole paste.
  record.added_start = CursorPos();
  InsertText(record.added_text);
  record.added_end = CursorPos();
  FinishEditRecord(std::move(record));
}

}  // namespace drelk
