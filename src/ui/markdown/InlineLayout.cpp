// Span parsing and word splitting of the markdown view's inline layout.
#include "ui/markdown/InlineLayout.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "imgui_internal.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {

namespace {

// Length of the UTF-8 sequence a lead byte begins, as the layout walks text.
std::size_t SequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Joins the payload bits of one sequence; the caller must make sure that `length` bytes exist from
// `at`. E2 80 94 gives (2 << 12) | (0 << 6) | 0x14 = 0x2014.
char32_t Decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The two variation selectors and the zero width joiner. They modify their neighbours, so they
// never begin a wrap unit and are skipped when looking for a unit's last character.
bool IsJoiner(char32_t c) { return c == 0xFE0E || c == 0xFE0F || c == 0x200D; }

// Characters that form a wrap unit of their own, so that a line can break beside them without a
// space: CJK, Hangul, the em dash, symbols, and everything from 0x1F000 up.
bool IsStandalone(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || c == 0x2014 || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x1F000;
}

// Closing punctuation, small kana and iteration marks. SplitIntoWords glues a unit that begins
// with one of these to the unit before it. The code 0, used there for "no character", is in
// neither this list nor the next.
bool MayNotStartLine(char32_t c) {
  static constexpr char32_t kList[] = {
      '!',    '%',    ')',    ',',    '.',    ':',    ';',    '?',    ']',    '}',    0x2019, 0x201D, 0x2025,
      0x2026, 0x3001, 0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301F,
      0x303B, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096,
      0x309D, 0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
      0x30F6, 0xFF01, 0xFF05, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61, 0xFF64};
  return (c >= 0x30FB && c <= 0x30FE) || std::find(std::begin(kList), std::end(kList), c) != std::end(kList);
}

// Opening brackets and quotes, the counterpart of the list above: a unit that ends in one takes
// the following unit along.
bool MayNotEndLine(char32_t c) {
  static constexpr char32_t kList[] = {'(',    '[',    '{',    0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E,
                                       0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF08, 0xFF3B, 0xFF5B};
  return std::find(std::begin(kList), std::end(kList), c) != std::end(kList);
}

// `at` is an offset into the whole text, not into the range that was asked for, so it can go
// straight into a ByteRange.
struct Char {
  char32_t code = 0;
  std::size_t at = 0;
  std::size_t length = 0;
};

// The characters of [begin, end), joiners included; an incomplete last sequence is dropped.
std::vector<Char> Characters(std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<Char> chars;
  for (std::size_t at = begin; at < end;) {
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
    if (at + length > end) break;
    chars.push_back({Decode(text, at, length), at, length});
    at += length;
  }
  return chars;
}

}  // namespace

