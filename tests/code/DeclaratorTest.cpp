// The declarator heuristics on token vectors alone: where a type ends, macro wrappers,
// whether a type precedes a name, its text, and initialiser versus parameter list.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CRules;
using fixture::Imported;
using fixture::Prepared;

// A parser whose imports have been brought in, so imported types are known.
struct Imported_ : Prepared {
  // The base is built first and takes over the imports, and only then are they declared.
  // ParseDeclarations is not called, so the parser knows the imported names but not those declared
  // in the source itself.
  explicit Imported_(const std::string& source, std::vector<Symbol> imports = {})
      : Prepared(source, CRules(), std::move(imports)) {
    parser.ImportDeclarations();
  }
};

std::vector<Symbol> WidgetAndFoo() {
  // Two types and one variable, so that a row can use a known type, a known value or, with other
  // names, something unknown.
  return {Imported("Widget", kTokenType), Imported("Foo", kTokenType), Imported("x", kTokenVariable)};
}

TEST(Declarators, TypeEndBefore) {
  struct Case {
    std::string source, name, expected;  // expected: text of the token, or "" for token 0
  };
  // The search runs backwards from the name over pointer marks, const and calling-convention words
  // until it reaches the type's last token. In `const char * const * p` it passes three kinds of
  // token and stops at char.
  for (const Case& c : std::vector<Case>{{"x; const char * const * p;", "p", "char"},
                                         {"x; void WINAPI Run();", "Run", "void"},
                                         {"x; int __stdcall f();", "f", "int"},
                                         {"*p", "p", ""}}) {
    Prepared s(c.source, CRules());
    const uint64_t end = s.parser.TypeEndBefore(s.At(c.name));
    if (c.expected.empty()) {
      // Nothing but a star precedes the name, so the search ends at token 0. That is a valid
      // index, unlike the answer for a name with nothing before it.
      EXPECT_EQ(end, 0u) << c.source;
    } else {
      EXPECT_EQ(s.parser.tokens[end].text, c.expected) << c.source;
    }
  }
  Prepared s("x", CRules());
  // For the first token the answer is the token count, one past the last index, so a caller has to
  // compare before using it.
  EXPECT_EQ(s.parser.TypeEndBefore(0), s.parser.tokens.size());
}

TEST(Declarators, UnwrapMacroType) {
  struct Case {
    std::string source;
    std::string expected;  // text of the answer
  };
  // The answer is the wrapped type's last word, so `M(const struct ns::Foo *)` gives Foo and
  // `M(unsigned int)` gives int. When the parentheses hold no type, or the statement starts with
  // return, the closing parenthesis itself comes back to mean that nothing was unwrapped.
  for (const Case& c : std::vector<Case>{{"DECLARE_HANDLE(Foo) h;", "Foo"},
                                         {"return M(Foo) * y;", ")"},
                                         {"x; M(const struct ns::Foo *) x;", "Foo"},
                                         {"x; M(1 + 2) x;", ")"},
                                         {"x; M() x;", ")"},
                                         {"x; M(unsigned int) x;", "int"}}) {
    Prepared s(c.source, CRules());
    const uint64_t close = s.At(")");
    EXPECT_EQ(s.parser.tokens[s.parser.UnwrapMacroType(close)].text, c.expected) << c.source;
  }
}

