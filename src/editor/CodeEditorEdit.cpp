// Editing: cursor and selection, the primitive changes, the user-level edit operations, the
// clipboard, whole-text replacement as one undo step, and the undo history itself.
#include <algorithm>

#include "editor/CodeEditor.h"
#include "imgui.h"

namespace drelk {
namespace {

// 1 to 4 bytes; false for surrogates and code points past U+10FFFF.
bool EncodeUtf8(uint32_t c, std::string& out) {
  // Cleared before the range check, so a rejected code point leaves an empty string and no bytes
  // of an earlier call.
  out.clear();
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits go into the lead byte and the low six into the
    // continuation byte.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC, with four, six and six bits.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

// The cast doesn't check the sign: a negative value would become a huge index, so callers make
// sure of the range first.
std::size_t Index(int32_t i) { return static_cast<std::size_t>(i); }

}  // namespace

// The removed positions refer to the text before the edit and the added positions to the text once
// the removal is done. Undo therefore has to take out the added text first and then put the
// removed text back; in the other order the positions would point at the wrong places.
void EditRecord::Revert(CodeEditor& editor) const {
  if (!added_text.empty()) {
    editor.EraseRange(added_start, added_end);
    editor.RequestColouring(added_start.line - 1, added_end.line - added_start.line + 2);
  }
  if (!removed_text.empty()) {
    // InsertTextAt moves the position it is given, so it gets a copy and the record stays usable
    // for the next undo or redo.
    TextPos at = removed_start;
    editor.InsertTextAt(at, removed_text);
    editor.RequestColouring(removed_start.line - 1, removed_end.line - removed_start.line + 2);
  }
  // The selection is assigned as it was recorded, and the cursor goes through SetCursor so that
  // folds hiding it open and the view follows.
  editor.selection_start = before_selection_start;
  editor.selection_end = before_selection_end;
  editor.SetCursor(before_cursor);
}

// The mirror of Revert: the removal comes first, because the added positions are valid just in the
// text that the removal leaves.
void EditRecord::Reapply(CodeEditor& editor) const {
  if (!removed_text.empty()) {
    editor.EraseRange(removed_start, removed_end);
    editor.RequestColouring(removed_start.line - 1, removed_end.line - removed_start.line + 2);
  }
  if (!added_text.empty()) {
    TextPos at = added_start;
    editor.InsertTextAt(at, added_text);
    editor.RequestColouring(added_start.line - 1, added_end.line - added_start.line + 2);
  }
  editor.selection_start = after_selection_start;
  editor.selection_end = after_selection_end;
  editor.SetCursor(after_cursor);
}

// cursor_moved is set for a real change of position, but the scroll is requested even when the
// cursor stays, so an edit elsewhere in view still brings it back.
void CodeEditor::SetCursor(TextPos position) {
  if (position != cursor) {
    cursor = position;
    cursor_moved = true;
  }
  ScrollToCursor();
}

void CodeEditor::ScrollToCursor() {
  // Collapsed regions that hide the caret line open first.
  const int32_t line = CursorPos().line;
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
  // The list of visible lines was built with the folds still closed and has to be dropped once one
  // opens.
  if (opened) visible_lines.clear();
  scroll_to_cursor_pending = true;
}

// Mode 1 widens the selection to words, mode 2 to whole lines, and other values take the positions
// as given. The ends are clamped and put in order first, so later code can rely on the start not
// lying after the end.
void CodeEditor::SetSelection(TextPos start, TextPos end, int32_t mode) {
  const TextPos oldStart = selection_start;
  const TextPos oldEnd = selection_end;
  start = ClampPos(start);
  end = ClampPos(end);
  if (end < start) std::swap(start, end);
  if (mode == 1) {
    start = WordStartAt(start);
    // An end already on a word boundary stays, otherwise the selection would take in the next word
    // as well.
    if (!IsWordBoundaryAt(end)) end = WordEndAt(WordStartAt(end));
  } else if (mode == 2) {
    start = {start.line, 0};
    end = {end.line, LineColumnCount(end.line)};
  }
  selection_start = start;
  selection_end = end;
  if (selection_start != oldStart || selection_end != oldEnd) cursor_moved = true;
}

// The end lies one line past the last and relies on ClampPos in SetSelection to bring it back to
// the end of the text.
void CodeEditor::SelectAll() { SetSelection({0, 0}, {LineCount(), 0}, 0); }

std::string CodeEditor::SelectedText() const { return TextBetween(selection_start, selection_end); }

// Changes the text and nothing else: selection, cursor, colouring and undo records are the
// caller's work. An empty range or a line outside the text is ignored.
void CodeEditor::EraseRange(TextPos start, TextPos end) {
  if (start == end || start.line < 0 || start.line >= LineCount()) return;
  const int32_t i = CharIndexOf(start);
  Line& first = lines[Index(start.line)];
  if (start.line != end.line) {
    // Tested before the first line is cut, so a bad end leaves the text whole instead of half
    // erased.
    if (end.line >= LineCount()) return;
    const int32_t k = CharIndexOf(end);
    // Joins the head of the first line with the tail of the last: erasing from after "ab" in
    // "abcd" to after "ef" in "efgh" leaves "abgh". The lines in between and the last one go
    // afterwards, since the tail is still read from there; the reference to the first line must
    // not be used after that.
    first.erase(first.begin() + i, first.end());
    Line& last = lines[Index(end.line)];
    first.insert(first.end(), last.begin() + k, last.end());
    RemoveLines(start.line + 1, end.line + 1);
  } else if (end.column >= LineColumnCount(start.line)) {
    // An end at or past the last column takes the rest of the line, which needs no index for the
    // end.
    first.erase(first.begin() + i, first.end());
  } else {
    const int32_t k = CharIndexOf(end);
    first.erase(first.begin() + i, first.begin() + std::max(i, k));
  }
  NoteTextChanged();
}

// Moves position behind the inserted text and returns the number of line breaks, which InsertText
// needs for its colouring range. Carriage returns are dropped, so CRLF text gives plain line
// breaks, and a zero byte ends the insertion.
int32_t CodeEditor::InsertTextAt(TextPos& position, const std::string& text) {
  if (position.line < 0 || position.line >= LineCount()) return 0;
  int32_t i = CharIndexOf(position);
  int32_t inserted = 0;
  std::size_t k = 0;
  while (k < text.size() && text[k] != '\0') {
    const auto byte = static_cast<uint8_t>(text[k]);
    if (byte == '\r') {
      ++k;
      continue;
    }
    if (byte == '\n') {
      // The new line is inserted before the current one is looked up, since the insertion may move
      // the stored lines and leave an earlier reference dangling.
      Line& next = InsertEmptyLine(position.line + 1);
      Line& current = lines[Index(position.line)];
      // The tail moves to the new line: a break after "ab" in "abcd" gives "ab" and "cd", and
      // insertion continues at index 0 before "cd".
      next.assign(current.begin() + i, current.end());
      current.erase(current.begin() + i, current.end());
      ++position.line;
      position.column = 0;
      i = 0;
      ++inserted;
      ++k;
      NoteTextChanged();
      continue;
    }
    Line& line = lines[Index(position.line)];
    // The bytes of one character go in together and the column is worked out once after them, as
    // it counts characters and tabs rather than bytes. The loop also stops at the end of the text,
    // so a sequence cut short is inserted as far as it goes.
    const int32_t length = Utf8SeqLength(byte);
    for (int32_t b = 0; b < length && k < text.size() && text[k] != '\0'; ++b, ++k)
      line.insert(line.begin() + i++, Glyph(static_cast<uint8_t>(text[k])));
    position.column = ColumnOfIndex(position.line, i);
    NoteTextChanged();
  }
  return inserted;
}

// Inserts at the cursor without replacing a selection or recording undo; callers delete the
// selection first and build the record themselves.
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

// Makes no undo record. Callers save the selected text and its positions before calling, because
// both are gone afterwards.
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
  // A zero byte is refused up front: InsertTextAt would stop there, and the record would hold more
  // text than was inserted.
  if (read_only || text.find('\0') != std::string::npos) return false;
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  SelectAll();
  record.removed_text = SelectedText();
  // Equal text counts as success but adds no undo step. The selection and cursor changed by
  // SelectAll are put back directly, which avoids a scroll.
  if (record.removed_text == text) {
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
  // Both positions are needed for a new selection; with just one, the old cursor is used.
  if (new_selection_start && new_selection_end) {
    SetCursor(*new_selection_end);
    SetSelection(*new_selection_start, *new_selection_end);
  } else {
    // The new text may be shorter than the old, so the former cursor is clamped into it.
    const TextPos back = ClampPos(record.before_cursor);
    selection_start = selection_end = back;
    SetCursor(back);
  }
  // Taken after the cursor has been placed, so that redo ends in the same state as this call.
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
  // The fold data names lines of the old text, which may now hold something else.
  fold_regions.clear();
  folded_starts.clear();
  visible_lines.clear();  // rebuilt by the next frame
  return true;
}

void CodeEditor::PushEditRecord(EditRecord record) {
  // A new edit after an undo drops the steps that could still be redone: with five records and two
  // undone, undo_index is 3, the last two records go, and the new one becomes the fourth.
  undo_records.resize(Index(std::clamp(undo_index, 0, static_cast<int32_t>(undo_records.size()))));
  undo_records.push_back(std::move(record));
  undo_index = static_cast<int32_t>(undo_records.size());
}

void CodeEditor::Undo(int32_t count) {
  while (CanUndo() && count > 0) {
    // undo_index counts the records now applied, so the one to revert is just below it. Redo uses
    // the record at the index and then raises it.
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

// Takes one of three paths: block indentation for a tab over several lines, a line break, or a
// single character that may overwrite the next one. The state before the edit is captured first,
// as all three need it for their record.
void CodeEditor::TypeChar(uint32_t codepoint, bool shift) {
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;

  if (codepoint == '\t' && selection_start.line != selection_end.line) {
    // Block indentation: the selected lines move by one tab, the selection is kept.
    TextPos start{selection_start.line, 0};
    const TextPos initialEnd = selection_end;
    TextPos end = selection_end;
    if (end.column == 0 && end.line > 0) --end.line;
    end.line = std::min(end.line, LineCount() - 1);
    end.column = LineColumnCount(end.line);
    record.removed_start = start;
    record.removed_end = end;
    // The record keeps the affected lines whole, from column 0, before and after the change. Undo
    // then swaps the block and needn't know how much each line was moved.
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
          // Without a leading tab, at most tab_size spaces are taken: with a size of 4, six spaces
          // become two and three become none.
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
    // If no line had anything to remove, no undo step is made and the selection stays as it was.
    if (!changed) return;
    TextPos rangeEnd;
    TextPos newSelectionEnd;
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
    record.after_selection_start = selection_start;
    record.after_selection_end = selection_end;
    record.after_cursor = cursor;
    PushEditRecord(std::move(record));
    NoteTextChanged();
    ScrollToCursor();
    return;
  }

  std::string encoded;
  // Checked before the selection is deleted, so a code point that can't be encoded changes
  // nothing.
  if (codepoint != '\n' && !EncodeUtf8(codepoint, encoded)) return;
  // With overwrite the character after the selection is replaced too; the record spans it in
  // the text before the edit so that redo removes exactly what this edit removed.
  TextPos overwrittenEnd{-1, 0};
  const bool hadSelection = HasSelection();
  if (hadSelection) {
    record.removed_text = SelectedText();
    record.removed_start = selection_start;
    record.removed_end = selection_end;
    const TextPos end = ClampPos(selection_end);
    const int32_t k = CharIndexOf(end);
    const Line& endLine = lines[Index(end.line)];
    if (overwrite && codepoint != '\n' && Index(k) < endLine.size()) {
      // These positions are worked out while the selected text is still there; after
      // DeleteSelection the same character has another column and possibly another line. The
      // minimum guards against a sequence cut off by the end of the line.
      const int32_t after = std::min(k + Utf8SeqLength(endLine[Index(k)].code_unit), static_cast<int32_t>(endLine.size()));
      overwrittenEnd = {end.line, ColumnOfIndex(end.line, after)};
    }
    DeleteSelection();
  }
  const TextPos p = CursorPos();
  record.added_start = p;
  if (codepoint == '\n') {
    // The insertion comes before the reference to the current line is taken, since it may move the
    // lines.
    Line& next = InsertEmptyLine(p.line + 1);
    Line& current = lines[Index(p.line)];
    int32_t indent = 0;
    if (language.auto_indent) {
      // A break at the end of "  foo" starts the next line with two spaces and puts the caret
      // behind them. The added text is then a newline and two spaces.
      while (Index(indent) < current.size() && IsAsciiBlank(current[Index(indent)].code_unit)) {
        next.push_back(current[Index(indent)]);
        ++indent;
      }
    }
    const int32_t i = CharIndexOf(p);
    // What followed the caret goes behind the copied indentation and leaves the old line
    // afterwards, as it is read from there.
    next.insert(next.end(), current.begin() + i, current.end());
    current.erase(current.begin() + i, current.end());
    SetCursor({p.line + 1, ColumnOfIndex(p.line + 1, indent)});
    // The copied indentation belongs to what was added, or redo would drop it.
    record.added_text = "\n";
    for (int32_t k = 0; k < indent; ++k) record.added_text.push_back(static_cast<char>(next[Index(k)].code_unit));
  } else {
    Line& line = lines[Index(p.line)];
    const int32_t i = CharIndexOf(p);
    if (overwrite && Index(i) < line.size()) {
      if (!hadSelection) record.removed_start = p;  // else the record holds the selection already
      const int32_t after = std::min(i + Utf8SeqLength(line[Index(i)].code_unit), static_cast<int32_t>(line.size()));
      // With "bc" selected in "abcd", typing X in overwrite mode leaves "aX". The record then
      // holds "bcd" as removed, and its end is column 4 of the old text rather than a column of
      // the shortened line.
      record.removed_end = overwrittenEnd.line >= 0 ? overwrittenEnd : TextPos{p.line, ColumnOfIndex(p.line, after)};
      for (int32_t k = i; k < after; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + i, line.begin() + after);
    }
    for (std::size_t b = 0; b < encoded.size(); ++b)
      line.insert(line.begin() + i + static_cast<int32_t>(b), Glyph(static_cast<uint8_t>(encoded[b])));
    // The caret is placed from the byte index behind the new character, so tabs and characters of
    // several bytes get their right column.
    SetCursor({p.line, ColumnOfIndex(p.line, i + static_cast<int32_t>(encoded.size()))});
    record.added_text = encoded;
  }
  NoteTextChanged();
  // The cursor now stands behind the added text, which makes it the end of the added range for
  // undo.
  record.added_end = CursorPos();
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
  RequestColouring(p.line - 1, 3);
  ScrollToCursor();
}

// Removes the selection, the line break at the end of a line, or one whole character, and records
// that as one step.
void CodeEditor::DeleteForward() {
  if (lines.empty()) return;
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  if (HasSelection()) {
    record.removed_text = SelectedText();
    record.removed_start = selection_start;
    record.removed_end = selection_end;
    DeleteSelection();
  } else {
    TextPos p = CursorPos();
    Line& line = lines[Index(p.line)];
    const int32_t i = CharIndexOf(p);
    if (Index(i) >= line.size()) {
      // At the very end of the text there is nothing to delete, and returning here keeps an empty
      // step out of the undo history.
      if (p.line + 1 >= LineCount()) return;
      p.column = LineColumnCount(p.line);
      SetCursor(p);
      record.removed_text = "\n";
      record.removed_start = p;
      TextPos next = p;
      // Finds the start of the next line while that line still exists; the join below removes it.
      StepForward(next);
      record.removed_end = next;
      Line& following = lines[Index(p.line + 1)];
      // The next line's content has to be copied over before the line is removed. The caret stays
      // where the two now meet.
      line.insert(line.end(), following.begin(), following.end());
      RemoveLineAt(p.line + 1);
    } else {
      // A caret inside a tab snaps to the start of the character it is on, so what is erased
      // is exactly what the record keeps.
      p.column = ColumnOfIndex(p.line, i);
      SetCursor(p);
      // All bytes of the character go at once, so no partial UTF-8 sequence remains; a sequence
      // cut off by the line's end is taken as far as it reaches.
      const int32_t after = std::min(i + Utf8SeqLength(line[Index(i)].code_unit), static_cast<int32_t>(line.size()));
      record.removed_start = p;
      record.removed_end = {p.line, ColumnOfIndex(p.line, after)};
      for (int32_t k = i; k < after; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + i, line.begin() + after);
    }
    NoteTextChanged();
    RequestColouring(p.line, 1);
  }
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
}

// At column 0 the line is joined to the one before, otherwise the character before the caret goes.
// At the start of the text the method returns without a record.
void CodeEditor::DeleteBackward() {
  if (lines.empty()) return;
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  if (HasSelection()) {
    record.removed_text = SelectedText();
    record.removed_start = selection_start;
    record.removed_end = selection_end;
    DeleteSelection();
  } else {
    const TextPos p = CursorPos();
    SetCursor(p);
    if (p.column == 0) {
      if (p.line == 0) return;
      // The length of the previous line is read before the join, because afterwards it would
      // include the appended text and the caret would land too far right.
      const TextPos q{p.line - 1, LineColumnCount(p.line - 1)};
      record.removed_text = "\n";
      record.removed_start = q;
      record.removed_end = {p.line, 0};
      Line& previous = lines[Index(p.line - 1)];
      const Line& current = lines[Index(p.line)];
      previous.insert(previous.end(), current.begin(), current.end());
      RemoveLineAt(p.line);
      // Set after the join, so the caret lands on a line that exists, between the two former
      // lines.
      SetCursor(q);
    } else {
      Line& line = lines[Index(p.line)];
      const int32_t i = CharIndexOf(p);
      // Steps back over continuation bytes to the lead byte: behind a two-byte character ending at
      // index 2, j goes from 1 to 0 and both bytes are erased.
      int32_t j = i - 1;
      while (j > 0 && IsContinuationByte(line[Index(j)].code_unit)) --j;
      // With the caret at index 0, j starts at -1, and this keeps it a valid index.
      j = std::max(j, 0);
      const TextPos start{p.line, ColumnOfIndex(p.line, j)};
      record.removed_start = start;
      record.removed_end = p;
      for (int32_t k = j; k < i; ++k) record.removed_text.push_back(static_cast<char>(line[Index(k)].code_unit));
      line.erase(line.begin() + j, line.begin() + i);
      SetCursor(start);
    }
    NoteTextChanged();
    ScrollToCursor();
    RequestColouring(cursor.line, 1);
  }
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
}

// Without a selection the caret's whole line is copied, without a line break.
void CodeEditor::CopySelection() {
  if (HasSelection()) {
    ImGui::SetClipboardText(SelectedText().c_str());
  } else if (!lines.empty()) {
    std::string text;
    for (const Glyph& g : lines[Index(CursorPos().line)]) text.push_back(static_cast<char>(g.code_unit));
    ImGui::SetClipboardText(text.c_str());
  }
}

// In a read-only editor cutting acts as copying, including the whole line when nothing is
// selected. Otherwise an empty selection cuts nothing.
void CodeEditor::CutSelection() {
  if (read_only) {
    CopySelection();
    return;
  }
  if (!HasSelection()) return;
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  record.removed_text = SelectedText();
  record.removed_start = selection_start;
  record.removed_end = selection_end;
  // The clipboard is filled before the deletion, because CopySelection reads the selection from
  // the text.
  CopySelection();
  DeleteSelection();
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
}

// The removed selection and the pasted text share one record, so a single undo brings the replaced
// text back.
void CodeEditor::PasteClipboard() {
  if (read_only) return;
  const char* clipboard = ImGui::GetClipboardText();
  if (clipboard == nullptr || *clipboard == '\0') return;
  EditRecord record;
  record.before_selection_start = selection_start;
  record.before_selection_end = selection_end;
  record.before_cursor = cursor;
  if (HasSelection()) {
    record.removed_text = SelectedText();
    record.removed_start = selection_start;
    record.removed_end = selection_end;
    DeleteSelection();
  }
  // Copied at once, since the clipboard's buffer belongs to ImGui. The copy may still hold
  // carriage returns; redo runs it through InsertTextAt again, which drops them the same way.
  record.added_text = clipboard;
  // Read after the selection is deleted, because the pasted text begins where the cursor stands
  // then.
  record.added_start = CursorPos();
  InsertText(record.added_text);
  record.added_end = CursorPos();
  record.after_selection_start = selection_start;
  record.after_selection_end = selection_end;
  record.after_cursor = cursor;
  PushEditRecord(std::move(record));
}

}  // namespace drelk