// One scan from left to right. A marker with a matching closer becomes a span and the scan resumes
// after the closer; otherwise it goes into `plain`, which is flushed before the next span to keep
// the order. "a **b** [c](d)" gives Plain "a ", Bold "b", Plain " " and Link "c" with target "d".
std::vector<MarkdownSpan> ParseInlineSpans(std::string_view text) {
  std::vector<MarkdownSpan> spans;
  std::string plain;
  auto emit = [&](SpanKind kind, std::string_view shown, std::string_view link = {}) {
    if (!plain.empty()) spans.push_back({SpanKind::Plain, std::move(plain), {}});
    // A moved-from string has an unspecified value, so it is cleared before it collects again.
    plain.clear();
    spans.push_back({kind, std::string(shown), std::string(link)});
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // The doubled marker is tested before the single one; the other way round, the first half of
    // "**" could be taken for an italic marker.
    if ((c == '*' || c == '_') && i + 1 < n && text[i + 1] == c) {
      if (i + 2 + 2 <= n) {
        const char mark[2] = {c, c};
        const std::size_t d = text.find(std::string_view(mark, 2), i + 2);
        // The closer must leave at least one byte between the marks, so "****" stays plain text.
        if (d != std::string_view::npos && d > i + 2) {
          emit(SpanKind::Bold, text.substr(i + 2, d - i - 2));
          i = d + 2;
          continue;
        }
      }
      // Only the first mark becomes plain, and the scan tries again from the second. "**a*"
      // therefore gives Plain "*" and Italic "a".
      plain += c;
      ++i;
      continue;
    }
    // A mark followed by a space opens nothing, and a closer after a space does not count, so "2 *
    // 3 * 4" stays plain. Only the nearest closer is tried.
    if ((c == '*' || c == '_') && i + 1 < n && text[i + 1] != ' ') {
      const std::size_t e = text.find(c, i + 1);
      if (e != std::string_view::npos && e > i + 1 && text[e - 1] != ' ') {
        emit(SpanKind::Italic, text.substr(i + 1, e - i - 1));
        i = e + 1;
        continue;
      }
      plain += c;
      ++i;
      continue;
    }
    // The "(" must follow the first "]" directly, and the target ends at the first ")". If any
    // part is absent, the bracket falls through to plain text.
    if (c == '[') {
      const std::size_t j = text.find(']', i + 1);
      if (j != std::string_view::npos && j + 1 < n && text[j + 1] == '(') {
        const std::size_t k = text.find(')', j + 2);
        if (k != std::string_view::npos) {
          emit(SpanKind::Link, text.substr(i + 1, j - i - 1), text.substr(j + 2, k - j - 2));
          i = k + 1;
          continue;
        }
      }
    }
    // The text up to the next backtick is taken as it is, so "`a*b*`" is a single Code span with
    // the stars kept.
    if (c == '`') {
      const std::size_t j = text.find('`', i + 1);
      if (j != std::string_view::npos) {
        emit(SpanKind::Code, text.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
    }
    plain += c;
    ++i;
  }
  if (!plain.empty()) spans.push_back({SpanKind::Plain, std::move(plain), {}});
  return spans;
}

// Two passes: the first cuts at spaces and around standalone characters, the second glues
// punctuation back on. "hi, 漢字。" is first cut into "hi, ", "漢", "字" and "。", and ends as "hi, ",
// "漢" and "字。".
std::vector<ByteRange> SplitIntoWords(std::string_view text) {
  std::vector<ByteRange> ranges;
  std::optional<ByteRange> current;
  bool closed = false;      // the current range is a standalone character: only spaces join it
  bool endsSpace = false;   // the current range ends in a space
  std::size_t lastEnd = 0;  // end of the last character taken into a range
  auto finish = [&] {
    if (current) ranges.push_back(*current);
    current.reset();
  };
  for (const Char& ch : Characters(text, 0, text.size())) {
    if (IsJoiner(ch.code)) {
      // Only a variation selector right after a taken character goes with it.
      if (ch.code == 0xFE0F && current && ch.at == lastEnd && !endsSpace) {
        // Keeps a character and its emoji selector in one unit, the form EmojiPresentation looks
        // for.
        current->end = ch.at + ch.length;
        lastEnd = current->end;
      }
      // `lastEnd` stays put for a skipped joiner, so a selector that follows one fails the
      // adjacency test and is skipped too. The skipped bytes enter a range only if a later
      // character extends it over them.
      continue;
    }
    // Spaces belong to the unit before them, so they end a line instead of starting the next.
    // Spaces at the start of the text have no such unit and open one.
    if (ch.code == ' ') {
      if (!current) current = ByteRange{ch.at, ch.at};
      current->end = ch.at + 1;
      endsSpace = true;
    } else if (IsStandalone(ch.code)) {
      finish();
      current = ByteRange{ch.at, ch.at + ch.length};
      // A closed range takes no letters: "漢a" is cut in two although no space stands between the
      // characters.
      closed = true;
      endsSpace = false;
    } else if (current && !closed && !endsSpace) {
      current->end = ch.at + ch.length;
    } else {
      finish();
      current = ByteRange{ch.at, ch.at + ch.length};
      closed = false;
      endsSpace = false;
    }
    lastEnd = ch.at + ch.length;
  }
  finish();

  // Punctuation that may not start a line stays with what precedes it, and an opening mark
  // that may not end one stays with what follows.
  std::vector<ByteRange> merged;
  // Each range is compared with the last merged one, which may itself be a product of merging, so
  // a run of closing marks ends up on one unit.
  for (const ByteRange& range : ranges) {
    // A space is always a place to break, so in "a !" the mark stays separate.
    if (!merged.empty() && text[merged.back().end - 1] != ' ') {
      const std::vector<Char> previous = Characters(text, merged.back().begin, merged.back().end);
      const std::vector<Char> next = Characters(text, range.begin, range.end);
      char32_t last = 0;
      for (auto it = previous.rbegin(); it != previous.rend(); ++it)
        if (!IsJoiner(it->code)) {
          last = it->code;
          break;
        }
      const char32_t first = next.empty() ? 0 : next.front().code;
      if (MayNotStartLine(first) || MayNotEndLine(last)) {
        // Extending to the end of `range` also takes in any joiner bytes skipped between the two.
        merged.back().end = range.end;
        continue;
      }
    }
    merged.push_back(range);
  }
  return merged;
}

std::string EmojiPresentation(std::string_view piece, ImFont* font, float size) {
  const std::size_t n = piece.size();
  const bool selector = n >= 3 && piece.substr(n - 3) == "\xEF\xB8\x8F";
  // This wraps around for pieces under three bytes, but `selector` is false then and the test
  // below stops before using it.
  const std::size_t head = n - 3;
  if (!selector || font == nullptr || (head != 2 && head != 3) ||
      SequenceLength(static_cast<unsigned char>(piece[0])) != head)
    return std::string(piece);
  // The heart U+2764 followed by the selector looks for a glyph at U+F2764.
  const char32_t substitute = 0xF0000 + Decode(piece, 0, head);
  ImFontBaked* baked = font->GetFontBaked(size);
  // The lookup without fallback returns null for an absent glyph, so the piece keeps its own
  // character instead of turning into the font's replacement glyph.
  if (baked == nullptr || baked->FindGlyphNoFallback(static_cast<ImWchar>(substitute)) == nullptr)
    return std::string(piece);
  // Four bytes for the longest sequence and one for the terminator.
  char utf8[5] = {};
  ImTextCharToUtf8(utf8, static_cast<unsigned int>(substitute));
  return utf8;
}

namespace {

// `found` is a view into the text of a MarkdownSpan, so the span list must outlive the pieces.
// `shown` owns its bytes because it may hold a substitute character, and `span` indexes that list.
struct Piece {
  std::string_view found;  // the bytes of the span (selection and copying)
  std::string shown;       // what is drawn
  std::size_t span = 0;
  ImFont* font = nullptr;
  ImU32 colour = 0;
  float width = 0.0f;
  ImRect box;
};

// `width` counts the blanks at the end of the line; alignment takes them off again through
// TrailingBlankWidth.
struct Line {
  std::vector<Piece> pieces;
  float width = 0.0f;
};

float Measure(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// The width of the blanks that end a line, walking back over pieces that are blank only.
float TrailingBlankWidth(const Line& line, float size) {
  float width = 0.0f;
  for (auto it = line.pieces.rbegin(); it != line.pieces.rend(); ++it) {
    std::size_t keep = it->shown.size();
    while (keep > 0 && (it->shown[keep - 1] == ' ' || it->shown[keep - 1] == '\t')) --keep;
    // Blanks can be spread over several pieces: for "a " followed by " ", the last piece counts in
    // full, then the blank of the first, and the walk stops at the "a".
    width += Measure(it->font, size, std::string_view(it->shown).substr(keep));
    if (keep > 0) break;
  }
  return width;
}

}  // namespace

// Works in steps that need this order: parse into spans, fit their words into lines, give each
// piece its box, find the hovered link from the boxes, then draw. Drawing comes last because the
// underline depends on the hover result.
void DrawMarkdownBlock(std::string_view text, const MarkdownStyle& style, float rightEdge, ImFont* codeFont,
                       SelectableText* selectable, bool newPlainLine) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Keeps the available width at one pixel or more when the cursor is already at or past the right
  // edge.
  const float right = start.x < rightEdge ? rightEdge : start.x + 1.0f;
  const float available = right - start.x;
  const float fontSize = ImGui::GetFontSize();
  const float advance = std::ceil(fontSize * style.line_height);
  ImFont* current = ImGui::GetFont();

  const std::vector<MarkdownSpan> spans = ParseInlineSpans(text);
  // Starting with one line keeps `lines.back()` valid and gives empty text the height of one line.
  std::vector<Line> lines(1);
  // `foundWidth`: the width of `found` when already measured (below 0: not yet).
  auto addPiece = [&](std::string_view found, std::size_t span, ImFont* font, ImU32 colour, float foundWidth) {
    Piece piece;
    piece.found = found;
    piece.shown = EmojiPresentation(found, font, fontSize);
    piece.span = span;
    piece.font = font;
    piece.colour = colour;
    // The measured width holds only if the piece is drawn as found; a substituted glyph is
    // measured again.
    piece.width = foundWidth >= 0.0f && piece.shown == found ? foundWidth : Measure(font, fontSize, piece.shown);
    // A line with no width yet never breaks, so a piece wider than the line is still placed
    // instead of producing empty lines. With 100 available and 80 used, a piece of 21 moves to the
    // next line.
    if (lines.back().width > 0.0f && lines.back().width + piece.width > available) lines.emplace_back();
    lines.back().width += piece.width;
    lines.back().pieces.push_back(std::move(piece));
  };
  for (std::size_t index = 0; index < spans.size(); ++index) {
    const MarkdownSpan& span = spans[index];
    ImFont* font = current;
    ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    switch (span.kind) {
      case SpanKind::Plain: break;
      case SpanKind::Bold:
        font = style.bold_font != nullptr ? style.bold_font : current;
        colour = style.bold_color;
        break;
      case SpanKind::Italic:
        font = style.italic_font != nullptr ? style.italic_font : current;
        colour = style.italic_color;
        break;
      case SpanKind::Code:
        font = codeFont != nullptr ? codeFont : current;
        colour = style.code_color;
        break;
      case SpanKind::Link: colour = style.link_color; break;
    }
    const std::string_view spanText = span.text;
    for (const ByteRange& range : SplitIntoWords(spanText)) {
      const std::string_view word = spanText.substr(range.begin, range.end - range.begin);
      // A word that fits on a whole line is never cut, even if it has to move to the next one.
      if (const float width = Measure(font, fontSize, word); width <= available) {
        addPiece(word, index, font, colour, width);
        continue;
      }
      // Too wide for any line: one character at a time, never inside a sequence.
      for (std::size_t at = 0; at < word.size();) {
        // The bound by the remaining bytes keeps a cut-off sequence from reading past the word.
        const std::size_t length = std::min(SequenceLength(static_cast<unsigned char>(word[at])), word.size() - at);
        addPiece(word.substr(at, length), index, font, colour, -1.0f);
        at += length;
      }
    }
  }

  // Placement, with the free space of a line before it for right and centre alignment.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    Line& line = lines[n];
    float offset = 0.0f;
    if (style.text_align != TextAlign::Left) {
      // Blanks at the line's end do not count for alignment. With 200 available and a line of 120
      // that ends in 4 of blanks, 84 is free: right alignment shifts by 84, centring by 42.
      const float used = line.width - TrailingBlankWidth(line, fontSize);
      offset = std::max(available - used, 0.0f) * (style.text_align == TextAlign::Right ? 1.0f : 0.5f);
    }
    const float top = start.y + static_cast<float>(n) * advance;
    float x = start.x + offset;
    for (Piece& piece : line.pieces) {
      // The box stops at the right edge while `x` moves on by the full width. It is one font size
      // high, so the gap between lines does not count as part of a link.
      piece.box = ImRect(x, top, std::min(x + piece.width, right), top + fontSize);
      x += piece.width;
    }
  }

  // The hovered link and whether the press began on it.
  ImGuiIO& io = ImGui::GetIO();
  std::optional<std::size_t> hovered;
  bool pressed = false;
  if (ImGui::IsWindowHovered()) {
    for (const Line& line : lines)
      for (const Piece& piece : line.pieces)
        if (!hovered && spans[piece.span].kind == SpanKind::Link && ImGui::IsMouseHoveringRect(piece.box.Min, piece.box.Max))
          hovered = piece.span;
    // A link can be split over several pieces and lines, so the press counts if it began on any
    // piece of the hovered span.
    if (hovered)
      for (const Line& line : lines)
        for (const Piece& piece : line.pieces)
          if (piece.span == *hovered && piece.box.Contains(io.MouseClickedPos[0])) pressed = true;
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  if (selectable != nullptr) {
    selectable->BeginBlock();
    if (newPlainLine && !selectable->plain.empty()) selectable->plain += '\n';
  }
  for (const Line& line : lines) {
    for (const Piece& piece : line.pieces) {
      if (spans[piece.span].kind == SpanKind::Code)
        list->AddRectFilled(piece.box.Min, piece.box.Max, style.code_bg_color, 2.0f);
      // Records the span's own bytes rather than `shown`, so copied text has the source character
      // and not the substitute.
      if (selectable != nullptr)
        selectable->RecordLine(piece.found.data(), piece.found.size(), piece.box.Min, piece.font, fontSize, advance,
                               spans[piece.span].link, piece.colour);
      list->AddText(piece.font, fontSize, piece.box.Min, piece.colour, piece.shown.data(),
                    piece.shown.data() + piece.shown.size());
      if (hovered && piece.span == *hovered)
        list->AddLine(ImVec2(piece.box.Min.x, piece.box.Max.y), piece.box.Max, piece.colour, 1.0f);
    }
  }
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const float threshold = io.MouseDragThreshold;
    // Opens the link here only without text selection; with it, SelectionPass handles the release.
    // The drag limit keeps a press that wandered off and came back from counting as a click.
    if (selectable == nullptr && pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[0] <= threshold * threshold)
      OpenMarkdownLink(style.on_link, spans[*hovered].link);
  }
  // The text was drawn straight to the draw list, which does not move the cursor; this item
  // reserves the height for whatever follows.
  ImGui::Dummy(ImVec2(std::max(available, 1.0f), advance * static_cast<float>(lines.size())));
}

}  // namespace drelk::markdown
