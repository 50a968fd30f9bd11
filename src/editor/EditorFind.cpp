// Data derived from a document's text after each change: fold regions (indentation and bracket
// blocks) and the matches of its find query; find next/previous and the fold commands.
#include <algorithm>
#include <utility>

#include "editor/EditorService.h"

namespace drelk {
namespace {

// The running position after one byte.
void Advance(TextPos& p, uint8_t byte, int32_t t) {
  if (byte == '\n') {
    ++p.line;
    p.column = 0;
  } else if (byte == '\t') {
    // Moves to the next tab stop: with t = 4, column 5 goes to 4 * (5 / 4 + 1) = 8, and column 8
    // goes to 12.
    p.column = t * (p.column / t + 1);
  } else if (byte != '\r' && !IsContinuationByte(byte)) {
    // Columns count characters, not bytes: the continuation bytes of a UTF-8 character add
    // nothing, so a two-byte letter takes one column. A carriage return takes none.
    ++p.column;
  }
}

// Folds ASCII letters only and leaves other bytes alone, so a search that ignores case still tells
// accented capitals from small letters.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Scans the bytes once from the start, carrying the line and column along with the byte offset, so
// the matches come out in text order. Other methods here rely on that order for binary search and
// for stepping.
std::vector<FindMatch> FindAll(const std::string& text, const std::string& query, bool matchCase, int32_t tabSize) {
  std::vector<FindMatch> matches;
  if (query.empty()) return matches;
  // Keeps the divisor in Advance at 1 or more; a tab size below 2 makes a tab one column wide.
  const int32_t t = tabSize >= 2 ? tabSize : 1;
  TextPos p;
  std::size_t e = 0;
  while (e < text.size()) {
    bool match = e + query.size() <= text.size();
    for (std::size_t k = 0; match && k < query.size(); ++k) {
      match = matchCase ? text[e + k] == query[k] : Lower(text[e + k]) == Lower(query[k]);
    }
    if (match) {
      FindMatch found{p, p};
      for (const char c : query) Advance(found.end, static_cast<uint8_t>(c), t);
      matches.push_back(found);
      // Goes on after the match, so matches do not overlap: "aa" in "aaaa" is found at 0 and 2,
      // not at 1.
      p = found.end;
      e += query.size();
    } else {
      Advance(p, static_cast<uint8_t>(text[e]), t);
      ++e;
    }
  }
  return matches;
}

void EditorService::UpdateFoldRegions(DocumentRecord& record) {
  if (record.language.analysisLimited) {
    // The generation rises only if there were regions to remove, so repeated calls on a limited
    // document do not announce a change.
    if (!record.foldRegions.empty()) ++record.foldGeneration;
    record.foldRegions.clear();
    record.foldIndex.Clear();
    return;
  }
  if (record.foldIndex.Update(*record.editor, record.foldRegions)) ++record.foldGeneration;
}

// Brings the matches up to the current revision by the cheapest way that is correct. `full` is
// needed when the query or its case setting changed, because the stored revision says nothing
// about which query the matches belong to.
void EditorService::UpdateFindMatches(DocumentRecord& record, bool full) {
  const CodeEditor& editor = *record.editor;
  const auto revision = static_cast<int64_t>(editor.text_revision);
  const std::string& query = record.findQuery;
  LineDamage damage;
  // A query without a line feed matches within lines, so only edited lines are searched again.
  const bool perLine = query.find('\n') == std::string::npos;
  if (!full && record.findRevision == revision) return;
  if (query.empty()) {
    record.findMatches.clear();
  } else if (!perLine) {
    record.findMatches = FindAll(*editor.SharedText(), query, record.findMatchCase, editor.tab_size);
  } else {
    std::string bytes;
    auto lineMatches = [&](int32_t l, std::vector<FindMatch>& out) {
      const Line& line = editor.lines[static_cast<std::size_t>(l)];
      bytes.resize(line.size());
      for (std::size_t k = 0; k < line.size(); ++k) bytes[k] = static_cast<char>(line[k].code_unit);
      for (FindMatch match : FindAll(bytes, query, record.findMatchCase, editor.tab_size)) {
        match.start.line = match.end.line = l;
        out.push_back(match);
      }
    };
    // Every line is searched when there is no earlier revision to start from, or when the widget
    // cannot tell which lines changed since then.
    if (full || record.findRevision < 0 ||
        !editor.ChangedLinesSince(static_cast<uint64_t>(record.findRevision), damage)) {
      record.findMatches.clear();
      for (int32_t l = 0; l < editor.LineCount(); ++l) lineMatches(l, record.findMatches);
    } else if (!damage.empty()) {
      std::vector<FindMatch>& matches = record.findMatches;
      const auto begin = std::lower_bound(matches.begin(), matches.end(), damage.first,
                                          [](const FindMatch& m, int32_t line) { return m.start.line < line; });
      const auto end = std::lower_bound(begin, matches.end(), damage.old_end,
                                        [](const FindMatch& m, int32_t line) { return m.start.line < line; });
      std::vector<FindMatch> fresh;
      for (int32_t l = damage.first; l < std::min(damage.new_end, editor.LineCount()); ++l) lineMatches(l, fresh);
      const int32_t delta = damage.new_end - damage.old_end;
      // Shifted before the erase, which would make `end` invalid. Inserting the fresh matches in
      // the gap afterwards keeps the list in line order.
      for (auto it = end; it != matches.end(); ++it) {
        it->start.line += delta;
        it->end.line += delta;
      }
      const auto at = matches.erase(begin, end);
      matches.insert(at, fresh.begin(), fresh.end());
    }
  }
  record.findRevision = revision;
}

void EditorService::RefreshDerivedData(DocumentRecord& record) {
  // Cheap to call repeatedly: it returns at once unless the data was marked stale or the widget
  // reports changed text. Methods that read folds or matches call it first, so they do not work
  // from an older text.
  if (!record.language.derivedStale && !record.editor->text_changed) return;
  CodeEditor& editor = *record.editor;
  UpdateFoldRegions(record);
  // Once they are set for this revision, the frame need not ask for them again.
  editor.SetFoldRegions(record.foldRegions, record.foldGeneration);
  editor.fold_revision = static_cast<int64_t>(editor.text_revision);
  UpdateFindMatches(record, false);
  // An index into the old matches may now point at a different one, so no match is current until
  // the next search picks one.
  record.findCurrent = -1;
  record.language.derivedStale = false;
}

// Returns the current match counted from 1, or 0 for none, and the total. A direction above 0
// steps forward, below 0 steps back, and 0 finds the nearest match at or after the caret or stays
// on the selected one.
FindResult EditorService::Search(const std::string& query, int32_t direction, bool matchCase, bool preserveCaret) {
  DocumentRecord* record = ActiveDocument();
  if (!record) return {};
  RefreshDerivedData(*record);
  CodeEditor& editor = *record->editor;
  TextPos caret = editor.CursorPos();
  const auto count = [record] { return static_cast<int32_t>(record->findMatches.size()); };
  // The current match counts as selected only while the caret still stands at its end with a
  // selection. Once the user has moved away, the search starts from the caret instead of stepping
  // from the old index.
  const bool selected = record->findCurrent >= 0 && record->findCurrent < count() &&
                        caret == record->findMatches[static_cast<std::size_t>(record->findCurrent)].end &&
                        editor.HasSelection();
  const bool changed = query != record->findQuery || matchCase != record->findMatchCase;
  // Lets a query grow in place. If "fo" is selected at columns 4 to 6 and the query becomes "foo",
  // searching from 6 would skip the word, so the search starts from 4 again.
  if (changed && direction == 0 && selected) caret = record->findMatches[static_cast<std::size_t>(record->findCurrent)].start;
  if (changed) {
    record->findQuery = query;
    record->findMatchCase = matchCase;
    record->findCurrent = -1;
    UpdateFindMatches(*record, true);
  }
  const int32_t n = count();
  // Reports the counts without moving the caret or the selection.
  if (preserveCaret) {
    if (changed || !selected) {
      record->findCurrent = -1;
      return {0, n};
    }
    return {record->findCurrent + 1, n};
  }
  if (n == 0) {
    record->findCurrent = -1;
    const TextPos at = editor.CursorPos();
    editor.SetSelection(at, at);
    return {0, 0};
  }
  const std::vector<FindMatch>& matches = record->findMatches;
  int32_t index = 0;
  if (changed || !selected) {
    if (direction < 0) {
      // Stays on the last match when none starts before the caret, so searching back wraps round
      // to the end.
      index = n - 1;
      for (int32_t k = n - 1; k >= 0; --k) {
        if (matches[static_cast<std::size_t>(k)].start < caret) {
          index = k;
          break;
        }
      }
    } else {
      // Stays on the first match when none starts at or after the caret, so searching forward
      // wraps round to the start.
      index = 0;
      for (int32_t k = 0; k < n; ++k) {
        if (!(matches[static_cast<std::size_t>(k)].start < caret)) {
          index = k;
          break;
        }
      }
    }
  } else {
    index = record->findCurrent;
    if (direction > 0) index = (index + 1) % n;
    // Adding n keeps the value from going negative: with n = 3, index 0 steps back to (0 + 3 - 1)
    // % 3 = 2.
    if (direction < 0) index = (index + n - 1) % n;
  }
  record->findCurrent = index;
  const FindMatch& match = matches[static_cast<std::size_t>(index)];
  editor.PlaceSelection(match.start, match.end);
  return {record->findCurrent + 1, n};
}

FindResult EditorService::SearchStatus(const std::string& id) {
  DocumentRecord* record = documents.FindById(id);
  if (!record) return {};
  RefreshDerivedData(*record);
  return {record->findCurrent + 1, static_cast<int32_t>(record->findMatches.size())};
}

bool EditorService::Fold(const std::string& id, const std::string& action) {
  DocumentRecord* record = documents.FindById(id);
  if (!record) return false;
  if (action != "all" && action != "none" && action != "toggle") return false;
  // The regions of the current text: a fold before the next frame must not use (or be undone
  // by) the regions of the text as it was.
  RefreshDerivedData(*record);
  if (action == "all") {
    record->editor->FoldAll();
    return true;
  }
  if (action == "none") {
    record->editor->UnfoldAll();
    return true;
  }
  const int32_t c = record->editor->CursorPos().line;
  int32_t innermost = -1;
  for (const auto& [first, last] : record->foldRegions) {
    if (first <= c && c <= last) innermost = first;
  }
  return innermost >= 0 && record->editor->ToggleFoldAt(innermost);
}

}  // namespace drelk
