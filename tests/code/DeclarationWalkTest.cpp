// The declaration walk's passes: types, usings, functions, variables and auto inference, each
// as a table of small sources checked on the symbols they leave.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CxxRules;
using fixture::Walked;

// Turns short sources into parser state and checks the symbols, scopes, using entries and tokens
// left behind. Walked supplies a parser that has already done its walk; Prepared stops before it,
// so a test can change the parser and call ParseDeclarations itself. RunAnalysis covers what shows
// only in a final result, such as occurrences or the limited flag. Find and At address symbols and
// tokens by name, with a zero-based occurrence number for repeated text. The tables compare the
// names gathered here in symbol order with duplicates kept, so a row fixes order and count as well
// as presence.
std::vector<std::string> NamesOfKind(const Walked& w, int32_t kind) {
  std::vector<std::string> out;
  for (const ParserSymbol& symbol : w.parser.symbols) {
    if (symbol.kind == kind) out.push_back(symbol.name);
  }
  return out;
}

TEST(TypePass, AliasesAndTypedefs) {
  Walked handle("namespace ns { struct Widget { int w; }; }\nusing Handle = ns::Widget;");
  const ParserSymbol& widget = handle.One("Widget", kTokenType);
  // The alias shares the scope Widget owns instead of getting one of its own, while its type text
  // keeps the qualified spelling from the source.
  EXPECT_EQ(handle.One("Handle").owned_scope, widget.owned_scope);
  EXPECT_EQ(handle.One("Handle").type_text, "ns::Widget");
  // A built-in target has no body to share, so the alias keeps -1, the value for owning no scope.
  EXPECT_EQ(Walked("using Count = unsigned;").One("Count").owned_scope, -1);
  EXPECT_TRUE(Walked("using P = int *;").One("P").type_text.empty());

  struct Case {
    std::string source;
    std::vector<std::string> types;       // declared types, in order
    std::vector<std::string> signatures;  // of the same symbols
  };
  // A signature is the typedef's tokens without the declared name, each followed by a space.
  // Declarators in a list share the base but not each other's marks: `typedef int A, *B;` gives B
  // "typedef int * " with no trace of A. A malformed entry such as `B C` ends the list but keeps
  // the names before it, and a typedef cut off before its name declares nothing.
  for (const Case& c : std::vector<Case>{
           {"typedef int A, *B;", {"A", "B"}, {"typedef int ", "typedef int * "}},
           {"typedef int A, *B, C[3];", {"A", "B", "C"}, {"typedef int ", "typedef int * ", "typedef int [ 3 ] "}},
           {"typedef int A, B C;", {"A"}, {"typedef int "}},
           {"typedef unsigned int *PUINT;", {"PUINT"}, {"typedef unsigned int * "}},
           {"typedef void (*Fn)(int);", {"Fn"}, {"typedef void ( * ) ( int ) "}},
           {"typedef int Fn(int);", {"Fn"}, {"typedef int ( int ) "}},
           {"typedef int", {}, {}},
           {"using namespace std;\nusing std::string;", {}, {}},
       }) {
    Walked w(c.source);
    EXPECT_EQ(NamesOfKind(w, kTokenType), c.types) << c.source;
    // Gathered with the same kind filter and in the same order as the names, so entry k here
    // belongs to name k.
    std::vector<std::string> signatures;
    for (const ParserSymbol& symbol : w.parser.symbols) {
      if (symbol.kind == kTokenType) signatures.push_back(symbol.signature);
    }
    EXPECT_EQ(signatures, c.signatures) << c.source;
  }
  // The built-in name is kept as type text here. A row in the function table depends on the same
  // typedef: a parameter list of just VOID counts as no arguments.
  EXPECT_EQ(Walked("typedef void VOID;").One("VOID").type_text, "void");
  // Both the struct keyword and the pointer mark are left out of the type text, so only the tag
  // remains.
  EXPECT_EQ(Walked("struct tag { int x; };\ntypedef struct tag *PTAG;").One("PTAG").type_text, "tag");
  Walked tagged("struct tag { int x; };\ntypedef struct tag T;");
  // Find with a kind is used for the tag, and the typedef must lead to the very scope that the
  // struct's body opened.
  EXPECT_EQ(tagged.One("T").owned_scope, tagged.Find("tag", kTokenType).front()->owned_scope);
}

