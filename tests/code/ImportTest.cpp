// Declarations of other files handed in as imports: shared namespaces, aliases, #undef,
// macro-opened namespaces, enclosing-scope search for written types, and the import cap.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CRules;
using fixture::Imported;
using fixture::Named;
using fixture::Prepared;
using fixture::RunAnalysis;

const ParserSymbol* Find(const Parser& p, const std::string& qualified) {
  for (const ParserSymbol& s : p.symbols) {
    if (s.qualified_name == qualified) return &s;
  }
  return nullptr;
}

TEST(ImportDeclarations, SharedNamespaceIsOneSymbol) {
  const std::vector<Symbol> imports = {Imported("a", kTokenNamespace, "", "", "h1.h"),
                                       Imported("S", kTokenType, "a", "", "h1.h"),
                                       Imported("a", kTokenNamespace, "", "", "h2.h"),
                                       Imported("f", kTokenFunction, "a", "", "h2.h")};
  const AnalysisResult result = RunAnalysis("a::S s; a::f();", CRules(), imports);
  const auto spaces = Named(result, "a", kTokenNamespace);
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].occurrences.size(), 2u);
  ASSERT_EQ(Named(result, "S").size(), 1u);
  EXPECT_EQ(Named(result, "S")[0].file, "h1.h");
  EXPECT_EQ(Named(result, "S")[0].occurrences.size(), 1u);
  ASSERT_EQ(Named(result, "f").size(), 1u);
  Prepared s("a::S s;", CRules(), imports);
  s.parser.ImportDeclarations();
  EXPECT_EQ(s.parser.symbols.size(), 3u);
  EXPECT_EQ(s.parser.scopes.size(), 3u);  // file, a, S
  // Not reached at all: absent from the result; at symbols_only no import appears.
  EXPECT_TRUE(RunAnalysis("x;", CRules(), imports).symbols.empty());
  for (const Symbol& symbol : RunAnalysis("a::S s;", CRules(), imports, kAnalysisSymbolsOnly).symbols) {
    EXPECT_TRUE(symbol.file.empty()) << symbol.name;
  }
}

// A text that reopens an imported namespace, or opens it through an imported macro, uses the
// imported symbol; a symbols-only result still holds only the text's own declarations, each
// inside the text, since the index files them under the text's own name.
TEST(ImportDeclarations, SymbolsOnlyHoldsNoImportTheTextUses) {
  Symbol space = Imported("app", kTokenNamespace, "", "", "inc/ns.h");
  space.begin = 3022;
  space.end = 3025;
  Symbol opener = Imported("APP_BEGIN", kTokenMacro, "", "", "inc/ns.h");
  opener.begin = 2968;
  opener.end = 2977;
  opener.macro_role = "app";
  const std::vector<Symbol> imports = {space, opener};
  for (const std::string text : {"namespace app { struct W {}; }", "APP_BEGIN struct W {}; }",
                                 "namespace app { struct W {}; } app::W w;"}) {
    if (text.starts_with("namespace")) {  // the editor's full analysis still reaches the import
      const auto spaces = Named(RunAnalysis(text, CRules(), imports), "app", kTokenNamespace);
      ASSERT_EQ(spaces.size(), 1u) << text;
      EXPECT_EQ(spaces[0].file, "inc/ns.h");
    }
    const AnalysisResult own = RunAnalysis(text, CRules(), imports, kAnalysisSymbolsOnly);
    EXPECT_EQ(Named(own, "W").size(), 1u) << text;
    for (const Symbol& symbol : own.symbols) {
      EXPECT_TRUE(symbol.file.empty()) << text << ": " << symbol.name;
      EXPECT_LE(symbol.end, text.size()) << text << ": " << symbol.name;
    }
  }
}

