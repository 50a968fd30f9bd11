// The analyzer's entry points: size and count limits, cancellation, levels, the lexical path
// for JSON and CMake, the include scan, and identical results across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CRules;
using fixture::RunAnalysis;

// Calls Analyze and ScanIncludes from outside and compares their results with exact counts,
// offsets and flags. C-like and Lua rules reach the analysis that fills symbols and bracket pairs,
// while JSON and CMake rules take a lexical path that fills tokens only. Tests that need no
// cancellation mostly go through RunAnalysis, which passes an empty callback; those that count
// polls or stop a run hand Analyze a lambda of their own. Where tokens are checked on a limited or
// cancelled result, none may remain, so a caller never sees a partial list. The tests share no
// mutable state.
LanguageRules JsonRules() {
  LanguageRules rules;
  rules.lexer = kLexerJson;
  return rules;
}

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(AnalysisLimits, SourceSizeBoundaryOnBothPaths) {
  for (const LanguageRules& rules : {CRules(), JsonRules()}) {
    // One digit plus kAnalysisMaxSource - 1 blanks is exactly the size limit in bytes yet a single
    // token, so only the size check can trip when one more blank is added.
    std::string source = "1" + std::string(kAnalysisMaxSource - 1, ' ');
    AnalysisResult at = RunAnalysis(source, rules);
    EXPECT_FALSE(at.limited);
    EXPECT_EQ(at.tokens.size(), 1u);
    source += ' ';
    AnalysisResult over = RunAnalysis(source, rules);
    EXPECT_TRUE(over.limited);
    EXPECT_TRUE(over.tokens.empty());
  }
}

TEST(AnalysisLimits, JsonTokenCap) {
  // Each "1 " is one token, so this sits exactly on the cap. The trailing newlines show that white
  // space after the last permitted token does not count; the appended "2" is the token that goes
  // over.
  const std::string source = Repeat("1 ", kAnalysisMaxTokens) + "\n\n";
  AnalysisResult at = RunAnalysis(source, JsonRules());
  EXPECT_FALSE(at.limited);
  EXPECT_EQ(at.tokens.size(), kAnalysisMaxTokens);
  AnalysisResult over = RunAnalysis(source + "2", JsonRules());
  EXPECT_TRUE(over.limited);
  EXPECT_TRUE(over.tokens.empty());
}

TEST(AnalysisLimits, NestingDepth) {
  struct Case {
    std::string open, close;
    std::size_t depth;
    bool limited;
  };
  // Parentheses may nest 256 deep and braces only 255, so both sides of each bound are listed.
  // Moving either bound by one breaks a row.
  for (const Case& c : std::vector<Case>{{"(", ")", 256, false}, {"(", ")", 257, true},
                                         {"{", "}", 255, false}, {"{", "}", 256, true}}) {
    const AnalysisResult result = RunAnalysis(Repeat(c.open, c.depth) + Repeat(c.close, c.depth), CRules());
    EXPECT_EQ(result.limited, c.limited) << c.open << " x" << c.depth;
    EXPECT_FALSE(result.cancelled);
    // Checks both directions: tokens vanish when the depth limit is hit and must be present when
    // it is not.
    EXPECT_EQ(result.tokens.empty(), c.limited);
    if (!c.limited) {
      EXPECT_EQ(result.bracket_pairs.size(), c.depth);
    }
  }
}

TEST(AnalysisLimits, DiagnosticsStopAtTwoThousand) {
  std::string source;
  // Builds a0 to a2000, which is 2001 different unknown names and so one more than the cap on
  // diagnostics.
  for (int i = 0; i < 2001; ++i) source += "a" + std::to_string(i) + " ";
  const AnalysisResult result = RunAnalysis(source, CRules());
  ASSERT_EQ(result.diagnostics.size(), 2000u);
  for (const Diagnostic& d : result.diagnostics) {
    EXPECT_EQ(d.message, "Unresolved by the shallow analyzer; this may be valid code.");
  }
  // The earliest diagnostics are the ones kept: number 2000 belongs to a1999, and a2000 gets none.
  // Reaching this cap does not mark the result as limited, unlike the size, token and depth caps.
  EXPECT_EQ(result.diagnostics.back().begin, source.find("a1999 "));
  EXPECT_FALSE(result.limited);
}

TEST(AnalysisLimits, UnmatchedBracketAndCrossedPairs) {
  // Offsets: ( at 1, [ at 3, ) at 5, ] at 6, ( at 8. The first two pairs cross and still both
  // count; the last parenthesis has no closer, so its diagnostic begins at 8, which is size - 1.
  const std::string source = "f(a[1)] (";
  const AnalysisResult result = RunAnalysis(source, CRules());
  EXPECT_EQ(result.bracket_pairs.size(), 2u);
  ASSERT_FALSE(result.diagnostics.empty());
  EXPECT_EQ(result.diagnostics.back().message,
            "Unmatched bracket in the analyzed source (preprocessing is not evaluated).");
  EXPECT_EQ(result.diagnostics.back().begin, source.size() - 1);
}