TEST(TypePass, HeadsAndEnums) {
  Walked color("enum class Color : int { Red, Green };\nint c = Red;");
  const ParserSymbol& type = color.One("Color", kTokenType);
  EXPECT_TRUE(type.is_definition);
  // Scope 0 is the file, so an enum with a body must own something above it. This has to be an
  // ASSERT because the value indexes the scopes next.
  ASSERT_GT(type.owned_scope, 0);
  // An enum body is not flagged as a type body, in contrast to the struct body checked further
  // down.
  EXPECT_FALSE(color.parser.scopes[static_cast<std::size_t>(type.owned_scope)].is_type_body);
  EXPECT_FALSE(color.One("Red", kTokenEnumConstant).is_unscoped_enumerator);
  EXPECT_EQ(color.One("Red").qualified_name, "Color::Red");
  // Looking up from the file scope at the end of the source puts the enum before the lookup
  // position, so -1 comes from Red being scoped and not from it being declared too late.
  EXPECT_EQ(color.parser.LookupName(0, "Red", color.source.size(), false, -1), -1);

  // ParseDeclarations is called by hand to see the flag straight after the walk. The Walked run of
  // the same source below finds it cleared, so the flag must be read at the right stage.
  fixture::Prepared enumerators("enum { A, B };", CxxRules());
  enumerators.parser.ParseDeclarations();
  EXPECT_TRUE(enumerators.parser.symbols[0].is_unscoped_enumerator);
  Walked anonymous("enum { A, B };");
  EXPECT_TRUE(NamesOfKind(anonymous, kTokenType).empty());
  EXPECT_FALSE(anonymous.One("A").is_unscoped_enumerator);  // the unnamed enum has no container
  // Any index from 0 up is a hit: B stays reachable from the file scope although its enum has no
  // name.
  EXPECT_GE(anonymous.parser.LookupName(0, "B", anonymous.source.size(), false, -1), 0);

  // The bare declaration comes after the definition here, and it must pick up the existing body
  // scope without being taken for a second definition.
  Walked forward("struct S { int x; };\nstruct S;");
  const auto both = forward.Find("S", kTokenType);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0]->is_definition);
  EXPECT_FALSE(both[1]->is_definition);
  EXPECT_EQ(both[1]->owned_scope, both[0]->owned_scope);
  EXPECT_TRUE(forward.parser.scopes[static_cast<std::size_t>(both[0]->owned_scope)].is_type_body);

  // The comma and angle brackets in the base clause must not end the head early; if they did, the
  // brace would not be seen as the class body and m would not become a field.
  Walked derived("class Derived : public Base<int, float> { int m; };");
  EXPECT_TRUE(derived.One("Derived").is_definition);
  EXPECT_EQ(derived.One("m").kind, kTokenField);

  EXPECT_TRUE(Walked("struct").parser.symbols.empty());
  // A head that ends with the source still declares its name, but as a plain declaration without a
  // scope. The keyword alone, one line up, declares nothing.
  Walked tail("struct S");
  EXPECT_FALSE(tail.One("S", kTokenType).is_definition);
  EXPECT_EQ(tail.One("S").owned_scope, -1);
}

