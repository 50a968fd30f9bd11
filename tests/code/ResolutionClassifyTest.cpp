// Lookup and resolution on declarations the walk made, qualified names and type texts, and the
// kinds given to names the file never declares.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CxxRules;
using fixture::Walked;

// The kind of the token that starts at the nth occurrence of `text` in the source.
int32_t KindAt(const AnalysisResult& result, const std::string& source, const std::string& text, int nth = 0) {
  std::size_t at = source.find(text);
  while (nth-- > 0 && at != std::string::npos) at = source.find(text, at + 1);
  for (const TokenSpan& span : result.tokens) {
    if (span.begin == at) return span.kind;
  }
  return -1;
}

// The symbol whose occurrences hold the nth occurrence of `text`, as "name@offset", or "".
std::string Referent(const AnalysisResult& result, const std::string& source, const std::string& text, int nth) {
  std::size_t at = source.find(text);
  while (nth-- > 0 && at != std::string::npos) at = source.find(text, at + 1);
  for (const Symbol& symbol : result.symbols) {
    for (const TextRange& range : symbol.occurrences) {
      if (range.begin == at) return symbol.name + "@" + std::to_string(symbol.begin);
    }
  }
  return "";
}

bool HasUnresolvedDiagnostic(const AnalysisResult& result, const std::string& source, const std::string& text) {
  const std::size_t at = source.find(text);
  for (const Diagnostic& d : result.diagnostics) {
    if (d.begin == at && d.message.find("Unresolved") == 0) return true;
  }
  return false;
}

TEST(WalkedLookup, ResolutionThroughAnalyze) {
  struct Case {
    std::string source, use;
    int nth;               // which occurrence of `use` is looked at
    std::string declared;  // "" when unresolved, else the text before the declaration it must find
  };
  const std::string overloads = "void f(int a);\nvoid f(int a, int b);\nvoid g() { f(1); f(1, 2); }";
  for (const Case& c : std::vector<Case>{
           {"int x;\nvoid f() { x; int x; }", "x", 1, "int "},
           {"struct S { void f() { m; } int m; };", "m", 0, "struct S { void f() { m; } int "},
           {overloads, "f", 2, "void "},
           {overloads, "f", 3, "void f(int a);\nvoid "},
           {"namespace a { int x; }\nnamespace b { int x; }\nusing namespace a;\nusing namespace b;\nint y = x;", "x",
            2, ""},
           {"namespace a { int x; }\nusing namespace a;\nint y = x;", "x", 1, "namespace a { int "},
           {"struct P { int x; void f() { this->x; } };", "x", 1, "struct P { int "},
           {"struct Point { Point(int a, int b); int x; };\nint v = Point(1, 2).x;", "x", 1,
            "struct Point { Point(int a, int b); int "},
           {"int x;\nnamespace n { int x; int y = ::x; }", "x", 2, "int "},
           {"namespace n { int v; }\nint w = n::v;", "v", 1, "namespace n { int "},
           {"void g() { for (int idx = 0; idx < 3; ++idx) { idx; } idx; }", "idx", 3, "void g() { for (int "},
           {"void g() { for (int idx = 0; idx < 3; ++idx) { idx; } idx; }", "idx", 4, ""},
       }) {
    const AnalysisResult result = fixture::RunAnalysis(c.source, CxxRules());
    const std::string expected = c.declared.empty() ? "" : c.use + "@" + std::to_string(c.declared.size());
    const std::string found = Referent(result, c.source, c.use, c.nth);
    EXPECT_EQ(found, expected) << c.source << " (" << c.use << " #" << c.nth << ")";
  }
}

// The words carrying the unresolved mark, in order.
std::vector<std::string> MarkedWords(const AnalysisResult& result, const std::string& source) {
  std::vector<std::string> words;
  for (const Diagnostic& d : result.diagnostics)
    if (d.message.find("Unresolved") == 0) words.push_back(source.substr(d.begin, d.end - d.begin));
  return words;
}

