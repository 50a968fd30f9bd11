// Scoped lookup, token resolution and the symbol table on Parser states the tests fill
// themselves: nothing here declares classes, functions or using-directives from source.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CRules;
using fixture::Prepared;

// A symbol bound to no token, entered under its name in `scope`.
int32_t Put(Parser& p, int32_t scope, const std::string& name, int32_t kind, int32_t owned = -1,
            uint64_t declared_at = 0) {
  ParserSymbol symbol;
  symbol.name = name;
  symbol.kind = kind;
  symbol.scope = scope;
  symbol.owned_scope = owned;
  // The default of 0 makes a symbol visible from the start of the source; tests about declaration
  // order pass a later position.
  symbol.declared_at = declared_at;
  p.symbols.push_back(symbol);
  const auto index = static_cast<int32_t>(p.symbols.size() - 1);
  // The scope has to exist already. The list under a name keeps the order of the calls, and where
  // several entries fit, the tests below expect the latest one.
  p.scopes[static_cast<std::size_t>(scope)].names[name].push_back(index);
  return index;
}

int32_t PutFunction(Parser& p, int32_t scope, const std::string& name, int32_t min, int32_t max,
                    const std::string& signature) {
  const int32_t index = Put(p, scope, name, kTokenFunction);
  // Lookup compares the argument count of a call with these bounds, and the signature tells a
  // redeclaration from an overload. The symbol is reached by index because the vector may move its
  // elements as it grows.
  p.symbols[static_cast<std::size_t>(index)].min_args = min;
  p.symbols[static_cast<std::size_t>(index)].max_args = max;
  p.symbols[static_cast<std::size_t>(index)].signature = signature;
  return index;
}

TEST(ParserLookup, DeclarationOrderAndClassBodies) {
  Prepared s("{ use; later; }", CRules());
  Parser& p = s.parser;
  // Scope 0 is the file and scope 1 the braces; the literal indexes below depend on this.
  ASSERT_EQ(p.scopes.size(), 2u);
  const int32_t later = p.DeclareSymbol(s.At("later"), kTokenVariable, 1, -1, 0);
  const uint64_t use = p.tokens[s.At("use")].begin;
  // The arguments are the scope to start in, the name, the position of the use, whether to stay in
  // that scope, and the argument count, with -1 for a name that is not called.
  EXPECT_EQ(p.LookupName(1, "later", use, false, -1), -1);
  // The bound is inclusive: a name is already visible at the first byte of its own declaration.
  EXPECT_EQ(p.LookupName(1, "later", p.tokens[s.At("later")].begin, false, -1), later);
  // In a class body members see each other whatever their order, so the same early use now finds
  // the later name.
  p.scopes[1].is_type_body = true;
  EXPECT_EQ(p.LookupName(1, "later", use, false, -1), later);
  // Only the scope itself when asked, even when an outer one has the name.
  const int32_t outer = Put(p, 0, "g", kTokenVariable);
  EXPECT_EQ(p.LookupName(1, "g", use, false, -1), outer);
  EXPECT_EQ(p.LookupName(1, "g", use, true, -1), -1);
  // Aliased scopes keep their names in the scope they stand for.
  p.scope_aliases[1] = 0;
  EXPECT_EQ(p.LookupName(1, "g", use, true, -1), outer);
}

