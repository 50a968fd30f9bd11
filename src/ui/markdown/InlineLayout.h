#pragma once
// The inline level of markdown: a run of text cut into spans (plain, bold, italic, code,
// link) and a span's text cut into wrap units (words with their spaces, CJK and emoji
// characters on their own, with the punctuation that may not start or end a line kept on).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace drelk::markdown {

struct MarkdownStyle;
struct SelectableText;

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

// What a piece shows: one two- or three-byte character with U+FE0F becomes the font's colour
// glyph at U+F0000 plus its code point when the font has one; anything else stays as it is.
std::string EmojiPresentation(std::string_view piece, ImFont* font, float size);

// Lays out and draws one run of markdown text at the ImGui cursor, wrapping at `rightEdge`,
// and reserves its height. `style` is normalised; `codeFont` and `selectable` may be null.
// `newPlainLine` starts the run on a new line of the selectable plain text.
void DrawMarkdownBlock(std::string_view text, const MarkdownStyle& style, float rightEdge, ImFont* codeFont,
                       SelectableText* selectable, bool newPlainLine);

}  // namespace drelk::markdown
