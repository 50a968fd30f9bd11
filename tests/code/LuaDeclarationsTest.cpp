// Lua declarations through the whole analysis, and a sweep over LuaJIT's own Lua files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::LuaRules;
using fixture::Named;
using fixture::RunAnalysis;

// Matches only the first byte of a token; a position inside one gives -1, which no kind uses
// because kinds start at 0.
int32_t KindAt(const AnalysisResult& result, uint64_t begin) {
  for (const TokenSpan& span : result.tokens) {
    if (span.begin == begin) return span.kind;
  }
  return -1;
}

TEST(LuaDeclarations, Table) {
  struct Expect {
    std::string name;
    int32_t kind;
    // The declaration itself counts, so "local y = 1; print(y)" expects 2.
    std::size_t occurrences;  // 0: no such symbol
  };
  struct Case {
    std::string source;
    std::vector<Expect> symbols;
  };
  // The counts show where a name stops being visible. In the loop over k and v, the k after "end"
  // is not counted, which leaves 2, and the z after its block leaves only the declaration. In "for
  // i = 1, 3 do i = i end" the header and both uses in the body make 3. Rows with 0 occurrences
  // leave the kind unchecked: qualified function names declare no symbol, and neither does the
  // implicit self of a colon method.
  const std::vector<Case> cases = {
      {"function f(a, b) return a + b end f(1)",
       {{"f", kTokenFunction, 2}, {"a", kTokenParameter, 2}, {"b", kTokenParameter, 2}}},
      {"function M.new(self) return self end", {{"M", 0, 0}, {"new", 0, 0}, {"self", kTokenParameter, 2}}},
      {"function obj:m() return self end", {{"m", 0, 0}, {"self", 0, 0}}},
      {"for k, v in pairs(t) do print(k, v) end k", {{"k", kTokenVariable, 2}, {"v", kTokenVariable, 2}}},
      {"for i = 1, 3 do i = i end", {{"i", kTokenVariable, 3}}},
      {"local a, b = 1, 2\nprint(a, b)", {{"a", kTokenVariable, 2}, {"b", kTokenVariable, 2}}},
      {"local x = 1\nlocal x = x + 1\nx", {{"x", kTokenVariable, 2}}},
      {"local y = 1; print(y)", {{"y", kTokenVariable, 2}}},
      {"local f = function() end\nf()", {{"f", kTokenFunction, 2}}},
      {"local function g() end g()", {{"g", kTokenFunction, 2}}},
      {"do local z = 1 end z", {{"z", kTokenVariable, 1}}},
      {"local fn = function(p) return p end", {{"fn", kTokenFunction, 1}, {"p", kTokenParameter, 2}}},
  };
  for (const Case& c : cases) {
    const AnalysisResult result = RunAnalysis(c.source, LuaRules());
    // A run that hit a limit may come back without symbols, and the rows that expect none would
    // then pass for the wrong reason.
    EXPECT_FALSE(result.limited || result.cancelled) << c.source;
    for (const Expect& e : c.symbols) {
      const auto found = Named(result, e.name);
      if (e.occurrences == 0) {
        EXPECT_TRUE(found.empty()) << c.source << " " << e.name;
        continue;
      }
      ASSERT_FALSE(found.empty()) << c.source << " " << e.name;
      // Only the first symbol of a name is judged here. For the row with two x, that is the outer
      // one, with its declaration and the use in "x + 1"; the second is examined after the loop.
      EXPECT_EQ(found[0].kind, e.kind) << c.source << " " << e.name;
      EXPECT_EQ(found[0].occurrences.size(), e.occurrences) << c.source << " " << e.name;
    }
  }
  // The second x is visible only after its own statement.
  const std::string shadow = "local x = 1\nlocal x = x + 1\nx";
  const auto xs = Named(RunAnalysis(shadow, LuaRules()), "x");
  ASSERT_EQ(xs.size(), 2u);
  // The source ends in x, so size() - 1 is the offset of that last use, which must belong to the
  // second declaration.
  EXPECT_EQ(xs[1].occurrences.back().begin, shadow.size() - 1);
  // The last name of a qualified function name is coloured as a function.
  const std::string method = "function M.new(self) end function obj:m() end";
  const AnalysisResult result = RunAnalysis(method, LuaRules());
  // These names have no symbol, as the table shows, so their colour can only be read from the
  // token. Searching for "m()" with its parentheses pins the method name.
  EXPECT_EQ(KindAt(result, method.find("new")), kTokenFunction);
  EXPECT_EQ(KindAt(result, method.find("m()")), kTokenFunction);
}