TEST(ParserLookup, OverloadsByArgumentCount) {
  Prepared s("{ { } }", CRules());
  Parser& p = s.parser;
  const int32_t one = PutFunction(p, 1, "f", 1, 1, "(int a)");
  const int32_t two = PutFunction(p, 1, "f", 2, 2, "(int a, int b)");
  struct Case {
    int32_t count;
    int32_t expected;
  };
  // A count of 1 or 2 selects the overload that accepts it, and 3 fits neither. -1 means no call,
  // and the latest declaration wins. -2 is what CountArguments returns when it cannot count; two
  // different signatures then leave the name ambiguous, and lookup gives nothing.
  for (const Case& c : std::vector<Case>{{1, one}, {2, two}, {3, -1}, {-1, two}, {-2, -1}}) {
    EXPECT_EQ(p.LookupName(1, "f", 100, false, c.count), c.expected) << c.count;
  }
  // Redeclarations with one signature are not ambiguous.
  PutFunction(p, 2, "h", 1, 1, "(int)");
  const int32_t h = PutFunction(p, 2, "h", 1, 1, "(int)");
  EXPECT_EQ(p.LookupName(2, "h", 100, false, -2), h);
  // A function name in an inner scope hides outer ones for calls.
  PutFunction(p, 0, "k", 3, 3, "(a, b, c)");
  PutFunction(p, 2, "k", 1, 1, "(a)");
  // The outer k would accept three arguments, but the inner one, which takes a single argument,
  // ends the search before the count is compared further out.
  EXPECT_EQ(p.LookupName(2, "k", 100, false, 3), -1);
  // Outside C-like the count is ignored.
  LanguageRules lua = fixture::LuaRules();
  // The parser holds only a pointer, so the rules object has to live as long as the lookups that
  // follow.
  p.language = &lua;
  // With the count ignored, 3 fails nothing and the latest declaration is returned, the same
  // answer as for -1 above.
  EXPECT_EQ(p.LookupName(1, "f", 100, false, 3), two);
}

TEST(ParserLookup, UsingEntries) {
  Prepared s("{ } { } x", CRules());
  Parser& p = s.parser;
  const int32_t a = Put(p, 1, "x", kTokenVariable);
  const int32_t b = Put(p, 2, "x", kTokenVariable);
  // An entry holds the position from which it applies, a symbol for a using-declaration and a
  // scope for a using-directive, with -1 for the one not used. This entry brings in the names of
  // scope 1.
  p.using_entries[0].push_back({0, -1, 1});
  EXPECT_EQ(p.LookupName(0, "x", 50, false, -1), a);
  p.using_entries[0].push_back({0, -1, 2});
  EXPECT_EQ(p.LookupName(0, "x", 50, false, -1), -1);  // two directives disagree
  p.using_entries[0] = {{0, b, -1}, {60, a, -1}};
  EXPECT_EQ(p.LookupName(0, "x", 50, false, -1), b);  // the later declaration does not apply yet
  // At 70 both declarations apply and name different symbols, so the result is ambiguous and not
  // simply the newer one.
  EXPECT_EQ(p.LookupName(0, "x", 70, false, -1), -1);
}

TEST(ParserResolve, MemberChainsThisCallsAndGlobals) {
  Prepared s("a.b.c; q.b; Point(1, 2).x; struct { void m() { this->y; } } ; void n() { this->y; }", CRules());
  Parser& p = s.parser;
  const int32_t body_a = p.AddScope(0, 0);
  const int32_t body_b = p.AddScope(0, 0);
  // Each link of a chain is found in the scope owned by the link before it: a owns body_a, which
  // holds b, and b owns body_b, which holds c. In "q.b" the first link is missing, so b is not
  // looked up elsewhere.
  Put(p, 0, "a", kTokenVariable, body_a);
  const int32_t b = Put(p, body_a, "b", kTokenField, body_b);
  const int32_t c = Put(p, body_b, "c", kTokenField);
  EXPECT_EQ(p.ResolveToken(s.At("b")), b);
  EXPECT_EQ(p.ResolveToken(s.At("c")), c);
  EXPECT_EQ(p.ResolveToken(s.At("b", 1)), -1);  // q is unknown
  const int32_t point_body = p.AddScope(0, 0);
  const int32_t point = Put(p, 0, "Point", kTokenType, point_body);
  const int32_t x = Put(p, point_body, "x", kTokenField);
  // A closing parenthesis resolves to what the call yields. For a type name that is the type
  // itself, so the x after "Point(1, 2)." is searched in the body of Point.
  EXPECT_EQ(p.ResolveToken(s.At(")")), point);
  EXPECT_EQ(p.ResolveToken(s.At("x")), x);
  // this-> looks in the nearest class body only.
  const int32_t class_body = p.tokens[s.At("{")].scope == 0 ? p.scope_at_token.at(s.At("{")) : -1;
  ASSERT_GT(class_body, 0);
  p.scopes[static_cast<std::size_t>(class_body)].is_type_body = true;
  // Declared at 1000, past the end of the source, so y can be found only because order does not
  // count in a class body.
  const int32_t y = Put(p, class_body, "y", kTokenField, -1, 1000);
  EXPECT_EQ(p.ResolveToken(s.At("y")), y);
  // The second y stands in a free function with no class body around it, so "this" leads nowhere.
  EXPECT_EQ(p.ResolveToken(s.At("y", 1)), -1);
  // A variable called like a function yields nothing.
  Prepared m("make();", CRules());
  Put(m.parser, 0, "make", kTokenVariable);
  // What calling a variable returns is not known, so the chain ends here and does not carry on
  // with the variable itself.
  EXPECT_EQ(m.parser.ResolveToken(m.At(")")), -1);
}

