/*
 * Checks how the declarations reachable from a buffer's include lines are gathered, thinned to the
 * useful ones per name and sorted, and how a function finds its declaration or definition
 * elsewhere in the index. Sym and Workspace build the index in memory, Collect starts the walk
 * from a text that stands for /ws/a.cpp, and Names flattens the result to strings of name,
 * signature and file. Two further tests push the walk past its bounds on files and names, where it
 * returns what it has and reports that it was limited.
 */
#include "code/IncludedSymbols.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "code/Lexer.h"

namespace drelk {
namespace {

// The qualified name is cut at its last separator: ns::f gives name f and container ns, while M
// stays whole with an empty container. Argument counts keep their defaults, so tests that need
// them set them afterwards.
Symbol Sym(const std::string& qualified, int32_t kind, const std::string& signature = "", bool definition = false,
           uint64_t begin = 0) {
  Symbol s;
  s.qualified_name = qualified;
  const auto cut = qualified.rfind("::");
  s.name = cut == std::string::npos ? qualified : qualified.substr(cut + 2);
  s.container = cut == std::string::npos ? "" : qualified.substr(0, cut);
  s.kind = kind;
  s.signature = signature;
  s.is_definition = definition;
  s.begin = begin;
  return s;
}

// The root is fixed at /ws, so a symbol from key top.h comes back with the file /ws/top.h.
struct Workspace {
  IndexSnapshot snapshot;
  Workspace() { snapshot.root = "/ws"; }
  void Add(const std::string& key, std::vector<std::string> includes, std::vector<Symbol> symbols) {
    auto file = std::make_shared<IndexFile>();
    file->path = key;
    file->includes = std::move(includes);
    file->symbols = std::move(symbols);
    snapshot.files[key] = file;
  }
  // The walk starts from the includes in text, not from those recorded for a.cpp: a text without
  // includes gives nothing although a.cpp's record may name top.h.
  std::vector<Symbol> Collect(const std::string& text, bool* limited = nullptr) {
    return CollectIncludedSymbols(snapshot, "/ws/a.cpp", text, {}, limited);
  }
};

std::vector<std::string> Names(const std::vector<Symbol>& symbols) {
  std::vector<std::string> out;
  for (const Symbol& s : symbols) out.push_back(s.qualified_name + s.signature + "@" + s.file);
  return out;
}

// One graph holds a case for each selection rule. Overloads of ns::f differ in signature and both
// stay. For the type Widget the definition in right.h beats the earlier forward declaration, but
// Twice, defined in two headers, is dropped, as is the variable v. For the function ns::k the
// declaration is preferred.
TEST(IncludedSymbols, DiamondOverloadsAndSelection) {
  Workspace w;
  // A parameter list made of just this macro means no parameters, because its text is void:
  // ns::g(VOID_T) must come out as ns::g() with min_args 0. INT_T expands to int, so ns::h keeps
  // its signature.
  Symbol void_macro = Sym("VOID_T", kTokenMacro);
  void_macro.type_text = "void";
  Symbol other_macro = Sym("INT_T", kTokenMacro);
  other_macro.type_text = "int";
  // top.h opens ns through a macro, and right.h opens it plainly. The result names right.h
  // although top.h is visited first.
  Symbol by_macro = Sym("ns", kTokenNamespace);
  by_macro.macro_role = "@NS_BEGIN";
  Symbol f_void = Sym("ns::g", kTokenFunction, "(VOID_T)");
  f_void.min_args = f_void.max_args = 1;
  Symbol f_int = Sym("ns::h", kTokenFunction, "(INT_T) const");
  f_int.min_args = f_int.max_args = 1;
  w.Add("top.h", {"left.h", "right.h"}, {Sym("ns::f", kTokenFunction, "(int)"), by_macro, f_void, f_int});
  // left.h includes the starting file itself, whose function Own must not appear in the result.
  w.Add("left.h", {"base.h", "a.cpp"},
        {Sym("ns::f", kTokenFunction, "(double)"), Sym("Widget", kTokenType, "", false), Sym("Twice", kTokenType, "", true),
         Sym("ns::k", kTokenFunction, "(int)", true), Sym("M", kTokenMacro), void_macro, Sym("v", kTokenVariable)});
  w.Add("right.h", {"base.h"},
        {Sym("Widget", kTokenType, "", true), Sym("Twice", kTokenType, "", true), Sym("ns::k", kTokenFunction, "(int)"),
         Sym("M", kTokenMacro), Sym("v", kTokenVariable), Sym("ns", kTokenNamespace), other_macro});
  // Closes a cycle back to top.h and adds a symbol with an empty name, which must be left out.
  w.Add("base.h", {"top.h"}, {Sym("Base", kTokenType, "", true), Sym("", kTokenVariable)});
  w.Add("a.cpp", {"top.h"}, {Sym("Own", kTokenFunction, "()")});
  // Starts as true so that the check below proves the call sets it to false.
  bool limited = true;
  const std::vector<Symbol> got = w.Collect("#include \"top.h\"\n#include \"missing.h\"\n", &limited);
  EXPECT_FALSE(limited);
  // M, defined in two headers, is found at its first definition.
  EXPECT_EQ(Names(got), (std::vector<std::string>{"Base@/ws/base.h", "INT_T@/ws/right.h", "M@/ws/left.h", "VOID_T@/ws/left.h",
                                                  "Widget@/ws/right.h", "ns@/ws/right.h", "ns::f(double)@/ws/left.h",
                                                  "ns::f(int)@/ws/top.h", "ns::g()@/ws/top.h",
                                                  "ns::h(INT_T) const@/ws/top.h", "ns::k(int)@/ws/right.h"}));
  for (const Symbol& s : got) {
    if (s.qualified_name == "ns::g") { EXPECT_EQ(s.min_args, 0); }
    if (s.qualified_name == "ns::k") { EXPECT_FALSE(s.is_definition); }  // a declaration beats a definition
  }
  // What the selection drops is still declared: the names come out beside the result.
  std::unordered_set<std::string> left_out;
  CollectIncludedSymbols(w.snapshot, "/ws/a.cpp", "#include \"top.h\"\n", {}, nullptr, nullptr, nullptr, &left_out);
  EXPECT_EQ(left_out, (std::unordered_set<std::string>{"Twice", "v"}));
  EXPECT_TRUE(w.Collect("int x;\n").empty());
  // A cancelled walk gives an empty result but does not count as limited.
  EXPECT_TRUE(CollectIncludedSymbols(w.snapshot, "/ws/a.cpp", "#include \"top.h\"\n", [] { return true; }, &limited).empty());
  EXPECT_FALSE(limited);
  // A file that is not under the root gets no symbols.
  EXPECT_TRUE(CollectIncludedSymbols(w.snapshot, "/elsewhere/b.cpp", "#include \"top.h\"\n", {}).empty());
}

// Each record's declarations are put in name order from the order its compact list keeps, and
// the records' runs merged: the same order a list written symbol by symbol (no kept order)
// gives, with a type before the other kinds of its name and otherwise the first found first.
TEST(IncludedSymbols, KeptAndWrittenListsGiveOneOrder) {
  // Builds the chain top.h, mid.h, low.h in both workspaces with the same symbols; written decides
  // whether the lists are then refilled one symbol at a time.
  auto fill = [](Workspace& w, bool written) {
    const std::vector<std::pair<std::string, std::vector<Symbol>>> files = {
        {"top.h", {Sym("zeta", kTokenVariable), Sym("ns::b", kTokenFunction, "(int)"), Sym("M", kTokenMacro),
                   Sym("ns::a", kTokenFunction, "(char)"), Sym("S", kTokenFunction, "(S)")}},
        {"mid.h", {Sym("ns::a", kTokenFunction, "(long)"), Sym("M", kTokenMacro), Sym("S", kTokenType, "", true),
                   Sym("alpha", kTokenVariable)}},
        {"low.h", {Sym("ns::b", kTokenFunction, "(short)"), Sym("beta", kTokenVariable), Sym("ns", kTokenNamespace),
                   Sym("ns::a", kTokenFunction, "(int)")}}};
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::vector<std::string> includes =
          f + 1 < files.size() ? std::vector<std::string>{files[f + 1].first} : std::vector<std::string>{};
      w.Add(files[f].first, includes, files[f].second);
      if (!written) continue;
      // The snapshot shares its records as const, so the cast is needed to refill the list.
      // Clearing and pushing back must leave it uncompact; otherwise both workspaces would test
      // the same path.
      SymbolList& list = std::const_pointer_cast<IndexFile>(w.snapshot.files[files[f].first])->symbols;
      list.clear();
      for (const Symbol& symbol : files[f].second) list.push_back(symbol);
      ASSERT_FALSE(list.IsCompact());
    }
  };
  Workspace kept;
  Workspace written;
  fill(kept, false);
  fill(written, true);
  // S: the type of the later file before the function of the earlier.
  const std::vector<std::string> expected = {"M@/ws/top.h",          "S@/ws/mid.h",          "S(S)@/ws/top.h",
                                             "alpha@/ws/mid.h",      "beta@/ws/low.h",
                                             "ns@/ws/low.h",         "ns::a(char)@/ws/top.h", "ns::a(int)@/ws/low.h",
                                             "ns::a(long)@/ws/mid.h", "ns::b(int)@/ws/top.h", "ns::b(short)@/ws/low.h",
                                             "zeta@/ws/top.h"};
  EXPECT_EQ(Names(kept.Collect("#include \"top.h\"\n")), expected);
  EXPECT_EQ(Names(written.Collect("#include \"top.h\"\n")), expected);
}

TEST(IncludedSymbols, ManyFilesAreLimited) {
  Workspace w;
  std::vector<std::string> includes;
  // Each header declares one name of its own, so the number of symbols returned equals the number
  // of headers visited.
  for (int i = 0; i < 10001; ++i) {
    const std::string key = "h" + std::to_string(i) + ".h";
    w.Add(key, {}, {Sym("s" + std::to_string(i), kTokenVariable)});
    includes.push_back(key);
  }
  w.Add("all.h", includes, {});
  bool limited = false;
  const auto got = w.Collect("#include \"all.h\"\n", &limited);
  EXPECT_TRUE(limited);
  EXPECT_EQ(got.size(), 9999u);  // all.h and 9999 of its headers fill the 10000 visited files
}

TEST(IncludedSymbols, TheNameBoundCountsNamesNotDeclarations) {
  // 200,000 declarations of 100,000 names, then new names: the walk stops at the declaration
  // that brings the 250,000th name, however many declarations came before it.
  Workspace w;
  std::vector<Symbol> twice;
  // The second round repeats the names of the first: 200,000 declarations but 100,000 names, which
  // leaves room for 150,000 more.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100000; ++i) twice.push_back(Sym("s" + std::to_string(i), kTokenVariable));
  }
  std::vector<Symbol> fresh;
  // 160,000 new names are more than the room left, so the walk stops at t149999 and the last
  // 10,000 are never taken.
  for (int i = 0; i < 160000; ++i) fresh.push_back(Sym("t" + std::to_string(i), kTokenVariable));
  w.Add("twice.h", {"fresh.h"}, std::move(twice));
  w.Add("fresh.h", {}, std::move(fresh));
  bool limited = false;
  const auto got = w.Collect("#include \"twice.h\"\n", &limited);
  EXPECT_TRUE(limited);
  // A name declared twice as a variable selects nothing; each single one is kept.
  ASSERT_EQ(got.size(), 150000u);
  EXPECT_EQ(got.front().qualified_name, "t0");
  EXPECT_EQ(got.back().qualified_name, "t99999");  // by name: t149999 sorts before it
  EXPECT_EQ(got.front().file, "/ws/fresh.h");
}

