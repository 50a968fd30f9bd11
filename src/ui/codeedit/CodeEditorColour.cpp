// Colouring of the widget: the lexical pass by tokenizer or rules with the identifier tables,
// the whole-text comment/string/preprocessor scan, analysis classes with the rules that decide
// when they still show on edited text, and the background and underline overlays.
#include <algorithm>
#include <chrono>
#include <regex>

#include "ui/codeedit/CodeEditor.h"
#include "ui/codeedit/LineTables.h"

namespace drelk {
namespace {

// Lines coloured per block: the small step applies when the language has no tokenizer but has
// compiled rules, the large one otherwise, including a language with neither. ColouringStep and
// EditLines both make this choice.
constexpr int32_t kRuleStep = 10;
constexpr int32_t kTokenizerStep = 10000;
// A request of at most this many lines is an edit's, coloured at the next step; with
// regular-expression rules no more than their step.
constexpr int64_t kEditLines = 1000;
// Beyond this many separate intervals AddColourEdit gives them up for one pending range, which
// keeps the list short enough to walk and merge on each request.
constexpr std::size_t kMaxEditIntervals = 64;
// In a frame that answers an edit the pending range gets this share of the frame, taken in
// chunks of lines between which the clock is read.
constexpr int64_t kEditFrameRangeNs = 1'000'000;
constexpr int32_t kTimedChunk = 256;
// What a frame without an edit spends on pending colouring after its first block.
constexpr int64_t kIdleFrameColouringNs = 4'000'000;

// Bits, not values: a word listed in several of the language's tables carries all of them in one
// byte, and ColourLine decides which one wins from where the word stands.
constexpr uint8_t kWordKeyword = 1;
constexpr uint8_t kWordKnown = 2;
constexpr uint8_t kWordPreprocessor = 4;

// Taken from the steady clock because the results serve as deadlines and durations, which a change
// of the system time must not stretch or cut.
int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The analysis classes that ColourLine may extend over the rest of an identifier. Any other class,
// and kNoPaletteIndex (35), is passed over there.
bool IsAnalysisClass(int32_t index) { return (index >= 21 && index <= 25) || (index >= 29 && index <= 33); }

// The marker's bytes at [at, at + size) of the line, never past its end.
bool SpellsAt(const Line& line, std::size_t at, const std::string& marker) {
  // An empty marker never matches, so a language that leaves one empty has no such comment. The
  // test of `at` against the size comes before the subtraction, which is unsigned and would wrap
  // to a huge number.
  if (marker.empty() || at > line.size() || line.size() - at < marker.size()) return false;
  for (std::size_t k = 0; k < marker.size(); ++k) {
    if (line[at + k].code_unit != static_cast<uint8_t>(marker[k])) return false;
  }
  return true;
}

// Changes only the given bit. The copies in bits 3 to 5 therefore survive every comment scan, and
// AnalysisApplies can compare them with the current bits 0 to 2.
void SetFlag(Glyph& glyph, uint8_t flag, bool on) {
  glyph.flags = static_cast<uint8_t>(on ? glyph.flags | flag : glyph.flags & ~flag);
}

// Averages the four bytes of two colours separately, alpha included, rounding down: 0xFF with 0x00
// gives 0x7F. Two bytes add up to at most 510, so no sum spills into its neighbour.
uint32_t Blend(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t mean = (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2;
    out |= mean << shift;
  }
  return out;
}

}  // namespace

void CodeEditor::ApplyLanguage(const LanguageDefinition& definition) {
  language = definition;
  analysis_revision = -1;
  comment_states_revision = -1;
  compiled_rules.clear();
  word_classes.clear();
  for (const std::string& word : language.keywords) word_classes[word] |= kWordKeyword;
  for (const auto& [word, info] : language.known_identifiers) word_classes[word] |= kWordKnown;
  for (const auto& [word, info] : language.preprocessor_identifiers) word_classes[word] |= kWordPreprocessor;
  for (const TokenRule& rule : language.token_rules) {
    try {
      // Rules are compiled once here and keep the definition's order, which is also their
      // priority: ColourLine takes the first one that matches.
      compiled_rules.emplace_back(std::regex(rule.regex, std::regex::ECMAScript | std::regex::optimize), rule.palette);
    } catch (const std::regex_error&) {
      // Registration checked every rule; one that still fails colours nothing.
    }
  }
  RequestColouring(0, -1);
}

// A line_count of -1 means up to the end of the text. A short request becomes an edit interval and
// anything longer widens the pending range. The comment scan is marked as due in every case, even
// when the clipped request holds no line. The end is computed in 64 bits so that a large
// first_line plus line_count can't overflow before it is cut to the line count.
void CodeEditor::RequestColouring(int32_t first_line, int32_t line_count) {
  const int64_t count = LineCount();
  const int64_t end = line_count == -1 ? count : std::min<int64_t>(int64_t{first_line} + line_count, count);
  comments_dirty = true;
  const int32_t first = std::max(0, first_line);
  if (line_count != -1 && end - first <= EditLines()) {
    if (end > first) AddColourEdit(first, static_cast<int32_t>(end));
    return;
  }
  // Timing starts with the first request for the whole text and isn't restarted by another one
  // while it runs, so the statistics cover the full wait.
  if (line_count == -1 && first == 0 && full_colouring_started_ns < 0) full_colouring_started_ns = MonotonicNs();
  const int32_t oldMax = colour_range_max;
  // With nothing pending the range is (INT32_MAX, 0), so the minimum and maximum taken here yield
  // exactly the new request without a special case.
  colour_range_min = std::max(0, std::min(first_line, colour_range_min));
  colour_range_max = static_cast<int32_t>(std::max<int64_t>({colour_range_min, end, oldMax}));
}

int64_t CodeEditor::EditLines() const {
  return language.tokenizer || compiled_rules.empty() ? kEditLines : kRuleStep;
}

// The intervals must stay sorted and separated by at least one line, since the binary search and
// ShiftPendingColouring rely on it. With [2, 5) and [8, 9) stored, a request for [5, 8) finds the
// first interval whose end is at least 5, absorbs both because they touch it, and leaves the
// single interval [2, 9).
void CodeEditor::AddColourEdit(int32_t first, int32_t end) {
  // Sorted and apart: a request that touches or overlaps others joins them.
  auto at = std::lower_bound(colour_edits.begin(), colour_edits.end(), first,
                             [](const LineInterval& interval, int32_t line) { return interval.end < line; });
  auto last = at;
  while (last != colour_edits.end() && last->first <= end) {
    first = std::min(first, last->first);
    end = std::max(end, last->end);
    ++last;
  }
  at = colour_edits.erase(at, last);
  colour_edits.insert(at, {first, end});
  int64_t lines = 0;
  for (const LineInterval& interval : colour_edits) lines += interval.end - interval.first;
  // Many scattered edits (a replace-all, a long undo) are coloured as one range, in blocks.
  if (colour_edits.size() > kMaxEditIntervals || lines > EditLines() * 4) {
    colour_range_min = std::min(colour_range_min, colour_edits.front().first);
    colour_range_max = std::max(colour_range_max, colour_edits.back().end);
    colour_edits.clear();
  }
}

// Must run with the same numbers as the text change itself, or the pending lines would name other
// text. The range may end up wider than needed but not narrower: with [100, 500) pending, removing
// 5 lines at 20 moves its start to 95 and leaves its end at 500, which ColouringStep cuts to the
// line count.
void CodeEditor::ShiftPendingColouring(int32_t first, int32_t removed, int32_t inserted) {
  const int32_t delta = inserted - removed;
  // Lines added or removed before the end of the pending range would otherwise leave some of
  // it out (an undo of several records asks for its lines before the next record shifts them).
  if (colour_range_min < colour_range_max && first < colour_range_max) {
    if (delta > 0) colour_range_max += delta;
    if (delta < 0 && first < colour_range_min) colour_range_min = std::max(first, colour_range_min + delta);
  }
  if (colour_edits.empty()) return;
  for (LineInterval& interval : colour_edits) {
    // Three cases: a change at or past the interval's end leaves it alone, one that ends at or
    // before its start moves it whole, and the rest overlap. For [10, 20) and a change at 15 that
    // turns 10 lines into 2, delta is -8 and the new end is the larger of 12 and 17, giving [10,
    // 17): the five kept lines and the two new ones.
    if (first >= interval.end) continue;
    if (first + removed <= interval.first) {
      interval.first += delta;
      interval.end += delta;
    } else {
      // The change overlaps the interval: it keeps its start (or the change's) and reaches past
      // what the change put in its place.
      interval.first = std::min(interval.first, first);
      interval.end = std::max({interval.end + delta, first + inserted, interval.first});
    }
  }
  // Shifted intervals stay sorted; ones the change joined become one, in place.
  std::size_t kept = 0;
  // Compacts in place: `kept` is the last interval that stays, and the next one is either merged
  // into it or copied behind it. Starting at index 0 is valid because an empty list has already
  // returned.
  for (std::size_t k = 1; k < colour_edits.size(); ++k) {
    if (colour_edits[k].first <= colour_edits[kept].end) {
      colour_edits[kept].end = std::max(colour_edits[kept].end, colour_edits[k].end);
    } else {
      colour_edits[++kept] = colour_edits[k];
    }
  }
  colour_edits.resize(kept + 1);
}

// The scan's state where a line begins. The string, comment and first-blank bits only carry
// over a line that ended with a backslash, so they are kept only then: equal states are then
// exactly the starts from which the rest of the text scans alike.
constexpr uint8_t kScanContinues = 1;
constexpr uint8_t kScanInString = 2;
constexpr uint8_t kScanInLineComment = 4;
constexpr uint8_t kScanInPreprocessor = 8;
// Set while the line has shown nothing but blanks so far; the preprocessor character itself does
// not clear it. Only in that state does the character start a preprocessor line.
constexpr uint8_t kScanFirstNonBlank = 16;
constexpr uint8_t kScanBlockOpen = 32;
// Real states use only the six bits above and reach at most 63, so this value never equals one. A
// scan therefore can't stop at an entry that has not been computed yet.
constexpr uint8_t kScanUnknown = 255;

void CodeEditor::ScanComments() {
  const int32_t count = LineCount();
  LineDamage damage;
  const bool resumable = comment_states_revision >= 0 &&
                         comment_states_revision != static_cast<int64_t>(text_revision) &&
                         ChangedLinesSince(static_cast<uint64_t>(comment_states_revision), damage) &&
                         static_cast<int64_t>(comment_states.size()) ==
                             int64_t{count} - (damage.empty() ? 0 : damage.new_end - damage.old_end) + 1;
  if (resumable && damage.empty()) {
    comment_states_revision = static_cast<int64_t>(text_revision);
    return;
  }
  if (!resumable) {
    comment_states.assign(static_cast<std::size_t>(count) + 1, kScanUnknown);
    comment_states[0] = 0;
    ScanCommentLines(0, 0, count);
  } else {
    const auto first = static_cast<std::ptrdiff_t>(std::min(damage.first, count));
    const auto oldEnd = static_cast<std::ptrdiff_t>(damage.old_end);
    const auto newEnd = static_cast<std::ptrdiff_t>(std::min(damage.new_end, count));
    // Entries [first + 1, old_end] described the replaced lines' starts; the entry at `first`
    // depends only on the lines before it and stays.
    ReplaceTableSpan(comment_states, static_cast<std::size_t>(first) + 1, static_cast<std::size_t>(oldEnd - first),
                     static_cast<std::size_t>(newEnd - first), kScanUnknown);
    // `first` can equal the line count when lines were removed at the end; the scan then finds no
    // line and returns at once. The entry read here still exists because the table has one more
    // entry than the text has lines.
    ScanCommentLines(static_cast<int32_t>(first), comment_states[static_cast<std::size_t>(first)],
                     static_cast<int32_t>(newEnd));
  }
  comment_states_revision = static_cast<int64_t>(text_revision);
}

int32_t CodeEditor::ScanCommentLines(int32_t first, uint8_t state, int32_t until) {
  const int32_t count = LineCount();
  const std::string& lineComment = language.line_comment;
  const std::string& blockStart = language.block_comment_start;
  const std::string& blockStop = language.block_comment_stop;
  const auto preprocessor = static_cast<uint8_t>(language.preprocessor_char);
  bool lineContinues = (state & kScanContinues) != 0;
  bool inString = (state & kScanInString) != 0;
  bool inLineComment = (state & kScanInLineComment) != 0;
  bool inPreprocessor = (state & kScanInPreprocessor) != 0;
  bool firstNonBlank = (state & kScanFirstNonBlank) != 0;
  // A block comment opened on an earlier line counts from before every glyph of this one.
  int32_t commentLine = (state & kScanBlockOpen) != 0 ? -1 : INT32_MAX;  // INT32_MAX: none open
  int32_t commentColumn = 0;
  // Whether glyph i of line l lies in the open block comment, its opening marker included. The
  // value -1 in commentLine is less than any line, so a comment from an earlier line covers the
  // whole line.
  auto inBlock = [&](int32_t l, int32_t i) {
    return commentLine < l || (commentLine == l && commentColumn <= i);
  };
  int32_t l = first;
  for (; l < count; ++l) {
    Line& line = lines[static_cast<std::size_t>(l)];
    bool preprocessorChanged = false;
    auto setPreprocessor = [&preprocessorChanged](Glyph& g, bool on) {
      preprocessorChanged = preprocessorChanged || ((g.flags & kGlyphInPreprocessor) != 0) != on;
      SetFlag(g, kGlyphInPreprocessor, on);
    };
    // An empty line can't end in a backslash, so it ends any continuation; the next line then
    // resets the string, line comment and preprocessor state itself. An open block comment is
    // untouched and carries on.
    if (line.empty()) {
      lineContinues = false;
    } else {
      // Taken from the line's last byte, so a last glyph skipped inside a string still counts.
      const bool continued = lineContinues;
      lineContinues = line.back().code_unit == '\\';
      const auto n = static_cast<int32_t>(line.size());
      if (!continued) {
        inString = false;
        inLineComment = false;
        inPreprocessor = false;
        firstNonBlank = true;
      }
      int32_t i = 0;
      while (i < n) {
        Glyph& glyph = line[static_cast<std::size_t>(i)];
        const uint8_t c = glyph.code_unit;
        if (preprocessor == 0 || c != preprocessor) firstNonBlank = firstNonBlank && IsSpaceByte(c);
        if (inString) {
          const bool block = inBlock(l, i);
          auto mark = [&](Glyph& g) {
            SetFlag(g, kGlyphInBlockComment, block);
            SetFlag(g, kGlyphInLineComment, false);
            setPreprocessor(g, inPreprocessor);
          };
          mark(glyph);
          // Inside a string a backslash takes the next byte with it, and a doubled quote counts as
          // a quote within the string. Both bytes are marked here because the index moves past the
          // second one. In "a""b" the middle pair is skipped and the string closes only at the
          // last quote.
          if (c == '\\' && i + 1 < n) {
            mark(line[static_cast<std::size_t>(++i)]);
          } else if (c == '"') {
            if (i + 1 < n && line[static_cast<std::size_t>(i + 1)].code_unit == '"') {
              mark(line[static_cast<std::size_t>(++i)]);
            } else {
              inString = false;
            }
          }
          ++i;
          continue;
        }
        if (preprocessor != 0 && c == preprocessor && firstNonBlank) inPreprocessor = true;
        // A quote inside a comment is ordinary text; without these two tests an apostrophe-like
        // stray quote in a comment would turn what follows into a string and hide the comment's
        // end.
        if (c == '"' && !inBlock(l, i) && !inLineComment) {
          inString = true;
          SetFlag(glyph, kGlyphInBlockComment, false);
          SetFlag(glyph, kGlyphInLineComment, false);
        } else {
          if (SpellsAt(line, static_cast<std::size_t>(i), lineComment)) {
            inLineComment = true;
          } else if (!inLineComment && SpellsAt(line, static_cast<std::size_t>(i), blockStart)) {
            commentLine = l;
            commentColumn = i;
          }
          SetFlag(glyph, kGlyphInBlockComment, inBlock(l, i));
          SetFlag(glyph, kGlyphInLineComment, inLineComment);
          const std::size_t stop = blockStop.size();
          // The stop marker is recognised at its last byte, after that byte's flags are set, so
          // the whole marker still counts as comment. If a two-byte marker ends at index 7, glyphs
          // 6 and 7 are flagged and glyph 8 is the first one outside.
          if (stop != 0 && static_cast<std::size_t>(i) + 1 >= stop &&
              SpellsAt(line, static_cast<std::size_t>(i) + 1 - stop, blockStop)) {
            commentLine = INT32_MAX;
            commentColumn = 0;
          }
        }
        setPreprocessor(glyph, inPreprocessor);
        i += Utf8SeqLength(c);
      }
    }
    // A line whose text is unchanged but whose preprocessor state moved is coloured again:
    // its identifiers are looked up in other tables there.
    if (preprocessorChanged && l >= until) RequestColouring(l, 1);
    uint8_t next = commentLine != INT32_MAX ? kScanBlockOpen : 0;
    if (lineContinues) {
      next = static_cast<uint8_t>(next | kScanContinues | (inString ? kScanInString : 0) |
                                  (inLineComment ? kScanInLineComment : 0) | (inPreprocessor ? kScanInPreprocessor : 0) |
                                  (firstNonBlank ? kScanFirstNonBlank : 0));
    }
    // From here on the block comment, if open, began on an earlier line.
    if (commentLine != INT32_MAX) commentLine = -1;
    uint8_t& recorded = comment_states[static_cast<std::size_t>(l) + 1];
    // Once past the edited lines, a line start whose recorded state equals the new one proves that
    // the rest of the text would scan as before, so the scan stops. An edit that opens a block
    // comment keeps the states different and the scan runs on until they agree or the text ends.
    const bool settled = l + 1 >= until && recorded == next;
    recorded = next;
    if (settled) return l + 1;
  }
  return l;
}

// Gives each byte of one line its lexical palette index and writes it over the glyphs. Bytes that
// no token covers keep the 0 set at the start. The preprocessor flags must already be current,
// since they select which identifiers count.
void CodeEditor::ColourLine(int32_t l) {
  Line& line = lines[static_cast<std::size_t>(l)];
  if (line.empty()) return;
  // Tokenizers and regular expressions need consecutive characters, while the text is stored as
  // glyph records, so the bytes are copied out. The buffer is a member so that its memory is
  // reused from line to line.
  line_buffer.resize(line.size());
  for (std::size_t k = 0; k < line.size(); ++k) {
    line_buffer[k] = static_cast<char>(line[k].code_unit);
    line[k].colour_index = 0;
  }
  const std::size_t n = line.size();
  const char* base = line_buffer.data();
  const char* end = base + n;
  const bool rulesAllowed = n <= kMaxRuleLineBytes;
  // True when an analysis exists but describes an earlier revision. Only then can a token hold a
  // mix of analysed glyphs and newly typed ones.
  const bool stale = analysis_revision != -1 && analysis_revision != static_cast<int64_t>(text_revision);
  std::size_t p = 0;
  while (p < n) {
    std::size_t tokenBegin = p;
    std::size_t tokenEnd = p;
    int32_t index = 0;
    bool found = false;
    if (language.tokenizer) {
      const char* b = nullptr;
      const char* e = nullptr;
      int32_t tokenIndex = 0;
      if (language.tokenizer(base + p, end, b, e, tokenIndex)) {
        // An empty token would leave p where it is and loop forever, so it is treated as one
        // uncoloured byte.
        if (b == e) {
          ++p;
          continue;
        }
        tokenBegin = static_cast<std::size_t>(b - base);
        tokenEnd = std::min(static_cast<std::size_t>(e - base), n);
        index = tokenIndex;
        found = true;
      }
    }
    if (!found) {
      // The tokenizer, if there is one, found nothing here and the line is too long for the rules,
      // so the rest of it keeps index 0.
      if (!rulesAllowed) break;
      for (const auto& [rule, paletteIndex] : compiled_rules) {
        std::cmatch match;
        bool matched = false;
        try {
          // The match must begin exactly at p. Each search sees only the text from p on, so an
          // expression starting with ^ can match in the middle of a line too.
          matched = std::regex_search(base + p, end, match, rule, std::regex_constants::match_continuous);
        } catch (const std::exception&) {
          continue;  // a rule that throws on this line is skipped
        }
        if (!matched) continue;
        tokenEnd = p + static_cast<std::size_t>(match.length(0));
        index = paletteIndex;
        found = true;
        break;
      }
      if (!found || tokenEnd == p) {
        ++p;
        continue;
      }
    }
    // Only tokens of index 7 are looked up. When case is ignored, the token is folded to upper
    // case, ASCII letters only, while the tables keep the words as the language gives them; a word
    // is then found only if it is listed in upper case.
    if (index == 7 && !word_classes.empty()) {
      std::string_view word(base + tokenBegin, tokenEnd - tokenBegin);
      if (!language.case_sensitive) {
        folded_word.assign(word);
        for (char& c : folded_word) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        word = folded_word;
      }
      const auto found = word_classes.find(word);
      const uint8_t classes = found == word_classes.end() ? 0 : found->second;
      // On a preprocessor line only the preprocessor table counts, so a keyword there stays at 7.
      // Elsewhere keywords win over known identifiers and those over preprocessor ones.
      if (line[tokenBegin].flags & kGlyphInPreprocessor) {
        if (classes & kWordPreprocessor) index = 9;
      } else if (classes & kWordKeyword) {
        index = 1;
      } else if (classes & kWordKnown) {
        index = 8;
      } else if (classes & kWordPreprocessor) {
        index = 9;
      }
    }
    if ((index == 7 || index == 8) && stale) {
      // A half-typed or just-extended identifier keeps the class of its analysed part.
      int32_t carried = -1;
      uint8_t style = 0;
      bool uniform = true;
      // If the glyphs of "cou" have class 21 and "nt" is typed after them, the two new glyphs hold
      // kNoPaletteIndex and take 21 with its style. If the token joins parts of different class or
      // style, nothing is carried, as neither part could speak for the whole.
      for (std::size_t k = tokenBegin; k < tokenEnd; ++k) {
        const Glyph& g = line[k];
        if (!IsAnalysisClass(g.analysis_index)) continue;
        if (carried == -1) {
          carried = g.analysis_index;
          style = g.analysis_style;
        } else if (g.analysis_index != carried || g.analysis_style != style) {
          uniform = false;
        }
      }
      if (carried != -1 && uniform) {
        for (std::size_t k = tokenBegin; k < tokenEnd; ++k) {
          if (line[k].analysis_index == kNoPaletteIndex) {
            line[k].analysis_index = carried;
            line[k].analysis_style = style;
          }
        }
      }
    }
    for (std::size_t k = tokenBegin; k < tokenEnd; ++k) line[k].colour_index = index;
    p = tokenEnd;
  }
}

void CodeEditor::ColourEditedLines() {
  const int32_t count = LineCount();
  for (const LineInterval& interval : colour_edits) {
    // The end is cut to the line count because the text may have shrunk after the interval was
    // stored.
    for (int32_t l = interval.first; l < std::min(interval.end, count); ++l) ColourLine(l);
  }
  colour_edits.clear();
}

// The order matters: the comment scan comes first because ColourLine reads its preprocessor flags,
// and the scan may itself add lines to colour_edits, which are then coloured in this same step.
// Those requests also set comments_dirty, so it is cleared only after the scan.
void CodeEditor::ColouringStep() {
  if (lines.empty() || !colouring_enabled) return;
  if (comments_dirty) {
    ScanComments();
    comments_dirty = false;
  }
  const bool edited = !colour_edits.empty();
  ColourEditedLines();
  if (colour_range_min >= colour_range_max) return;
  // Regular-expression rules are slow; a text without them is coloured as fast as a tokenizer's.
  const int64_t step = language.tokenizer || compiled_rules.empty() ? kTokenizerStep : kRuleStep;
  const auto blockEnd = static_cast<int32_t>(std::min<int64_t>(colour_range_max, int64_t{colour_range_min} + step));
  const int32_t stop = std::min(blockEnd, LineCount());
  int32_t l = colour_range_min;
  if (edited && stop - l > kTimedChunk) {
    // The keystroke's frame stays as short as it is without a colouring pending.
    const int64_t deadline = MonotonicNs() + kEditFrameRangeNs;
    while (l < stop) {
      const int32_t chunkEnd = std::min(stop, l + kTimedChunk);
      for (; l < chunkEnd; ++l) ColourLine(l);
      if (MonotonicNs() >= deadline) break;
    }
  } else {
    for (; l < stop; ++l) ColourLine(l);
  }
  // A finished block moves the start to blockEnd rather than to `stop`; a range reaching past the
  // end of the text would otherwise never become empty. When time ran out, colouring goes on from
  // the line reached.
  colour_range_min = l >= stop ? blockEnd : l;
  if (colour_range_min >= colour_range_max) {
    colour_range_min = INT32_MAX;
    colour_range_max = 0;
    if (full_colouring_started_ns >= 0) {
      last_full_colouring_lines = LineCount();
      last_full_colouring_ms = static_cast<double>(MonotonicNs() - full_colouring_started_ns) / 1e6;
      full_colouring_started_ns = -1;
    }
  }
}

void CodeEditor::ColouringFrame() {
  // Read before the step, because ColouringStep empties the list.
  const bool edited = !colour_edits.empty();
  const int64_t deadline = MonotonicNs() + kIdleFrameColouringNs;
  ColouringStep();
  if (edited) return;  // the keystroke's frame keeps its own bound
  while (colouring_enabled && !lines.empty() && colour_range_min < colour_range_max && MonotonicNs() < deadline)
    ColouringStep();
}

bool CodeEditor::SetColorSpans(int32_t line_count, const std::vector<LineSpan>& spans) {
  if (line_count != LineCount()) return false;
  for (Line& line : lines)
    for (Glyph& g : line) g.colour_index = 0;
  // Later spans overwrite earlier ones where they overlap. Columns below 0 count as 0 and ends
  // past the line are cut, while a span with a bad line or palette index is skipped whole.
  for (const LineSpan& span : spans) {
    if (span.line < 0 || span.line >= LineCount() || span.palette_index < 0 || span.palette_index >= kPaletteSize)
      continue;
    Line& line = lines[static_cast<std::size_t>(span.line)];
    const auto first = static_cast<std::size_t>(std::max(0, span.first_column));
    const auto last = std::min(static_cast<std::size_t>(std::max(0, span.end_column)), line.size());
    for (std::size_t k = first; k < last; ++k) line[k].colour_index = span.palette_index;
  }
  comments_dirty = false;
  colour_range_min = INT32_MAX;
  colour_range_max = 0;
  colour_edits.clear();
  full_colouring_started_ns = -1;
  return true;
}

bool CodeEditor::ApplyAnalysis(uint64_t revision, const std::vector<AnalysisToken>& tokens) {
  // Token positions only fit the text they were computed from, so a result for any other revision
  // is refused and the present classes stay.
  if (revision != text_revision) return false;
  // Pending colouring is finished first because the loop below saves each glyph's lexical index as
  // the reference for later edits; an index saved too early would look like a change afterwards.
  // The tests for disabled colouring and empty text are needed because ColouringStep returns
  // without progress then and the loop would not end.
  if (colouring_enabled) {
    while (ColouringPending() && !lines.empty()) ColouringStep();
  }
  for (Line& line : lines) {
    for (Glyph& g : line) {
      g.analysis_index = kNoPaletteIndex;
      g.analysis_style = 255;
      g.saved_colour_index = g.colour_index;
      // Copies the three current flags into bits 3 to 5, replacing the old copies: flags of binary
      // 000101 become 101101.
      g.flags = static_cast<uint8_t>((g.flags & ~0x38) | ((g.flags & 0x07) << 3));
    }
  }
  for (const AnalysisToken& token : tokens) {
    if (token.line < 0 || token.line >= LineCount() || token.start < 0 || token.start >= token.end ||
        token.index < 0 || token.index >= kPaletteSize)
      continue;
    Line& line = lines[static_cast<std::size_t>(token.line)];
    const auto last = std::min(static_cast<std::size_t>(token.end), line.size());
    for (auto k = static_cast<std::size_t>(token.start); k < last; ++k) {
      line[k].analysis_index = token.index;
      line[k].analysis_style = token.style;
    }
  }
  analysis_revision = static_cast<int64_t>(revision);
  return true;
}

// Decides whether a glyph's analysis class may be shown, also on text edited since the analysis. A
// glyph with the same lexical index and flags as at the analysis keeps it. Otherwise a class that
// the lexical pass can judge too must agree with it, and any other class survives unless the glyph
// is now in a comment or lexically 1 to 5. So an identifier of class 21 loses it as soon as its
// line is commented out.
bool CodeEditor::AnalysisApplies(const Glyph& g) const {
  if (analysis_revision == -1 || g.analysis_index == kNoPaletteIndex) return false;
  if (analysis_revision == static_cast<int64_t>(text_revision)) return true;
  if (g.colour_index == g.saved_colour_index && (g.flags & 0x07) == ((g.flags >> 3) & 0x07)) return true;
  if (g.analysis_index == 6) return (g.flags & kGlyphInPreprocessor) != 0;
  if ((g.colour_index >= 1 && g.colour_index <= 5) || (g.flags & (kGlyphInLineComment | kGlyphInBlockComment)))
    return false;
  if ((g.analysis_index >= 1 && g.analysis_index <= 6) || g.analysis_index == 10 || g.analysis_index == 11)
    return g.analysis_index == g.colour_index;
  return true;
}

// The first source that applies wins: analysis, line comment, block comment, lexical index.
// GlyphStyle and EffectiveIndexAt follow the same order and must change with it. A preprocessor
// glyph has no fixed colour but its lexical colour mixed half and half with entry 6.
uint32_t CodeEditor::GlyphColour(const Glyph& g) const {
  if (!colouring_enabled) return palette[0];
  if (AnalysisApplies(g)) return palette[static_cast<std::size_t>(g.analysis_index)];
  if (g.flags & kGlyphInLineComment) return palette[10];
  if (g.flags & kGlyphInBlockComment) return palette[11];
  const uint32_t colour =
      g.colour_index < kPaletteSize ? palette[static_cast<std::size_t>(g.colour_index)] : palette[0];
  return g.flags & kGlyphInPreprocessor ? Blend(colour, palette[6]) : colour;
}

int32_t CodeEditor::GlyphStyle(const Glyph& g) const {
  auto styleOf = [this](int32_t index) -> int32_t {
    if (index < 0 || index >= kPaletteSize) return 0;
    const uint8_t style = style_of_index[static_cast<std::size_t>(index)];
    return style <= 3 ? style : 0;
  };
  if (!colouring_enabled) return 0;
  if (AnalysisApplies(g)) {
    // A style of 255 means the token brought none, so the class's own style is used. Values above
    // 3 count as plain, here and in styleOf.
    if (g.analysis_style != 255) return g.analysis_style <= 3 ? g.analysis_style : 0;
    return styleOf(g.analysis_index);
  }
  if (g.flags & kGlyphInLineComment) return styleOf(10);
  if (g.flags & kGlyphInBlockComment) return styleOf(11);
  if (g.flags & kGlyphInPreprocessor) return styleOf(6);
  return styleOf(g.colour_index);
}

bool CodeEditor::Valid(int32_t line, int32_t glyph) const {
  return line >= 0 && line < LineCount() && glyph >= 0 &&
         static_cast<std::size_t>(glyph) < lines[static_cast<std::size_t>(line)].size();
}

int32_t CodeEditor::AnalysisIndexAt(int32_t line, int32_t glyph) const {
  // Stricter than AnalysisApplies: after any edit this reports no class at all, even where the old
  // one is still drawn.
  if (!Valid(line, glyph) || analysis_revision != static_cast<int64_t>(text_revision)) return kNoPaletteIndex;
  return lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].analysis_index;
}