TEST(UsingPass, DeclarationsAndDirectives) {
  Walked directive("namespace std { int size; }\nusing namespace std;\nint n = size;");
  // Entries are grouped by the scope that holds the using, and key 0 is the file scope.
  ASSERT_EQ(directive.parser.using_entries.at(0).size(), 1u);
  const UsingEntry& entry = directive.parser.using_entries.at(0)[0];
  // A directive opens a whole scope, so no single symbol is named and the target scope carries the
  // information.
  EXPECT_EQ(entry.symbol, -1);
  EXPECT_EQ(entry.target_scope, directive.One("std").owned_scope);
  // Occurrence 1 of std is the one in the directive, as occurrence 0 is the namespace definition.
  // The entry's position is the end of that name, not of the statement.
  EXPECT_EQ(entry.position, directive.parser.tokens[directive.At("std", 1)].end);

  Walked unknown("using namespace std;");
  EXPECT_TRUE(unknown.parser.using_entries.empty());
  EXPECT_TRUE(unknown.parser.using_tokens.empty());

  // The using pass runs before the function pass, so the function comes from another file.
  Symbol parse = fixture::Imported("parse", kTokenFunction, "ns", "int", "parse.h");
  // Parameter types only, each token followed by a space and the comma placed before the next
  // type. The counts below have to agree with it, since the copy made by the using takes them over
  // as they are.
  parse.signature = "(int ,char * )";
  parse.min_args = 2;
  parse.max_args = 2;
  // The namespace is imported along with the function, so that the qualifier ns has something to
  // resolve to.
  Walked function("using ns::parse;", CxxRules(), {fixture::Imported("ns", kTokenNamespace, "", "", "parse.h"), parse});
  const auto parses = function.Find("parse", kTokenFunction);
  // One symbol is the import and the other is the copy that the using adds to the file scope, with
  // the import first.
  ASSERT_EQ(parses.size(), 2u);
  EXPECT_EQ(parses[1]->type_text, "int");
  EXPECT_EQ(parses[1]->signature, "(int ,char * )");
  EXPECT_EQ(parses[1]->min_args, 2);
  EXPECT_EQ(parses[1]->max_args, 2);
  EXPECT_EQ(parses[1]->scope, 0);
  // The entry refers to the imported original by index, not to the copy. The subtraction works
  // because Find returns pointers into the parser's own symbol vector.
  EXPECT_EQ(function.parser.using_entries.at(0)[0].symbol, parses[0] - function.parser.symbols.data());

  Walked type("namespace ns { struct Type {}; }\nusing ns::Type;");
  // Unlike a function, a type gets no second symbol from a using declaration; the entry alone
  // stands for it.
  EXPECT_EQ(type.Find("Type").size(), 1u);
  EXPECT_EQ(type.parser.using_entries.at(0).size(), 1u);
  for (const std::string text : {"ns", "::", "Type"}) {
    // The using is the second place where ns and Type appear but the first for the double colon,
    // hence the differing occurrence numbers.
    EXPECT_TRUE(type.parser.using_tokens.count(type.At(text, text == "::" ? 0 : 1))) << text;
  }
  Walked global("struct f {};\nusing ::f;");
  EXPECT_EQ(global.parser.using_entries.at(0).size(), 1u);
  // An alias starts with the same keyword but belongs to the type pass, so it must leave neither
  // entries nor using tokens.
  Walked alias("using Alias = int;");
  EXPECT_TRUE(alias.parser.using_entries.empty());
  EXPECT_TRUE(alias.parser.using_tokens.empty());
  // Without the closing semicolon no entry is made, yet the name already counts as a using token.
  Walked cut("namespace A { int B; }\nusing A::B");
  EXPECT_TRUE(cut.parser.using_entries.empty());
  EXPECT_TRUE(cut.parser.using_tokens.count(cut.At("B", 1)));
}

TEST(UsingPass, EntryCapLimitsTheSymbols) {
  std::vector<Symbol> imports = {fixture::Imported("n", kTokenNamespace)};
  std::string source;
  // 300 declarations go past the cap of 256, so the last 44 have to be turned away.
  for (int k = 0; k < 300; ++k) {
    imports.push_back(fixture::Imported("f" + std::to_string(k), kTokenFunction, "n"));
    source += "using n::f" + std::to_string(k) + ";\n";
  }
  Walked w(source, CxxRules(), imports);
  EXPECT_EQ(w.parser.using_entry_count, 256u);
  EXPECT_EQ(w.parser.using_entries.at(0).size(), 256u);
  EXPECT_TRUE(w.parser.limited);
  // Counting starts at 0, so f255 is the 256th and last to fit: it has its import and its copy.
  // The next one, f256, is left with its import alone.
  EXPECT_EQ(w.Find("f255", kTokenFunction).size(), 2u);
  EXPECT_EQ(w.Find("f256", kTokenFunction).size(), 1u);
  // The limit must also reach the finished result, where callers can see it.
  EXPECT_TRUE(fixture::RunAnalysis(source, CxxRules(), imports).limited);
}