TEST(ParserResolve, GlobalQualification) {
  Prepared s("::x; void g() { return ::x; x; }", CRules());
  Parser& p = s.parser;
  const int32_t global = Put(p, 0, "x", kTokenVariable);
  const int32_t local = Put(p, 1, "x", kTokenVariable);
  // Without this the second x might already lie at file level, and the qualified lookup would
  // prove nothing.
  ASSERT_EQ(p.tokens[s.At("x", 1)].scope, 1);
  EXPECT_EQ(p.ResolveToken(s.At("x")), global);
  // The word before "::" is "return", which must not be taken for a qualifier. The name is looked
  // up in the file scope and skips the nearer x, which the plain use on the next line does find.
  EXPECT_EQ(p.ResolveToken(s.At("x", 1)), global);
  EXPECT_EQ(p.ResolveToken(s.At("x", 2)), local);
}

// A qualified name is looked up in the qualifier's body only, never in its parents; `:` is
// member access in Lua alone.
TEST(ParserResolve, QualifiedAndLuaMemberNamesStayInTheirBody) {
  Prepared s("ns::f; ns::g; g;", CRules());
  Parser& p = s.parser;
  const int32_t body = p.AddScope(0, 0);
  Put(p, 0, "ns", kTokenNamespace, body);
  const int32_t f = Put(p, body, "f", kTokenFunction);
  const int32_t g = Put(p, 0, "g", kTokenFunction);
  EXPECT_EQ(p.ResolveToken(s.At("f")), f);
  EXPECT_EQ(p.ResolveToken(s.At("g")), -1);  // the file's g is in a parent of the body
  EXPECT_EQ(p.ResolveToken(s.At("g", 1)), g);

  // Both runs share the same symbols and differ only in the rules. In Lua the name is searched in
  // the body owned by obj, while under the C rules the colon means nothing here and the plain
  // file-level name is found.
  for (const bool lua : {true, false}) {
    Prepared m("obj:method", lua ? fixture::LuaRules() : CRules());
    Parser& q = m.parser;
    const int32_t type_body = q.AddScope(0, 0);
    Put(q, 0, "obj", kTokenVariable, type_body);
    const int32_t member = Put(q, type_body, "method", kTokenFunction);
    const int32_t plain = Put(q, 0, "method", kTokenVariable);
    EXPECT_EQ(q.ResolveToken(m.At("method")), lua ? member : plain) << lua;
  }
}

TEST(ParserResolve, DeepChainEndsWithoutOverflow) {
  std::string source = "a";
  for (int i = 0; i < 300; ++i) source += ".a";
  Prepared s(source, CRules());
  Parser& p = s.parser;
  const int32_t body = p.AddScope(0, 0);
  Put(p, 0, "a", kTokenVariable, body);
  // The field owns the scope it lives in, so each further ".a" finds it again and nothing but the
  // depth limit can end the chain.
  const int32_t inner = Put(p, body, "a", kTokenField, body);
  // Counting from 0, the a at index 255 has 255 links before it and still resolves. One link more
  // gives -1 instead of recursing further.
  EXPECT_EQ(p.ResolveToken(s.At("a", 255)), inner);
  EXPECT_EQ(p.ResolveToken(s.At("a", 256)), -1);
  EXPECT_EQ(p.ResolveToken(s.At("a", 300)), -1);
}

