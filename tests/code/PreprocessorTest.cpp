// Directive lines: macro symbols, their roles, parameters, visibility across #undef and
// redefinition, references from conditionals, and the colouring spans of the line.
#include <gtest/gtest.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

using fixture::CRules;
using fixture::Named;
using fixture::RunAnalysis;

TEST(Preprocessor, MacroRoles) {
  struct Case {
    std::string source;
    std::string role;       // of the last macro named M
    std::string namespace_; // a namespace symbol opened by it, if any
  };
  const std::vector<Case> cases = {
      {"#define M namespace app {\n", "app", "app"},
      {"#define M EXPORT namespace app {\n", "app", "app"},
      {"#define M namespace a { namespace b {\n", "", ""},
      {"#define M }\n", "}", ""},
      {"#define M } }\n", "", ""},
      {"#define M } a b\n", "}", ""},
      {"#define M ::\n", "::", ""},
      {"#define M(x) ::\n", "", ""},
  };
  for (const Case& c : cases) {
    const AnalysisResult result = RunAnalysis(c.source, CRules());
    const auto macros = Named(result, "M", kTokenMacro);
    ASSERT_EQ(macros.size(), 1u) << c.source;
    EXPECT_EQ(macros[0].macro_role, c.role) << c.source;
    int namespaces = 0;
    for (const Symbol& s : result.symbols) {
      if (s.kind != kTokenNamespace) continue;
      ++namespaces;
      EXPECT_EQ(s.name, c.namespace_);
      EXPECT_EQ(s.macro_role, "@M");
      EXPECT_EQ(s.scope_begin, 0u);
    }
    EXPECT_EQ(namespaces, c.namespace_.empty() ? 0 : 1) << c.source;
  }
}

TEST(Preprocessor, RolesShapeBracketsAndTokens) {
  // Opener and closer pair like braces; "::" turns its uses into the scope operator.
  const std::string source = "#define BEGIN namespace app {\n#define END }\n#define SEP ::\nBEGIN int x; END a SEP b";
  fixture::Prepared s(source, CRules());
  const uint64_t begin = s.At("BEGIN");
  EXPECT_EQ(s.parser.tokens[begin].partner, static_cast<int32_t>(s.At("END")));
  EXPECT_EQ(s.parser.tokens[s.At("x")].scope, s.parser.scope_at_token.at(begin));
  EXPECT_EQ(s.parser.tokens[s.At("::")].kind, kTokenMacro);
  const AnalysisResult result = RunAnalysis(source, CRules());
  EXPECT_EQ(Named(result, "SEP")[0].occurrences.size(), 1u);
  for (const Diagnostic& d : result.diagnostics) EXPECT_EQ(d.message.find("Unmatched"), std::string::npos);
  // Agreeing redefinitions keep the role; a disagreeing one empties it for good.
  const AnalysisResult same = RunAnalysis("#define SEP ::\n#define SEP ::\na SEP b", CRules());
  EXPECT_EQ(Named(same, "SEP")[1].occurrences.size(), 1u);
  const AnalysisResult emptied = RunAnalysis("#define SEP ::\n#define SEP .\n#define SEP ::\na SEP b", CRules());
  const auto seps = Named(emptied, "SEP");
  ASSERT_EQ(seps.size(), 3u);
  EXPECT_EQ(seps[2].macro_role, "::");
  EXPECT_EQ(seps[2].occurrences.size(), 2u);  // the use is a plain reference again
  // An imported role counts as an earlier definition.
  Symbol imported = fixture::Imported("SEP", kTokenMacro);
  imported.macro_role = "}";
  const AnalysisResult clash = RunAnalysis("#define SEP ::\na SEP b", CRules(), {imported});
  EXPECT_EQ(Named(clash, "SEP", kTokenMacro).front().occurrences.size(), 2u);
}

// The bracket pass reads the roles left after the whole scan, so a namespace opener and a
// closer defined further down still pair and open a scope; the scope operator role is applied
// while scanning, only to uses after its definition.
TEST(Preprocessor, RolesDefinedLaterPairButTheSeparatorWaits) {
  const std::string source = "BEGIN int x; END a SEP b\n#define BEGIN namespace app {\n#define END }\n"
                             "#define SEP ::\nc SEP d";
  fixture::Prepared s(source, CRules());
  const uint64_t begin = s.At("BEGIN");
  EXPECT_EQ(s.parser.tokens[begin].partner, static_cast<int32_t>(s.At("END")));
  ASSERT_EQ(s.parser.scope_at_token.count(begin), 1u);
  EXPECT_EQ(s.parser.tokens[s.At("x")].scope, s.parser.scope_at_token.at(begin));
  EXPECT_EQ(s.parser.tokens[s.At("SEP")].kind, kTokenIdentifier);
  EXPECT_EQ(s.At("::"), s.At("d") - 1);  // only the second use became the operator
  EXPECT_EQ(s.parser.tokens[s.At("::")].kind, kTokenMacro);
}

