// The shared lexer: one table of edge cases across the four rule sets, the span contract
// over random bytes at every offset, and the helpers comment scanners build on.
#include "code/Lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace drelk {
namespace {

// Carries text and kind but no offsets, so a table row can be written without counting bytes. The
// random tests below check the offsets instead.
struct Tok {
  std::string text;
  int32_t kind;
  bool operator==(const Tok&) const = default;
};

// gtest finds this by argument-dependent lookup when a comparison fails and prints tokens as text
// and kind name rather than as raw bytes, close to the form the table rows are written in.
std::ostream& operator<<(std::ostream& out, const Tok& tok) {
  return out << "{\"" << tok.text << "\", " << TokenKindName(tok.kind) << "}";
}

// Every token of the source, white space skipped the way callers skip it.
std::vector<Tok> LexAll(const std::string& source, int32_t mode) {
  std::vector<Tok> out;
  uint64_t offset = 0;
  while (offset < source.size()) {
    const char c = source[offset];
    // Only white space between tokens is dropped here. A newline that LexToken took into a token
    // stays in its text, as in the unterminated string row, where the string keeps its final
    // newline and x follows as a separate token.
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++offset;
      continue;
    }
    const TokenSpan span = LexToken(source, offset, mode);
    out.push_back({source.substr(span.begin, span.end - span.begin), span.kind});
    // The loop ends only because LexToken returns an end beyond the offset it was given; an empty
    // span inside the source would repeat forever. The random byte test asserts that progress.
    offset = span.end;
  }
  return out;
}

constexpr int32_t I = kTokenIdentifier, N = kTokenNumber, S = kTokenString, P = kTokenPunctuation, C = kTokenComment,
                  F = kTokenFunction, V = kTokenVariable;

struct Case {
  int32_t mode;
  std::string source;
  std::vector<Tok> tokens;
};