TEST(ParserResolve, CountArguments) {
  struct Case {
    std::string source;
    int32_t expected;
  };
  // Commas inside parentheses, braces and square brackets belong to the inner list, so the first
  // row counts 3. Angle brackets do not nest, which makes the std::pair row 2. An empty list is 0,
  // distinct from the -2 for a name with no argument list or one that is never closed.
  for (const Case& c : std::vector<Case>{{"f(1, g(2, 3), {4, 5})", 3},
                                         {"f()", 0},
                                         {"f<int>", -2},
                                         {"f", -2},
                                         {"f( x", -2},
                                         {"f(std::pair<int, int> p)", 2},
                                         {"f(a[1, 2], b)", 2}}) {
    Prepared s(c.source, CRules());
    EXPECT_EQ(s.parser.CountArguments(0), c.expected) << c.source;
  }
}

TEST(ParserResolve, TypeScopeAt) {
  Prepared s("int Alias Obj", CRules());
  Parser& p = s.parser;
  // The scope numbers 7, 5 and 6 belong to no real scope; they only show which symbol an answer
  // came from. The word "int" yields nothing despite its entry, and neither does the variable Obj.
  Put(p, 0, "int", kTokenType, 7);
  Put(p, 0, "Alias", kTokenType, 5);
  Put(p, 0, "Obj", kTokenVariable, 6);
  int32_t out = -1;
  p.TypeScopeAt(0, &out);
  EXPECT_EQ(out, -1);
  p.TypeScopeAt(1, &out);
  EXPECT_EQ(out, 5);
  // Puts the 5 from the previous call out of the way, so that the next check cannot read a
  // leftover.
  out = -1;
  p.TypeScopeAt(2, &out);
  EXPECT_EQ(out, -1);
  // A null output pointer is allowed and must not be written through.
  p.TypeScopeAt(1, nullptr);
}

TEST(ParserSymbols, DeclareSymbolCapAndIdempotence) {
  Prepared s("{ a b }", CRules());
  Parser& p = s.parser;
  const int32_t first = p.DeclareSymbol(s.At("a"), kTokenType, 1, -1, 0);
  // A token that already declares a symbol keeps it: the second call returns the first index and
  // its different kind is ignored, as the next line confirms.
  EXPECT_EQ(p.DeclareSymbol(s.At("a"), kTokenVariable, 1, -1, 0), first);
  EXPECT_EQ(p.tokens[s.At("a")].kind, kTokenType);
  EXPECT_TRUE(p.type_names.count("a"));
  EXPECT_EQ(p.symbols[0].scope_begin, p.scopes[1].begin);
  // Filling the table directly leaves one free slot, so the next declaration takes the last valid
  // index, kMaxSymbols - 1, without stopping the run.
  p.symbols.resize(static_cast<std::size_t>(kMaxSymbols) - 1);
  EXPECT_EQ(p.DeclareSymbol(s.At("b"), kTokenVariable, 1, -1, 0), kMaxSymbols - 1);
  EXPECT_FALSE(p.stopped);
  Prepared t("c", CRules());
  t.parser.symbols.resize(static_cast<std::size_t>(kMaxSymbols));
  // With the table full, the call returns -1 and stops the parser, and the token keeps its
  // identifier kind, so no token points at a symbol that does not exist. AddSymbol is held to the
  // same limit.
  EXPECT_EQ(t.parser.DeclareSymbol(0, kTokenVariable, 0, -1, 0), -1);
  EXPECT_TRUE(t.parser.stopped);
  EXPECT_EQ(t.parser.tokens[0].kind, kTokenIdentifier);
  EXPECT_EQ(t.parser.AddSymbol("z", kTokenMacro, 0, 1, 0, 1), -1);
}

