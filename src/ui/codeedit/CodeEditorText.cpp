// The widget's text model: creation values, the column and index conversions, words,
// ranges, line structure and the bookkeeping every text change performs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "ui/codeedit/CodeEditor.h"
#include "ui/codeedit/LineTables.h"

namespace drelk {
namespace {

bool IsIdentifierByte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
}

}  // namespace

int32_t Utf8SeqLength(uint8_t lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead == 0xFC || lead == 0xFD) return 6;
  return 1;
}

bool IsSpaceByte(uint8_t b) { return b == ' ' || (b >= 9 && b <= 13); }
bool IsWordByte(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}
bool IsContinuationByte(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
bool IsAsciiBlank(uint8_t b) { return b == '\t' || b == ' '; }

Palette CodeEditor::DefaultPalette() {
  Palette colours{};
  const uint32_t table[21] = {0xff7f7f7f, 0xffd69c56, 0xff00ff00, 0xff7070e0, 0xff70a0e0, 0xffffffff, 0xff408080,
                              0xffaaaaaa, 0xff9bc64d, 0xffc040a0, 0xff206020, 0xff406020, 0xff101010, 0xffe0e0e0,
                              0x80a06020, 0x800020ff, 0x40f08000, 0xff707000, 0x40000000, 0x40808080, 0x40a0a0a0};
  std::copy(std::begin(table), std::end(table), colours.begin());
  return colours;
}

CodeEditor::CodeEditor() {
  lines.emplace_back();
  palette_base = DefaultPalette();
  palette = palette_base;
  blink_epoch_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  ApplyLanguage(PlainTextLanguage());
}

CodeEditor::~CodeEditor() = default;

int32_t CodeEditor::CharIndexOf(TextPos p) const {
  if (p.line < 0 || p.line >= LineCount()) return -1;
  const Line& line = lines[static_cast<std::size_t>(p.line)];
  const int32_t length = static_cast<int32_t>(line.size());
  if (length == 0 || p.column <= 0) return 0;
  int32_t index = 0;
  int32_t column = 0;
  while (index < length && column < p.column) {
    const uint8_t b = line[static_cast<std::size_t>(index)].code_unit;
    if (b == '\t') {
      column += tab_size - column % tab_size;
      ++index;
    } else {
      ++column;
      index += Utf8SeqLength(b);
    }
  }
  return std::min(index, length);
}

int32_t CodeEditor::ColumnOfIndex(int32_t line_index, int32_t index) const {
  if (index <= 0 || line_index < 0 || line_index >= LineCount()) return 0;
  const Line& line = lines[static_cast<std::size_t>(line_index)];
  const int32_t length = static_cast<int32_t>(line.size());
  int32_t walk = 0;
  int32_t column = 0;
  while (walk < length) {
    const uint8_t b = line[static_cast<std::size_t>(walk)].code_unit;
    if (b == '\t') {
      column += tab_size - column % tab_size;
      ++walk;
    } else {
      ++column;
      walk += Utf8SeqLength(b);
    }
    if (walk >= index) break;
  }
  return column;
}

int32_t CodeEditor::LineColumnCount(int32_t line_index) const {
  if (line_index < 0 || line_index >= LineCount()) return 0;
  const int32_t length = static_cast<int32_t>(lines[static_cast<std::size_t>(line_index)].size());
  return length == 0 ? 0 : ColumnOfIndex(line_index, length);
}

TextPos CodeEditor::ClampPos(TextPos p) const {
  p.line = std::max(p.line, 0);
  p.column = std::max(p.column, 0);
  if (lines.empty()) return {0, 0};
  if (p.line >= LineCount()) return {LineCount() - 1, LineColumnCount(LineCount() - 1)};
  p.column = std::min(p.column, LineColumnCount(p.line));
  return p;
}

void CodeEditor::StepForward(TextPos& p) const {
  if (p.line < 0 || p.line >= LineCount()) return;
  const int32_t length = static_cast<int32_t>(lines[static_cast<std::size_t>(p.line)].size());
  const int32_t i = CharIndexOf(p);
  int32_t index = 0;
  if (i + 1 < length) {
    index = std::min(i + Utf8SeqLength(lines[static_cast<std::size_t>(p.line)][static_cast<std::size_t>(i)].code_unit),
                     length - 1);
  } else {
    ++p.line;
  }
  p.column = ColumnOfIndex(p.line, index);
}

TextPos CodeEditor::WordStartAt(TextPos p) const {
  if (p.line < 0 || p.line >= LineCount()) return p;
  const Line& line = lines[static_cast<std::size_t>(p.line)];
  int32_t i = CharIndexOf(p);
  if (i >= static_cast<int32_t>(line.size())) return {p.line, ColumnOfIndex(p.line, i)};
  while (i > 0 && IsSpaceByte(line[static_cast<std::size_t>(i)].code_unit)) --i;
  const int32_t colour = line[static_cast<std::size_t>(i)].colour_index;
  while (i > 0) {
    const uint8_t b = line[static_cast<std::size_t>(i)].code_unit;
    if (!IsContinuationByte(b)) {
      if (IsSpaceByte(b)) {
        ++i;
        break;
      }
      if (line[static_cast<std::size_t>(i - 1)].colour_index != colour) break;
    }
    --i;
  }
  return {p.line, ColumnOfIndex(p.line, i)};
}

TextPos CodeEditor::WordEndAt(TextPos p) const {
  if (p.line < 0 || p.line >= LineCount()) return p;
  const Line& line = lines[static_cast<std::size_t>(p.line)];
  const int32_t length = static_cast<int32_t>(line.size());
  int32_t i = CharIndexOf(p);
  if (i >= length) return p;
  const bool space = IsSpaceByte(line[static_cast<std::size_t>(i)].code_unit);
  const int32_t colour = line[static_cast<std::size_t>(i)].colour_index;
  while (i < length && line[static_cast<std::size_t>(i)].colour_index == colour) {
    const uint8_t b = line[static_cast<std::size_t>(i)].code_unit;
    if (IsSpaceByte(b) != space) {
      if (IsSpaceByte(b)) {
        while (i < length && IsSpaceByte(line[static_cast<std::size_t>(i)].code_unit)) ++i;
      }
      break;
    }
    i += Utf8SeqLength(b);
  }
  return {p.line, ColumnOfIndex(p.line, std::min(i, length))};
}

TextPos CodeEditor::NextWordStart(TextPos p) const {
  if (p.line < 0 || p.line >= LineCount()) return p;
  int32_t l = p.line;
  int32_t i = CharIndexOf(p);
  const Line* line = &lines[static_cast<std::size_t>(l)];
  bool inWord = i < static_cast<int32_t>(line->size()) && IsWordByte((*line)[static_cast<std::size_t>(i)].code_unit);
  ++i;
  while (true) {
    if (i >= static_cast<int32_t>(line->size())) {
      ++l;
      if (l >= LineCount()) return {LineCount() - 1, LineColumnCount(LineCount() - 1)};
      line = &lines[static_cast<std::size_t>(l)];
      i = 0;
      inWord = false;
      continue;
    }
    const bool word = IsWordByte((*line)[static_cast<std::size_t>(i)].code_unit);
    if (word && !inWord) return {l, ColumnOfIndex(l, i)};
    inWord = word;
    ++i;
  }
}

bool CodeEditor::IsWordBoundaryAt(TextPos p) const {
  if (p.line < 0 || p.line >= LineCount() || p.column == 0) return true;
  const Line& line = lines[static_cast<std::size_t>(p.line)];
  const int32_t i = CharIndexOf(p);
  if (i >= static_cast<int32_t>(line.size()) || i <= 0) return true;
  const Glyph& here = line[static_cast<std::size_t>(i)];
  const Glyph& before = line[static_cast<std::size_t>(i - 1)];
  if (colouring_enabled) return here.colour_index != before.colour_index;
  return IsSpaceByte(here.code_unit) != IsSpaceByte(before.code_unit);
}

bool CodeEditor::IdentifierRangeAt(TextPos p, std::pair<int32_t, int32_t>& start,
                                   std::pair<int32_t, int32_t>& end) const {
  if (p.line < 0 || p.line >= LineCount()) return false;
  const Line& line = lines[static_cast<std::size_t>(p.line)];
  const int32_t length = static_cast<int32_t>(line.size());
  const int32_t i = CharIndexOf(p);
  if (i < 0 || i >= length || !IsIdentifierByte(line[static_cast<std::size_t>(i)].code_unit)) return false;
  int32_t first = i;
  while (first > 0) {
    int32_t lead = first - 1;
    while (lead > 0 && IsContinuationByte(line[static_cast<std::size_t>(lead)].code_unit)) --lead;
    if (!IsIdentifierByte(line[static_cast<std::size_t>(lead)].code_unit)) break;
    first = lead;
  }
  int32_t last = i;
  while (last < length && IsIdentifierByte(line[static_cast<std::size_t>(last)].code_unit))
    last += Utf8SeqLength(line[static_cast<std::size_t>(last)].code_unit);
  start = {p.line, first};
  end = {p.line, std::min(last, length)};
  return true;
}

std::string CodeEditor::TextBetween(TextPos start, TextPos end) const {
  std::string out;
  if (start.line < 0 || start.line >= LineCount()) return out;
  std::size_t capacity = 0;
  for (int32_t l = start.line; l <= end.line && l < LineCount(); ++l)
    capacity += lines[static_cast<std::size_t>(l)].size() + 1;
  out.reserve(capacity + capacity / 8);
  int32_t from = CharIndexOf(start);
  for (int32_t l = start.line; l < LineCount(); ++l) {
    const Line& line = lines[static_cast<std::size_t>(l)];
    if (l == end.line) {
      const int32_t k = std::max(CharIndexOf(end), from);
      for (int32_t i = from; i < k; ++i) out.push_back(static_cast<char>(line[static_cast<std::size_t>(i)].code_unit));
      break;
    }
    if (l > end.line) break;
    for (std::size_t i = static_cast<std::size_t>(from); i < line.size(); ++i)
      out.push_back(static_cast<char>(line[i].code_unit));
    out.push_back('\n');
    from = 0;
  }
  return out;
}

void LineDamage::Merge(int32_t at, int32_t removed, int32_t inserted) {
  if (empty()) {
    first = at;
    old_end = at + removed;
    new_end = at + inserted;
    return;
  }
  // Both ranges in the later text's lines; what lies past the earlier range maps back by its
  // line delta.
  const int32_t high = std::max(new_end, at + removed);
  old_end += high - new_end;
  new_end = high - removed + inserted;
  first = std::min(first, at);
}

void CodeEditor::BumpRevision() {
  text_changed = true;
  ++text_revision;
  if (!fold_regions.empty()) {
    dropped_fold_regions.swap(fold_regions);
    fold_regions.clear();
    dropped_fold_generation = fold_regions_generation;
  }
  fold_regions_generation = 0;
  // Rows with regions collapsed are rebuilt by the next frame; without, they follow the lines.
  if (!folded_starts.empty()) {
    folded_starts.clear();
    visible_lines.clear();
  }
}

void CodeEditor::NoteTextChanged() {
  BumpRevision();
  AlignUnfoldedRows();
  RetireTextCache();  // nothing of it can be reused
  line_changes.clear();
  line_changes_floor = text_revision;
}

void CodeEditor::NoteTextChanged(int32_t first, int32_t removed, int32_t inserted) {
  BumpRevision();
  NoteLinesChanged(first, removed, inserted);
}

void CodeEditor::NoteLinesChanged(int32_t first, int32_t removed, int32_t inserted) {
  constexpr std::size_t kKeptChanges = 256;
  AlignUnfoldedRows();
  // The text of an earlier revision stays: the next one is patched from it.
  if (text_cache_revision == text_revision) RetireTextCache();
  // A change within the revision the size was taken at is not in the damage that resumes it.
  if (text_size_revision == static_cast<int64_t>(text_revision)) text_size_revision = -1;
  ShiftPendingColouring(first, removed, inserted);
  if (line_changes_floor == text_revision) return;  // already a whole-text change
  if (!line_changes.empty() && line_changes.back().revision == text_revision) {
    line_changes.back().damage.Merge(first, removed, inserted);
    return;
  }
  if (line_changes.size() >= kKeptChanges) {
    const std::size_t dropped = kKeptChanges / 2;
    line_changes_floor = line_changes[dropped - 1].revision;
    line_changes.erase(line_changes.begin(), line_changes.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  LineChange change;
  change.revision = text_revision;
  change.damage.Merge(first, removed, inserted);
  line_changes.push_back(change);
}

bool CodeEditor::ChangedLinesSince(uint64_t revision, LineDamage& damage) const {
  damage = {};
  if (revision < line_changes_floor || revision > text_revision) return false;
  for (const LineChange& change : line_changes) {
    if (change.revision > revision) damage.Merge(change.damage);
  }
  return true;
}

Line& CodeEditor::InsertEmptyLine(int32_t index) {
  index = std::clamp(index, 0, LineCount());
  auto inserted = lines.insert(lines.begin() + index, Line{});
  NoteTextChanged(index, 0, 1);
  return *inserted;
}

void CodeEditor::RemoveLines(int32_t first, int32_t end) {
  first = std::clamp(first, 0, LineCount());
  end = std::clamp(end, first, LineCount());
  if (first == end) return;
  lines.erase(lines.begin() + first, lines.begin() + end);
  NoteTextChanged(first, end - first, 0);
}

void CodeEditor::RemoveLineAt(int32_t index) { RemoveLines(index, index + 1); }

void CodeEditor::SetText(const std::string& text) {
  fold_regions.clear();
  folded_starts.clear();
  visible_lines.clear();
  lines.clear();
  // Each line is sized once: growing it a glyph at a time would leave up to half of its
  // memory unused.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    Line& line = lines.emplace_back();
    std::size_t bytes = 0;
    for (std::size_t k = start; k < end; ++k) bytes += text[k] != '\r';
    line.reserve(bytes);
    for (std::size_t k = start; k < end; ++k) {
      if (text[k] != '\r') line.emplace_back(static_cast<uint8_t>(text[k]));
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  NoteTextChanged();
  scroll_to_top_pending = true;
  undo_records.clear();
  undo_index = 0;
  RequestColouring(0, -1);
}

std::size_t CodeEditor::TextSize() const {
  const auto revision = static_cast<int64_t>(text_revision);
  if (text_size_revision == revision) return text_size;
  // The size is kept up to date from the lines an edit touched: walking every line of a large
  // text on each keystroke would cost more than the edit.
  const int32_t count = LineCount();
  LineDamage damage;
  const bool resumable = text_size_revision >= 0 &&
                         ChangedLinesSince(static_cast<uint64_t>(text_size_revision), damage) &&
                         static_cast<int64_t>(line_sizes.size()) ==
                             int64_t{count} - (damage.empty() ? 0 : damage.new_end - damage.old_end) &&
                         (damage.empty() || (damage.first >= 0 && damage.new_end <= count));
  auto sizeOf = [this](int32_t l) { return static_cast<uint32_t>(lines[static_cast<std::size_t>(l)].size()); };
  if (!resumable) {
    line_sizes.resize(static_cast<std::size_t>(count));
    std::size_t size = 0;
    for (int32_t l = 0; l < count; ++l) {
      line_sizes[static_cast<std::size_t>(l)] = sizeOf(l);
      size += line_sizes[static_cast<std::size_t>(l)] + std::size_t{1};
    }
    text_size = size;
  } else if (!damage.empty()) {
    const auto first = static_cast<std::ptrdiff_t>(damage.first);
    const auto oldEnd = static_cast<std::ptrdiff_t>(damage.old_end);
    std::size_t removed = 0;
    for (std::ptrdiff_t l = first; l < oldEnd; ++l) removed += line_sizes[static_cast<std::size_t>(l)] + std::size_t{1};
    ReplaceTableSpan(line_sizes, static_cast<std::size_t>(first), static_cast<std::size_t>(oldEnd - first),
                     static_cast<std::size_t>(damage.new_end - damage.first), uint32_t{0});
    std::size_t added = 0;
    for (int32_t l = damage.first; l < damage.new_end; ++l) {
      line_sizes[static_cast<std::size_t>(l)] = sizeOf(l);
      added += line_sizes[static_cast<std::size_t>(l)] + std::size_t{1};
    }
    text_size = text_size - removed + added;
  }
  text_size_revision = revision;
  return text_size;
}

std::string CodeEditor::GetText() const {
  const std::shared_ptr<const std::string> text = SharedText();
  std::string out;
  out.reserve(text->size() + 1);
  out.append(*text);
  out.push_back('\n');
  return out;
}

void CodeEditor::RetireTextCache() const {
  if (text_cache) text_spare = std::move(text_cache);
}

std::shared_ptr<const std::string> CodeEditor::SharedText() const {
  if (text_cache && text_cache_revision == text_revision) return text_cache;
  const std::size_t size = TextSize() - 1;
  LineDamage damage;
  const bool patchable = text_cache && ChangedLinesSince(text_cache_revision, damage) &&
                         (damage.empty() || damage.new_end <= LineCount());
  if (patchable && damage.empty() && text_cache->size() == size) {
    text_cache_revision = text_revision;
    return text_cache;
  }
  // The buffer of an earlier revision's text is written over once nothing else holds it (the
  // recovery writer lets its copy go when done): a fresh one of megabytes would be faulted in
  // and cleared page by page first. The acquire pairs with the last other holder's release of
  // its count, so its reads are over before the bytes change.
  std::shared_ptr<std::string> text;
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer cannot follow a fence: its builds never reuse the spare.
  if (false) {
#else
  if (text_spare && text_spare.use_count() == 1 && text_spare->capacity() >= size) {
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    text = std::move(text_spare);
    text->resize(size);
  } else {
    text_spare.reset();
    text = std::make_shared<std::string>();
    // Room to grow, so that typing goes on reusing the buffer.
    text->reserve(size + size / 16);
    text->resize(size);
  }
  // Each line is followed by its line feed, the last one's past the end. Unchanged lines come
  // from the text of an earlier revision: a copy of bytes costs far less than a glyph walk.
  const int32_t count = LineCount();
  auto writeLines = [this, count, &text](int32_t first, int32_t end, std::size_t at) {
    char* out = text->data() + at;
    for (int32_t l = first; l < end; ++l) {
      for (const Glyph& g : lines[static_cast<std::size_t>(l)]) *out++ = static_cast<char>(g.code_unit);
      if (l + 1 < count) *out++ = '\n';
    }
  };
  std::size_t head = 0;
  std::size_t middle = 0;
  if (patchable && !damage.empty()) {
    for (int32_t l = 0; l < damage.first; ++l) head += line_sizes[static_cast<std::size_t>(l)] + std::size_t{1};
    for (int32_t l = damage.first; l < damage.new_end; ++l)
      middle += line_sizes[static_cast<std::size_t>(l)] + std::size_t{1};
  }
  if (patchable && !damage.empty() && head + middle <= size + 1 &&
      head + (size + 1 - head - middle) <= text_cache->size() + 1) {
    const std::string& old = *text_cache;
    const std::size_t tail = size + 1 - head - middle;
    std::copy_n(old.data(), std::min(head, old.size()), text->data());
    // Lines added after the old last line: its line feed was past the old text's end.
    if (head > old.size() && old.size() < size) (*text)[old.size()] = '\n';
    writeLines(damage.first, damage.new_end, head);
    if (tail > 0) std::copy_n(old.data() + (old.size() + 1 - tail), tail - 1, text->data() + (size + 1 - tail));
  } else {
    writeLines(0, count, 0);
  }
  text_spare = std::move(text_cache);
  text_cache = std::move(text);
  text_cache_revision = text_revision;
  return text_cache;
}

}  // namespace drelk
