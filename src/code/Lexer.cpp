/*
 * Cuts source text into tokens, one call at a time and without state between calls: LexToken picks
 * a language's rules by mode and returns the half-open byte span and kind of the token at an
 * offset. Lua falls back on the C-like rules for whatever is not a long bracket, while JSON and
 * CMake have their own. Apart from CMake's '#', comments are not recognised there, so a caller has
 * to try CommentEnd first; otherwise "//" comes out as two punctuation tokens. Malformed input
 * never fails: an unterminated construct ends at a line break or at the end of the text.
 */
#include "code/Lexer.h"

#include <array>
#include <string>

#include "code/LanguageRules.h"

namespace drelk {
namespace {

// The position in this table is the numeric token kind, so its order must match the kind
// constants.
constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
    "identifier", "keyword",  "number",   "string",    "comment", "preprocessor",  "punctuation",
    "type",       "function", "variable", "parameter", "field",   "macro",         "macro_parameter",
    "namespace",  "enum_constant", "template_param"};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The C runtime's space test in the "C" locale.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unsigned, so that bytes from 0x80 up compare as large values in the class tests. There is no
// bounds check; the caller tests the index first.
unsigned char At(std::string_view s, uint64_t i) { return static_cast<unsigned char>(s[i]); }

// A quoted run from the opening quote at `start`: a backslash takes the next byte, an
// unterminated one stops after the first line feed.
uint64_t QuotedEnd(std::string_view s, uint64_t start) {
  const uint64_t n = s.size();
  const unsigned char quote = At(s, start);
  uint64_t i = start + 1;
  while (i < n) {
    const unsigned char c = At(s, i);
    if (c == '\\') {
      // Clamped to the end, since a backslash may be the last byte. An escaped line feed is
      // skipped too, so the string goes on in the next line.
      i = i + 2 < n ? i + 2 : n;
    } else if (c == quote || c == '\n') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return n;
}

// Takes the byte at `start` unchecked; callers have already tested it with IsIdentStart.
uint64_t IdentifierEnd(std::string_view s, uint64_t start) {
  uint64_t i = start + 1;
  while (i < s.size() && IsIdentChar(At(s, i))) ++i;
  return i;
}

// Deliberately loose, covering suffixes, hex digits and digit separators without validating them:
// "1'000.5e-3f" is one token.
uint64_t CNumberEnd(std::string_view s, uint64_t start) {
  const uint64_t n = s.size();
  uint64_t i = start + 1;
  while (i < n) {
    const unsigned char c = At(s, i);
    if (IsAsciiLetter(c) || IsDigit(c) || c == '\'' || c == '_') {
      ++i;
    } else if (c == '+' || c == '-') {
      const unsigned char before = At(s, i - 1);
      // A sign belongs to the number only right after an exponent letter: "1e+5" is one token,
      // "1+5" stops after the 1.
      if (before != 'e' && before != 'E' && before != 'p' && before != 'P') break;
      ++i;
    } else if (c == '.') {
      // Leaves ".." to be an operator, so "1..2" gives "1", ".." and "2".
      if (i + 1 < n && At(s, i + 1) == '.') break;
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// The two-byte operators "::" "->" "&&" "||" "==" "!=" "<=" ">=" "..", tested byte by byte: this
// runs at every punctuation byte of every file the index and the colouring lex.
bool IsPunctuationPair(unsigned char first, unsigned char second) {
  switch (first) {
    case ':':
    case '&':
    case '|':
    case '.':
      return second == first;
    case '-':
      return second == '>';
    case '=':
    case '!':
    case '<':
    case '>':
      return second == '=';
    default:
      return false;
  }
}

TokenSpan CPunctuation(std::string_view s, uint64_t start) {
  // Longer operators come apart: "<<=" yields "<" and then "<=", "..." yields ".." and ".".
  if (start + 1 < s.size() && IsPunctuationPair(At(s, start), At(s, start + 1)))
    return {start, start + 2, kTokenPunctuation};
  return {start, start + 1, kTokenPunctuation};
}

// Steps 4 to 7 of the C-like rules, shared with Lua.
TokenSpan CPlain(std::string_view s, uint64_t start, uint64_t token_begin) {
  const unsigned char c = At(s, start);
  if (c == '\'' || c == '"') return {token_begin, QuotedEnd(s, start), kTokenString};
  if (IsIdentStart(c)) return {token_begin, IdentifierEnd(s, start), kTokenIdentifier};
  // The look at the next byte separates ".5", a number, from the dot in ".x".
  if (IsDigit(c) || (c == '.' && start + 1 < s.size() && IsDigit(At(s, start + 1))))
    return {token_begin, CNumberEnd(s, start), kTokenNumber};
  return CPunctuation(s, start);
}

TokenSpan LexCLike(std::string_view s, uint64_t offset) {
  const uint64_t n = s.size();
  // Where the literal proper would begin once an encoding prefix is skipped; it stays equal to
  // offset when there is none. The letter may still turn out to start an ordinary identifier.
  uint64_t literal = offset;
  const unsigned char c = At(s, offset);
  if (c == 'u' && offset + 1 < n && At(s, offset + 1) == '8') {
    literal = offset + 2;
  } else if (c == 'L' || c == 'U' || c == 'u') {
    literal = offset + 1;
  }
  if (literal + 2 < n && At(s, literal) == 'R' && At(s, literal + 1) == '"') {
    const uint64_t open = s.find('(', literal + 2);
    // 18 is the two bytes of R" plus the 16 delimiter characters C++ allows. With a longer gap the
    // R is lexed as an identifier instead.
    if (open != std::string_view::npos && open - literal <= 18) {
      // The closer repeats the delimiter: for u8R"x(a)x" the prefix ends at 2, the parenthesis is
      // at 5, and )x" is found at 7, so the token ends at 10.
      std::string closer = ")";
      closer.append(s.substr(literal + 2, open - (literal + 2)));
      closer.push_back('"');
      const uint64_t close = s.find(closer, open + 1);
      return {offset, close == std::string_view::npos ? n : close + closer.size(), kTokenString};
    }
  }
  if (literal != offset && literal < n && (At(s, literal) == '\'' || At(s, literal) == '"'))
    return {offset, QuotedEnd(s, literal), kTokenString};
  return CPlain(s, offset, offset);
}

TokenSpan LexLua(std::string_view s, uint64_t offset) {
  // Must precede the plain rules, which would return the first '[' as punctuation and lex the
  // string's content as code.
  if (const uint64_t level = LongBracketLevel(s, offset); level != 0)
    return {offset, SkipLongBracket(s, offset, level), kTokenString};
  return CPlain(s, offset, offset);
}

TokenSpan LexJson(std::string_view s, uint64_t offset) {
  const uint64_t n = s.size();
  const unsigned char c = At(s, offset);
  if (c == '"') {
    uint64_t i = offset + 1;
    while (i < n) {
      const unsigned char d = At(s, i);
      if (d == '\\') {
        i = i + 2 < n ? i + 2 : n;
      } else if (d == '"' || d == '\n' || d == '\r') {
        // A line break ends an unterminated string and is part of its token, which confines the
        // damage to one line.
        return {offset, i + 1, kTokenString};
      } else {
        ++i;
      }
    }
    return {offset, n, kTokenString};
  }
  if (IsDigit(c) || (c == '-' && offset + 1 < n && IsDigit(At(s, offset + 1)))) {
    uint64_t i = offset;
    if (At(s, i) == '-') ++i;
    // A leading zero stands alone, as JSON requires, so "01" gives two numbers. The test above
    // guarantees a digit after a minus, which keeps this read in bounds.
    if (At(s, i) == '0') {
      ++i;
    } else {
      while (i < n && IsDigit(At(s, i))) ++i;
    }
    if (i + 1 < n && At(s, i) == '.' && IsDigit(At(s, i + 1))) {
      i += 2;
      while (i < n && IsDigit(At(s, i))) ++i;
    }
    if (i < n && (At(s, i) == 'e' || At(s, i) == 'E')) {
      // j probes ahead, and i moves only once a digit is found: "2e+" gives the number "2",
      // leaving "e" and "+" as tokens of their own.
      uint64_t j = i + 1;
      if (j < n && (At(s, j) == '+' || At(s, j) == '-')) ++j;
      if (j < n && IsDigit(At(s, j))) {
        i = j;
        while (i < n && IsDigit(At(s, i))) ++i;
      }
    }
    return {offset, i, kTokenNumber};
  }
  if (IsIdentStart(c)) return {offset, IdentifierEnd(s, offset), kTokenIdentifier};
  return {offset, offset + 1, kTokenPunctuation};
}

TokenSpan LexCMake(std::string_view s, uint64_t offset) {
  const uint64_t n = s.size();
  const unsigned char c = At(s, offset);
  if (c == '#') {
    // A bracket comment may span lines, so it is tried before the line comment; "#[x" has no full
    // opener and ends before the line feed.
    if (const uint64_t level = LongBracketLevel(s, offset + 1); level != 0)
      return {offset, SkipLongBracket(s, offset + 1, level), kTokenComment};
    const uint64_t eol = s.find('\n', offset);
    return {offset, eol == std::string_view::npos ? n : eol, kTokenComment};
  }
  if (const uint64_t level = LongBracketLevel(s, offset); level != 0)
    return {offset, SkipLongBracket(s, offset, level), kTokenString};
  if (c == '$') {
    uint64_t body = offset + 1;
    if (MatchesAt(s, body, "ENV")) {
      body += 3;
    } else if (MatchesAt(s, body, "CACHE")) {
      body += 5;
    }
    if (body < n && At(s, body) == '{') {
      // Counts braces so that nested references stay in one token: "${A_${B}}" reaches depth 2 and
      // ends at 9, after the second '}'. Escaped braces do not count.
      int64_t depth = 1;
      uint64_t i = body + 1;
      while (i < n) {
        const unsigned char d = At(s, i);
        if (d == '\\') {
          i = i + 2 < n ? i + 2 : n;
          continue;
        }
        if (d == '{') ++depth;
        if (d == '}' && --depth == 0) return {offset, i + 1, kTokenVariable};
        ++i;
      }
      return {offset, n, kTokenVariable};
    }
  }
  if (c == '"') {
    // Unlike the C-like and JSON strings, this one runs on over line breaks until its closing
    // quote.
    uint64_t i = offset + 1;
    while (i < n) {
      const unsigned char d = At(s, i);
      if (d == '\\') {
        i = i + 2 < n ? i + 2 : n;
      } else if (d == '"') {
        return {offset, i + 1, kTokenString};
      } else {
        ++i;
      }
    }
    return {offset, n, kTokenString};
  }
  if (IsIdentStart(c)) {
    const uint64_t end = IdentifierEnd(s, offset);
    // Looks past blanks, line breaks included, for the parenthesis that makes the name a command
    // call; the span still ends with the name.
    uint64_t i = end;
    while (i < n && IsSpace(At(s, i))) ++i;
    return {offset, end, i < n && At(s, i) == '(' ? kTokenFunction : kTokenIdentifier};
  }
  if (IsDigit(c)) {
    // Any number of dots is taken, so a version such as "3.16.1" is a single token.
    uint64_t i = offset + 1;
    while (i < n && (IsDigit(At(s, i)) || At(s, i) == '.')) ++i;
    return {offset, i, kTokenNumber};
  }
  if (c == '\\') return {offset, offset + 2 < n ? offset + 2 : n, kTokenPunctuation};
  return {offset, offset + 1, kTokenPunctuation};
}

}  // namespace

// Counting all bytes from 0x80 up as letters keeps multi-byte UTF-8 characters whole inside an
// identifier.
bool IsIdentStart(unsigned char c) { return IsAsciiLetter(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || IsDigit(c); }

// The result is the opener's length in bytes, not its count of '=': "[[" gives 2, "[=[" gives 3,
// and 0 means there is no opener.
uint64_t LongBracketLevel(std::string_view source, uint64_t offset) {
  if (offset >= source.size() || source[offset] != '[') return 0;
  uint64_t i = offset + 1;
  while (i < source.size() && source[i] == '=') ++i;
  if (i >= source.size() || source[i] != '[') return 0;
  return i - offset + 1;
}

uint64_t SkipLongBracket(std::string_view source, uint64_t offset, uint64_t length) {
  std::string closer = "]";
  // The two brackets are taken off the length to get the '=' count, so 3 gives "]=]"; a closer of
  // another level does not end the bracket.
  closer.append(length >= 2 ? length - 2 : 0, '=');
  closer.push_back(']');
  if (offset + length >= source.size()) return source.size();
  const uint64_t found = source.find(closer, offset + length);
  return found == std::string_view::npos ? source.size() : found + closer.size();
}

// Returns `pos` itself when no comment starts there, which is how a caller tells the cases apart.
// A line comment ends before its line feed, a block comment after its closer.
uint64_t CommentEnd(std::string_view source, uint64_t pos, const LanguageRules& rules) {
  const auto endOr = [&source](std::size_t found, std::size_t tail) {
    return found == std::string_view::npos ? source.size() : found + tail;
  };
  if (MatchesAt(source, pos, rules.line_comment)) {
    const uint64_t after = pos + rules.line_comment.size();
    // In Lua a long bracket directly after the line marker turns it into a block comment, as in
    // "--[[".
    const uint64_t opener = rules.lexer == kLexerLua ? LongBracketLevel(source, after) : 0;
    return opener > 0 ? SkipLongBracket(source, after, opener) : endOr(source.find('\n', after), 0);
  }
  if (!MatchesAt(source, pos, rules.block_comment_start)) return pos;
  // Searching for an empty closer would match at once and end the comment right after its opener.
  if (rules.block_comment_stop.empty()) return source.size();
  return endOr(source.find(rules.block_comment_stop, pos + rules.block_comment_start.size()),
               rules.block_comment_stop.size());
}

std::string_view TokenKindName(int32_t kind) {
  if (kind < 0 || kind >= kTokenKindCount) return {};
  return kKindNames[static_cast<std::size_t>(kind)];
}

TokenSpan LexToken(std::string_view source, uint64_t offset, int32_t mode) {
  // The empty span marks the end of the text. At any earlier offset the token has at least one
  // byte, so a loop that continues from its end always advances.
  if (offset >= source.size()) return {offset, offset, kTokenIdentifier};
  switch (mode) {
    case kLexerLua:
      return LexLua(source, offset);
    case kLexerJson:
      return LexJson(source, offset);
    case kLexerCMake:
      return LexCMake(source, offset);
    // Modes without a case of their own, the plain one included, use the C-like rules.
    default:
      return LexCLike(source, offset);
  }
}

}  // namespace drelk