TEST(FunctionPass, SignaturesAndCounts) {
  struct Case {
    std::string source, name, signature;
    int32_t min_args, max_args;
    bool definition;
    std::vector<std::string> parameters;
  };
  // Names and default values are dropped from the signature, and min_args counts the parameters
  // without a default: `int a = 1, int b = 2` gives 0..2. A trailing ellipsis raises max_args to
  // 1000000. A lone void means no parameters, also when spelled through a macro or typedef. The
  // comma inside `std::map<int, int>` does not split a parameter, and attribute words become
  // neither names nor signature text.
  for (const Case& c : std::vector<Case>{
           {"int main(int argc, char **argv) {\n  return argc;\n}", "main", "(int ,char * * )", 2, 2, true,
            {"argc", "argv"}},
           {"void f(void);", "f", "()", 0, 0, false, {}},
           {"void f();", "f", "()", 0, 0, false, {}},
           {"#define VOID void\nvoid g(VOID);", "g", "()", 0, 0, false, {}},
           {"typedef void VOID;\nvoid g(VOID);", "g", "()", 0, 0, false, {}},
           {"int printf(const char *fmt, ...);", "printf", "(const char * ,... )", 1, 1000000, false, {"fmt"}},
           {"void h(int a = 1, int b = 2);", "h", "(int ,int )", 0, 2, false, {"a", "b"}},
           {"void set(std::map<int, int> m);", "set", "(std :: map < int , int > )", 1, 1, false, {"m"}},
           {"struct W { void draw() const override; };", "draw", "() const", 0, 0, false, {}},
           {"int f(int a, char *b = 0) const;", "f", "(int ,char * ) const", 1, 2, false, {"a", "b"}},
           {"void f(int __attribute__((nonnull)));", "f", "(int )", 1, 1, false, {}},
           {"void f(int values[4], Widget &w) {}", "f", "(int [ 4 ] ,Widget & )", 2, 2, true, {"values", "w"}},
           {"void die(int code) __attribute__((noreturn));", "die", "(int )", 1, 1, false, {"code"}},
           {"struct W { int get() const __attribute__((pure)) { return 0; } };", "get", "() const", 0, 0, true, {}},
       }) {
    Walked w(c.source);
    const ParserSymbol& function = w.One(c.name, kTokenFunction);
    EXPECT_EQ(function.signature, c.signature) << c.source;
    EXPECT_EQ(function.min_args, c.min_args) << c.source;
    EXPECT_EQ(function.max_args, c.max_args) << c.source;
    EXPECT_EQ(function.is_definition, c.definition) << c.source;
    // The whole parser is searched for parameters, so a row would also fail if a parameter were
    // declared twice or an unnamed one received a name.
    EXPECT_EQ(NamesOfKind(w, kTokenParameter), c.parameters) << c.source;
  }
  for (const std::string source : {"struct V { virtual void f() = 0; };", "struct A { A() : x(0) {} int x; };",
                                   "auto f() -> int;", "void g() { foo(x); }", "Point p(1, 2);",
                                   "struct s { unsigned int a __attribute__((aligned(8))); };"}) {
    Walked w(source);
    // Each source is checked against the full list of names, so a row fails on any of these names
    // that turns up as a function, not just on the one it was written for.
    for (const std::string name : {"f", "A", "foo", "p", "__attribute__"}) {
      EXPECT_TRUE(w.Find(name, kTokenFunction).empty()) << source << ": " << name;
    }
  }
}