// Looks for the one counterpart with the same name and signature. Another signature, an empty
// signature or name, or a kind other than function gives none.
TEST(FunctionCounterpart, Table) {
  IndexSnapshot s;
  s.root = "/ws";
  // The record's own path stays empty, so the file expected in the result has to come from the map
  // key and the root.
  auto add = [&](const std::string& key, std::vector<Symbol> symbols) {
    auto file = std::make_shared<IndexFile>();
    file->symbols = std::move(symbols);
    s.files[key] = file;
  };
  // b.h is added first, yet a.h is expected: several declarations are no ambiguity, and the choice
  // does not follow the order of adding.
  add("b.h", {Sym("f", kTokenFunction, "(int)")});
  add("a.h", {Sym("f", kTokenFunction, "(int)"), Sym("two", kTokenFunction, "()")});
  // The same definition listed twice at offset 40 of one file counts as one.
  add("f.cpp", {Sym("f", kTokenFunction, "(int)", true, 40), Sym("f", kTokenFunction, "(int)", true, 40)});
  // Definitions of two in two different files are ambiguous, so asking for its definition gives
  // nothing, while its declaration in a.h is still found.
  add("x.cpp", {Sym("two", kTokenFunction, "()", true, 1)});
  add("y.cpp", {Sym("two", kTokenFunction, "()", true, 1)});
  struct Case {
    Symbol symbol;
    bool want_definition;
    std::string file;  // "" for none
  } cases[] = {
      {Sym("f", kTokenFunction, "(int)"), true, "/ws/f.cpp"},
      {Sym("f", kTokenFunction, "(int)", true), false, "/ws/a.h"},
      {Sym("f", kTokenFunction, "(double)"), true, ""},
      {Sym("two", kTokenFunction, "()"), true, ""},
      {Sym("two", kTokenFunction, "()", true), false, "/ws/a.h"},
      {Sym("f", kTokenVariable, "(int)"), true, ""},
      {Sym("f", kTokenFunction, ""), true, ""},
      {Sym("", kTokenFunction, "(int)"), true, ""},
  };
  for (const Case& c : cases) {
    const auto found = FindFunctionCounterpart(s, c.symbol, c.want_definition);
    EXPECT_EQ(found ? found->file : "", c.file) << c.symbol.qualified_name << c.symbol.signature;
  }
}

}  // namespace
}  // namespace drelk