TEST(Lexer, EdgeCasesAcrossModes) {
  // C++ allows at most 16 characters in a raw string delimiter. With 17 the prefix is no longer
  // one, so R becomes an identifier and the rest an ordinary string.
  const std::string delim17(17, 'd');
  // Several rows pin where one token stops and the next begins. In C-like mode "1..2" must leave
  // both dots to the operator, while a lone "1." keeps its dot. JSON splits "1e" because no
  // exponent digits follow, and "012" after the leading zero. The prefix in u8"x" belongs to the
  // string in C-like mode but is a separate identifier in Lua.
  const std::vector<Case> cases = {
      {kLexerCLike, "R\"abc(x)abc\" y", {{"R\"abc(x)abc\"", S}, {"y", I}}},
      {kLexerCLike, "R\"" + delim17 + "(x)\"", {{"R", I}, {"\"" + delim17 + "(x)\"", S}}},
      {kLexerCLike, "R\"abc(never closed", {{"R\"abc(never closed", S}}},
      {kLexerCLike, "u8\"x\" L'x' U\"x\" Lx", {{"u8\"x\"", S}, {"L'x'", S}, {"U\"x\"", S}, {"Lx", I}}},
      {kLexerCLike, "1.5e-3f 0x1p+4 1'000'000 .5", {{"1.5e-3f", N}, {"0x1p+4", N}, {"1'000'000", N}, {".5", N}}},
      {kLexerCLike, "1..2", {{"1", N}, {"..", P}, {"2", N}}},
      {kLexerCLike, "... << ->", {{"..", P}, {".", P}, {"<", P}, {"<", P}, {"->", P}}},
      {kLexerCLike, "\"abc\nx", {{"\"abc\n", S}, {"x", I}}},
      {kLexerCLike, "'a\\'b' \"\\\"\"", {{"'a\\'b'", S}, {"\"\\\"\"", S}}},
      {kLexerCLike, "\xC3\xA9t\xE2\x82\xAC x", {{"\xC3\xA9t\xE2\x82\xAC", I}, {"x", I}}},
      {kLexerCLike, "1.", {{"1.", N}}},
      {kLexerLua, "[[long\n]] [==[a]]b]==] x", {{"[[long\n]]", S}, {"[==[a]]b]==]", S}, {"x", I}}},
      {kLexerLua, "[=[open", {{"[=[open", S}}},
      {kLexerLua, "u8\"x\"", {{"u8", I}, {"\"x\"", S}}},
      {kLexerJson, "\"a\\\"b\" \"x\ry", {{"\"a\\\"b\"", S}, {"\"x\r", S}, {"y", I}}},
      {kLexerJson, "-x 1e 012 -1.5E+3 true", {{"-", P}, {"x", I}, {"1", N}, {"e", I}, {"0", N}, {"12", N},
                                             {"-1.5E+3", N}, {"true", I}}},
      {kLexerCMake, "message (\"hi\")", {{"message", F}, {"(", P}, {"\"hi\"", S}, {")", P}}},
      {kLexerCMake, "set\n(x)", {{"set", F}, {"(", P}, {"x", I}, {")", P}}},
      {kLexerCMake, "${a${b}c} $ENV{PATH} $CACHE{X} $x", {{"${a${b}c}", V}, {"$ENV{PATH}", V}, {"$CACHE{X}", V},
                                                          {"$", P}, {"x", I}}},
      {kLexerCMake, "#[==[ a\n]==] # line\nx", {{"#[==[ a\n]==]", C}, {"# line", C}, {"x", I}}},
      {kLexerCMake, "#[[open", {{"#[[open", C}}},
      {kLexerCMake, "[[arg]] 1.2.3 \\n \"a\nb\"", {{"[[arg]]", S}, {"1.2.3", N}, {"\\n", P}, {"\"a\nb\"", S}}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message names
  // the mode and source of the row.
  for (const Case& c : cases) EXPECT_EQ(LexAll(c.source, c.mode), c.tokens) << "mode " << c.mode << ": " << c.source;
}

TEST(Lexer, PastTheEndGivesAnEmptyIdentifier) {
  // The two calls cover an offset equal to the size and one beyond it. The span keeps the given
  // offset, 7 for the empty source, and is not pulled back to the size.
  for (int32_t mode = 0; mode <= 6; ++mode) {
    EXPECT_EQ(LexToken("ab", 2, mode), (TokenSpan{2, 2, kTokenIdentifier}));
    EXPECT_EQ(LexToken("", 7, mode), (TokenSpan{7, 7, kTokenIdentifier}));
  }
}

// Random bytes, NUL and 0x80+ included, at every offset: begin == offset, progress, bounds.
TEST(Lexer, EverySpanStaysInsideTheSourceOverRandomBytes) {
  // The fixed seed makes a failure repeat on the same standard library; how the distributions map
  // the engine's output may differ between libraries.
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 64);
  // These bytes open, close or extend strings, raw strings, long brackets, variables, comments and
  // numbers, which evenly spread bytes would seldom combine.
  const std::string alphabet = "\"'\\[]=#${}()R8uLU.eE+-0x\n ";
  for (int round = 0; round < 400; ++round) {
    std::string source(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : source) {
      // Of the 256 values, 8 give NUL, 120 pick from the alphabet and 128 draw a fresh byte of any
      // value. A pick of 30, for instance, takes index 30 % 26 = 4, the closing square bracket.
      const int pick = byte(random);
      c = pick < 8 ? '\0' : pick < 128 ? alphabet[static_cast<std::size_t>(pick) % alphabet.size()] : static_cast<char>(byte(random));
    }
    // Held in a buffer of exactly its length, so reading past the end trips the sanitizer.
    std::vector<char> exact(source.begin(), source.end());
    const std::string_view view(exact.data(), exact.size());
    for (int32_t mode = 0; mode <= 6; ++mode) {
      // Offsets in the middle of a token or of a UTF-8 sequence count too, so LexToken may not
      // assume that it starts at a token boundary.
      for (uint64_t offset = 0; offset < view.size(); ++offset) {
        const TokenSpan span = LexToken(view, offset, mode);
        ASSERT_EQ(span.begin, offset);
        ASSERT_GT(span.end, span.begin);
        ASSERT_LE(span.end, view.size());
        ASSERT_GE(span.kind, 0);
        ASSERT_LT(span.kind, kTokenKindCount);
      }
    }
  }
}

// Runs of operator bytes at every offset: a punctuation token takes two bytes exactly when they
// are one of the nine two-byte operators, and one byte otherwise.
TEST(Lexer, PunctuationPairsOverRandomOperatorRuns) {
  const std::vector<std::string_view> pairs = {"::", "->", "&&", "||", "==", "!=", "<=", ">=", ".."};
  // No digit, quote, letter or space is in here, so a dot cannot start a number. Slash, star and
  // hash are, and still have to come back as punctuation: LexToken by itself makes no comments in
  // C-like mode.
  const std::string alphabet = ":-&|=!<>.+*/%^~?,;()[]{}#@";
  std::mt19937 random(20270101);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string source(4000, ' ');
  for (char& c : source) c = alphabet[pick(random)];
  const std::vector<char> exact(source.begin(), source.end());
  const std::string_view view(exact.data(), exact.size());
  int two = 0;
  for (uint64_t offset = 0; offset < view.size(); ++offset) {
    const TokenSpan span = LexToken(view, offset, kLexerCLike);
    ASSERT_EQ(span.kind, P) << offset;
    bool pair = false;
    // At the last offset substr yields a single byte, which equals none of the pairs, so one byte
    // is expected there.
    for (std::string_view p : pairs) pair = pair || view.substr(offset, 2) == p;
    ASSERT_EQ(span.end - span.begin, pair ? 2u : 1u) << "at " << offset << ": " << view.substr(offset, 2);
    two += pair ? 1 : 0;
  }
  // Keeps the test from passing on a run with hardly any pairs. Nine of the 26 * 26 = 676 byte
  // combinations match, about 53 in 3,999 neighbours, so the count depends on the seed, the
  // alphabet and the length.
  EXPECT_GT(two, 50);
}

TEST(Lexer, HelpersForCommentsAndLongBrackets) {
  EXPECT_FALSE(MatchesAt("abc", 0, ""));
  EXPECT_TRUE(MatchesAt("a--", 1, "--"));
  EXPECT_FALSE(MatchesAt("a-", 1, "--"));
  EXPECT_FALSE(MatchesAt("a", 5, "a"));
  EXPECT_FALSE(MatchesAt("a", 1, "a"));
  EXPECT_TRUE(MatchesAt("x/*", 1, "/*"));
  EXPECT_FALSE(MatchesAt("x/-", 1, "/*"));
  // The result is the length of the opening bracket, equals signs plus two, and 0 where no
  // complete opener stands.
  EXPECT_EQ(LongBracketLevel("[[", 0), 2u);
  EXPECT_EQ(LongBracketLevel("[=[", 0), 3u);
  EXPECT_EQ(LongBracketLevel("[==", 0), 0u);
  EXPECT_EQ(LongBracketLevel("[x[", 0), 0u);
  // The level must match: the "]]" at offsets 4 and 5 do not close a bracket of length 3. The
  // "]=]" at offset 6 does, which gives 6 + 3 = 9. Without a closer, as in the next line, the
  // result is the end of the source.
  EXPECT_EQ(SkipLongBracket("[=[a]]]=]b", 0, 3), 9u);
  EXPECT_EQ(SkipLongBracket("[[a", 0, 2), 3u);
  EXPECT_EQ(TokenKindName(kTokenTemplateParam), "template_param");
  EXPECT_TRUE(IsIdentStart(0x80));
  EXPECT_FALSE(IsIdentStart('1'));
  EXPECT_TRUE(IsIdentChar('1'));
}

}  // namespace
}  // namespace drelk
