// Analysis results that arrive while the user types: new colours show at once, but glyphs
// whose weight or slant would change keep their old style until the text has been still for
// a moment, so the line under the caret does not jump.
#include <algorithm>
#include <utility>

#include "editor/EditorDocuments.h"
#include "editor/EditorService.h"

namespace drelk {
namespace {

// The style of every non-line-feed byte of `text`, in text order.
std::vector<int32_t> StylesOf(const CodeEditor& widget, const std::string& text) {
  std::vector<int32_t> styles;
  styles.reserve(text.size());
  int32_t line = 0;
  int32_t column = 0;
  for (const char byte : text) {
    if (byte == '\n') {
      // A placeholder that keeps the result one entry per byte, so before[i] belongs to text[i].
      styles.push_back(0);
      ++line;
      column = 0;
      continue;
    }
    styles.push_back(widget.StyleAt(line, column));
    ++column;
  }
  return styles;
}

}  // namespace

// Applies the new tokens, then, if an edit is recent, puts the old style back wherever it changed
// while keeping the new colour. The tokens as received are stored for ReleaseHeld. Results for
// another revision are refused.
bool EditTracker::ApplyAnalysisHeld(CodeEditor& widget, uint64_t revision, const std::string& text,
                                    std::vector<AnalysisToken> tokens, int64_t now) {
  if (revision != widget.text_revision) return false;
  // Must come before the hold test below, which reads the edit state this call updates.
  TrackEdit(static_cast<int64_t>(revision), now);
  if (hasPending) {
    pendingSpans.clear();
    hasPending = false;
  }
  if (!edited || now - lastEditAt >= kAnalysisHoldNs) return widget.ApplyAnalysis(revision, tokens);

  // Has to be read before ApplyAnalysis replaces the styles it records.
  const std::vector<int32_t> before = StylesOf(widget, text);
  if (!widget.ApplyAnalysis(revision, tokens)) return false;
  std::vector<AnalysisToken> runs;
  int32_t line = 0;
  int32_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
      continue;
    }
    const int32_t old = before[i];
    if (widget.StyleAt(line, column) != old) {
      const int32_t index = widget.EffectiveIndexAt(line, column);
      const auto style = static_cast<uint8_t>(old);
      // Neighbouring bytes with the same colour and old style join one run: a five-byte word at
      // column 4 becomes a single token from 4 to 9.
      if (!runs.empty() && runs.back().line == line && runs.back().end == column && runs.back().index == index &&
          runs.back().style == style) {
        runs.back().end = column + 1;
      } else {
        runs.push_back({line, column, column + 1, index, style});
      }
    }
    ++column;
  }
  if (runs.empty()) return true;
  pendingSpans = std::move(tokens);
  pendingRevision = revision;
  hasPending = true;
  std::vector<AnalysisToken> held = pendingSpans;
  // The runs cover columns the real tokens also cover, and they come last so that the old style is
  // the final word on them.
  held.insert(held.end(), runs.begin(), runs.end());
  return widget.ApplyAnalysis(revision, held);
}

// Returns true only when held tokens were applied. If the analysis is no longer current, they are
// thrown away instead of being shown late.
bool EditTracker::ReleaseHeld(CodeEditor& widget, bool current, int64_t now) {
  TrackEdit(static_cast<int64_t>(widget.text_revision), now);
  if (!current) {
    pendingSpans.clear();
    hasPending = false;
    return false;
  }
  if (!hasPending || !edited || now - lastEditAt < kAnalysisHoldNs) return false;
  std::vector<AnalysisToken> spans = std::move(pendingSpans);
  pendingSpans.clear();
  hasPending = false;
  return widget.ApplyAnalysis(pendingRevision, spans);
}

std::vector<AnalysisToken> ConvertSpans(const std::string& text, const std::vector<TokenSpan>& spans) {
  const std::vector<uint64_t> starts = LineStartsOf(text);
  std::vector<AnalysisToken> tokens;
  tokens.reserve(spans.size());
  for (const TokenSpan& span : spans) {
    uint64_t start = span.begin;
    const int32_t index = PaletteIndexOfKind(span.kind);
    while (start < span.end && start < text.size()) {
      // Finds the first line start after `start`; the line before it is the one that contains
      // `start`.
      const auto after = std::upper_bound(starts.begin(), starts.end(), start);
      const std::size_t line = static_cast<std::size_t>(after - starts.begin()) - 1;
      const uint64_t lineEnd = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
      const uint64_t pieceEnd = std::min<uint64_t>(span.end, lineEnd);
      // An empty line inside a span yields no token.
      if (pieceEnd > start)
        tokens.push_back({static_cast<int32_t>(line), static_cast<int32_t>(start - starts[line]),
                          static_cast<int32_t>(pieceEnd - starts[line]), index, 255});
      // Steps over the line feed; without the + 1 the loop would stay on the same line end
      // forever.
      start = pieceEnd + 1;
    }
  }
  return tokens;
}

}  // namespace drelk