TEST(UnresolvedMarks, OnlyNamesNothingDeclares) {
  struct Case {
    std::string source;
    std::vector<std::string> marked;
  };
  for (const Case& c : std::vector<Case>{
           // Jump labels of the same function, forwards and backwards; a label of another function is none.
           {"int f(int n) {\n again:\n if (n) goto out;\n n--; goto again;\n out:\n return 0;\n}", {}},
           {"int f(void) { out: return 0; }\nint g(void) { goto out; }", {"out"}},
           {"int f(int n) { switch (n) { case 1: return n ? 1 : 2; } return 0; }", {}},
           // A member through an object of unknown type is fine when some body declares that member.
           {"struct s { int len; };\nint f(void *p) { return ((struct s *)p)->len + q.len; }", {"q"}},
           {"int f(void *p) { return ((struct s *)p)->len; }", {"len"}},
           // Overloads that the argument count leaves undecided are declared all the same.
           {"char *strchr(char *s, int c);\nconst char *strchr(const char *s, int c);\nint f(void) { return strchr(\"a\", 1, 2) != 0; }", {}},
           {"int copy(struct buffer *to) {\n\tif (to->data == 0) goto fail;\n\treturn 0;\nfail:\n\treturn 1;\n}\n", {"data"}},
       }) {
    const AnalysisResult result = fixture::RunAnalysis(c.source, CxxRules());
    EXPECT_EQ(MarkedWords(result, c.source), c.marked) << c.source;
  }
}

// Names the includes declare in several ways at once, which no import stands for, are not
// marked; other unknown names still are.
TEST(UnresolvedMarks, NamesTheIncludesDeclareWithoutAnImport) {
  const std::string source = "int f(int c) { return toupper(c) + tolower(c); }";
  const std::unordered_set<std::string> declared{"toupper"};
  const AnalysisResult result = Analyze(source, CxxRules(), {}, kAnalysisFull, {}, &declared);
  EXPECT_EQ(MarkedWords(result, source), std::vector<std::string>{"tolower"});
}

// The C library's prototypes end in annotation macros, and a field may carry an attribute
// between its type and its name.
TEST(WalkedLookup, AnnotatedPrototypesAndAttributedFields) {
  const std::string source =
      "extern void *memcpy (void *__restrict __dest, const void *__restrict __src, unsigned long __n)\n"
      "     __THROW __nonnull ((1, 2));\n"
      "extern char *strdup (const char *__s) __THROW __attribute_malloc__ __nonnull ((1)) __wur;\n"
      "extern int fscanf (void *__restrict __stream, const char *__restrict __format, ...) __asm__ (\"\" \"__isoc99_fscanf\") __wur;\n"
      "struct cell { unsigned long __attribute__((aligned(8))) x; char __attribute__((packed)) *y, z; };\n"
      "#define __STD_TYPE __extension__ typedef\n__STD_TYPE __PID_T_TYPE __pid_t;\nextern __pid_t getpid (void) __THROW;\n";
  const AnalysisResult result = fixture::RunAnalysis(source, CxxRules(), {}, kAnalysisSymbolsOnly);
  EXPECT_EQ(fixture::Named(result, "__pid_t", kTokenType).size(), 1u);
  for (const char* name : {"memcpy", "strdup", "fscanf", "getpid"}) EXPECT_EQ(fixture::Named(result, name, kTokenFunction).size(), 1u) << name;
  const std::vector<Symbol> memcpy = fixture::Named(result, "memcpy", kTokenFunction);
  ASSERT_EQ(memcpy.size(), 1u);
  EXPECT_EQ(memcpy[0].signature, "(void * __restrict ,const void * __restrict ,unsigned long )");
  EXPECT_EQ(memcpy[0].max_args, 3);
  for (const char* name : {"x", "y", "z"}) EXPECT_EQ(fixture::Named(result, name, kTokenField).size(), 1u) << name;
}