TEST(AnalysisCancellation, Schedules) {
  const std::string source = "#define M 1\n" + Repeat("int x = M; { y(); }\n", 400);
  {
    int calls = 0;
    // Returns true on the very first poll, so the run is cancelled before it can deliver anything.
    const AnalysisResult result = Analyze(source, CRules(), [&] { return ++calls >= 1; }, kAnalysisFull, {});
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.limited);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_TRUE(result.symbols.empty());
    EXPECT_TRUE(result.diagnostics.empty());
    EXPECT_TRUE(result.bracket_pairs.empty());
  }
  int total = 0;
  // The condition is never true, so this run completes and leaves in total the number of times the
  // callback was polled.
  Analyze(source, CRules(), [&] { return ++total < 0; }, kAnalysisFull, {});
  // Keeps the stop points below meaningful: with more than 20 polls, 10 and total / 2 both fall
  // inside the run.
  ASSERT_GT(total, 20);
  for (int n : {2, 10, total / 2, total - 1}) {
    int calls = 0;
    // The callback first returns true on call n + 1. With n = total - 1 that is the last poll of
    // the whole run, so even a cancellation at the very end must discard the finished tokens and
    // symbols.
    const AnalysisResult result = Analyze(source, CRules(), [&] { return ++calls > n; }, kAnalysisFull, {});
    EXPECT_TRUE(result.cancelled) << n;
    EXPECT_TRUE(result.tokens.empty()) << n;
    EXPECT_TRUE(result.symbols.empty()) << n;
  }
  // A cap hit while the callback stays false is a limit, not a cancellation.
  const AnalysisResult capped =
      Analyze(Repeat("(", 300), CRules(), [] { return false; }, kAnalysisFull, {});
  // 300 open parentheses pass the depth bound of 256, which stops the run without any help from
  // the callback.
  EXPECT_TRUE(capped.limited);
  EXPECT_FALSE(capped.cancelled);
}

TEST(AnalysisLevels, WhatEachLevelFills) {
  const std::string source = "#define M(a) a\nint x = M(1); { y(); }\n";
  const AnalysisResult full = RunAnalysis(source, CRules(), {}, kAnalysisFull);
  EXPECT_FALSE(full.tokens.empty());
  EXPECT_FALSE(full.diagnostics.empty());
  // The text holds four bracket pairs if the parameter list in the #define is included, but three
  // are expected.
  EXPECT_EQ(full.bracket_pairs.size(), 3u);
  const AnalysisResult symbols = RunAnalysis(source, CRules(), {}, kAnalysisSymbolsOnly);
  EXPECT_TRUE(symbols.tokens.empty());
  EXPECT_TRUE(symbols.diagnostics.empty());
  EXPECT_TRUE(symbols.bracket_pairs.empty());
  ASSERT_EQ(symbols.symbols.size(), 3u);  // M, a and x
  // Symbols at this level come without their occurrences, so code that needs the uses of a name
  // must ask for the full level.
  for (const Symbol& s : symbols.symbols) EXPECT_TRUE(s.occurrences.empty());
  const AnalysisResult brackets = RunAnalysis(source, CRules(), {}, kAnalysisBracketsOnly);
  EXPECT_TRUE(brackets.tokens.empty());
  EXPECT_TRUE(brackets.symbols.empty());
  EXPECT_EQ(brackets.bracket_pairs, full.bracket_pairs);
  for (int level : {0, 1, 2}) {
    EXPECT_EQ(RunAnalysis("", CRules(), {}, level), AnalysisResult{});
    EXPECT_EQ(RunAnalysis("", fixture::LuaRules(), {}, level), AnalysisResult{});
  }
  // Default rules name no lexer, and then even valid source gives an empty result instead of an
  // error.
  LanguageRules plain;
  EXPECT_EQ(RunAnalysis("int x;", plain), AnalysisResult{});
}

// Lua at brackets_only: braces pair (they open no scope in Lua), and nothing else is filled.
TEST(AnalysisLevels, LuaBracketsOnly) {
  const std::string source = "local t = { f(1), [2] = 3 } -- ( unmatched in a comment\nfunction g() end";
  const AnalysisResult brackets = RunAnalysis(source, fixture::LuaRules(), {}, kAnalysisBracketsOnly);
  EXPECT_TRUE(brackets.tokens.empty());
  EXPECT_TRUE(brackets.symbols.empty());
  EXPECT_TRUE(brackets.diagnostics.empty());
  ASSERT_EQ(brackets.bracket_pairs.size(), 4u);
  // The brace pair comes first although it closes after the pairs inside it, so pairs are ordered
  // by where they open.
  EXPECT_EQ(brackets.bracket_pairs[0].open_begin, source.find('{'));
  EXPECT_EQ(brackets.bracket_pairs[0].close_begin, source.find('}'));
  EXPECT_EQ(brackets.bracket_pairs, RunAnalysis(source, fixture::LuaRules()).bracket_pairs);
}

