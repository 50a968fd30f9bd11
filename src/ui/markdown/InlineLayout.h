#pragma once
// The inline level of markdown: a run of text cut into spans (plain, bold, italic, code,
// link) and a span's text cut into wrap units (words with their spaces, CJK and emoji
// characters on their own, with the punctuation that may not start or end a line kept on).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drelk::markdown {

enum class SpanKind : int { Plain = 0, Bold = 1, Italic = 2, Code = 3, Link = 4 };

struct MarkdownSpan {
  SpanKind kind = SpanKind::Plain;
  std::string text;
  std::string link;  // the target of a Link span
  bool operator==(const MarkdownSpan&) const = default;
};

struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// Spans never nest and there is no backslash escape: a span's text is taken literally.
std::vector<MarkdownSpan> ParseInlineSpans(std::string_view text);

// The wrap units of a span's text, as byte ranges in order.
std::vector<ByteRange> SplitIntoWords(std::string_view text);

}  // namespace drelk::markdown
