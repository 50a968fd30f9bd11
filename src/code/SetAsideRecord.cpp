/*
 * Packs the symbols of an index record into one byte string and rebuilds an equivalent record from
 * it. The constructor runs the same Put templates twice, first into a Counter to learn the size,
 * then into the string itself. Unpack copies the head and lets a Reader consume the bytes. The
 * format carries no field tags, so PutSymbols and Unpack must name the same fields in the same
 * order with the same encodings.
 */
#include "code/IndexRecords.h"

#include <vector>

namespace drelk {
namespace {

// Counts the bytes the Put functions would write, so that the packed text is sized once.
struct Counter {
  std::size_t size = 0;
  void push_back(char) { size += 1; }
  void append(std::string_view text) { size += text.size(); }
};

// Seven bits per byte, the low group first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02.
template <typename Out>
void PutNumber(Out& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Folds the sign into the lowest bit so that small negative numbers stay short too: 0, -1, 1, -2
// become 0, 1, 2, 3.
template <typename Out>
void PutSigned(Out& out, int64_t value) {
  PutNumber(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

template <typename Out>
void PutText(Out& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text);
}

template <typename Out>
void PutSymbols(Out& out, const SymbolList& symbols) {
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const SymbolView s = symbols.View(i);
    PutText(out, s.name);
    PutSigned(out, s.kind);
    // Positions as distances, which are small: a symbol's range and scope lie near its start.
    PutNumber(out, s.begin);
    // The unsigned difference wraps when the end is below the start, and the cast turns it into a
    // small negative distance; the addition in Unpack wraps back to the same value.
    PutSigned(out, static_cast<int64_t>(s.end - s.begin));
    PutSigned(out, static_cast<int64_t>(s.scope_begin - s.begin));
    PutSigned(out, static_cast<int64_t>(s.scope_end - s.scope_begin));
    PutNumber(out, s.occurrences.size());
    for (const TextRange& range : s.occurrences) {
      PutNumber(out, range.begin);
      PutNumber(out, range.end);
    }
    PutText(out, s.container);
    PutText(out, s.qualified_name);
    PutText(out, s.file);
    PutText(out, s.type_text);
    PutNumber(out, (s.is_definition ? 1u : 0u) | (s.is_unscoped_enumerator ? 2u : 0u));
    PutText(out, s.signature);
    PutSigned(out, s.min_args);
    PutSigned(out, s.max_args);
    PutText(out, s.macro_role);
  }
}

// Reads back what the Put functions wrote, in the same order; the bytes are this process's
// own, never read from a file, so they are trusted.
struct Reader {
  // The next unread byte; each read moves it on, so a skipped or extra read shifts every later
  // field.
  const char* at;
  uint64_t Number() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*at++);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  int64_t Signed() {
    const uint64_t value = Number();
    // The second operand is zero for an even value and all ones for an odd one: 3 gives 1 with all
    // bits flipped, which is -2.
    return static_cast<int64_t>((value >> 1) ^ (~(value & 1) + 1));
  }
  std::string Text() {
    const auto size = static_cast<std::size_t>(Number());
    std::string text(at, size);
    at += size;
    return text;
  }
};

}  // namespace

// The symbol count is kept beside the packed bytes, as the bytes themselves do not hold it.
SetAsideRecord::SetAsideRecord(const IndexFile& record) : count_(record.symbols.size()) {
  head_.path = record.path;
  head_.hash = record.hash;
  head_.namespace_context = record.namespace_context;
  head_.mtime = record.mtime;
  head_.size = record.size;
  head_.limited = record.limited;
  head_.includes = record.includes;
  Counter size;
  PutSymbols(size, record.symbols);
  packed_.reserve(size.size);
  PutSymbols(packed_, record.symbols);
}

// Leaves the packed bytes as they are, so each call builds a new, independent record.
std::shared_ptr<const IndexFile> SetAsideRecord::Unpack() const {
  auto record = std::make_shared<IndexFile>(head_);
  std::vector<Symbol> symbols(count_);
  Reader in{packed_.data()};
  for (Symbol& s : symbols) {
    s.name = in.Text();
    s.kind = static_cast<int32_t>(in.Signed());
    s.begin = in.Number();
    // The start must be restored before this line, and scope_begin before scope_end, since each
    // distance is added to a value already read.
    s.end = s.begin + static_cast<uint64_t>(in.Signed());
    s.scope_begin = s.begin + static_cast<uint64_t>(in.Signed());
    s.scope_end = s.scope_begin + static_cast<uint64_t>(in.Signed());
    s.occurrences.resize(static_cast<std::size_t>(in.Number()));
    for (TextRange& range : s.occurrences) {
      range.begin = in.Number();
      range.end = in.Number();
    }
    s.container = in.Text();
    s.qualified_name = in.Text();
    s.file = in.Text();
    s.type_text = in.Text();
    const uint64_t flags = in.Number();
    s.is_definition = (flags & 1) != 0;
    s.is_unscoped_enumerator = (flags & 2) != 0;
    s.signature = in.Text();
    s.min_args = static_cast<int32_t>(in.Signed());
    s.max_args = static_cast<int32_t>(in.Signed());
    s.macro_role = in.Text();
  }
  record->symbols = std::move(symbols);
  return record;
}

}  // namespace drelk
