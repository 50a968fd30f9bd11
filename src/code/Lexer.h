#pragma once
// The one lexer every highlighter and the analyzer share: cuts exactly one token out of a
// source at a byte offset by the C-like, Lua, JSON or CMake rules. Stateless; the caller
// skips white space and comments itself and continues at the returned end.
#include <cstdint>
#include <string_view>

namespace drelk {

// Shared by tokens and symbols; the names are what scripts see.
enum TokenKind : int32_t {
  kTokenIdentifier = 0,
  kTokenKeyword = 1,
  kTokenNumber = 2,
  kTokenString = 3,
  kTokenComment = 4,
  kTokenPreprocessor = 5,
  kTokenPunctuation = 6,
  kTokenType = 7,
  kTokenFunction = 8,
  kTokenVariable = 9,
  kTokenParameter = 10,
  kTokenField = 11,
  kTokenMacro = 12,
  kTokenMacroParameter = 13,
  kTokenNamespace = 14,
  kTokenEnumConstant = 15,
  kTokenTemplateParam = 16,
};
constexpr int32_t kTokenKindCount = 17;

// The `lexer` value of a language definition; 2 to 5 select the rule sets of those names,
// anything else lexes by the C-like rules.
enum LexerMode : int32_t {
  kLexerPlain = 0,
  kLexerRegex = 1,
  kLexerCLike = 2,
  kLexerLua = 3,
  kLexerJson = 4,
  kLexerCMake = 5,
};

struct TokenSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  int32_t kind = kTokenIdentifier;
  bool operator==(const TokenSpan&) const = default;
};

// Past the end: an empty identifier span at `offset`. Otherwise begin == offset and
// offset < end <= source.size().
TokenSpan LexToken(std::string_view source, uint64_t offset, int32_t mode);

// "identifier" ... "template_param" for 0 to 16; empty for any other value.
std::string_view TokenKindName(int32_t kind);

bool IsIdentStart(unsigned char c);
bool IsIdentChar(unsigned char c);
// A non-empty literal that fits at `offset` and equals the bytes there.
// Inline, the first byte tested before the rest: comment scanners call it at every byte.
inline bool MatchesAt(std::string_view source, uint64_t offset, std::string_view literal) {
  if (literal.empty() || offset >= source.size() || source.size() - offset < literal.size()) return false;
  if (source[offset] != literal[0]) return false;
  return source.substr(offset + 1, literal.size() - 1) == literal.substr(1);
}
// Length of a long-bracket opener ("[[" 2, "[=[" 3, ...) at `offset`, 0 when none.
uint64_t LongBracketLevel(std::string_view source, uint64_t offset);
// Offset just past the closer of an opener of `length` at `offset`, or the source length.
uint64_t SkipLongBracket(std::string_view source, uint64_t offset, uint64_t length);

struct LanguageRules;
// Where a comment of the language that starts at `pos` ends (a line comment at its newline, a
// Lua long one past its closer, a block one past its stop or at the end of the source);
// `pos` when none starts there.
uint64_t CommentEnd(std::string_view source, uint64_t pos, const LanguageRules& rules);

}  // namespace drelk
