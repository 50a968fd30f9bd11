#pragma once
// Language records and small helpers the analyzer and index suites share.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code/Analysis.h"
#include "code/IndexRecords.h"
#include "code/Parser.h"

namespace drelk::fixture {

inline LanguageRules CRules() {
  LanguageRules rules;
  rules.lexer = kLexerCLike;
  rules.keywords = {"return", "struct", "class", "namespace", "void", "int", "if", "for", "static", "const", "enum"};
  rules.builtin_types = {"int", "char", "void", "long", "unsigned", "bool", "float", "double"};
  rules.type_declarations = {"class", "struct", "union", "enum"};
  rules.line_comment = "//";
  rules.block_comment_start = "/*";
  rules.block_comment_stop = "*/";
  return rules;
}

// C++ rules as a script language would give them, with `auto` as a type word.
inline LanguageRules CxxRules() {
  LanguageRules rules = CRules();
  for (const char* word : {"typedef", "using", "template", "typename", "extern", "union", "static", "inline",
                           "virtual", "override", "final", "this", "new", "delete", "return", "public",
                           "private", "protected", "friend", "constexpr", "noexcept", "operator", "while",
                           "else", "switch", "case", "break", "continue", "default", "sizeof", "volatile",
                           "true", "false", "nullptr", "auto", "bool", "short", "signed", "do", "goto"}) {
    rules.keywords.insert(word);
  }
  for (const char* word : {"auto", "short", "signed", "size_t", "wchar_t", "int64_t", "uint64_t"}) {
    rules.builtin_types.insert(word);
  }
  return rules;
}

inline LanguageRules LuaRules() {
  LanguageRules rules;
  rules.lexer = kLexerLua;
  rules.keywords = {"and",  "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if", "in",
                    "local", "nil", "not", "or",   "repeat", "return", "then",  "true", "until",    "while"};
  rules.line_comment = "--";
  return rules;
}

inline AnalysisResult RunAnalysis(const std::string& source, const LanguageRules& rules,
                          const std::vector<Symbol>& imports = {}, int32_t level = kAnalysisFull) {
  return Analyze(source, rules, {}, level, imports);
}

// The symbols of that name (and kind, when given) in result order.
inline std::vector<Symbol> Named(const AnalysisResult& result, const std::string& name, int32_t kind = -1) {
  std::vector<Symbol> out;
  for (const Symbol& symbol : result.symbols) {
    if (symbol.name == name && (kind < 0 || symbol.kind == kind)) out.push_back(symbol);
  }
  return out;
}

// A Parser that has run the scan and the bracket pass over `source`.
struct Prepared {
  std::string source;
  LanguageRules rules;
  std::vector<Symbol> imports;
  AnalysisResult scratch;
  Parser parser;
  Prepared(std::string text, LanguageRules language, std::vector<Symbol> imported = {})
      : source(std::move(text)),
        rules(std::move(language)),
        imports(std::move(imported)),
        parser(source, rules, {}, kAnalysisFull, &imports) {
    parser.Scan(scratch);
    parser.PairBrackets();
  }
  // Index of the nth token (from 0) with that text.
  uint64_t At(const std::string& text, int nth = 0) const {
    for (uint64_t i = 0; i < parser.tokens.size(); ++i) {
      if (parser.tokens[i].text == text && nth-- == 0) return i;
    }
    return parser.tokens.size();
  }
};

inline Symbol Imported(const std::string& name, int32_t kind, const std::string& container = "",
                       const std::string& type_text = "", const std::string& file = "h.h") {
  Symbol symbol;
  symbol.name = name;
  symbol.kind = kind;
  symbol.container = container;
  symbol.qualified_name = container.empty() ? name : container + "::" + name;
  symbol.type_text = type_text;
  symbol.file = file;
  return symbol;
}

// A Parser that has also run every declaration step, for looking at its state afterwards.
struct Walked : Prepared {
  explicit Walked(std::string text, LanguageRules language = CxxRules(), std::vector<Symbol> imported = {})
      : Prepared(std::move(text), std::move(language), std::move(imported)) {
    parser.ScopeForStatements();
    parser.ImportDeclarations();
    if (!parser.stopped) parser.ParseNamespaces();
    if (!parser.stopped) parser.ParseTemplates();
    if (!parser.stopped) parser.ParseDeclarations();
    parser.BuildQualifiedNames();
    parser.QualifyTypeTexts();
  }
  // The symbols of that name (and kind, when given), in table order.
  std::vector<const ParserSymbol*> Find(const std::string& name, int32_t kind = -1) const {
    std::vector<const ParserSymbol*> out;
    for (const ParserSymbol& symbol : parser.symbols) {
      if (symbol.name == name && (kind < 0 || symbol.kind == kind)) out.push_back(&symbol);
    }
    return out;
  }
  // The one symbol of that name and kind; fails the test when there is not exactly one.
  const ParserSymbol& One(const std::string& name, int32_t kind = -1) const {
    const auto found = Find(name, kind);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " symbols named " << name << " in: " << source;
      static const ParserSymbol none;
      return none;
    }
    return *found.front();
  }
  int32_t Canonical(int32_t scope) const { return parser.Canonical(scope); }
};

// Two index records hold the same values in every member.
inline void ExpectSameRecord(const IndexFile& a, const IndexFile& b) {
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.namespace_context, b.namespace_context);
  EXPECT_EQ(a.mtime, b.mtime);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.limited, b.limited);
  EXPECT_EQ(a.includes, b.includes);
  ASSERT_EQ(a.symbols.size(), b.symbols.size());
  for (size_t i = 0; i < a.symbols.size(); ++i) EXPECT_EQ(a.symbols[i], b.symbols[i]) << i;
}

}  // namespace drelk::fixture