int32_t CodeEditor::UnderlineAt(int32_t line, int32_t glyph) const {
  if (!Valid(line, glyph)) return kNoPaletteIndex;
  return lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].underline_index;
}

// The palette index behind the drawn colour. It ignores colouring_enabled, and for a preprocessor
// glyph it returns the lexical index, since the blended colour has no index.
int32_t CodeEditor::EffectiveIndexAt(int32_t line, int32_t glyph) const {
  if (!Valid(line, glyph)) return 0;
  const Glyph& g = lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)];
  if (AnalysisApplies(g)) return g.analysis_index;
  if (g.flags & kGlyphInLineComment) return 10;
  if (g.flags & kGlyphInBlockComment) return 11;
  return g.colour_index;
}

int32_t CodeEditor::StyleAt(int32_t line, int32_t glyph) const {
  if (!Valid(line, glyph)) return 0;
  return GlyphStyle(lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)]);
}

void CodeEditor::SetBackgroundHighlights(const std::vector<OverlayRange>& ranges) {
  // The recorded cells are positions in the text they were set on. While that text is current,
  // clearing just those cells is enough; after an edit the highlighted glyphs may have moved, so
  // whole lines are cleared instead.
  if (background_revision == static_cast<int64_t>(text_revision)) {
    for (const auto& [line, glyph] : background_cells) {
      if (Valid(line, glyph))
        lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].background_index = kNoPaletteIndex;
    }
  } else if (!background_cells.empty()) {
    std::vector<int32_t> candidates;
    if (BackgroundLines(candidates)) {
      for (const int32_t l : candidates) {
        for (Glyph& g : lines[static_cast<std::size_t>(l)]) g.background_index = kNoPaletteIndex;
      }
    } else {
      for (Line& line : lines) {
        for (Glyph& g : line) g.background_index = kNoPaletteIndex;
      }
    }
  }
  background_cells.clear();
  background_revision = static_cast<int64_t>(text_revision);
  for (const OverlayRange& range : ranges) {
    if (range.line < 0 || range.line >= LineCount() || range.start < 0 || range.start >= range.end ||
        range.index < 0 || range.index >= kPaletteSize)
      continue;
    Line& line = lines[static_cast<std::size_t>(range.line)];
    const int32_t last = std::min(range.end, static_cast<int32_t>(line.size()));
    for (int32_t k = range.start; k < last; ++k) {
      line[static_cast<std::size_t>(k)].background_index = range.index;
      background_cells.emplace_back(range.line, k);
    }
  }
}

