#include "code/IndexRecords.h"

namespace drelk {
namespace {

void PutNumber(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void PutSigned(std::string& out, int64_t value) {
  PutNumber(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutText(std::string& out, const std::string& text) {
  PutNumber(out, text.size());
  out.append(text);
}

// Reads back what the Put functions wrote, in the same order; the bytes are this process's
// own, never read from a file, so they are trusted.
struct Reader {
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

SetAsideRecord::SetAsideRecord(const IndexFile& record) : count_(record.symbols.size()) {
  head_.path = record.path;
  head_.hash = record.hash;
  head_.namespace_context = record.namespace_context;
  head_.mtime = record.mtime;
  head_.size = record.size;
  head_.limited = record.limited;
  head_.includes = record.includes;
  for (const Symbol& s : record.symbols) {
    PutText(packed_, s.name);
    PutSigned(packed_, s.kind);
    // Positions as distances, which are small: a symbol's range and scope lie near its start.
    PutNumber(packed_, s.begin);
    PutSigned(packed_, static_cast<int64_t>(s.end - s.begin));
    PutSigned(packed_, static_cast<int64_t>(s.scope_begin - s.begin));
    PutSigned(packed_, static_cast<int64_t>(s.scope_end - s.scope_begin));
    PutNumber(packed_, s.occurrences.size());
    for (const TextRange& range : s.occurrences) {
      PutNumber(packed_, range.begin);
      PutNumber(packed_, range.end);
    }
    PutText(packed_, s.container);
    PutText(packed_, s.qualified_name);
    PutText(packed_, s.file);
    PutText(packed_, s.type_text);
    PutNumber(packed_, (s.is_definition ? 1u : 0u) | (s.is_unscoped_enumerator ? 2u : 0u));
    PutText(packed_, s.signature);
    PutSigned(packed_, s.min_args);
    PutSigned(packed_, s.max_args);
    PutText(packed_, s.macro_role);
  }
  packed_.shrink_to_fit();
}

std::shared_ptr<const IndexFile> SetAsideRecord::Unpack() const {
  auto record = std::make_shared<IndexFile>(head_);
  record->symbols.resize(count_);
  Reader in{packed_.data()};
  for (Symbol& s : record->symbols) {
    s.name = in.Text();
    s.kind = static_cast<int32_t>(in.Signed());
    s.begin = in.Number();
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
  return record;
}

}  // namespace drelk
