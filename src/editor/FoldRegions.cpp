// Fold regions: indentation blocks and multi-line bracket pairs (outside comments and strings),
// from per-line contributions that an edit recomputes only for the lines it reached.
#include "editor/FoldRegions.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace drelk {
namespace {

// Scanner states that survive a line break.
constexpr uint8_t kCode = 0;
constexpr uint8_t kBlockComment = 1;
constexpr uint8_t kLongBracket = 2;
constexpr uint8_t kTemplateString = 3;  // a back-quoted string, the only kind spanning lines

// The length test runs before memcmp, so a marker cut off by the end of the bytes doesn't match
// and nothing past them is read.
bool At(const uint8_t* bytes, std::size_t size, std::size_t i, const char* literal) {
  const std::size_t length = std::strlen(literal);
  return i + length <= size && std::memcmp(bytes + i, literal, length) == 0;
}

// Gives the column of the first character that isn't a space or tab, or -1 for a line that has
// none. Combine skips negative indents, so blank lines neither open nor close a block.
int32_t IndentOf(const uint8_t* bytes, std::size_t size) {
  int32_t indent = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    if (c == ' ') {
      ++indent;
    } else if (c == '\t') {
      // A tab moves to the next multiple of four: after two spaces it gives 2 / 4 * 4 + 4 = 4,
      // after five it gives 8.
      indent = indent / 4 * 4 + 4;
    } else {
      // A carriage return after nothing but blanks is taken as the line's end, so an empty line
      // with a CRLF ending still counts as blank.
      return c == '\r' ? -1 : indent;
    }
  }
  return -1;  // empty or only blanks and tabs
}

bool IsOpening(char c) { return c == '{' || c == '['; }

}  // namespace

// Scans one line, passed without its line feed, and depends on nothing but the bytes, the lua flag
// and the entry state. Update relies on this: an unchanged line entered in the same state must
// give the same summary.
FoldRegionIndex::LineSummary FoldRegionIndex::Summarize(const uint8_t* bytes, std::size_t size, bool lua,
                                                        uint8_t entry) {
  enum class State { Code, LineComment, BlockComment, LongBracket, String };
  LineSummary summary;
  summary.indent = IndentOf(bytes, size);
  State state = entry == kBlockComment   ? State::BlockComment
                : entry == kLongBracket  ? State::LongBracket
                : entry == kTemplateString ? State::String
                                           : State::Code;
  // The back quote is the only quote that can be carried in from the line before, so the entry
  // state is enough to restore it.
  uint8_t quote = entry == kTemplateString ? '`' : 0;
  bool escaped = false;
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t c = bytes[i];
    switch (state) {
      case State::LineComment:
        break;
      case State::BlockComment:
        if (At(bytes, size, i, "*/")) {
          state = State::Code;
          ++i;
        }
        break;
      case State::LongBracket:
        if (At(bytes, size, i, "]]")) {
          state = State::Code;
          ++i;
        }
        break;
      case State::String:
        // An escape covers exactly one character. In a pair of backslashes the second one lands in
        // the last branch and clears the flag, so a quote right after the pair closes the string.
        if (c == '\\' && !escaped) {
          escaped = true;
        } else if (c == quote && !escaped) {
          state = State::Code;
        } else {
          escaped = false;
        }
        break;
      case State::Code:
        if (lua && At(bytes, size, i, "[[")) {
          state = State::LongBracket;
          ++i;
        } else if (lua && At(bytes, size, i, "--[[")) {
          // Must be tested before the plain "--", which would otherwise match first and end the
          // comment at the line break. Long comments and long strings share one state because "]]"
          // ends both.
          state = State::LongBracket;
          i += 3;
        } else if (lua && At(bytes, size, i, "--")) {
          state = State::LineComment;
          ++i;
        } else if (!lua && At(bytes, size, i, "//")) {
          state = State::LineComment;
          ++i;
        } else if (!lua && At(bytes, size, i, "/*")) {
          state = State::BlockComment;
          ++i;
        } else if (c == '"' || c == '\'' || c == '`') {
          state = State::String;
          quote = c;
          escaped = false;
        } else if (c == '{' || c == '}' || (!lua && (c == '[' || c == ']'))) {
          summary.brackets.push_back(static_cast<char>(c));
        }
        break;
    }
  }
  // A line break ends line comments and every string but a back-quoted one.
  switch (state) {
    case State::BlockComment:
      summary.exit = kBlockComment;
      break;
    case State::LongBracket:
      summary.exit = kLongBracket;
      break;
    case State::String:
      summary.exit = quote == '`' ? kTemplateString : kCode;
      break;
    default:
      summary.exit = kCode;
  }
  return summary;
}

