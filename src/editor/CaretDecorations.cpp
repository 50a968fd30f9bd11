// What the caret decorates each time an editor is drawn: the references of the symbol under
// it (or the text occurrences of its word), the bracket pair it stands at, and the
// diagnostics of a current analysis; and the two include settings the index depends on.
#include <algorithm>

#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/SettingsStore.h"

namespace drelk {
namespace {

// On a draw, the caret is turned into a byte offset and looked up in the analysis, the clangd
// highlight result or the plain text, and the hits are split into overlay ranges by line. Results
// are cached in the language state under keys made of revision and caret, so a draw without
// changes repeats no search. While the analysis lags behind the text, highlights already shown
// stay as long as they touch the word at the caret. Background ranges are gathered in one list and
// handed to the widget together; diagnostics go to it separately as underlines.
bool IsKeptWordByte(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         byte == '_' || byte >= 0x80;
}

// Byte range [start, end) of `text` as widget ranges of palette `index`, one per line piece.
void SplitRange(const std::string& text, const std::vector<uint64_t>& starts, uint64_t start, uint64_t end,
                int32_t index, std::vector<OverlayRange>& out) {
  while (start < end && start < text.size()) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), start);
    const std::size_t line = static_cast<std::size_t>(after - starts.begin()) - 1;
    const uint64_t lineEnd = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
    const uint64_t pieceEnd = std::min(end, lineEnd);
    // Blank lines inside the range would give pieces of no width, which are dropped.
    if (pieceEnd > start)
      out.push_back({static_cast<int32_t>(line), static_cast<int32_t>(start - starts[line]),
                     static_cast<int32_t>(pieceEnd - starts[line]), index});
    // The extra one steps over the newline and also makes sure the loop moves on when a piece is
    // empty.
    start = pieceEnd + 1;
  }
}

// Whether the lines before `line` are as they were at `revision` (typing on the caret's line
// or below leaves the caret line's offset as it was).
bool LinesBeforeUnchanged(const CodeEditor& widget, int64_t revision, int32_t line) {
  // A negative revision stands for no remembered position, so the caller has to count afresh.
  if (revision < 0) return false;
  if (revision == static_cast<int64_t>(widget.text_revision)) return true;
  LineDamage damage;
  return widget.ChangedLinesSince(static_cast<uint64_t>(revision), damage) && (damage.empty() || damage.first >= line);
}

}  // namespace

// A document without a path or with a limited analysis shows no diagnostics, whatever the setting
// says. Any value of the setting other than "off" leaves them on.
bool EditorService::DiagnosticsEnabled(const DocumentRecord& record) const {
  if (record.path.empty() || record.language.analysis.limited) return false;
  if (!settings) return true;
  return GetString(*settings, "editor.diagnostics", "on") != "off";
}

// The pointer comparison of snapshots means that a new index snapshot makes diagnostics outdated
// even when the text is unchanged, under clangd as well.
bool EditorService::AnalysisCurrent(const DocumentRecord& record) const {
  return workspaceIndex->Snapshot() == record.language.analysisSnapshot &&
         record.language.completedRevision == static_cast<int64_t>(record.editor->text_revision) &&
         (!languages || record.language.languageRevision == languages->revision);
}