// `struct S *p;` after S is in view names that S: no second declaration, and its members resolve.
TEST(WalkedLookup, ATagUseNamesTheTagInView) {
  const std::string source =
      "struct node;\nstruct node { struct node *next; int v; };\nstruct node *head;\n"
      "int sum(struct node *n) { return n->v + head->next->v; }\nstruct node *make(void) { return 0; }\n"
      "struct later *early;\n";
  const AnalysisResult result = fixture::RunAnalysis(source, CxxRules());
  const std::vector<Symbol> nodes = fixture::Named(result, "node", kTokenType);
  ASSERT_EQ(nodes.size(), 2u);  // the forward declaration and the body
  EXPECT_FALSE(nodes[0].is_definition);
  EXPECT_TRUE(nodes[1].is_definition);
  EXPECT_EQ(nodes[1].occurrences.size(), 5u);
  EXPECT_EQ(fixture::Named(result, "later", kTokenType).size(), 1u);  // a first mention still declares
  EXPECT_EQ(MarkedWords(result, source), std::vector<std::string>{});

  // Parentheses in a base list do not end the head: the brace after it is the class's body.
  const AnalysisResult based = fixture::RunAnalysis(
      "template <int N> struct B {};\nclass X : B<sizeof(int)> { int m; };\n", CxxRules());
  const std::vector<Symbol> xs = fixture::Named(based, "X", kTokenType);
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_TRUE(xs[0].is_definition);
}

TEST(QualifiedNames, ContainersAndTypeTexts) {
  Walked reopened("namespace n { class C { int a; }; }\nnamespace n { class D { C c; }; }");
  EXPECT_EQ(reopened.One("a").qualified_name, "n::C::a");
  EXPECT_EQ(reopened.One("c").container, "n::D");
  EXPECT_EQ(reopened.One("c").type_text, "n::C");
  EXPECT_EQ(reopened.One("C", kTokenType).type_text, "n::C");

  Walked linkage("extern \"C\" { int f(int a); }");
  EXPECT_EQ(linkage.One("f").container, "");
  EXPECT_EQ(linkage.One("f").qualified_name, "f");
  EXPECT_TRUE(linkage.One("a").qualified_name.empty());

  Walked templated("namespace n { template <typename T> struct Box { T value; void put(T v); }; }");
  EXPECT_EQ(templated.One("value").qualified_name, "n::Box::value");
  EXPECT_EQ(templated.One("put").qualified_name, "n::Box::put");
  EXPECT_TRUE(templated.One("T").qualified_name.empty());

  Walked enums("namespace n { enum E { A }; enum { B }; }");
  EXPECT_EQ(enums.One("A").qualified_name, "n::E::A");
  EXPECT_TRUE(enums.One("A").is_unscoped_enumerator);
  EXPECT_EQ(enums.One("B").qualified_name, "n::B");
  EXPECT_FALSE(enums.One("B").is_unscoped_enumerator);

  Walked locals("namespace { int hidden; }\nvoid f() { int local; }\nstruct { int anon; } s;");
  for (const std::string name : {"hidden", "local", "anon"}) {
    EXPECT_TRUE(locals.One(name).qualified_name.empty()) << name;
    EXPECT_TRUE(locals.One(name).container.empty()) << name;
  }
  EXPECT_EQ(locals.One("f").qualified_name, "f");

  Walked alias("namespace ns { struct Widget {}; }\nusing Handle = ns::Widget;\nHandle h;\nns::Widget make();");
  EXPECT_EQ(alias.One("Handle").type_text, "ns::Widget");
  EXPECT_EQ(alias.One("h").type_text, "ns::Widget");
  EXPECT_EQ(alias.One("make").type_text, "ns::Widget");

  const std::vector<Symbol> imports = {fixture::Imported("lib", kTokenNamespace, "", "", "gadget.h"),
                                       fixture::Imported("Gadget", kTokenType, "lib", "", "gadget.h")};
  const AnalysisResult imported = fixture::RunAnalysis("lib::Gadget g;", CxxRules(), imports);
  ASSERT_EQ(fixture::Named(imported, "Gadget").size(), 1u);
  EXPECT_EQ(fixture::Named(imported, "Gadget")[0].qualified_name, "lib::Gadget");
  EXPECT_EQ(fixture::Named(imported, "Gadget")[0].file, "gadget.h");
}