// Line i owns the characters of brackets from bracketStarts[i] up to, but not including,
// bracketStarts[i + 1], so bracketStarts needs one entry more than indents.
std::map<int32_t, int32_t> FoldRegionIndex::Combine(const std::vector<int32_t>& indents,
                                                     const std::vector<uint32_t>& bracketStarts,
                                                     const std::string& brackets) {
  // Candidates (first, last); a first line named more than once keeps the farthest last line.
  std::vector<std::pair<int32_t, int32_t>> found;
  const auto count = static_cast<int32_t>(indents.size());
  // Looks back from i for the last non-blank line after s, so blank lines trailing a block stay
  // outside its region.
  auto lastNonBlankBetween = [&](int32_t s, int32_t i) {
    for (int32_t j = i - 1; j > s; --j) {
      if (indents[static_cast<std::size_t>(j)] >= 0) return j;
    }
    return -1;
  };
  // Holds (line, indent) of the lines that head a still open block; the indents strictly rise from
  // bottom to top.
  std::vector<std::pair<int32_t, int32_t>> stack;
  int32_t previous = -1;  // nearest non-blank line before i
  for (int32_t i = 0; i < count; ++i) {
    const int32_t indent = indents[static_cast<std::size_t>(i)];
    if (indent < 0) continue;
    while (!stack.empty() && stack.back().second >= indent) {
      const int32_t s = stack.back().first;
      stack.pop_back();
      if (const int32_t j = lastNonBlankBetween(s, i); j >= 0) found.emplace_back(s, j);
    }
    if (previous >= 0 && indents[static_cast<std::size_t>(previous)] < indent)
      stack.emplace_back(previous, indents[static_cast<std::size_t>(previous)]);
    previous = i;
  }
  // Blocks still open at the end of the text run to the last non-blank line.
  for (const auto& [s, unused] : stack) {
    (void)unused;
    if (previous > s) found.emplace_back(s, previous);
  }
  std::vector<std::pair<char, int32_t>> open;
  for (int32_t line = 0; line < count; ++line) {
    for (uint32_t k = bracketStarts[static_cast<std::size_t>(line)]; k < bracketStarts[static_cast<std::size_t>(line) + 1];
         ++k) {
      const char c = brackets[k];
      if (IsOpening(c)) {
        open.emplace_back(c, line);
        continue;
      }
      const char opening = c == '}' ? '{' : '[';
      // A closing bracket that doesn't match the innermost open one is ignored and leaves the
      // stack as it was.
      if (open.empty() || open.back().first != opening) continue;
      const int32_t o = open.back().second;
      open.pop_back();
      if (line > o + 1) found.emplace_back(o, line - 1);
    }
  }
  std::sort(found.begin(), found.end());
  std::map<int32_t, int32_t> regions;
  for (std::size_t k = 0; k < found.size(); ++k) {
    // Sorted by last line too: the final entry of a run of equal first lines is the farthest.
    if (k + 1 < found.size() && found[k + 1].first == found[k].first) continue;
    regions.emplace_hint(regions.end(), found[k]);
  }
  return regions;
}

// Does for a plain string what Rebuild does for an editor, with each line's exit state fed into
// the next. A final line feed adds no empty line, and an empty text gives no regions.
std::map<int32_t, int32_t> ComputeFoldRegions(const std::string& text, const std::string& languageName) {
  const bool lua = languageName == "Lua";
  std::vector<int32_t> indents;
  std::vector<uint32_t> starts = {0};
  std::string brackets;
  uint8_t entry = kCode;
  std::size_t start = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  while (start < text.size()) {
    // On a last line without a line feed, find returns npos, which the minimum turns into the
    // text's size.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    FoldRegionIndex::LineSummary summary = FoldRegionIndex::Summarize(bytes + start, end - start, lua, entry);
    indents.push_back(summary.indent);
    brackets += summary.brackets;
    starts.push_back(static_cast<uint32_t>(brackets.size()));
    entry = summary.exit;
    start = end + 1;
  }
  return FoldRegionIndex::Combine(indents, starts, brackets);
}

// Gathers the glyphs' code units into scratch_, since Summarize needs contiguous bytes; the next
// call overwrites them.
FoldRegionIndex::LineSummary FoldRegionIndex::SummarizeLine(const CodeEditor& editor, int32_t line, uint8_t entry) {
  const Line& glyphs = editor.lines[static_cast<std::size_t>(line)];
  scratch_.resize(glyphs.size());
  for (std::size_t k = 0; k < glyphs.size(); ++k) scratch_[k] = glyphs[k].code_unit;
  return Summarize(scratch_.data(), scratch_.size(), lua_, entry);
}

void FoldRegionIndex::Rebuild(const CodeEditor& editor) {
  lua_ = editor.language.name == "Lua";
  const int32_t count = editor.LineCount();
  indents_.assign(static_cast<std::size_t>(count), -1);
  // entries_[l] is the state line l starts in, and the extra last element is the state after the
  // final line.
  entries_.assign(static_cast<std::size_t>(count) + 1, kCode);
  bracketStarts_.assign(static_cast<std::size_t>(count) + 1, 0);
  brackets_.clear();
  for (int32_t l = 0; l < count; ++l) {
    LineSummary summary = SummarizeLine(editor, l, entries_[static_cast<std::size_t>(l)]);
    indents_[static_cast<std::size_t>(l)] = summary.indent;
    entries_[static_cast<std::size_t>(l) + 1] = summary.exit;
    brackets_ += summary.brackets;
    bracketStarts_[static_cast<std::size_t>(l) + 1] = static_cast<uint32_t>(brackets_.size());
  }
  valid_ = true;
  revision_ = editor.text_revision;
}