TEST(ImportDeclarations, AliasChainsAndCycles) {
  const std::vector<Symbol> imports = {
      Imported("Handle", kTokenType),         Imported("x", kTokenField, "Handle"),
      Imported("Id", kTokenType, "", "Handle"), Imported("Id2", kTokenType, "", "Id"),
      Imported("v", kTokenVariable, "", "Id2"), Imported("A", kTokenType, "", "B"),
      Imported("B", kTokenType, "", "A"),       Imported("w", kTokenVariable, "", "A"),
      Imported("u", kTokenVariable, "", "Nowhere")};
  const AnalysisResult result = RunAnalysis("v.x; w.x;", CRules(), imports);
  ASSERT_EQ(Named(result, "x").size(), 1u);
  EXPECT_EQ(Named(result, "x")[0].occurrences.size(), 1u);
  Prepared s("", CRules(), imports);
  s.parser.ImportDeclarations();
  EXPECT_EQ(Find(s.parser, "v")->owned_scope, Find(s.parser, "Handle")->owned_scope);
  EXPECT_EQ(Find(s.parser, "w")->owned_scope, -1);
  EXPECT_EQ(Find(s.parser, "u")->owned_scope, -1);
}

TEST(ImportDeclarations, WrittenTypesSearchEnclosingNamespaces) {
  std::vector<Symbol> imports = {Imported("a", kTokenNamespace), Imported("b", kTokenNamespace, "a"),
                                 Imported("T", kTokenType, "a"), Imported("T", kTokenType),
                                 Imported("v", kTokenVariable, "a::b", "T")};
  Prepared outer("", CRules(), imports);
  outer.parser.ImportDeclarations();
  EXPECT_EQ(Find(outer.parser, "a::b::v")->owned_scope, Find(outer.parser, "a::T")->owned_scope);
  imports.push_back(Imported("T", kTokenType, "a::b"));
  Prepared inner("", CRules(), imports);
  inner.parser.ImportDeclarations();
  EXPECT_EQ(Find(inner.parser, "a::b::v")->owned_scope, Find(inner.parser, "a::b::T")->owned_scope);
}

TEST(ImportDeclarations, RecordsLeftOut) {
  Symbol unscoped = Imported("Red", kTokenEnumConstant, "E");
  unscoped.is_unscoped_enumerator = true;
  const std::vector<Symbol> imports = {Imported("FOO", kTokenMacro),
                                       Imported("BAR", kTokenMacro),
                                       Imported("orphan", kTokenVariable, "zz"),
                                       Imported("local", kTokenVariable, "", "", ""),
                                       Imported("E", kTokenType),
                                       unscoped};
  const AnalysisResult result = RunAnalysis("#undef FOO\nFOO BAR orphan local Red", CRules(), imports);
  EXPECT_TRUE(Named(result, "FOO").empty());
  ASSERT_EQ(Named(result, "BAR").size(), 1u);
  EXPECT_EQ(Named(result, "BAR")[0].occurrences.size(), 1u);
  EXPECT_TRUE(Named(result, "orphan").empty());
  EXPECT_TRUE(Named(result, "local").empty());
  EXPECT_EQ(Named(result, "Red").size(), 1u);
  EXPECT_EQ(result.diagnostics.size(), 3u);  // FOO, orphan, local
}

TEST(ImportDeclarations, MacroOpenedNamespaceOnlyWhenUsed) {
  Symbol space = Imported("app", kTokenNamespace);
  space.macro_role = "@BEGIN";
  Symbol macro = Imported("BEGIN", kTokenMacro);
  macro.macro_role = "app";
  for (const auto& [source, expected] : std::vector<std::pair<std::string, bool>>{{"x", false}, {"BEGIN", true}}) {
    Prepared s(source, CRules(), {space, macro});
    s.parser.macro_roles["BEGIN"] = "app";
    s.parser.ImportDeclarations();
    EXPECT_EQ(Find(s.parser, "app") != nullptr, expected) << source;
  }
}

