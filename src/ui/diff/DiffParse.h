#pragma once
// The model of a unified diff as the diff view shows it: one display line per text line,
// with its kind, its old and new line numbers and, once highlighted, its syntax spans.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

enum class DiffLineKind : int32_t {
  Meta = 0,  // file headers, anything outside a hunk, rejected hunk headers
  HunkHeader = 1,
  Context = 2,
  Added = 3,
  Removed = 4,
  NoNewlineMarker = 5,
};

// A run of `text` bytes [begin, end) of one semantic class (0..16, the analyzer's classes).
struct HighlightSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  int32_t semantic_class = 0;
  bool operator==(const HighlightSpan&) const = default;
};

struct DiffLine {
  DiffLineKind kind = DiffLineKind::Meta;
  std::string text;  // display text: prefix removed on numbered lines, tabs expanded
  int32_t old_line = 0;  // 0: no number
  int32_t new_line = 0;
  std::vector<HighlightSpan> spans;
};

// The analyzer's tokenizer bound to one language: spans of `text`, sorted by begin.
using DiffTokenizer = std::function<std::vector<HighlightSpan>(std::string_view text)>;

// Reads `sign`, a start and an optional ",count" (1 when absent) from the front of `cursor`
// and advances it past them; false when the range is malformed or start + count overflows.
bool ParseHunkRange(std::string_view& cursor, char sign, int32_t& start, int32_t& count);

// Tabs to the next multiple of 4 columns (one column per UTF-8 character), other control
// bytes to one space each.
std::string ExpandTabsForDisplay(std::string_view text);

// The lines of a unified diff, without spans.
std::vector<DiffLine> ParseUnifiedDiff(std::string_view text);

// Colours the lines through `tokenize`: the old side first, then the new side, so removed
// lines keep old-side spans and context and added lines get new-side spans.
void HighlightDiffLines(std::vector<DiffLine>& lines, const DiffTokenizer& tokenize);

}  // namespace drelk