// Returns true when it has written regions; on false the caller's map is left untouched and still
// holds.
bool FoldRegionIndex::Update(const CodeEditor& editor, std::map<int32_t, int32_t>& regions) {
  const int32_t count = editor.LineCount();
  LineDamage damage;
  // The stored arrays can be patched only if the language flag is unchanged, the editor can report
  // the damage since revision_, and the line counts agree: with 10 stored lines and a damage that
  // adds 2, the editor must now have 12.
  const bool resumable = valid_ && lua_ == (editor.language.name == "Lua") &&
                         editor.ChangedLinesSince(revision_, damage) &&
                         static_cast<int64_t>(indents_.size()) ==
                             int64_t{count} - (damage.empty() ? 0 : damage.new_end - damage.old_end);
  if (!resumable) {
    Rebuild(editor);
    regions = Regions();
    return true;
  }
  // Moved forward before the early returns, so the next call asks only for later changes.
  revision_ = editor.text_revision;
  if (damage.empty()) return false;
  const int32_t delta = damage.new_end - damage.old_end;
  const int32_t first = std::min(damage.first, count);
  const int32_t newEnd = std::min(damage.new_end, count);
  // Lines past the edit are summarised again until one starts in the state it started in
  // before: from there on nothing it contributes can differ.
  std::vector<LineSummary> fresh;
  uint8_t state = entries_[static_cast<std::size_t>(first)];
  int32_t stop = first;
  for (; stop < count; ++stop) {
    // Old and new lines correspond again only from newEnd on, where new line stop was old line
    // stop - delta. An edit that opens a block comment therefore carries on past newEnd until the
    // states meet or the text ends.
    if (stop >= newEnd && state == entries_[static_cast<std::size_t>(stop - delta)]) break;
    fresh.push_back(SummarizeLine(editor, stop, state));
    state = fresh.back().exit;
  }
  const int32_t oldStop = stop - delta;
  // With no lines added or removed, an edit such as a changed letter inside a word often leaves
  // indent, exit state and brackets equal, and the regions needn't be built again.
  if (delta == 0) {
    bool same = true;
    for (int32_t l = first; same && l < stop; ++l) {
      const LineSummary& summary = fresh[static_cast<std::size_t>(l - first)];
      const auto at = static_cast<std::size_t>(l);
      same = summary.indent == indents_[at] && summary.exit == entries_[at + 1] &&
             brackets_.compare(bracketStarts_[at], bracketStarts_[at + 1] - bracketStarts_[at], summary.brackets) == 0;
    }
    if (same) return false;
  }
  std::vector<int32_t> indents;
  std::vector<uint8_t> exits;
  std::string brackets;
  std::vector<uint32_t> lengths;
  for (const LineSummary& summary : fresh) {
    indents.push_back(summary.indent);
    exits.push_back(summary.exit);
    brackets += summary.brackets;
    lengths.push_back(static_cast<uint32_t>(summary.brackets.size()));
  }
  const auto f = static_cast<std::ptrdiff_t>(first);
  const auto os = static_cast<std::ptrdiff_t>(oldStop);
  indents_.erase(indents_.begin() + f, indents_.begin() + os);
  indents_.insert(indents_.begin() + f, indents.begin(), indents.end());
  // Shifted by one against indents_: entries_[first] is the state before the edit and stays, while
  // the exits replace the states that follow it.
  entries_.erase(entries_.begin() + f + 1, entries_.begin() + os + 1);
  entries_.insert(entries_.begin() + f + 1, exits.begin(), exits.end());
  // Both offsets must be read before bracketStarts_ is spliced below.
  const uint32_t from = bracketStarts_[static_cast<std::size_t>(first)];
  const uint32_t to = bracketStarts_[static_cast<std::size_t>(oldStop)];
  brackets_.replace(from, to - from, brackets);
  const auto shift = static_cast<int64_t>(brackets.size()) - static_cast<int64_t>(to - from);
  bracketStarts_.erase(bracketStarts_.begin() + f + 1, bracketStarts_.begin() + os + 1);
  std::vector<uint32_t> starts;
  uint32_t running = from;
  // Turns lengths into end offsets: from 5, lengths 1, 0, 1 give 6, 6, 7. If the old range ended
  // at 9, shift is 2 - 4 = -2, and a later start of 12 becomes 10.
  for (const uint32_t length : lengths) starts.push_back(running += length);
  const auto inserted = bracketStarts_.insert(bracketStarts_.begin() + f + 1, starts.begin(), starts.end());
  for (auto it = inserted + static_cast<std::ptrdiff_t>(starts.size()); it != bracketStarts_.end(); ++it)
    *it = static_cast<uint32_t>(static_cast<int64_t>(*it) + shift);
  regions = Regions();
  return true;
}

}  // namespace drelk