// A macro-opened namespace is also taken in when another import lies inside it, without any
// use of the macro in the file.
TEST(ImportDeclarations, MacroOpenedNamespaceWithAMemberInside) {
  Symbol space = Imported("app", kTokenNamespace);
  space.macro_role = "@BEGIN";
  Prepared s("member", CRules(), {space, Imported("member", kTokenVariable, "app")});
  s.parser.ImportDeclarations();
  const ParserSymbol* app = Find(s.parser, "app");
  ASSERT_NE(app, nullptr);
  const ParserSymbol* member = Find(s.parser, "app::member");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->scope, app->owned_scope);
}

// A class declared in one header and defined in another: two symbols with a body each; the
// members that follow go to the body of the one imported later.
TEST(ImportDeclarations, SameTypeFromTwoHeaders) {
  Prepared s("S s; s.a;", CRules(),
             {Imported("S", kTokenType, "", "", "fwd.h"), Imported("S", kTokenType, "", "", "s.h"),
              Imported("a", kTokenField, "S", "", "s.h")});
  s.parser.ImportDeclarations();
  std::vector<const ParserSymbol*> types;
  for (const ParserSymbol& symbol : s.parser.symbols) {
    if (symbol.name == "S") types.push_back(&symbol);
  }
  ASSERT_EQ(types.size(), 2u);
  ASSERT_NE(types[0]->imported, nullptr);
  EXPECT_EQ(types[0]->imported->File(), "fwd.h");
  EXPECT_NE(types[0]->owned_scope, types[1]->owned_scope);
  ASSERT_NE(Find(s.parser, "S::a"), nullptr);
  EXPECT_EQ(Find(s.parser, "S::a")->scope, types[1]->owned_scope);
}

// A cancellation seen while the reachable names are gathered stops the run before any import.
TEST(ImportDeclarations, CancellationBeforeTheFirstRecordImportsNothing) {
  Prepared s("T t;", CRules(), {Imported("T", kTokenType)});
  s.parser.is_cancelled = [] { return true; };
  s.parser.ImportDeclarations();
  EXPECT_TRUE(s.parser.stopped);
  EXPECT_TRUE(s.parser.symbols.empty());
  EXPECT_EQ(s.parser.scopes.size(), 1u);
}

// Records the text's words reach come first, then the rest; shorter qualified names first
// within each, otherwise as handed in. The same with a name longer than the counted lengths.
TEST(ImportDeclarations, WalkOrderPutsWantedAndShorterNamesFirst) {
  for (const std::size_t longest : {std::size_t{20}, std::size_t{5000}}) {
    const std::string wanted_long(longest, 'w');
    const std::string unwanted_long(longest, 'u');
    const std::vector<Symbol> imports = {
        Imported("unseen_name", kTokenVariable), Imported(unwanted_long, kTokenVariable),
        Imported("b", kTokenVariable),           Imported(wanted_long, kTokenVariable),
        Imported("wanted_xx", kTokenVariable),   Imported("a", kTokenVariable),
        Imported("w", kTokenVariable),           Imported("c", kTokenVariable)};
    Prepared s("w wanted_xx " + wanted_long, CRules(), imports);
    s.parser.ImportDeclarations();
    std::vector<std::string> order;
    for (const ParserSymbol& symbol : s.parser.symbols) order.push_back(symbol.name);
    const std::vector<std::string> expected = {"w", "wanted_xx", wanted_long, "b", "a", "c", "unseen_name",
                                               unwanted_long};
    EXPECT_EQ(order, expected) << longest;
  }
}

TEST(ImportDeclarations, CapLeavesSymbolsIncomplete) {
  std::string source;
  for (int i = 0; i < 10000; ++i) source += "#define M" + std::to_string(i) + "\n";
  source += "T t;";
  const AnalysisResult result = RunAnalysis(source, CRules(), {Imported("T", kTokenType)});
  EXPECT_TRUE(result.limited);
  EXPECT_FALSE(result.cancelled);
  EXPECT_TRUE(Named(result, "T").empty());
  EXPECT_FALSE(result.tokens.empty());
  EXPECT_EQ(result.symbols.size(), 10001u);  // the macros and the variable t
}

}  // namespace
}  // namespace drelk
