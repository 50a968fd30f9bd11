// The compact form the index keeps a record's symbols in, the declarations handed to an
// analysis where they are stored, and the imports an analysis leaves out because nothing in
// its text reaches them.
#include "code/SymbolList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "code/AnalysisFixtures.h"
#include "code/IncludedSymbols.h"
#include "code/Lexer.h"

namespace drelk {
namespace {

Symbol Full(const std::string& name, const std::string& container, int32_t kind) {
  Symbol s;
  s.name = name;
  s.kind = kind;
  s.container = container;
  s.qualified_name = container.empty() ? name : container + "::" + name;
  s.begin = 10;
  s.end = 10 + name.size();
  s.scope_begin = 4;
  s.scope_end = 4000000;
  return s;
}

TEST(SymbolList, CompactFormReadsBackWhatItWasMadeOf) {
  Symbol everything = Full("operator()", "outer::inner", kTokenFunction);
  everything.occurrences = {{10, 20}, {30, 40}};
  everything.file = "/usr/include/x.h";
  everything.type_text = "const char*";
  everything.signature = "(int a, ...) const noexcept";
  everything.min_args = 1;
  everything.max_args = -1;
  everything.is_definition = true;
  everything.is_unscoped_enumerator = true;
  everything.macro_role = "@NS_BEGIN";
  Symbol bare;  // every text empty, the numbers as a Symbol starts
  Symbol latin1 = Full("caf\xe9", "", kTokenMacro);
  latin1.macro_role = "caf\xe9";
  const std::vector<std::vector<Symbol>> cases = {
      {},
      {bare},
      {everything},
      {Full("a", "ns", kTokenType), everything, bare, Full("a", "ns", kTokenType), latin1},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const SymbolList list(cases[c]);
    EXPECT_TRUE(list.IsCompact()) << c;
    ASSERT_EQ(list.size(), cases[c].size()) << c;
    EXPECT_EQ(list.ToVector(), cases[c]) << c;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list.View(i).ToSymbol(), cases[c][i]) << c << " " << i;
      EXPECT_EQ(list[i], cases[c][i]) << c << " " << i;
    }
    EXPECT_TRUE(list == cases[c]) << c;
    EXPECT_TRUE(list == SymbolList(cases[c])) << c;
  }
}

TEST(SymbolList, TextsOfEveryLengthAndPositionsPastFourGiBReadBack) {
  // Lengths on each side of where a text's stored length takes a second and a third byte.
  std::vector<Symbol> texts;
  for (const std::size_t length : {0u, 1u, 127u, 128u, 129u, 16383u, 16384u, 70000u}) {
    Symbol s = Full(std::string(length, 'n'), std::string(length / 2, 'c'), kTokenFunction);
    s.signature = "(" + std::string(length, ' ') + ")";
    texts.push_back(s);
  }
  const SymbolList long_texts(texts);
  EXPECT_TRUE(long_texts.IsCompact());
  EXPECT_EQ(long_texts.ToVector(), texts);
  EXPECT_EQ(long_texts.NameAt(4).size(), 129u);
  EXPECT_EQ(long_texts.SignatureAt(7).size(), 70002u);
  // A position past what the compact form holds leaves the list whole, read the same way.
  std::vector<Symbol> far = {Full("near", "", kTokenType), Full("far", "", kTokenType)};
  far[1].scope_end = (uint64_t{1} << 32) + 7;
  far[0].end = 0xffffffffu;
  const SymbolList whole(far);
  EXPECT_FALSE(whole.IsCompact());
  EXPECT_EQ(whole.ToVector(), far);
  EXPECT_EQ(whole.View(1).scope_end, (uint64_t{1} << 32) + 7);
  far.pop_back();
  const SymbolList edge(far);
  EXPECT_TRUE(edge.IsCompact());
  EXPECT_EQ(edge.View(0).end, 0xffffffffu);
}

