// Finishing steps over the symbol table: the container and qualified name of every symbol
// that lives in namespaces and types, then the qualified name of the type a symbol resolved
// to in place of its written type text.
#include <unordered_map>

#include "code/Parser.h"

namespace drelk {
namespace {

constexpr int kMaxQualifySteps = 256;
constexpr std::size_t kMaxQualifiedBytes = 4096;

}  // namespace

void Parser::BuildQualifiedNames() {
  if (language->lexer != kLexerCLike) return;
  std::unordered_map<int32_t, int32_t> owners;
  for (std::size_t k = 0; k < symbols.size(); ++k) {
    const ParserSymbol& symbol = symbols[k];
    if ((symbol.kind == kTokenNamespace || symbol.kind == kTokenType) && symbol.owned_scope >= 0) {
      owners.emplace(Canonical(symbol.owned_scope), static_cast<int32_t>(k));
    }
  }
  std::vector<const std::string*> components;
  for (ParserSymbol& symbol : symbols) {
    if (Cancelled()) return;
    if (symbol.IsImported() || symbol.kind == kTokenParameter || symbol.kind == kTokenMacroParameter ||
        symbol.kind == kTokenTemplateParam) {
      continue;
    }
    components.clear();
    std::size_t length = symbol.name.size();
    int32_t s = symbol.scope;
    bool named = true;
    int steps = 0;
    while (s > 0) {
      if (steps == kMaxQualifySteps) {
        named = false;
        break;
      }
      const int32_t c = Canonical(s);
      const auto templated = template_owner_scopes.find(c);
      const auto owner = owners.find(c);
      if (templated != template_owner_scopes.end()) {
        s = templated->second;
      } else if (owner != owners.end()) {
        const ParserSymbol& outer = symbols[static_cast<std::size_t>(owner->second)];
        length += outer.name.size() + 2;
        if (length > kMaxQualifiedBytes) {
          named = false;
          break;
        }
        components.push_back(&outer.name);
        s = outer.scope;
      } else if (symbol.is_unscoped_enumerator && c == symbol.scope) {
        // An unnamed enum's body has no owner: its enumerators belong to the enclosing scope.
        symbol.is_unscoped_enumerator = false;
        s = scopes[static_cast<std::size_t>(c)].parent;
      } else {
        // A function body, a block or an unnamed class: no qualified name; scope 0 (also
        // reached through a linkage block's alias) ends the walk with one.
        named = c == 0;
        s = c == 0 ? 0 : -1;
        break;
      }
      ++steps;
    }
    if (!named || s < 0) continue;
    std::string container;
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
      if (!container.empty()) container += "::";
      container += **it;
    }
    if (!symbol.written_qualifier.empty()) {
      if (!container.empty()) container += "::";
      container += symbol.written_qualifier;
    }
    symbol.container = container;
    symbol.qualified_name = container.empty() ? symbol.name : container + "::" + symbol.name;
  }
}

void Parser::QualifyTypeTexts() {
  std::unordered_map<int32_t, std::string> type_names_by_scope;
  for (const ParserSymbol& symbol : symbols) {
    if (symbol.kind == kTokenType && symbol.owned_scope >= 0 && !symbol.qualified_name.empty()) {
      type_names_by_scope.emplace(Canonical(symbol.owned_scope), symbol.qualified_name);
    }
  }
  for (ParserSymbol& symbol : symbols) {
    if (symbol.IsImported() || symbol.owned_scope < 0) continue;
    const auto found = type_names_by_scope.find(Canonical(symbol.owned_scope));
    if (found != type_names_by_scope.end()) symbol.type_text = found->second;
  }
}

}  // namespace drelk