TEST(Preprocessor, Parameters) {
  struct Case {
    std::string source;
    std::vector<std::pair<std::string, std::size_t>> parameters;  // name, occurrences
  };
  const std::vector<Case> cases = {
      {"#define F(a, b) a + b\n", {{"a", 2}, {"b", 2}}},
      {"#define G (a) a\n", {}},
      {"#define V(fmt, ...) printf(fmt, __VA_ARGS__, __VA_ARGS__)\n", {{"fmt", 2}, {"__VA_ARGS__", 2}}},
      {"#define W(x) __VA_ARGS__\n", {{"x", 1}}},
      {"#define S(a, 1) a\n", {}},
      {"#define U(a, b\n", {}},
  };
  for (const Case& c : cases) {
    const AnalysisResult result = RunAnalysis(c.source, CRules());
    std::vector<std::pair<std::string, std::size_t>> found;
    for (const Symbol& s : result.symbols) {
      if (s.kind == kTokenMacroParameter) found.emplace_back(s.name, s.occurrences.size());
    }
    std::sort(found.begin(), found.end());
    auto expected = c.parameters;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.source;
    EXPECT_EQ(Named(result, c.source.substr(8, 1), kTokenMacro).size(), 1u) << c.source;
  }
}

TEST(Preprocessor, VisibilityAcrossUndef) {
  const std::string source = "#define X 1\nX\n#undef X\n#ifdef X\n#endif\nX\n#define X 2\nX";
  const AnalysisResult result = RunAnalysis(source, CRules());
  const auto xs = Named(result, "X", kTokenMacro);
  ASSERT_EQ(xs.size(), 2u);
  const uint64_t undef_end = source.find("\n#ifdef");
  EXPECT_EQ(xs[0].scope_begin, source.find('\n'));
  EXPECT_EQ(xs[0].scope_end, undef_end);
  EXPECT_EQ(xs[1].scope_begin, source.find("\nX", source.find("#define X 2")));
  EXPECT_EQ(xs[1].scope_end, source.size());
  // First: its name, the use, the #undef operand. Second: its name and the last use.
  ASSERT_EQ(xs[0].occurrences.size(), 3u);
  EXPECT_EQ(xs[0].occurrences[1].begin, source.find("\nX\n") + 1);
  ASSERT_EQ(xs[1].occurrences.size(), 2u);
  EXPECT_EQ(xs[1].occurrences[1].begin, source.size() - 1);
  // The X between the #undef and the redefinition is unresolved.
  const uint64_t middle = source.find("\nX\n#define X 2") + 1;
  bool diagnosed = false;
  for (const Diagnostic& d : result.diagnostics) diagnosed = diagnosed || d.begin == middle;
  EXPECT_TRUE(diagnosed);
}

TEST(Preprocessor, ConditionalsContinuationsAndSpans) {
  {
    const std::string source = "#define A 1\n#define B 2\n#if A && B\n#endif\n";
    const AnalysisResult result = RunAnalysis(source, CRules());
    EXPECT_EQ(Named(result, "A")[0].occurrences.size(), 2u);
    EXPECT_EQ(Named(result, "B")[0].occurrences.size(), 2u);
  }
  {
    const std::string source = "#include \"x.h\"\n#\n";
    const AnalysisResult result = RunAnalysis(source, CRules());
    ASSERT_EQ(result.tokens.size(), 2u);
    EXPECT_EQ(result.tokens[0], (TokenSpan{0, 14, kTokenPreprocessor}));
    EXPECT_EQ(result.tokens[1], (TokenSpan{15, 16, kTokenPreprocessor}));
  }
  for (const std::string eol : {"\n", "\r\n"}) {
    const std::string source = "#define M a \\" + eol + " b \\" + eol + " c" + eol + "M";
    const AnalysisResult result = RunAnalysis(source, CRules());
    ASSERT_EQ(result.tokens.size(), 4u);  // "#define ", M, the rest of the line, the use
    EXPECT_EQ(result.tokens[1], (TokenSpan{8, 9, kTokenMacro}));
    EXPECT_EQ(result.tokens[2].end, source.size() - 2);  // a CR before the line feed is inside
    EXPECT_EQ(result.tokens[3], (TokenSpan{source.size() - 1, source.size(), kTokenMacro}));
    EXPECT_TRUE(result.diagnostics.empty());
  }
  {
    const std::string source = "x; #define Y 1\n/* c */ #define Z 1\n";
    const AnalysisResult result = RunAnalysis(source, CRules());
    EXPECT_TRUE(Named(result, "Y").empty());
    EXPECT_TRUE(Named(result, "Z").empty());
    EXPECT_EQ(result.tokens[2].kind, kTokenPunctuation);
  }
  {
    // A comment inside the line ends its tokens; a void body gives the type text.
    const AnalysisResult result = RunAnalysis("#define N // x\n#define VOID void\n", CRules());
    EXPECT_EQ(Named(result, "N")[0].type_text, "");
    EXPECT_EQ(Named(result, "VOID")[0].type_text, "void");
  }
}

}  // namespace
}  // namespace drelk
