// Span parsing and word splitting of the markdown view's inline layout.
#include "ui/markdown/InlineLayout.h"

#include <algorithm>
#include <optional>

namespace drelk::markdown {

namespace {

// Length of the UTF-8 sequence a lead byte begins, as the layout walks text.
std::size_t SequenceLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

char32_t Decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool IsJoiner(char32_t c) { return c == 0xFE0E || c == 0xFE0F || c == 0x200D; }

bool IsStandalone(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || c == 0x2014 || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || c >= 0x1F000;
}

bool MayNotStartLine(char32_t c) {
  static constexpr char32_t kList[] = {
      '!',    '%',    ')',    ',',    '.',    ':',    ';',    '?',    ']',    '}',    0x2019, 0x201D, 0x2025,
      0x2026, 0x3001, 0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301F,
      0x303B, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096,
      0x309D, 0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
      0x30F6, 0xFF01, 0xFF05, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61, 0xFF64};
  return (c >= 0x30FB && c <= 0x30FE) || std::find(std::begin(kList), std::end(kList), c) != std::end(kList);
}

bool MayNotEndLine(char32_t c) {
  static constexpr char32_t kList[] = {'(',    '[',    '{',    0x2018, 0x201C, 0x3008, 0x300A, 0x300C, 0x300E,
                                       0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF08, 0xFF3B, 0xFF5B};
  return std::find(std::begin(kList), std::end(kList), c) != std::end(kList);
}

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

std::vector<MarkdownSpan> ParseInlineSpans(std::string_view text) {
  std::vector<MarkdownSpan> spans;
  std::string plain;
  auto emit = [&](SpanKind kind, std::string_view shown, std::string_view link = {}) {
    if (!plain.empty()) spans.push_back({SpanKind::Plain, std::move(plain), {}});
    plain.clear();
    spans.push_back({kind, std::string(shown), std::string(link)});
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if ((c == '*' || c == '_') && i + 1 < n && text[i + 1] == c) {
      if (i + 2 + 2 <= n) {
        const char mark[2] = {c, c};
        const std::size_t d = text.find(std::string_view(mark, 2), i + 2);
        if (d != std::string_view::npos && d > i + 2) {
          emit(SpanKind::Bold, text.substr(i + 2, d - i - 2));
          i = d + 2;
          continue;
        }
      }
      plain += c;
      ++i;
      continue;
    }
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
        current->end = ch.at + ch.length;
        lastEnd = current->end;
      }
      continue;
    }
    if (ch.code == ' ') {
      if (!current) current = ByteRange{ch.at, ch.at};
      current->end = ch.at + 1;
      endsSpace = true;
    } else if (IsStandalone(ch.code)) {
      finish();
      current = ByteRange{ch.at, ch.at + ch.length};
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
  for (const ByteRange& range : ranges) {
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
        merged.back().end = range.end;
        continue;
      }
    }
    merged.push_back(range);
  }
  return merged;
}

}  // namespace drelk::markdown
