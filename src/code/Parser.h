#pragma once
// The working state of one shallow analysis and the operations its passes share. Built and
// destroyed inside one Analyze call; used by one thread only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "code/Analysis.h"
#include "code/SymbolList.h"

namespace drelk {

struct ParserToken {
  uint64_t begin = 0;
  uint64_t end = 0;
  int32_t kind = kTokenIdentifier;
  std::string text;  // empty for strings
  int32_t scope = 0;
  int32_t partner = -1;
  int32_t declares = -1;
  int32_t refers_to = -1;
};

struct Scope {
  int32_t parent = -1;
  uint64_t begin = 0;
  uint64_t end = 0;
  bool is_type_body = false;  // names declared in it are visible before their declaration
  std::unordered_map<std::string, std::vector<int32_t>> names;
};

struct ParserSymbol : Symbol {
  // The record an imported symbol was taken from: its file is read from there when the symbol
  // joins the result, and not copied for every import the walk takes in.
  const ImportedSymbol* imported = nullptr;
  bool IsImported() const { return imported != nullptr || !file.empty(); }
  int32_t scope = 0;
  int32_t owned_scope = -1;
  uint64_t declared_at = 0;
  bool denotes_type = false;
  std::string written_qualifier;
};

struct UsingEntry {
  uint64_t position = 0;
  int32_t symbol = -1;  // -1 for a using-directive
  int32_t target_scope = -1;
};

inline constexpr int32_t kMaxSymbols = 20000;
inline constexpr std::size_t kMaxScopes = 160000;
inline constexpr std::size_t kMaxBracketDepth = 256;

struct Parser {
  std::unordered_map<int32_t, std::vector<UsingEntry>> using_entries;
  uint64_t using_entry_count = 0;
  std::string_view source;
  const LanguageRules* language = nullptr;
  CancelTest is_cancelled;
  int32_t level = kAnalysisFull;
  std::span<const ImportedSymbol> imports;
  std::vector<ImportedSymbol> held_imports;  // what `imports` views when built from whole symbols
  const std::unordered_set<std::string>* declared_elsewhere = nullptr;  // may be null
  // With this set, imports no word of the text reaches are left out while no cap can be met;
  // the count tells how many were, which the symbol and scope caps would have met as well.
  bool leave_out_unreached = false;
  std::size_t imports_left_out = 0;
  const std::unordered_set<std::string>* missing_includes = nullptr;     // may be null
  bool stopped = false;
  bool limited = false;
  std::vector<ParserToken> tokens;
  std::vector<Scope> scopes;
  std::vector<ParserSymbol> symbols;
  std::unordered_map<uint64_t, int32_t> scope_at_token;
  std::unordered_map<std::string, std::vector<int32_t>> macros_by_name;
  std::unordered_map<std::string, std::string> macro_roles;
  std::unordered_map<int32_t, int32_t> template_owner_scopes;
  std::unordered_map<int32_t, int32_t> scope_aliases;
  std::unordered_set<uint64_t> template_list_tokens;
  std::unordered_set<uint64_t> using_tokens;
  std::unordered_set<std::string> undefined_macros;
  std::unordered_set<std::string> type_names;
  std::unordered_set<std::string> typedef_macros;  // macros of the text whose replacement ends in `typedef`
  std::unordered_set<int32_t> namespace_scopes;     // bodies of namespaces, once a tag needs them
  bool namespace_scopes_built = false;
  // Ranges the compiler never reads (`#if 0` blocks); one left open runs to the end.
  std::vector<TextRange> disabled_regions;
  int conditional_depth = 0;
  int disabled_depth = -1;
  uint64_t disabled_begin = 0;
  std::unordered_set<std::string> imported_macros;  // names, once a condition needs them
  bool imported_macros_built = false;
  // The longest of the language's builtin types and keywords: a longer word is neither, and is
  // not hashed to find that out.
  std::size_t longest_builtin_type = 0;
  std::size_t longest_keyword = 0;

  // Scope 0 covers the whole source.
  Parser(std::string_view source, const LanguageRules& language, CancelTest is_cancelled, int32_t level,
         const std::vector<Symbol>* imports);
  Parser(std::string_view source, const LanguageRules& language, CancelTest is_cancelled, int32_t level,
         std::span<const ImportedSymbol> imports);

  void AnalyzeSource(AnalysisResult& result);

  // Passes of the driver, public so tests can bring a Parser to a known state.
  void Scan(AnalysisResult& result);
  void PairBrackets();

  bool Cancelled() const { return is_cancelled && is_cancelled(); }
  int32_t Canonical(int32_t scope) const;
  int32_t AddScope(int32_t parent, uint64_t begin);