void CodeEditor::ClearBackgroundHighlights() {
  if (!background_cells.empty()) SetBackgroundHighlights({});
}

bool CodeEditor::SetUnderlines(uint64_t revision, const std::vector<OverlayRange>& ranges) {
  // Late results also remove the underlines already shown, unlike ApplyAnalysis, which leaves its
  // classes in place when it refuses.
  if (revision != text_revision) {
    ClearUnderlines();
    return false;
  }
  if (underline_revision == static_cast<int64_t>(revision)) {
    for (const auto& [line, glyph] : underline_cells) {
      if (Valid(line, glyph))
        lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(glyph)].underline_index = kNoPaletteIndex;
    }
  } else if (!underline_cells.empty()) {
    for (Line& line : lines) {
      for (Glyph& g : line) g.underline_index = kNoPaletteIndex;
    }
  }
  underline_cells.clear();
  for (const OverlayRange& range : ranges) {
    if (range.line < 0 || range.line >= LineCount() || range.index < 0 || range.index >= kPaletteSize) continue;
    Line& line = lines[static_cast<std::size_t>(range.line)];
    const int32_t last = std::min(range.end, static_cast<int32_t>(line.size()));
    // A negative start is cut to 0 here, whereas SetBackgroundHighlights drops such a range. An
    // empty range simply runs no step.
    for (int32_t k = std::max(range.start, 0); k < last; ++k) {
      line[static_cast<std::size_t>(k)].underline_index = range.index;
      underline_cells.emplace_back(range.line, k);
    }
  }
  underline_revision = static_cast<int64_t>(revision);
  return true;
}

// Walks every glyph rather than the recorded cells, because it is also called after the text has
// changed, when those positions may no longer point at the underlined glyphs.
void CodeEditor::ClearUnderlines() {
  if (!underline_cells.empty() && !lines.empty()) {
    for (Line& line : lines) {
      for (Glyph& g : line) g.underline_index = kNoPaletteIndex;
    }
  }
  underline_cells.clear();
  underline_revision = -1;
}

}  // namespace drelk
