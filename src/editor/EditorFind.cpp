// Data derived from a document's text after each change: fold regions (indentation and bracket
// blocks) and the matches of its find query; find next/previous and the fold commands.
#include <algorithm>
#include <utility>

#include "editor/EditorService.h"

namespace drelk {
namespace {

int32_t IndentOf(const std::string& line) {
  int32_t indent = 0;
  for (const char c : line) {
    if (c == ' ') {
      ++indent;
    } else if (c == '\t') {
      indent = indent / 4 * 4 + 4;
    } else {
      return c == '\r' ? -1 : indent;
    }
  }
  return -1;  // empty or only blanks and tabs
}

void IndentationRegions(const std::string& text, std::map<int32_t, int32_t>& regions) {
  std::vector<int32_t> indents;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    indents.push_back(IndentOf(text.substr(start, end - start)));
    start = end + 1;
  }
  const auto count = static_cast<int32_t>(indents.size());
  auto lastNonBlankBetween = [&](int32_t s, int32_t i) {
    for (int32_t j = i - 1; j > s; --j) {
      if (indents[static_cast<std::size_t>(j)] >= 0) return j;
    }
    return -1;
  };
  std::vector<std::pair<int32_t, int32_t>> stack;
  int32_t previous = -1;  // nearest non-blank line before i
  for (int32_t i = 0; i < count; ++i) {
    const int32_t indent = indents[static_cast<std::size_t>(i)];
    if (indent < 0) continue;
    while (!stack.empty() && stack.back().second >= indent) {
      const int32_t s = stack.back().first;
      stack.pop_back();
      if (const int32_t j = lastNonBlankBetween(s, i); j >= 0) regions[s] = j;
    }
    if (previous >= 0 && indents[static_cast<std::size_t>(previous)] < indent)
      stack.emplace_back(previous, indents[static_cast<std::size_t>(previous)]);
    previous = i;
  }
  for (const auto& [s, unused] : stack) {
    (void)unused;
    if (previous > s) regions[s] = previous;
  }
}

void BracketRegions(const std::string& text, bool lua, std::map<int32_t, int32_t>& regions) {
  enum class State { Code, LineComment, BlockComment, LongBracket, String };
  State state = State::Code;
  char quote = 0;
  bool escaped = false;
  int32_t line = 0;
  std::vector<std::pair<char, int32_t>> stack;
  auto at = [&text](std::size_t i, const char* literal) { return text.compare(i, std::char_traits<char>::length(literal), literal) == 0; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (state == State::LineComment) state = State::Code;
      if (state == State::String && quote != '`') state = State::Code;
      escaped = false;
      continue;
    }
    switch (state) {
      case State::LineComment:
        break;
      case State::BlockComment:
        if (at(i, "*/")) {
          state = State::Code;
          ++i;
        }
        break;
      case State::LongBracket:
        if (at(i, "]]")) {
          state = State::Code;
          ++i;
        }
        break;
      case State::String:
        if (c == '\\' && !escaped) {
          escaped = true;
        } else if (c == quote && !escaped) {
          state = State::Code;
        } else {
          escaped = false;
        }
        break;
      case State::Code:
        if (lua && at(i, "[[")) {
          state = State::LongBracket;
          ++i;
        } else if (lua && at(i, "--[[")) {
          state = State::LongBracket;
          i += 3;
        } else if (lua && at(i, "--")) {
          state = State::LineComment;
          ++i;
        } else if (!lua && at(i, "//")) {
          state = State::LineComment;
          ++i;
        } else if (!lua && at(i, "/*")) {
          state = State::BlockComment;
          ++i;
        } else if (c == '"' || c == '\'' || c == '`') {
          state = State::String;
          quote = c;
          escaped = false;
        } else if (c == '{' || (c == '[' && !lua)) {
          stack.emplace_back(c, line);
        } else if (c == '}' || (c == ']' && !lua)) {
          const char open = c == '}' ? '{' : '[';
          if (!stack.empty() && stack.back().first == open) {
            const int32_t o = stack.back().second;
            stack.pop_back();
            if (line > o + 1) {
              const auto found = regions.find(o);
              regions[o] = std::max(found == regions.end() ? 0 : found->second, line - 1);
            }
          }
        }
        break;
    }
  }
}