TEST(Declarators, IsTypeBefore) {
  struct Case {
    std::string source, name;
    bool allow_unknown, in_declaration, expected;
  };
  // allow_unknown lets an undeclared name pass as a type, and in_declaration settles text that
  // could also be an expression. `Gadget * w;` may be a multiplication, so it is refused outside a
  // declaration unless an initialiser follows. `Box<int>` passes without either flag because its
  // argument is a type, while `Box<Item>` needs both here. `DECLARE_HANDLE(x)` is refused even
  // with both, since x is a known variable.
  const std::vector<Case> cases = {
      {"Widget w;", "w", true, false, true},
      {"Gadget w;", "w", true, false, true},
      {"Gadget w;", "w", false, false, false},
      {"Gadget * w;", "w", true, false, false},
      {"Gadget * w = make();", "w", true, false, true},
      {"Gadget * w;", "w", true, true, true},
      {"Widget * w;", "w", false, false, true},
      {"a * b;", "b", true, false, false},
      {"__marker__ x2;", "x2", true, true, false},
      {"x; DECLARE_HANDLE(Foo) h;", "h", false, true, true},
      {"x; DECLARE_HANDLE(Foo) h;", "h", false, false, false},
      {"x; DECLARE_HANDLE(Bar) h;", "h", true, true, true},
      {"x; DECLARE_HANDLE(x) h;", "h", true, true, false},
      {"decltype(a+b) c;", "c", false, false, true},
      {"std::map<K, V> m;", "m", false, false, true},
      {"Box<Item> b;", "b", true, false, false},
      {"Box<Item> b;", "b", true, true, true},
      {"Box<int> b;", "b", false, false, true},
      {"Widget<Item> b;", "b", false, false, true},
      {"int n;", "n", false, false, true},
  };
  for (const Case& c : cases) {
    Imported_ s(c.source, WidgetAndFoo());
    EXPECT_EQ(s.parser.IsTypeBefore(s.At(c.name), nullptr, c.allow_unknown, c.in_declaration), c.expected)
        << c.source << " unknown=" << c.allow_unknown << " decl=" << c.in_declaration;
  }
  // The deciding symbol's body scope is written out.
  Imported_ s("x; DECLARE_HANDLE(Foo) h; Widget w;", WidgetAndFoo());
  // Starts at -1 so that a call which wrote nothing could not pass the checks below.
  int32_t scope = -1;
  ASSERT_TRUE(s.parser.IsTypeBefore(s.At("h"), &scope, false, true));
  // The scope must be Foo's, the type inside the wrapper, and not that of Widget later in the same
  // source.
  EXPECT_EQ(scope, s.parser.symbols[static_cast<std::size_t>(s.parser.ResolveToken(s.At("Foo")))].owned_scope);
  EXPECT_GT(scope, 0);
  // A type of that name declared out of sight is not guessed.
  Imported_ hidden("Gadget w;");
  // The table accepts `Gadget w;` when unknown names are allowed. Once the name is listed as a
  // type that cannot be seen from here, it is refused with either value of in_declaration.
  hidden.parser.type_names.insert("Gadget");
  EXPECT_FALSE(hidden.parser.IsTypeBefore(hidden.At("w"), nullptr, true, false));
  EXPECT_FALSE(hidden.parser.IsTypeBefore(hidden.At("w"), nullptr, true, true));
}

TEST(Declarators, TypeTextBefore) {
  struct Case {
    std::string source, name, expected;
  };
  // Only a plain, possibly qualified name gives text: a leading double colon is kept, and static
  // and const are dropped. Built-in types and templates give an empty string, and a macro wrapper
  // gives the name inside it.
  for (const Case& c : std::vector<Case>{{"static ::std::string s;", "s", "::std::string"},
                                         {"ns::Inner::Type t;", "t", "ns::Inner::Type"},
                                         {"unsigned long n;", "n", ""},
                                         {"std::vector<int> v;", "v", ""},
                                         {"x; M(const ns::Foo *) y;", "y", "ns::Foo"}}) {
    Prepared s(c.source, CRules());
    EXPECT_EQ(s.parser.TypeTextBefore(s.At(c.name)), c.expected) << c.source;
  }
}

TEST(Declarators, IsValueAfter) {
  struct Case {
    std::string source;
    bool expected;
  };
  // The first thing inside the parentheses decides. A literal, a sign or the known variable x
  // means an initialiser; a type means a parameter list. Empty parentheses also count as a
  // parameter list, so `Point p();` reads as a function.
  for (const Case& c : std::vector<Case>{{"Point p(1, 2);", true},
                                         {"Point p(x);", true},
                                         {"Point p(int x);", false},
                                         {"Point p();", false},
                                         {"Point p(\"s\");", true},
                                         {"Point p(nullptr);", true},
                                         {"Point p(-1);", true},
                                         {"Point p(Widget);", false}}) {
    Imported_ s(c.source, WidgetAndFoo());
    EXPECT_EQ(s.parser.IsValueAfter(s.At("(")), c.expected) << c.source;
  }
}

TEST(Declarators, MarkTypeBefore) {
  struct Case {
    std::string source, name, marked;
    bool expected;
  };
  // For `Unknown<int> v` the mark must land on the template's name, not on its argument. In `a >
  // v` the closing bracket has no partner, so a keeps its kind.
  for (const Case& c : std::vector<Case>{{"Unknown<int> v;", "v", "Unknown", true},
                                         {"Unknown v;", "v", "Unknown", true},
                                         {"Widget v;", "v", "Widget", false},
                                         {"x; a > v;", "v", "a", false}}) {
    Imported_ s(c.source, WidgetAndFoo());
    // The kind is read before and after the call, so a token that was already a type does not
    // count as newly marked.
    const int32_t before = s.parser.tokens[s.At(c.marked)].kind;
    s.parser.MarkTypeBefore(s.At(c.name));
    const int32_t after = s.parser.tokens[s.At(c.marked)].kind;
    EXPECT_EQ(after == kTokenType && before != kTokenType, c.expected) << c.source;
  }
}

}  // namespace
}  // namespace drelk