  // Preprocessor: one directive starting at the "#" at `hash`; returns its end.
  uint64_t HandleDirective(uint64_t hash, AnalysisResult& result);
  void TrackDisabledRegion(const std::string& directive, bool never, uint64_t hash, uint64_t end);
  template <typename Tokens>
  bool ConditionNeverHolds(const Tokens& directive, uint64_t hash);
  template <typename Tokens>
  std::string BodyWords(const Tokens& directive, bool function_like) const;

  // Lookup and the symbol table.
  int32_t LookupName(int32_t scope, const std::string& name, uint64_t position, bool this_scope_only,
                     int32_t argument_count) const;
  int32_t AddSymbol(const std::string& name, int32_t kind, uint64_t begin, uint64_t end, uint64_t visible_from,
                    uint64_t visible_to);
  int32_t FindMacroAt(const std::string& name, uint64_t position) const;
  int32_t LookupTag(int32_t scope, const std::string& name, uint64_t position, bool this_scope_only) const;
  void ScopeForStatements();
  int32_t DeclareSymbol(uint64_t token, int32_t kind, int32_t scope, int32_t owned_scope, uint64_t declared_at);
  void DeclareEnumerators(uint64_t brace, bool scoped, int32_t enclosing_scope);

  // Resolution.
  int32_t ResolveToken(uint64_t token, uint64_t depth = 0) const;
  int32_t CountArguments(uint64_t token) const;
  void TypeScopeAt(uint64_t token, int32_t* out) const;

  // Declarator tests.
  uint64_t TypeEndBefore(uint64_t name) const;
  uint64_t UnwrapMacroType(uint64_t token) const;
  bool IsTypeBefore(uint64_t name, int32_t* scope, bool allow_unknown, bool in_declaration) const;
  std::string TypeTextBefore(uint64_t name) const;
  bool IsValueAfter(uint64_t paren) const;
  bool IsAttributeAt(uint64_t token) const;
  uint64_t SkipAttributes(uint64_t token) const;
  uint64_t SkipReservedAnnotations(uint64_t token) const;
  void MarkTypeBefore(uint64_t name);

  void ImportDeclarations();
  void ParseLuaDeclarations();

  // C and C++ declarations: namespaces and linkage blocks, template headers, then the walk.
  void ParseNamespaces();
  void ParseTemplates();
  void ParseDeclarations();

  // Names the walk leaves unresolved still get a likely kind.
  std::string QualifiedNameAt(uint64_t token) const;
  void ClassifyQualifiedName(uint64_t token);
  void ClassifyUnresolved();
  // Per token: an unresolved name that still needs no mark (a jump label, a member some body declares).
  std::vector<bool> ExplainedNames() const;
  bool IsLabelAt(uint64_t token) const;
  bool IsMacroName(uint64_t token) const;
  bool IsMark(uint64_t token) const;
  bool ObjectTypeKnown(uint64_t object) const;
  int32_t LabelScope(int32_t scope) const;

  // Finishing steps over the symbol table.
  void BuildQualifiedNames();
  void QualifyTypeTexts();

  // Helpers.
  bool IsToken(uint64_t index) const { return index < tokens.size(); }
  bool TextIs(uint64_t index, std::string_view text) const { return index < tokens.size() && tokens[index].text == text; }
  bool IsBuiltinType(const std::string& text) const;
  bool IsKeyword(const std::string& text) const;

 private:
  void ResolveNames();
  void Diagnose(AnalysisResult& result);

  // The passes of ParseDeclarations, in the order it runs them.
  void DeclareTypes();
  struct Declarator {
    uint64_t name = 0;
    uint64_t lead = 0;
    bool ok = false;
    bool function = false;  // `(*f)(int)`, `(f)(int)` or `f(int)`
    bool array = false;
    bool pointer = false;  // to a function
  };
  Declarator ReadDeclarator(uint64_t start, uint64_t stop, bool builtin_names = false) const;
  void DeclareTypedef(uint64_t head);
  void DeclareAfterBody(uint64_t head, uint64_t brace, int32_t body, const std::string& tag);
  int32_t EnclosingNamespaceScope(int32_t scope);
  void RecordUsings();
  bool DeclareFunctions();  // false when cancelled
  void DeclareFunction(uint64_t name, uint64_t open, uint64_t close, uint64_t head, uint64_t tail = 0);
  uint64_t OldStyleBody(uint64_t open, uint64_t close) const;
  void DeclareOldStyleParameters(int32_t function, uint64_t open, uint64_t close, uint64_t body, int32_t own);
  void DeclareDeclaratorForms();
  void DeclareVariables();
  void InferAutoScopes();
  int32_t TemplateOwner(int32_t scope) const;
};

}  // namespace drelk