TEST(FunctionPass, ScopesOfBodiesAndPrototypes) {
  Walked main("int main(int argc, char **argv) {\n  return argc;\n}");
  // Scopes are looked up by the token index of their opening brace, which ties the expected scope
  // to the text and not to a fixed number.
  const int32_t body = main.parser.scope_at_token.at(main.At("{"));
  EXPECT_EQ(main.One("argc").scope, body);
  EXPECT_EQ(main.parser.tokens[main.At("argc")].scope, body);

  Walked prototype("void f(int a);\nint a;");
  const ParserSymbol& parameter = prototype.One("a", kTokenParameter);
  // A prototype has no braces, so its parameter gets a scope of its own that ends with the closing
  // parenthesis. That keeps it apart from the file-level variable of the same name.
  ASSERT_GT(parameter.scope, 0);
  EXPECT_EQ(prototype.parser.scopes[static_cast<std::size_t>(parameter.scope)].end,
            prototype.parser.tokens[prototype.At(")")].end);
  EXPECT_EQ(prototype.One("a", kTokenVariable).scope, 0);

  const std::string member = "struct Widget { int width; void draw() const; };\nvoid Widget::draw() const { width; }";
  Walked out_of_line(member);
  const auto draws = out_of_line.Find("draw", kTokenFunction);
  ASSERT_EQ(draws.size(), 2u);
  const int32_t widget_body = out_of_line.One("Widget").owned_scope;
  // The out-of-line definition is filed under Widget's body scope, not under the file scope where
  // it is written.
  EXPECT_EQ(draws[1]->scope, widget_body);
  EXPECT_EQ(draws[1]->qualified_name, "Widget::draw");
  const int32_t draw_body = out_of_line.parser.scope_at_token.at(out_of_line.At("{", 1));
  // Having the class scope as parent is what lets a bare `width` in the body find the field.
  EXPECT_EQ(out_of_line.parser.scopes[static_cast<std::size_t>(draw_body)].parent, widget_body);
  const AnalysisResult analysed = fixture::RunAnalysis(member, CxxRules());
  // One occurrence is the declaration and the other the use inside the out-of-line body.
  EXPECT_EQ(fixture::Named(analysed, "width")[0].occurrences.size(), 2u);

  // Gadget is never declared, so there is no class scope to file the definition under and the walk
  // drops it. Symbols-only analysis keeps it and takes the container from the qualifier as
  // written.
  const std::string unresolved = "void Gadget::draw() const { }";
  EXPECT_TRUE(Walked(unresolved).Find("draw").empty());
  const AnalysisResult symbols_only = fixture::RunAnalysis(unresolved, CxxRules(), {}, kAnalysisSymbolsOnly);
  ASSERT_EQ(fixture::Named(symbols_only, "draw").size(), 1u);
  EXPECT_EQ(fixture::Named(symbols_only, "draw")[0].qualified_name, "Gadget::draw");
  EXPECT_EQ(fixture::Named(symbols_only, "draw")[0].container, "Gadget");
}

TEST(VariablePass, DeclaratorsListsAndBindings) {
  Walked list("struct Widget { int n; };\nWidget a, *b, c[4];");
  const int32_t widget = list.One("Widget").owned_scope;
  for (const std::string name : {"a", "b", "c"}) {
    // The base type's scope goes to each declarator in the list, whether it is plain, a pointer or
    // an array.
    EXPECT_EQ(list.One(name, kTokenVariable).owned_scope, widget) << name;
  }
  EXPECT_EQ(list.One("a").type_text, "Widget");

  struct Case {
    std::string source;
    std::vector<std::string> variables, fields;
  };
  // Several rows pair a declaration with a lookalike. `Point p(1, 2)` declares p, but the call
  // `f(x, y)` declares nothing; `[k, v]` binds names only after auto; and `(*g)(1)` after a
  // multiplication is an expression, not a function pointer. The same declarator yields a field
  // inside a struct and a variable outside one.
  for (const Case& c : std::vector<Case>{
           {"void g(int x) { f(x, y); }", {}, {}},
           {"void g() { Point p(1, 2); }", {"p"}, {}},
           {"void g() { obj.count = 3; ns::value = 1; }", {}, {}},
           {"struct S { int x; int y : 4; };", {}, {"x", "y"}},
           {"void g() { for (auto [k, v] : table) {} }", {"k", "v"}, {}},
           {"void g() { [k, v]; }", {}, {}},
           {"void g() { auto [a,] = t; }", {"a"}, {}},
           {"void (*fp)(int);", {"fp"}, {}},
           {"struct S { void (*fp)(int); };", {}, {"fp"}},
           {"static void (*on_exit)(int);", {"on_exit"}, {}},
           {"static const char *(*get)(const char *);", {"get"}, {}},
           {"int f(void) { return x * (*g)(1); }", {}, {}},
           {"int a = 1, b = a;", {"a", "b"}, {}},
           {"struct s { unsigned int a __attribute__((aligned(8))); };", {}, {"a"}},
           {"typedef unsigned __u32;\nstruct acct { __u32 ac_uid __attribute__((aligned(8))); char c; };", {},
            {"ac_uid", "c"}},
           {"int x __attribute__((unused)) = 1, y __attribute__((unused));", {"x", "y"}, {}},
       }) {
    Walked w(c.source);
    EXPECT_EQ(NamesOfKind(w, kTokenVariable), c.variables) << c.source;
    EXPECT_EQ(NamesOfKind(w, kTokenField), c.fields) << c.source;
  }
}

