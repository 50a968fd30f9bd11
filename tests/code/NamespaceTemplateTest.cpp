// Namespace and linkage blocks, and template parameter lists, on the parser state they leave.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CxxRules;
using fixture::Walked;

// The running number makes the pieces distinct: "n" three times with "::" gives "n0::n1::n2". A
// count of 0 gives an empty string.
std::string Repeat(const std::string& piece, int count, const std::string& separator) {
  std::string out;
  for (int k = 0; k < count; ++k) {
    if (k != 0) out += separator;
    out += piece + std::to_string(k);
  }
  return out;
}

TEST(Namespaces, ReopenedNamespaceIsOneSymbolWithOneScope) {
  Walked w("namespace a { int x; }\nnamespace a { int y; }");
  const ParserSymbol& a = w.One("a", kTokenNamespace);
  EXPECT_EQ(a.occurrences.size(), 2u);
  // The second pair of braces has a scope entry of its own that stands for the first. Scopes are
  // therefore compared through Canonical; the raw index stored for y may differ from owned_scope.
  EXPECT_EQ(w.Canonical(w.One("x").scope), a.owned_scope);
  EXPECT_EQ(w.Canonical(w.One("y").scope), a.owned_scope);
  const uint64_t second = w.At("a", 1);
  // The second name declares nothing. It refers to the symbol index that the first one declared,
  // which is how one symbol comes to have two occurrences.
  EXPECT_EQ(w.parser.tokens[second].refers_to, w.parser.tokens[w.At("a")].declares);
  EXPECT_EQ(w.One("y").qualified_name, "a::y");
}

TEST(Namespaces, QualifiedDefinitionDeclaresEveryComponent) {
  Walked w("namespace a::b::c { int v; }");
  const ParserSymbol& a = w.One("a", kTokenNamespace);
  const ParserSymbol& b = w.One("b", kTokenNamespace);
  const ParserSymbol& c = w.One("c", kTokenNamespace);
  // scope_at_token maps an opening brace to the scope it opens. Only the last component, c, owns
  // that scope.
  const int32_t brace = w.parser.scope_at_token.at(w.At("{"));
  EXPECT_EQ(c.owned_scope, brace);
  EXPECT_NE(a.owned_scope, brace);
  EXPECT_NE(b.owned_scope, brace);
  // a and b get scopes of their own that begin at their names, not at a brace.
  EXPECT_EQ(w.parser.scopes[static_cast<std::size_t>(a.owned_scope)].begin, a.begin);
  // The chain of parents is what lets names in the body see the outer components and what builds
  // a::b::c::v.
  EXPECT_EQ(w.parser.scopes[static_cast<std::size_t>(brace)].parent, b.owned_scope);
  EXPECT_EQ(w.One("v").qualified_name, "a::b::c::v");
  EXPECT_EQ(c.qualified_name, "a::b::c");
}

TEST(Namespaces, LinkageBlocksAndUnnamedNamespaces) {
  struct Case {
    std::string source, name;
    int32_t canonical_scope;  // -1: the brace scope of the first "{"
    std::string qualified;
  };
  for (const Case& c : std::vector<Case>{
           {"extern \"C\" { int f(int a); }", "f", 0, "f"},
           {"extern \"C\" int g(int a);\nvoid h() { int local; }", "g", 0, "g"},
           {"namespace { int hidden; }", "hidden", -1, ""},
           {"namespace n { extern \"C\" { int f(int a); } }", "f", -2, "n::f"},
       }) {
    Walked w(c.source);
    const ParserSymbol& symbol = w.One(c.name);
    // Values of 0 and above are scope indexes as they stand, while the negative ones are resolved
    // after the walk, when the indexes are known. -2 stands for the scope owned by the namespace
    // n.
    int32_t expected = c.canonical_scope;
    if (expected == -1) expected = w.parser.scope_at_token.at(w.At("{"));
    if (expected == -2) expected = w.One("n", kTokenNamespace).owned_scope;
    // A linkage block is no scope of its own for names: f inside the braces counts as declared in
    // the scope around them, the file in the first row and n in the last. An unnamed namespace
    // does keep its scope, and its members have an empty qualified name.
    EXPECT_EQ(w.Canonical(symbol.scope), expected) << c.source;
    EXPECT_EQ(symbol.qualified_name, c.qualified) << c.source;
  }
  Walked w("namespace alias = other;\nusing namespace std;");
  // Neither a namespace alias nor a using-directive adds a symbol for the name it mentions.
  EXPECT_TRUE(w.Find("alias").empty());
  EXPECT_TRUE(w.Find("std").empty());
}