TEST(ParserSymbols, Enumerators) {
  Prepared s("enum Color { Red, Green = 2, Blue = f(1, 2), M(B), 5, C } Red; enum class Mode { On, Off } On;",
             CRules());
  Parser& p = s.parser;
  // The flag tells whether the enum is scoped. With false the names go into the surrounding scope,
  // so a plain Red finds them; with true, further down, On stays in the body of the enum.
  p.DeclareEnumerators(s.At("{"), false, 0);
  for (const char* name : {"Red", "Green", "Blue", "M"}) {
    EXPECT_GE(p.LookupName(0, name, 1000, false, -1), 0) << name;
  }
  // In M(B) the enumerator is M; what stands in its parentheses is skipped, like the commas of
  // f(1, 2).
  EXPECT_EQ(p.LookupName(0, "B", 1000, false, -1), -1);
  EXPECT_EQ(p.LookupName(0, "C", 1000, false, -1), -1);  // the list ends at 5
  p.DeclareEnumerators(s.At("{", 1), true, 0);
  EXPECT_EQ(p.LookupName(0, "On", 1000, false, -1), -1);
  const int32_t body = p.scope_at_token.at(s.At("{", 1));
  EXPECT_GE(p.LookupName(body, "On", 1000, true, -1), 0);
}

// Where an enumerator list ends: at the closing brace after a trailing comma, nowhere in an
// unclosed body, and at once on a cancellation, which keeps what was declared.
TEST(ParserSymbols, EnumeratorListEnds) {
  {
    Prepared s("enum E { A, B, } C;", CRules());
    s.parser.scope_at_token.erase(s.At("{"));  // a brace that opened no scope stands for scope 0
    s.parser.DeclareEnumerators(s.At("{"), false, 0);
    // The call enters the missing brace again with scope 0, so code that later reads the map with
    // at() does not throw.
    EXPECT_EQ(s.parser.scope_at_token.at(s.At("{")), 0);
    ASSERT_EQ(s.parser.symbols.size(), 2u);
    EXPECT_EQ(s.parser.symbols[1].scope, 0);
    EXPECT_EQ(s.parser.LookupName(0, "C", 1000, false, -1), -1);
  }
  {
    Prepared s("enum E { A, B", CRules());
    // A negative partner means that the brace has no match. Nothing is then declared, not even A
    // and B, which were already complete.
    ASSERT_LT(s.parser.tokens[s.At("{")].partner, 0);
    s.parser.DeclareEnumerators(s.At("{"), false, 0);
    EXPECT_TRUE(s.parser.symbols.empty());
  }
  {
    Prepared s("enum E { A, B, C }", CRules());
    int polls = 0;
    // The third poll answers true. Two enumerators are declared by then, so the check runs before
    // each one and C is never reached.
    s.parser.is_cancelled = [&polls] { return ++polls > 2; };
    s.parser.DeclareEnumerators(s.At("{"), false, 0);
    EXPECT_TRUE(s.parser.stopped);
    ASSERT_EQ(s.parser.symbols.size(), 2u);
    EXPECT_EQ(s.parser.symbols[1].name, "B");
    EXPECT_TRUE(s.parser.symbols[1].is_unscoped_enumerator);
  }
}

TEST(ParserSymbols, ForHeaderScope) {
  Prepared s("int i; for (int i = 0; i < 3; ++i) { i; } i; for (;;) x;", CRules());
  Parser& p = s.parser;
  // Moves the tokens of the loop header into a scope of their own, so it has to run before that
  // scope is read below.
  p.ScopeForStatements();
  const uint64_t header_i = s.At("i", 1);
  const int32_t header = p.tokens[header_i].scope;
  ASSERT_GT(header, 0);
  // The header variable is declared ahead of the outer one on purpose of the check alone: scope
  // and position decide the results, not the order of these calls.
  const int32_t inner = p.DeclareSymbol(header_i, kTokenVariable, header, -1, 0);
  const int32_t outer = p.DeclareSymbol(s.At("i"), kTokenVariable, 0, -1, 0);
  // The braced body lies inside the header scope, so its i reaches the loop variable before the
  // one in the file. The next i comes after the loop, where the header scope has ended.
  EXPECT_EQ(p.ResolveToken(s.At("i", 4)), inner);  // inside the braced body
  EXPECT_EQ(p.ResolveToken(s.At("i", 5)), outer);  // after the loop
  // The three are the file, the header and the braced body.
  EXPECT_EQ(p.scopes.size(), 3u);                  // the unbraced loop got no header scope
}

}  // namespace
}  // namespace drelk