// C declaration forms beyond `type name(...)`: each source with the names it must declare by
// kind, and the signature its function gets.
TEST(DeclarationWalk, CDeclarationForms) {
  struct Case {
    std::string source;
    std::vector<std::string> functions, types, fields, variables, parameters;
    std::string signature;  // of the last function symbol
  };
  // A repeated name is intended: `typedef struct S S;` declares the tag and then the typedef. In
  // the row for M, the outer members capture and u come before init, len and a from the nested
  // bodies. In the old-style definition `f(a, b)`, the signature takes its types from the
  // declarations between the parenthesis and the brace.
  for (const Case& c : std::vector<Case>{
           {"typedef struct S S;\nint (api_gettop) (S *L);", {"api_gettop"}, {"S", "S"}, {}, {}, {"L"}, "(S * )"},
           {"int (f) (int a) { return a; }", {"f"}, {}, {}, {}, {"a"}, "(int )"},
           {"int g(void) { return (f)(1); }", {"g"}, {}, {}, {}, {}, "()"},
           {"typedef union { int *p; long offset; } StkRel;", {}, {"StkRel"}, {"p", "offset"}, {}, {}, ""},
           {"struct M { struct { const char *init; long len; } capture[4]; union { int a; } u; };", {}, {"M"},
            {"capture", "u", "init", "len", "a"}, {}, {}, ""},
           {"static union { int i; float f; } shared;", {}, {}, {"i", "f"}, {"shared"}, {}, ""},
           {"typedef struct Obj { int x; } Obj, *PObj;", {}, {"Obj", "Obj", "PObj"}, {"x"}, {}, {}, ""},
           {"void setsig (void (*handler)(int));", {"setsig"}, {}, {}, {}, {"handler"}, "(void ( * ) ( int ) )"},
           {"#define OF(a) a\nint inflate OF((int strm, int flush));", {"inflate"}, {}, {}, {}, {"strm", "flush"},
            "(int ,int )"},
           {"int f(a, b)\n char *a;\n int b;\n{ return a[b]; }", {"f"}, {}, {}, {}, {"a", "b"}, "(char * ,int )"},
       }) {
    Walked w(c.source);
    EXPECT_EQ(NamesOfKind(w, kTokenFunction), c.functions) << c.source;
    EXPECT_EQ(NamesOfKind(w, kTokenType), c.types) << c.source;
    EXPECT_EQ(NamesOfKind(w, kTokenField), c.fields) << c.source;
    EXPECT_EQ(NamesOfKind(w, kTokenVariable), c.variables) << c.source;
    EXPECT_EQ(NamesOfKind(w, kTokenParameter), c.parameters) << c.source;
    // Stays empty when no function is declared, which is what the rows without functions expect.
    std::string signature;
    for (const ParserSymbol& symbol : w.parser.symbols) {
      if (symbol.kind == kTokenFunction) signature = symbol.signature;
    }
    EXPECT_EQ(signature, c.signature) << c.source;
  }
}