TEST(AnalysisTokens, CommentsKeywordsAndTypes) {
  LanguageRules rules = CRules();
  const AnalysisResult result = RunAnalysis("a /* b */ c int", rules);
  ASSERT_EQ(result.tokens.size(), 4u);
  // Spans are half open: the comment starts at 2 and is 7 bytes long, so it ends at 9.
  EXPECT_EQ(result.tokens[1], (TokenSpan{2, 9, kTokenComment}));
  // In both sets: a type while analysing, a keyword in the output.
  EXPECT_EQ(result.tokens[3].kind, kTokenKeyword);
  // Without a start marker block comments are off, and the slash at offset 2 becomes an ordinary
  // punctuation token.
  rules.block_comment_start.clear();
  const AnalysisResult bare = RunAnalysis("a /* b */ c", rules);
  EXPECT_EQ(bare.tokens[1].kind, kTokenPunctuation);
  const AnalysisResult lua = RunAnalysis("--[==[ x ]==] y -- z\nw", fixture::LuaRules());
  ASSERT_EQ(lua.tokens.size(), 4u);
  // The long comment is recognised though LuaRules sets only the line comment marker. Its 13 bytes
  // end at 13; the line comment covers 16 to 20 and leaves out the newline.
  EXPECT_EQ(lua.tokens[0], (TokenSpan{0, 13, kTokenComment}));
  EXPECT_EQ(lua.tokens[2], (TokenSpan{16, 20, kTokenComment}));
}

TEST(AnalysisLexicalPath, CMakeCommandsAndLevelsIgnored) {
  LanguageRules rules;
  rules.lexer = kLexerCMake;
  rules.keywords = {"if"};
  // The first IF is a keyword because a parenthesis follows, whatever its case. The bare IF is
  // not, while the bare lower-case if matches the rule's word exactly. Tokens appear even though
  // the brackets-only level was requested.
  const AnalysisResult result = RunAnalysis("IF (x)\nIF\nif", rules, {}, kAnalysisBracketsOnly);
  ASSERT_GE(result.tokens.size(), 3u);
  EXPECT_EQ(result.tokens.front().kind, kTokenKeyword);
  EXPECT_NE(result.tokens[result.tokens.size() - 2].kind, kTokenKeyword);
  EXPECT_EQ(result.tokens.back().kind, kTokenKeyword);
  EXPECT_TRUE(result.symbols.empty());
  EXPECT_TRUE(result.bracket_pairs.empty());
  int calls = 0;
  // The callback turns true on its third call, so the lexical path must poll at least three times
  // even for these six bytes.
  const AnalysisResult cancelled = Analyze("[1, 2]", JsonRules(), [&] { return ++calls > 2; }, 0, {});
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.tokens.empty());
}

TEST(ScanIncludesTest, Cases) {
  struct Case {
    std::string source;
    std::vector<std::string> paths;
  };
  // A directive must start its line, after blanks at most: a comment ahead of it on the same line
  // hides it, but one that began on an earlier line and closes here does not. An unclosed comment
  // hides the rest, a backslash before CRLF joins lines, and a path may not run past its line.
  const std::vector<Case> cases = {
      {"#include \"a.h\"\n# include <b/c.h>\n", {"a.h", "b/c.h"}},
      {"#include_next <x>\n", {}},
      {"#include\n<x.h>\n", {}},
      {"#include <>\n", {}},
      {"/* c */ #include <x.h>\n", {}},
      {"/* c\n */ #include <x.h>\n", {"x.h"}},
      {"#include <a.h>\n/* never closed\n#include <b.h>\n", {"a.h"}},
      {"#include <a.h>\n// last line", {"a.h"}},
      {"#define X \\\r\n  #include <no.h>\n#include <yes.h>", {"yes.h"}},
      {"x; #include <no.h>\n\t#include \"tab.h\"", {"tab.h"}},
      {"#include \"open\n\"x\"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanIncludes(c.source), c.paths) << c.source;
  // The count stops at 256 of 300, which also shows that repeated paths are kept, not merged.
  EXPECT_EQ(ScanIncludes(Repeat("#include <x>\n", 300)).size(), 256u);
}

TEST(AnalysisThreads, FourThreadsGiveIdenticalResults) {
  const std::string source =
      "#define BEGIN namespace app {\n#define END }\n#define F(a, ...) a(__VA_ARGS__)\n"
      "BEGIN int v; END\n" +
      Repeat("for (i = 0; i < n; ++i) { F(g, i); w.x; }\n", 200);
  // The imports give w the type W and W the field x, so the w.x in each repeated line involves
  // imported symbols as well as local ones.
  std::vector<Symbol> imports = {fixture::Imported("w", kTokenVariable, "", "W"),
                                 fixture::Imported("W", kTokenType),
                                 fixture::Imported("x", kTokenField, "W")};
  const LanguageRules rules = CRules();
  const AnalysisResult expected = Analyze(source, rules, {}, kAnalysisFull, imports);
  ASSERT_FALSE(expected.symbols.empty());
  // Sized before any thread starts, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<AnalysisResult> results(4);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread spins
    // until go is set, so the analyses overlap instead of running one after another as the threads
    // are created.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      results[t] = Analyze(source, rules, [] { return false; }, kAnalysisFull, imports);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  // The reference run had an empty callback and these had one that returns false, so the two must
  // also be equivalent.
  for (const AnalysisResult& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace drelk