TEST(Namespaces, MacroOpenedNamespaceUsedTwice) {
  Walked w(
      "#define APP_BEGIN namespace app {\n#define APP_END }\n"
      "APP_BEGIN int x; APP_END\nAPP_BEGIN int y; APP_END\n");
  const ParserSymbol& app = w.One("app", kTokenNamespace);
  // The role ties the namespace to the macro whose expansion opens it, since no namespace keyword
  // stands at the place of use.
  EXPECT_EQ(app.macro_role, "@APP_BEGIN");
  EXPECT_EQ(app.scope, 0);
  // With no owned scope the two comparisons below would say nothing about where x and y live.
  ASSERT_GE(app.owned_scope, 0);
  EXPECT_EQ(w.Canonical(w.One("x").scope), app.owned_scope);
  EXPECT_EQ(w.Canonical(w.One("y").scope), app.owned_scope);
  EXPECT_EQ(w.One("x").qualified_name, "app::x");
  EXPECT_EQ(w.One("y").qualified_name, "app::y");
}

TEST(Namespaces, ComponentCapStopsTheRun) {
  // 256 components are still accepted and 257 are not. Going over the cap drops the whole result,
  // tokens included, and does not return a shortened one.
  const std::string ok = "namespace " + Repeat("n", 256, "::") + " { int v; }";
  const AnalysisResult fine = fixture::RunAnalysis(ok, CxxRules());
  EXPECT_FALSE(fine.limited);
  ASSERT_EQ(fixture::Named(fine, "v").size(), 1u);
  EXPECT_EQ(fixture::Named(fine, "v")[0].qualified_name.substr(0, 8), "n0::n1::");
  const std::string over = "namespace " + Repeat("n", 257, "::") + " { int v; }";
  const AnalysisResult stopped = fixture::RunAnalysis(over, CxxRules());
  EXPECT_TRUE(stopped.limited);
  EXPECT_TRUE(stopped.symbols.empty());
  EXPECT_TRUE(stopped.tokens.empty());
}

TEST(Templates, ClassTemplateGetsItsOwnScope) {
  Walked w("int before;\ntemplate <typename T> class Box { T value; };");
  const uint64_t open = w.At("<");
  const int32_t scope = w.parser.tokens[open].scope;
  ASSERT_GT(scope, 0);
  // Maps the template scope to the scope around the template. That is why Box is declared in the
  // file scope 0 while T stays in the template scope.
  EXPECT_EQ(w.parser.template_owner_scopes.at(scope), 0);
  const int32_t body = w.parser.scope_at_token.at(w.At("{"));
  // The body hangs below the template scope, so a lookup from inside the class reaches T by way of
  // the parent.
  EXPECT_EQ(w.parser.scopes[static_cast<std::size_t>(body)].parent, scope);
  // The template scope closes with the class body, which keeps T invisible to whatever follows.
  EXPECT_EQ(w.parser.scopes[static_cast<std::size_t>(scope)].end, w.parser.scopes[static_cast<std::size_t>(body)].end);
  EXPECT_EQ(w.parser.tokens[w.At("{")].scope, scope);  // the brace had the enclosing scope
  const ParserSymbol& t = w.One("T", kTokenTemplateParam);
  EXPECT_TRUE(t.denotes_type);
  EXPECT_EQ(t.scope, scope);
  const ParserSymbol& box = w.One("Box", kTokenType);
  EXPECT_EQ(box.scope, 0);
  EXPECT_EQ(box.owned_scope, body);
  EXPECT_EQ(w.One("value", kTokenField).qualified_name, "Box::value");
  EXPECT_TRUE(w.parser.template_list_tokens.count(w.At("typename")));
  EXPECT_EQ(w.parser.tokens[w.At("T", 1)].refers_to, -1);  // resolved later, by the driver
}