TEST(AutoPass, ScopesFromInitializers) {
  const std::string prelude = "struct Widget { int size; };\nWidget make();\nWidget other;\n";
  struct Case {
    std::string body, name;
    bool inferred;
  };
  // An initialiser counts only when it is, as a whole, a construction, a call, a name or the
  // address of one. `make() + 1` begins like a match but goes on, and a bare `Widget` is a type,
  // not a value. The forms without an equals sign are not inferred.
  for (const Case& c : std::vector<Case>{
           {"auto w = Widget();", "w", true},
           {"auto w = Widget{};", "w", true},
           {"auto w = make();", "w", true},
           {"auto& r = other;", "r", true},
           {"const auto* p = &other;", "p", true},
           {"auto w = make() + 1;", "w", false},
           {"auto w = Widget;", "w", false},
           {"auto x(5);", "x", false},
           {"auto x{make()};", "x", false},
       }) {
    Walked w(prelude + "void g() { " + c.body + " }");
    const int32_t widget = w.One("Widget", kTokenType).owned_scope;
    const auto found = w.Find(c.name);
    // The last match is the one declared in the body. A name that was never declared gives -1, so
    // a row marked false passes either way.
    const int32_t owned = found.empty() ? -1 : found.back()->owned_scope;
    EXPECT_EQ(owned == widget, c.inferred) << c.body;
  }
  // first takes its type from second, which is known only from the later `Widget()`. A single run
  // from front to back would leave first without a scope.
  Walked sweeps(
      "struct Widget { int size; };\n"
      "struct H { static inline auto first = second; static inline auto second = Widget(); };");
  const int32_t widget = sweeps.One("Widget").owned_scope;
  EXPECT_EQ(sweeps.One("second").owned_scope, widget);
  EXPECT_EQ(sweeps.One("first").owned_scope, widget);

  const AnalysisResult members = fixture::RunAnalysis(prelude + "void g() { auto w = make(); w.size; }", CxxRules());
  // The second occurrence is `w.size`, which can be tied to the field only if w was given Widget's
  // scope.
  EXPECT_EQ(fixture::Named(members, "size")[0].occurrences.size(), 2u);
}

TEST(DeclarationWalk, EdgesOfTheWalk) {
  EXPECT_TRUE(Walked("").parser.symbols.empty());
  // The parameter list is never closed, so neither the function nor the parameter read so far may
  // remain.
  Walked cut("int f(int a");
  EXPECT_TRUE(cut.Find("f").empty());
  EXPECT_TRUE(cut.Find("a").empty());

  // Already cancelled: the type pass still runs, the using pass stops at once, nothing else.
  const std::string source = "struct S { int x; };\nint f(int a) { return a; }\nint v;";
  // Prepared is needed because the cancel check has to be in place before the walk starts.
  fixture::Prepared p(source, CxxRules());
  p.parser.is_cancelled = [] { return true; };
  p.parser.ParseDeclarations();
  EXPECT_TRUE(p.parser.stopped);
  int types = 0, others = 0;
  // The conditional picks which counter to raise. Even the field x must be missing, as fields are
  // not declared by the type pass.
  for (const ParserSymbol& symbol : p.parser.symbols) (symbol.kind == kTokenType ? types : others)++;
  EXPECT_EQ(types, 1);
  EXPECT_EQ(others, 0);
}

TEST(DeclarationWalk, SymbolCapKeepsWalking) {
  std::string source;
  // Ten more than the cap of 20000, so the walk has to hit it.
  for (int k = 0; k < 20010; ++k) source += "int v" + std::to_string(k) + ";\n";
  Walked w(source);
  EXPECT_EQ(w.parser.symbols.size(), 20000u);
  EXPECT_TRUE(w.parser.stopped);
  const AnalysisResult result = fixture::RunAnalysis(source, CxxRules());
  EXPECT_TRUE(result.limited);
  // The parser holds 20000 symbols, but a limited result hands out none of them instead of a
  // partial list.
  EXPECT_TRUE(result.symbols.empty());
}

}  // namespace
}  // namespace drelk