TEST(SymbolList, ATextIsKeptOnceAndComparesEqualWhereverItIsUsed) {
  std::vector<Symbol> symbols;
  for (int i = 0; i < 50; ++i) symbols.push_back(Full("member" + std::to_string(i % 5), "llvm::detail", kTokenField));
  const SymbolList list(symbols);
  // One copy of "llvm::detail" serves every container, and each name its five uses.
  EXPECT_EQ(list.View(0).container.data(), list.View(49).container.data());
  EXPECT_EQ(list.View(3).name.data(), list.View(8).name.data());
  EXPECT_EQ(list.View(3).name, "member3");
  EXPECT_EQ(list.View(3).name, list.View(8).name);
  EXPECT_NE(list.View(3).name, list.View(4).name);
  EXPECT_EQ(list.View(7).qualified_name, "llvm::detail::member2");
  // Distinct texts that share a prefix stay apart.
  const SymbolList prefixes(std::vector<Symbol>{Full("ab", "", kTokenType), Full("abc", "", kTokenType),
                                                Full("a", "", kTokenType)});
  EXPECT_EQ(prefixes.View(0).name, "ab");
  EXPECT_EQ(prefixes.View(1).name, "abc");
  EXPECT_EQ(prefixes.View(2).name, "a");
}

TEST(SymbolList, WritingUnpacksAndACopySharesNothing) {
  const SymbolList original(std::vector<Symbol>{Full("a", "", kTokenType), Full("b", "", kTokenMacro)});
  SymbolList copy = original;
  copy[1].macro_role = "}";
  copy.push_back(Full("c", "", kTokenFunction));
  EXPECT_FALSE(copy.IsCompact());
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[1].macro_role, "}");
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(original.View(1).macro_role, "");
  EXPECT_FALSE(copy == original);
  copy.Compact();
  EXPECT_TRUE(copy.IsCompact());
  EXPECT_EQ(copy.View(2).name, "c");
  EXPECT_EQ(copy.View(1).macro_role, "}");
  // A record copied from another keeps its symbols apart from it too.
  IndexFile record;
  record.symbols = original.ToVector();
  IndexFile changed = record;
  changed.symbols = std::vector<Symbol>{};
  EXPECT_EQ(record.symbols.size(), 2u);
  EXPECT_TRUE(changed.symbols.empty());
}

struct Headers {
  std::shared_ptr<IndexSnapshot> snapshot = std::make_shared<IndexSnapshot>();
  Headers() { snapshot->root = "/ws"; }
  void Add(const std::string& key, std::vector<std::string> includes, std::vector<Symbol> symbols) {
    auto file = std::make_shared<IndexFile>();
    file->path = key;
    file->includes = std::move(includes);
    file->symbols = std::move(symbols);
    snapshot->files[key] = file;
  }
};

TEST(IncludedDeclarations, StayValidWhenTheSnapshotMovesOn) {
  Headers h;
  Symbol proto = Full("f", "ns", kTokenFunction);
  proto.signature = "(VOID_T)";
  proto.min_args = proto.max_args = 1;
  Symbol void_macro = Full("VOID_T", "", kTokenMacro);
  void_macro.type_text = "void";
  h.Add("top.h", {"base.h"}, {proto, Full("ns", "", kTokenNamespace)});
  h.Add("base.h", {}, {void_macro, Full("Base", "ns", kTokenType)});
  const std::string text = "#include \"top.h\"\n";
  const std::vector<Symbol> copies = CollectIncludedSymbols(*h.snapshot, "/ws/a.cpp", text, {});
  IncludedDeclarations held = CollectIncludedDeclarations(*h.snapshot, "/ws/a.cpp", text, {});
  EXPECT_EQ(held.Copies(), copies);
  ASSERT_EQ(copies.size(), 4u);
  // Both headers are indexed again and the old records dropped, as a later pass does.
  h.Add("top.h", {}, {Full("other", "", kTokenVariable)});
  h.Add("base.h", {}, {});
  h.snapshot.reset();
  EXPECT_EQ(held.Copies(), copies);
  std::vector<std::string> names;
  for (const ImportedSymbol& s : held.symbols) names.push_back(std::string(s.QualifiedName()));
  EXPECT_EQ(names, (std::vector<std::string>{"VOID_T", "ns", "ns::Base", "ns::f"}));
  EXPECT_EQ(held.symbols[3].Signature(), "()");
  EXPECT_EQ(held.symbols[3].File(), "/ws/top.h");
  EXPECT_EQ(held.symbols[0].File(), "/ws/base.h");
  // An analysis reads them where they lie, as it reads copies.
  const std::string source = "ns::Base b; void g() { ns::f(); }";
  const AnalysisResult by_reference =
      AnalyzeWithImports(source, fixture::CxxRules(), {}, kAnalysisFull, held.symbols);
  EXPECT_EQ(by_reference, Analyze(source, fixture::CxxRules(), {}, kAnalysisFull, copies));
  EXPECT_EQ(fixture::Named(by_reference, "Base").size(), 1u);
}