std::vector<std::string> EditorService::ReadStringListSetting(const std::string& key) const {
  if (!settings) return {};
  const nlohmann::json* value = settings->Find(key);
  if (!value || value->is_null() || !value->is_array()) return {};
  std::vector<std::string> out;
  for (const nlohmann::json& element : *value) {
    // One element that is not a string discards the whole list, so callers get either the complete
    // setting or nothing.
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

IncludeSettings EditorService::ReadIncludeSettings() const {
  IncludeSettings include;
  if (!settings) return include;
  include.extra_directories = ReadStringListSetting("editor.extraIncludeDirectories");
  // Records whether the workspace layer holds the directory list, apart from the directories
  // themselves.
  include.extra_directories_from_workspace = settings->WorkspaceLayerHolds("editor.extraIncludeDirectories");
  // Any value other than "explicit" counts as automatic discovery.
  include.automatic_discovery = GetString(*settings, "editor.includeDiscovery", "automatic") != "explicit";
  return include;
}

// The overlay ranges use palette index 26 for references, 27 for plain occurrences of a word, 28
// for brackets and 34 for diagnostics. keepStale finds earlier highlights by these numbers, so the
// number used for drawing and the one used for keeping must agree.
void EditorService::UpdateCaretHighlights(DocumentRecord& record) {
  CodeEditor& widget = *record.editor;
  DocumentLanguageState& state = record.language;
  if (state.analysisLimited) {
    widget.ClearBackgroundHighlights();
    widget.ClearUnderlines();
    return;
  }
  std::string mode = settings ? GetString(*settings, "editor.referenceHighlight", "semantic") : "semantic";
  // An unknown mode falls back to semantic, whereas the bracket setting below turns the feature
  // off for any value but "on".
  if (mode != "text" && mode != "off") mode = "semantic";
  const bool brackets = !settings || GetString(*settings, "editor.bracketMatch", "on") == "on";

  // The document text is copied only when a highlight needs it: while typing, mostly none does.
  const std::string* snapshotText = nullptr;
  const std::vector<uint64_t>* snapshotStarts = nullptr;
  auto text = [&]() -> const std::string& {
    if (!snapshotText) {
      snapshotText = &SnapshotText(record);
      snapshotStarts = &SnapshotLineStarts(record);
    }
    return *snapshotText;
  };
  // Going through text() first fills both pointers from the same snapshot, so line starts are not
  // paired with another revision's text.
  auto starts = [&]() -> const std::vector<uint64_t>& {
    text();
    return *snapshotStarts;
  };
  const TextPos caret = widget.CursorPos();
  const int32_t glyph = std::max(0, widget.CharIndexOf(caret));
  const uint64_t textSize = widget.TextSize() - 1;
  // The end of the text is the fallback offset when the caret is on no existing line, and also the
  // upper limit otherwise.
  uint64_t c = textSize;
  if (caret.line >= 0 && caret.line < widget.LineCount()) {
    uint64_t lineStart = 0;
    // The cheapest source of the line's start is tried first: a snapshot of this revision, then
    // the remembered start if no earlier line changed, and last a count over all lines before the
    // caret.
    if (record.snapshotRevision == static_cast<int64_t>(widget.text_revision)) {
      lineStart = record.snapshotLineStarts[static_cast<std::size_t>(caret.line)];
    } else if (record.caretLineStartLine == caret.line && LinesBeforeUnchanged(widget, record.caretLineStartRevision, caret.line)) {
      lineStart = record.caretLineStart;
      // Moving the remembered revision forward means the next check has to cover just the edits
      // made after this draw.
      record.caretLineStartRevision = static_cast<int64_t>(widget.text_revision);
    } else {
      // The one added per line is its newline: lines of 10 and 4 bytes before the caret put its
      // line at 16.
      for (int32_t l = 0; l < caret.line; ++l) lineStart += widget.lines[static_cast<std::size_t>(l)].size() + 1;
      record.caretLineStartRevision = static_cast<int64_t>(widget.text_revision);
      record.caretLineStartLine = caret.line;
      record.caretLineStart = lineStart;
    }
    c = std::min<uint64_t>(lineStart + static_cast<uint64_t>(glyph), textSize);
  }

  // The word around the caret decides which highlights of an older revision stay shown.
  int32_t wordStart = glyph;
  int32_t wordEnd = glyph;
  if (caret.line >= 0 && caret.line < widget.LineCount()) {
    const Line& line = widget.lines[static_cast<std::size_t>(caret.line)];
    while (wordStart > 0 && IsKeptWordByte(line[static_cast<std::size_t>(wordStart - 1)].code_unit)) --wordStart;
    // In "foo bar" with the caret at index 5 the word runs from 4 to 7. If no word byte is next to
    // the caret, both ends stay at the caret.
    while (static_cast<std::size_t>(wordEnd) < line.size() &&
           IsKeptWordByte(line[static_cast<std::size_t>(wordEnd)].code_unit))
      ++wordEnd;
  }
  const auto revision = static_cast<int64_t>(widget.text_revision);
  std::vector<OverlayRange> ranges;
  // Only a current analysis is looked at; while typing there is none and nothing is looked up.
  const auto lookUpCaret = [&] {
    // The addresses and sizes of the two lists are part of the key, so an analysis replaced at the
    // same revision normally triggers a new search. The lookup is shared by the semantic and the
    // bracket branch, and the second call in a draw returns at once.
    const DocumentLanguageState::CaretLookupKey lookup{
        state.completedRevision,           c,
        state.analysis.symbols.data(),     state.analysis.symbols.size(),
        state.analysis.bracket_pairs.data(), state.analysis.bracket_pairs.size(),
        state.analysisSnapshot.get()};
    if (state.caretLookup == lookup) return;
    state.caretLookup = lookup;
    // Minus one means that nothing is at the caret. It is also the loops' condition to go on, so
    // the first match wins.
    state.caretSymbol = state.caretBracket = -1;
    for (std::size_t k = 0; k < state.analysis.symbols.size() && state.caretSymbol < 0; ++k) {
      const std::vector<TextRange>& occurrences = state.analysis.symbols[k].occurrences;
      // The end is included, so a caret right behind a name still highlights it. The bracket test
      // below leaves the end out and needs the caret directly before or within a bracket.
      if (std::any_of(occurrences.begin(), occurrences.end(),
                      [c](const TextRange& range) { return range.begin <= c && c <= range.end; }))
        state.caretSymbol = static_cast<int64_t>(k);
    }
    for (std::size_t k = 0; k < state.analysis.bracket_pairs.size() && state.caretBracket < 0; ++k) {
      const BracketPair& pair = state.analysis.bracket_pairs[k];
      if ((pair.open_begin <= c && c < pair.open_end) || (pair.close_begin <= c && c < pair.close_end))
        state.caretBracket = static_cast<int64_t>(k);
    }
  };
  const auto keepStale = [&](int32_t index) {
    const std::vector<OverlayRange> runs = widget.BackgroundRuns(index);
    // If one run on the caret's line touches the word, the whole set is kept, runs on other lines
    // included; otherwise the set disappears with this draw.
    const bool touches = std::any_of(runs.begin(), runs.end(), [&](const OverlayRange& run) {
      return run.line == caret.line && run.start <= wordEnd && run.end >= wordStart;
    });
    if (touches) ranges.insert(ranges.end(), runs.begin(), runs.end());
  };

  ClangdSession* session = clangd.Session();
  if (mode == "semantic" && state.clangdManaged && session) {
    const uint64_t changeCount = session->RequestGeneration();
    // Caret, session generation and text revision together identify a request, so redrawing
    // without a change sends nothing.
    if (static_cast<int64_t>(c) != state.highlightCaret || changeCount != state.highlightChangeCount ||
        revision != state.highlightRequestRevision) {
      state.highlightCaret = static_cast<int64_t>(c);
      state.highlightChangeCount = changeCount;
      state.highlightRequestRevision = revision;
      state.highlightRequest = RequestClangd(record, "documentHighlight", c, "");
    }
    if (state.highlightResultRevision == revision) {
      // The result may belong to an earlier caret position in the same revision. It is drawn just
      // when one of its ranges holds the present caret, so highlights of a symbol the caret has
      // left go away before the new answer arrives.
      const bool atCaret = std::any_of(state.highlightRanges.begin(), state.highlightRanges.end(),
                                       [c](const TextRange& range) { return range.begin <= c && c <= range.end; });
      if (atCaret)
        for (const TextRange& range : state.highlightRanges) SplitRange(text(), starts(), range.begin, range.end, 26, ranges);
    } else {
      keepStale(26);
    }
  } else if (mode == "semantic" && revision != state.completedRevision) {
    // The analysis has offsets for another revision, which would mark the wrong bytes, so the runs
    // already in the widget are used instead.
    keepStale(26);
  } else if (mode == "semantic") {
    lookUpCaret();
    if (state.caretSymbol >= 0 && static_cast<std::size_t>(state.caretSymbol) < state.analysis.symbols.size()) {
      for (const TextRange& range : state.analysis.symbols[static_cast<std::size_t>(state.caretSymbol)].occurrences)
        SplitRange(text(), starts(), range.begin, range.end, 26, ranges);
    }
  } else if (mode == "text") {
    // The widget's word: letters, underscores and bytes of 0x80 and above; digits end it.
    const auto isWord = [](uint8_t byte) { return IsKeptWordByte(byte) && !(byte >= '0' && byte <= '9'); };
    const Line* line = caret.line >= 0 && caret.line < widget.LineCount()
                           ? &widget.lines[static_cast<std::size_t>(caret.line)]
                           : nullptr;
    // The caret has to stand on a word byte; directly behind a word nothing is marked in this
    // mode. This also guarantees that the word searched for below is not empty, without which the
    // search would not advance.
    if (line && static_cast<std::size_t>(glyph) < line->size() && isWord((*line)[static_cast<std::size_t>(glyph)].code_unit)) {
      // With "ab12cd" and the caret on b, the word is "ab", since digits end it.
      std::size_t first = static_cast<std::size_t>(glyph);
      std::size_t last = first;
      while (first > 0 && isWord((*line)[first - 1].code_unit)) --first;
      while (last < line->size() && isWord((*line)[last].code_unit)) ++last;
      const uint64_t lineStart = starts()[static_cast<std::size_t>(caret.line)];
      const std::string word = text().substr(lineStart + first, last - first);
      const std::string key = std::to_string(revision) + ":" + word;
      if (key != state.occurrenceKey) {
        state.occurrenceRanges.clear();
        // This is a plain byte search, so "cat" is also found inside "concat". Continuing after
        // the end of a hit keeps the ranges from overlapping.
        for (std::size_t at = text().find(word); at != std::string::npos; at = text().find(word, at + word.size()))
          state.occurrenceRanges.push_back({at, at + word.size()});
        state.occurrenceKey = key;
      }
      for (const TextRange& range : state.occurrenceRanges) SplitRange(text(), starts(), range.begin, range.end, 27, ranges);
    }
  }

  if (brackets && revision != state.completedRevision) {
    keepStale(28);
  } else if (brackets) {
    lookUpCaret();
    if (state.caretBracket >= 0 && static_cast<std::size_t>(state.caretBracket) < state.analysis.bracket_pairs.size()) {
      const BracketPair& pair = state.analysis.bracket_pairs[static_cast<std::size_t>(state.caretBracket)];
      SplitRange(text(), starts(), pair.open_begin, pair.open_end, 28, ranges);
      SplitRange(text(), starts(), pair.close_begin, pair.close_end, 28, ranges);
    }
  }
  // This comes after all branches because keepStale reads the widget's present runs, which the
  // call replaces. An empty list removes the earlier highlights.
  widget.SetBackgroundHighlights(ranges);

  // Disabled diagnostics clear the underlines and a current analysis replaces them. In the third
  // case, an outdated analysis, the widget's underlines are left alone so that they don't flicker
  // while typing.
  if (!DiagnosticsEnabled(record)) {
    widget.ClearUnderlines();
  } else if (AnalysisCurrent(record)) {
    std::vector<OverlayRange> underlines;
    for (const Diagnostic& diagnostic : state.analysis.diagnostics)
      SplitRange(text(), starts(), diagnostic.begin, diagnostic.end, 34, underlines);
    widget.SetUnderlines(widget.text_revision, underlines);
  }
}

}  // namespace drelk
