#pragma once
// The shallow analyzer's entry points: one C, C++ or Lua text becomes classified tokens,
// declared symbols with their references, bracket pairs and advisory diagnostics; JSON and
// CMake texts are only classified lexically. Pure functions: nothing is kept between calls,
// so any thread may call them, several at once.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "code/LanguageRules.h"
#include "code/Lexer.h"

namespace drelk {

struct TextRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const TextRange&) const = default;
};

struct BracketPair {
  uint64_t open_begin = 0;
  uint64_t open_end = 0;
  uint64_t close_begin = 0;
  uint64_t close_end = 0;
  bool operator==(const BracketPair&) const = default;
};

struct Diagnostic {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

// One declared name. The workspace index stores these and hands them back as imports.
struct Symbol {
  std::string name;
  int32_t kind = kTokenIdentifier;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t scope_begin = 0;
  uint64_t scope_end = 0;
  std::vector<TextRange> occurrences;  // the declaring range first, then the references
  std::string container;
  std::string qualified_name;
  std::string file;  // empty when declared in the analysed text
  std::string type_text;
  bool is_definition = false;
  bool is_unscoped_enumerator = false;
  std::string signature;
  int32_t min_args = -1;
  int32_t max_args = -1;
  std::string macro_role;
  bool operator==(const Symbol&) const = default;
};

// Whether a macro's role makes each use of it open a namespace: the role then names it ("}"
// closes one, "::" joins names, empty is no role).
inline bool OpensNamespace(std::string_view role) { return !role.empty() && role != "}" && role != "::"; }

// A symbol read where it is kept (a Symbol, or a compact stored form): views of its texts,
// valid as long as what holds them.
struct SymbolView {
  std::string_view name;
  int32_t kind = kTokenIdentifier;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t scope_begin = 0;
  uint64_t scope_end = 0;
  std::span<const TextRange> occurrences;
  std::string_view container;
  std::string_view qualified_name;
  std::string_view file;
  std::string_view type_text;
  bool is_definition = false;
  bool is_unscoped_enumerator = false;
  std::string_view signature;
  int32_t min_args = -1;
  int32_t max_args = -1;
  std::string_view macro_role;
  SymbolView() = default;
  SymbolView(const Symbol& s);  // NOLINT: a Symbol reads as its view
  Symbol ToSymbol() const;
  // Writes every field into `s`, reusing the buffers it holds.
  void CopyTo(Symbol& s) const;
  bool operator==(const SymbolView& other) const;
};

// A declaration handed to an analysis where it is stored (code/SymbolList.h).
struct ImportedSymbol;

struct AnalysisResult {
  std::vector<TokenSpan> tokens;
  std::vector<Symbol> symbols;
  std::vector<BracketPair> bracket_pairs;
  std::vector<Diagnostic> diagnostics;
  bool limited = false;
  bool cancelled = false;
  bool operator==(const AnalysisResult&) const = default;
};

enum AnalysisLevel : int32_t {
  kAnalysisFull = 0,
  kAnalysisSymbolsOnly = 1,
  kAnalysisBracketsOnly = 2,
};

using CancelTest = std::function<bool()>;

inline constexpr uint64_t kAnalysisMaxSource = 4194304;
inline constexpr uint64_t kAnalysisMaxTokens = 160000;

// Never throws for bad input: a cap or a cancellation gives an empty, flagged result.
// `declared_elsewhere`: names the includes declare without an import standing for them
// (CollectIncludedSymbols' left-out names); an unresolved use of one is not marked.
// `missing_includes`: the include texts of the source that name no file in view; a name
// unresolved after one of them may come from there and is not marked either; an empty text
// stands for the context of the files including a header, which leaves the whole text so.
AnalysisResult Analyze(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled,
                       int32_t level, const std::vector<Symbol>& imports,
                       const std::unordered_set<std::string>* declared_elsewhere = nullptr,
                       const std::unordered_set<std::string>* missing_includes = nullptr);

// The same with imports that stay where they are stored.
AnalysisResult AnalyzeWithImports(std::string_view source, const LanguageRules& language, const CancelTest& is_cancelled,
                       int32_t level, std::span<const ImportedSymbol> imports,
                       const std::unordered_set<std::string>* declared_elsewhere = nullptr,
                       const std::unordered_set<std::string>* missing_includes = nullptr);

// The paths of the #include lines of a C or C++ text, in order, without their delimiters.
std::vector<std::string> ScanIncludes(std::string_view source);

}  // namespace drelk