// An out-of-line definition whose qualifier does not resolve keeps the written qualifier
// (symbols_only) after the namespaces around it; with every reference read it is not declared.
TEST(QualifiedNames, UnresolvedQualifierAfterTheEnclosingNamespace) {
  const std::string source = "namespace n { void A::B::g() {} }";
  const AnalysisResult symbols = fixture::RunAnalysis(source, CxxRules(), {}, kAnalysisSymbolsOnly);
  const std::vector<Symbol> g = fixture::Named(symbols, "g", kTokenFunction);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].container, "n::A::B");
  EXPECT_EQ(g[0].qualified_name, "n::A::B::g");
  EXPECT_TRUE(fixture::Named(fixture::RunAnalysis(source, CxxRules()), "g", kTokenFunction).empty());
}

TEST(QualifiedNames, StepAndLengthCaps) {
  auto chain = [](const std::string& prefix, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += (k ? "::" : "") + prefix + std::to_string(k);
    return out;
  };
  // 255 namespaces around x take 255 steps; 256 around y in two definitions take 256 steps;
  // 257 take one step too many.
  Walked steps("namespace " + chain("a", 200) + " { namespace " + chain("b", 55) + " { int x; } }\n" +
               "namespace " + chain("c", 200) + " { namespace " + chain("d", 56) + " { int y; } }\n" +
               "namespace " + chain("e", 200) + " { namespace " + chain("f", 57) + " { int z; } }\n");
  EXPECT_EQ(steps.One("x").qualified_name.substr(0, 8), "a0::a1::");
  EXPECT_EQ(steps.One("y").qualified_name.substr(0, 8), "c0::c1::");
  EXPECT_TRUE(steps.One("z").qualified_name.empty());
  EXPECT_TRUE(steps.One("z").container.empty());

  // x's qualified name is exactly 4096 bytes; y's one byte more.
  const std::string outer(4096 - 100 - 2 - 2 - 1, 'n');
  const std::string fits = "namespace " + outer + " { namespace " + std::string(100, 'm') + " { int x; } }\n";
  const std::string over = "namespace " + outer + " { namespace " + std::string(101, 'm') + " { int y; } }\n";
  Walked lengths(fits + over);
  EXPECT_EQ(lengths.One("x").qualified_name.size(), 4096u);
  EXPECT_TRUE(lengths.One("y").qualified_name.empty());
}

TEST(Classification, QualifiedNamesTableAndNeighbours) {
  LanguageRules rules = CxxRules();
  rules.qualified_names = {{"std", kTokenNamespace}, {"std::vector", kTokenType}, {"std::move", kTokenFunction}};
  struct Case {
    std::string source, text;
    int nth;
    int32_t kind;
    bool diagnostic;  // the unresolved-name diagnostic stays
  };
  for (const Case& c : std::vector<Case>{
           {"std::vector<int> v;", "std", 0, kTokenNamespace, false},
           {"std::vector<int> v;", "vector", 0, kTokenType, false},
           {"void f() { std; }", "std", 0, kTokenIdentifier, true},
           {"int y = std::move(x);", "move", 0, kTokenFunction, false},
           {"void f(int std) { std::move(x); }", "move", 0, kTokenFunction, true},
           {"void f() { obj.size(); }", "size", 0, kTokenFunction, true},
           {"void f() { obj.count; }", "count", 0, kTokenField, true},
           {"auto p = make_shared<Widget>(1, 2);", "make_shared", 0, kTokenFunction, true},
           {"int m = max<int>(a, b);", "max", 0, kTokenFunction, true},
           {"int m = max <int>(a, b);", "max", 0, kTokenIdentifier, true},
           {"void f() { x<y>z; }", "x", 0, kTokenIdentifier, true},
           {"Widget *w = new Widget;", "Widget", 1, kTokenType, true},
           {"auto p = Point{1, 2};", "Point", 0, kTokenType, true},
           {"int r = detail::compute(x);", "detail", 0, kTokenNamespace, true},
           {"int r = detail::compute(x);", "compute", 0, kTokenFunction, true},
           {"void f() { Foo f; Foo::create(); }\nvoid g() { Foo::create(); }", "Foo", 1, kTokenType, true},
           {"void f() { Foo f; Foo::create(); }\nvoid g() { Foo::create(); }", "Foo", 2, kTokenNamespace, true},
       }) {
    const AnalysisResult result = Analyze(c.source, rules, {}, kAnalysisFull, {});
    EXPECT_EQ(KindAt(result, c.source, c.text, c.nth), c.kind) << c.source << ": " << c.text;
    if (c.nth == 0) {
      EXPECT_EQ(HasUnresolvedDiagnostic(result, c.source, c.text), c.diagnostic) << c.source;
    }
  }
}