// What an analysis gives when it takes in every import, as the parser did before it learnt to
// leave out the ones nothing reaches.
AnalysisResult WithEveryImport(const std::string& source, const std::vector<Symbol>& imports, int32_t level) {
  const LanguageRules rules = fixture::CxxRules();
  Parser parser(source, rules, {}, level, &imports);
  for (const Symbol& s : imports) {
    if (s.kind == kTokenMacro && !s.macro_role.empty()) parser.macro_roles[s.name] = s.macro_role;
  }
  AnalysisResult result;
  parser.AnalyzeSource(result);
  return result;
}

TEST(ImportsLeftOut, TheResultIsTheOneEveryImportGives) {
  std::vector<Symbol> imports;
  auto add = [&](Symbol s) {
    s.file = "/ws/h.h";
    imports.push_back(std::move(s));
  };
  add(Full("outer", "", kTokenNamespace));
  add(Full("inner", "outer", kTokenNamespace));
  Symbol alias = Full("Handle", "outer", kTokenType);
  alias.type_text = "inner::Impl";  // reached only through the alias's text
  add(alias);
  add(Full("Impl", "outer::inner", kTokenType));
  add(Full("size", "outer::inner::Impl", kTokenField));
  Symbol object = Full("global", "", kTokenVariable);
  object.type_text = "outer::Handle";
  add(object);
  Symbol opener = Full("NS_BEGIN", "", kTokenMacro);
  opener.macro_role = "space";
  add(opener);
  Symbol by_macro = Full("space", "", kTokenNamespace);
  by_macro.macro_role = "@NS_BEGIN";
  add(by_macro);
  add(Full("in_space", "space", kTokenFunction));
  Symbol red = Full("Red", "Colour", kTokenEnumConstant);
  red.is_unscoped_enumerator = true;
  add(Full("Colour", "", kTokenType));
  add(red);
  for (int i = 0; i < 300; ++i) add(Full("unused" + std::to_string(i), i % 2 ? "outer" : "", kTokenFunction));
  add(Full("operator+", "outer", kTokenFunction));
  const std::vector<std::string> sources = {
      "",
      "int x = global.size;",
      "void f() { outer::Handle h; h.size; outer::inner::Impl i; }",
      "NS_BEGIN void g() { in_space(); } }",
      "int c = Red; Colour k;",
      "using namespace outer; Handle h; void q() { h.size; unused7(); }",
      "struct Local { int size; }; void m(Local l) { l.size; global.size; }",
  };
  for (const std::string& source : sources) {
    for (int32_t level : {kAnalysisFull, kAnalysisSymbolsOnly}) {
      const AnalysisResult left_out = Analyze(source, fixture::CxxRules(), {}, level, imports);
      EXPECT_EQ(left_out, WithEveryImport(source, imports, level)) << level << ": " << source;
    }
  }
}

TEST(ImportsLeftOut, AnAnalysisNearItsSymbolCapIsMadeWithEveryImport) {
  // 6,000 imports nothing reaches beside a text that declares 14,500 symbols: together with the
  // imports the symbol cap is met, and the result says so as it always did.
  std::vector<Symbol> imports;
  for (int i = 0; i < 6000; ++i) {
    Symbol s = Full("far" + std::to_string(i), "", kTokenFunction);
    s.file = "/ws/h.h";
    imports.push_back(std::move(s));
  }
  std::string source;
  for (int i = 0; i < 14500; ++i) source += "int v" + std::to_string(i) + ";\n";
  const AnalysisResult left_out = Analyze(source, fixture::CxxRules(), {}, kAnalysisSymbolsOnly, imports);
  const AnalysisResult every = WithEveryImport(source, imports, kAnalysisSymbolsOnly);
  EXPECT_TRUE(every.limited);
  EXPECT_EQ(left_out, every);
}

}  // namespace
}  // namespace drelk
