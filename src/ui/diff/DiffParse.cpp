/*
 * Turns unified diff text into display lines and colours them. ParseUnifiedDiff goes line by line
 * and uses the counts from the last valid hunk header to tell content from other text; it also
 * assigns line numbers and expands tabs. HighlightDiffLines expects that result, because it takes
 * a non-zero line number as the sign that a line belongs to the old or new side, and its spans are
 * byte offsets into the expanded text.
 */
#include "ui/diff/DiffParse.h"

#include <algorithm>
#include <limits>

namespace drelk {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int kTabWidth = 4;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Plain decimal digits (at least one) within 32 bits; a negative value is refused.
bool ParseNumber(std::string_view& cursor, int32_t& value) {
  std::size_t i = 0;
  const bool negative = i < cursor.size() && cursor[i] == '-';
  if (negative) ++i;
  const std::size_t first_digit = i;
  int64_t magnitude = 0;
  while (i < cursor.size() && cursor[i] >= '0' && cursor[i] <= '9') {
    magnitude = magnitude * 10 + (cursor[i] - '0');
    // Checked per digit so that a long run of digits cannot overflow the 64-bit value; 2147483648
    // passes here and is refused by the range test after the loop.
    if (magnitude > kInt32Max + 1) return false;
    ++i;
  }
  if (i == first_digit) return false;
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > kInt32Max || signed_value < 0) return false;
  value = static_cast<int32_t>(signed_value);
  cursor.remove_prefix(i);
  return true;
}

bool ParseHunkHeader(std::string_view line, int32_t& old_start, int32_t& old_count, int32_t& new_start,
                     int32_t& new_count) {
  if (line.size() < 3 || !StartsWith(line, "@@ ")) return false;
  std::string_view rest = line.substr(3);
  if (!ParseHunkRange(rest, '-', old_start, old_count)) return false;
  if (rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  if (!ParseHunkRange(rest, '+', new_start, new_count)) return false;
  return rest.size() >= 3 && StartsWith(rest, " @@");
}

}  // namespace

// Without a comma the count is 1, so `-5` gives 5 and 1, while `-5,0` gives 5 and 0. The work is
// done on a copy, so on failure the cursor and outputs stay as they were.
bool ParseHunkRange(std::string_view& cursor, char sign, int32_t& start, int32_t& count) {
  std::string_view rest = cursor;
  if (rest.empty() || rest.front() != sign) return false;
  rest.remove_prefix(1);
  int32_t first = 0, second = 1;
  if (!ParseNumber(rest, first)) return false;
  if (!rest.empty() && rest.front() == ',') {
    rest.remove_prefix(1);
    if (!ParseNumber(rest, second)) return false;
  }
  // Bounds the line number after the last line, so the increments in ParseUnifiedDiff cannot
  // overflow.
  if (static_cast<int64_t>(first) + second > kInt32Max) return false;
  start = first;
  count = second;
  cursor = rest;
  return true;
}

std::string ExpandTabsForDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int64_t column = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') {
      // Tab stops lie every 4 columns: in `a`, tab, `b` the tab meets column 1 and becomes 3
      // spaces.
      const int64_t spaces = kTabWidth - column % kTabWidth;
      out.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
      continue;
    }
    out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    if (byte < 0x80 || byte > 0xBF) ++column;  // continuation bytes share their character's column
  }
  return out;
}

std::vector<DiffLine> ParseUnifiedDiff(std::string_view text) {
  std::vector<DiffLine> lines;
  // While either count is above zero the parser is inside a hunk. That is why `--- a` stays plain
  // text before a hunk but is a removed line while old lines are still due.
  int32_t old_line = 0, new_line = 0, old_left = 0, new_left = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    std::string_view raw = text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    DiffLine line;
    int32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    if (raw.size() >= 3 && StartsWith(raw, "@@ ")) {
      if (ParseHunkHeader(raw, old_start, old_count, new_start, new_count)) {
        line.kind = DiffLineKind::HunkHeader;
        old_line = old_start;
        old_left = old_count;
        new_line = new_start;
        new_left = new_count;
      } else {
        // A malformed header ends the hunk, so the lines after it get no numbers until a valid
        // header comes.
        old_left = new_left = 0;
      }
    } else if (raw.size() >= 12 && StartsWith(raw, "\\ No newline")) {
      line.kind = DiffLineKind::NoNewlineMarker;
    } else if (!raw.empty() && (old_left != 0 || new_left != 0)) {
      const char first = raw.front();
      if (first == ' ' && old_left != 0 && new_left != 0) {
        line.kind = DiffLineKind::Context;
        line.old_line = old_line++;
        line.new_line = new_line++;
        --old_left;
        --new_left;
      } else if (first == '-' && old_left != 0) {
        line.kind = DiffLineKind::Removed;
        line.old_line = old_line++;
        --old_left;
      } else if (first == '+' && new_left != 0) {
        line.kind = DiffLineKind::Added;
        line.new_line = new_line++;
        --new_left;
      } else {
        old_left = new_left = 0;
      }
    }
    if (line.old_line != 0 || line.new_line != 0) raw.remove_prefix(1);
    line.text = ExpandTabsForDisplay(raw);
    lines.push_back(std::move(line));
  }
  return lines;
}

void HighlightDiffLines(std::vector<DiffLine>& lines, const DiffTokenizer& tokenize) {
  if (!tokenize) return;
  // A context line is on both sides: the second pass clears the old side's spans and keeps the new
  // side's. Joining each side into one buffer lets the tokenizer see constructs that run over
  // several lines.
  for (const bool new_side : {false, true}) {
    struct Recorded {
      std::size_t index;
      uint64_t offset;
    };
    std::vector<Recorded> recorded;
    std::string buffer;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const DiffLine& line = lines[i];
      if ((new_side ? line.new_line : line.old_line) != 0) {
        recorded.push_back({i, buffer.size()});
        buffer += line.text;
        buffer += '\n';
      } else if (line.kind == DiffLineKind::HunkHeader) {
        buffer += '\n';
      }
    }
    if (recorded.empty()) continue;
    const std::vector<HighlightSpan> spans = tokenize(buffer);
    // Lines and spans both run forward through the buffer, so `first` never has to go back; the
    // spans must come sorted by `begin`.
    std::size_t first = 0;
    for (const Recorded& r : recorded) {
      DiffLine& line = lines[r.index];
      if (new_side) line.spans.clear();
      const uint64_t m = r.offset, end_of_line = m + line.text.size();
      while (first < spans.size() && spans[first].end <= m) ++first;
      for (std::size_t s = first; s < spans.size() && spans[s].begin < end_of_line; ++s) {
        // A short span after a long one may already be behind this line.
        if (spans[s].end <= m) continue;
        // A span may cover several lines and is cut to each: for a line at offset 10 with 5 bytes,
        // a span from 8 to 12 becomes 0 to 2.
        const uint64_t begin = std::max(spans[s].begin, m) - m;
        const uint64_t end = std::min(spans[s].end, end_of_line) - m;
        if (end > begin) line.spans.push_back({begin, end, spans[s].semantic_class});
      }
    }
  }
}

}  // namespace drelk