TEST(Classification, LongChains) {
  std::string chain;
  for (int k = 0; k < 34; ++k) chain += (k ? "::" : "") + std::string("a") + std::to_string(k);
  Walked w(chain + ";");
  const uint64_t last = w.parser.tokens.size() - 2;
  EXPECT_TRUE(w.parser.QualifiedNameAt(last).empty());
  EXPECT_EQ(w.parser.QualifiedNameAt(last - 2), chain.substr(0, chain.rfind("::")));
  EXPECT_EQ(w.parser.QualifiedNameAt(w.At("a1")), "a0::a1");

  // The table lookup uses the last 33 components of a longer chain.
  LanguageRules rules = CxxRules();
  rules.qualified_names = {{chain.substr(chain.find("::") + 2), kTokenEnumConstant}};
  const std::string source = "int v = " + chain + ";";
  const AnalysisResult result = Analyze(source, rules, {}, kAnalysisFull, {});
  EXPECT_EQ(KindAt(result, source, "a33"), kTokenEnumConstant);
  EXPECT_FALSE(HasUnresolvedDiagnostic(result, source, "a33"));
}

TEST(Classification, CancellationEndsThePassesWithoutAFlag) {
  std::string source;
  for (int k = 0; k < 600; ++k) source += "w" + std::to_string(k) + "(); ";
  for (int k = 0; k < 600; ++k) source += "namespace n" + std::to_string(k) + " { int v; }\n";
  Walked w(source);
  int polls = 0;
  // 6600 tokens: the first loop polls 26 times, the second stops at its third poll (token 512).
  w.parser.is_cancelled = [&polls] { return ++polls > 28; };
  w.parser.ClassifyUnresolved();
  EXPECT_FALSE(w.parser.stopped);
  int functions = 0;
  for (const ParserToken& token : w.parser.tokens) functions += token.kind == kTokenFunction ? 1 : 0;
  EXPECT_EQ(w.parser.tokens.size(), 6600u);
  EXPECT_EQ(functions, 128);  // the identifiers after the stop stay unclassified

  Walked names(source);
  for (ParserSymbol& symbol : names.parser.symbols) {
    symbol.container.clear();
    symbol.qualified_name.clear();
  }
  polls = 0;
  names.parser.is_cancelled = [&polls] { return ++polls > 300; };
  names.parser.BuildQualifiedNames();
  EXPECT_FALSE(names.parser.stopped);
  EXPECT_EQ(names.parser.symbols.front().qualified_name, "n0");
  EXPECT_TRUE(names.parser.symbols.back().qualified_name.empty());
  // Through Analyze a cancellation at any point gives an empty, cancelled result.
  for (int after : {1, 50, 2000, 5000}) {
    int count = 0;
    const AnalysisResult result = Analyze(source, CxxRules(), [&count, after] { return ++count > after; },
                                          kAnalysisFull, {});
    EXPECT_TRUE(result.cancelled) << after;
    EXPECT_TRUE(result.symbols.empty()) << after;
    EXPECT_TRUE(result.tokens.empty()) << after;
  }
}

}  // namespace
}  // namespace drelk