TEST(Templates, ParameterShapes) {
  struct Case {
    std::string source;
    std::vector<std::string> declared;  // template parameters, in order
    bool scope;                         // a template scope exists
  };
  // Commas nested in a default argument do not separate parameters: std::map<int, int> and f(1, 2)
  // each leave two parameters in their row. A scope depends on a closed list and not on a declared
  // name, so "template <>" gets one, while an explicit instantiation and an unclosed list do not.
  // The parameter of "unsigned int N" and a template template parameter declare nothing here.
  for (const Case& c : std::vector<Case>{
           {"template <int N> struct A {};", {"N"}, true},
           {"template <unsigned int N> struct A {};", {}, true},
           {"template <typename... Ts> void f(Ts... args);", {"Ts"}, true},
           {"template <typename T = std::map<int, int>, typename U = int> struct M {};", {"T", "U"}, true},
           {"template <int A = f(1, 2), int B> struct P {};", {"A", "B"}, true},
           {"template <> struct A<int> {};", {}, true},
           {"template class Box<int>;", {}, false},
           {"template <typename T ; int x;", {}, false},
           {"template <template <typename> class C> struct W {};", {}, true},
       }) {
    Walked w(c.source);
    std::vector<std::string> declared;
    // Symbols are visited in the order they were added, so the comparison also checks the order of
    // the parameters.
    for (const ParserSymbol& symbol : w.parser.symbols) {
      if (symbol.kind == kTokenTemplateParam) declared.push_back(symbol.name);
    }
    EXPECT_EQ(declared, c.declared) << c.source;
    EXPECT_EQ(!w.parser.template_owner_scopes.empty(), c.scope) << c.source;
  }
  const std::string number_default = "template <int N> struct A {};";
  Walked n(number_default);
  // N is a value, unlike the typename parameter T above, so it must not be taken for a type.
  EXPECT_FALSE(n.One("N").denotes_type);
}

TEST(Templates, UnclosedListsAndDeclarationEnds) {
  Walked unclosed("template <typename T ; int x;");
  // Even without a closing bracket the tokens up to the semicolon stay marked as part of the list.
  // The semicolon ends it, and x after it is an ordinary file variable.
  EXPECT_TRUE(unclosed.parser.template_list_tokens.count(unclosed.At("T")));
  EXPECT_FALSE(unclosed.parser.template_list_tokens.count(unclosed.At(";")));
  EXPECT_EQ(unclosed.One("x", kTokenVariable).scope, 0);

  Walked prototype("template <typename T> T max(T a, T b);\nint after;");
  const int32_t scope = prototype.parser.tokens[prototype.At("<")].scope;
  // Without a body the template scope runs through the semicolon, so "after" lies outside.
  EXPECT_EQ(prototype.parser.scopes[static_cast<std::size_t>(scope)].end, prototype.parser.tokens[prototype.At(";")].end);
  const ParserSymbol& max = prototype.One("max", kTokenFunction);
  EXPECT_EQ(max.scope, 0);
  // The signature keeps the parameter types and leaves out the names a and b.
  EXPECT_EQ(max.signature, "(T ,T )");
  EXPECT_EQ(prototype.One("after").scope, 0);
}

TEST(Templates, NestingCapStopsTheRun) {
  // nested(2) gives "template <<>> struct S;". The lexer has no two-byte token for << or >>, so
  // each bracket counts as one level.
  auto nested = [](int depth) {
    return "template " + std::string(static_cast<std::size_t>(depth), '<') +
           std::string(static_cast<std::size_t>(depth), '>') + " struct S;";
  };
  EXPECT_FALSE(fixture::RunAnalysis(nested(256), CxxRules()).limited);
  const AnalysisResult over = fixture::RunAnalysis(nested(257), CxxRules());
  // As with the namespace components, one level over the limit empties the result.
  EXPECT_TRUE(over.limited);
  EXPECT_TRUE(over.symbols.empty());
}

}  // namespace
}  // namespace drelk