TEST(LuaDeclarations, ForWithDistantDoDeclaresNothing) {
  std::string source = "for q in f(";
  // Each round adds a number and a comma, so at least 140 tokens lie between the loop names and
  // "do". The short loop checked afterwards has the same shape and does declare q, which shows
  // that the distance makes the difference.
  for (int i = 0; i < 70; ++i) source += "1,";
  source += "1) do end";
  EXPECT_TRUE(Named(RunAnalysis(source, LuaRules()), "q").empty());
  EXPECT_EQ(Named(RunAnalysis("for q in f(1) do end", LuaRules()), "q").size(), 1u);
}

TEST(LuaDeclarations, ScopesOfBlocks) {
  fixture::Prepared s("if a then b elseif c then d else e end", LuaRules());
  const Parser& p = s.parser;
  // Conditions belong to the scope around the statement, here the file scope 0; only the branches
  // open scopes of their own.
  EXPECT_EQ(p.tokens[s.At("a")].scope, 0);
  const int32_t then_scope = p.tokens[s.At("b")].scope;
  EXPECT_GT(then_scope, 0);
  EXPECT_EQ(p.tokens[s.At("c")].scope, 0);
  // The else branch does not reuse the scope of the branch before it but gets a new one with a
  // higher index.
  EXPECT_GT(p.tokens[s.At("e")].scope, p.tokens[s.At("d")].scope);
  // A branch ends where the next keyword begins, so "elseif" itself already lies outside the first
  // block.
  EXPECT_EQ(p.scopes[static_cast<std::size_t>(then_scope)].end, p.tokens[s.At("elseif")].begin);
}

TEST(LuaDeclarations, SweepOverLuaJitSources) {
  std::vector<std::filesystem::path> files;
  for (const auto& dir : std::filesystem::directory_iterator("/usr/share")) {
    // rfind with position 0 tests for a prefix only and does not search the rest of the name.
    if (dir.path().filename().string().rfind("luajit-", 0) != 0) continue;
    const auto jit = dir.path() / "jit";
    if (!std::filesystem::is_directory(jit)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(jit)) {
      if (entry.path().extension() == ".lua") files.push_back(entry.path());
    }
  }
  // The directory iterator promises no order; sorting keeps the log and the order of failures the
  // same between runs.
  std::sort(files.begin(), files.end());
  // The sweep reads files installed on the machine. Without them the loop would have nothing to
  // check, so too few files is a failure and not a silent pass.
  ASSERT_GT(files.size(), 10u);
  std::size_t functions = 0;
  for (const auto& path : files) {
    // Binary mode leaves line endings alone, so token offsets match the bytes on disk.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const AnalysisResult result = RunAnalysis(source, LuaRules());
    for (const Symbol& s : result.symbols) functions += s.kind == kTokenFunction;
    std::cout << "analysed " << path.string() << ": " << result.tokens.size() << " tokens, "
              << result.symbols.size() << " symbols\n";
    EXPECT_FALSE(result.limited) << path;
    EXPECT_FALSE(result.cancelled) << path;
    EXPECT_FALSE(result.tokens.empty()) << path;
    // The strict comparison accepts two tokens with equal begins; the check is that offsets never
    // go backwards.
    EXPECT_TRUE(std::is_sorted(result.tokens.begin(), result.tokens.end(),
                               [](const TokenSpan& a, const TokenSpan& b) { return a.begin < b.begin; }));
    // Leaving out the rest of the analysis must not change how many symbols are found.
    const AnalysisResult symbols_only = RunAnalysis(source, LuaRules(), {}, kAnalysisSymbolsOnly);
    EXPECT_EQ(symbols_only.symbols.size(), result.symbols.size()) << path;
  }
  // Summed over all files, since a single file may hold few functions. It catches an analysis that
  // finishes normally but declares next to nothing.
  EXPECT_GT(functions, 100u);
}

}  // namespace
}  // namespace drelk