// The running position after one byte.
void Advance(TextPos& p, uint8_t byte, int32_t t) {
  if (byte == '\n') {
    ++p.line;
    p.column = 0;
  } else if (byte == '\t') {
    p.column = t * (p.column / t + 1);
  } else if (byte != '\r' && !IsContinuationByte(byte)) {
    ++p.column;
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::map<int32_t, int32_t> ComputeFoldRegions(const std::string& text, const std::string& languageName) {
  std::map<int32_t, int32_t> regions;
  IndentationRegions(text, regions);
  BracketRegions(text, languageName == "Lua", regions);
  return regions;
}

std::vector<FindMatch> FindAll(const std::string& text, const std::string& query, bool matchCase, int32_t tabSize) {
  std::vector<FindMatch> matches;
  if (query.empty()) return matches;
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
      p = found.end;
      e += query.size();
    } else {
      Advance(p, static_cast<uint8_t>(text[e]), t);
      ++e;
    }
  }
  return matches;
}

void EditorService::RefreshDerivedData(DocumentRecord& record) {
  if (!record.language.derivedStale && !record.editor->text_changed) return;
  CodeEditor& editor = *record.editor;
  const std::string text = drelk::DocumentText(editor);
  record.foldRegions = record.language.analysisLimited ? std::map<int32_t, int32_t>()
                                                       : ComputeFoldRegions(text, editor.language.name);
  editor.SetFoldRegions(record.foldRegions);
  record.findMatches = FindAll(text, record.findQuery, record.findMatchCase, editor.tab_size);
  record.findCurrent = -1;
  record.language.derivedStale = false;
}

FindResult EditorService::Search(const std::string& query, int32_t direction, bool matchCase, bool preserveCaret) {
  DocumentRecord* record = ActiveDocument();
  if (!record) return {};
  RefreshDerivedData(*record);
  CodeEditor& editor = *record->editor;
  TextPos caret = editor.CursorPos();
  const auto count = [record] { return static_cast<int32_t>(record->findMatches.size()); };
  const bool selected = record->findCurrent >= 0 && record->findCurrent < count() &&
                        caret == record->findMatches[static_cast<std::size_t>(record->findCurrent)].end &&
                        editor.HasSelection();
  const bool changed = query != record->findQuery || matchCase != record->findMatchCase;
  if (changed && direction == 0 && selected) caret = record->findMatches[static_cast<std::size_t>(record->findCurrent)].start;
  if (changed) {
    record->findQuery = query;
    record->findMatchCase = matchCase;
    record->findCurrent = -1;
    record->findMatches = FindAll(drelk::DocumentText(editor), query, matchCase, editor.tab_size);
  }
  const int32_t n = count();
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
      index = n - 1;
      for (int32_t k = n - 1; k >= 0; --k) {
        if (matches[static_cast<std::size_t>(k)].start < caret) {
          index = k;
          break;
        }
      }
    } else {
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
    if (direction < 0) index = (index + n - 1) % n;
  }
  record->findCurrent = index;
  const FindMatch& match = matches[static_cast<std::size_t>(index)];
  editor.SetCursor(match.end);
  editor.SetSelection(match.start, match.end, 0);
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
  if (action == "all") {
    record->editor->FoldAll();
    return true;
  }
  if (action == "none") {
    record->editor->UnfoldAll();
    return true;
  }
  if (action != "toggle") return false;
  RefreshDerivedData(*record);
  const int32_t c = record->editor->CursorPos().line;
  int32_t innermost = -1;
  for (const auto& [first, last] : record->foldRegions) {
    if (first <= c && c <= last) innermost = first;
  }
  return innermost >= 0 && record->editor->ToggleFoldAt(innermost);
}

}  // namespace drelk
