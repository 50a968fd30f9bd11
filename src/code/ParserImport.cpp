// Declarations of the headers a file includes join the symbol table before the file's own
// walk. Records the file can reach from its words come first, so the import cap drops the
// unreachable ones; every imported namespace and type gets a body scope.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "code/Parser.h"

namespace drelk {
namespace {

constexpr std::size_t kImportCap = 10000;
constexpr uint64_t kMaxAliasHops = 255;
constexpr int kMaxPrefixAttempts = 256;

}  // namespace

void Parser::ImportDeclarations() {
  const std::vector<Symbol> empty;
  const std::vector<Symbol>& records = imports != nullptr ? *imports : empty;
  if (records.empty()) {
    // Nothing to import, and no scope to find a type's members in: what the resolution at
    // the end gives then, without the tables it would build for it.
    for (ParserSymbol& symbol : symbols) {
      if (!symbol.type_text.empty()) symbol.owned_scope = -1;
    }
    return;
  }

  // Keyed by views of the records' and tokens' own strings, which outlive this function.
  std::unordered_map<std::string_view, int32_t> scope_by_name{{"", 0}};
  std::unordered_map<std::string_view, std::vector<const Symbol*>> imports_by_name;
  for (const Symbol& record : records) {
    imports_by_name[record.name].push_back(&record);
    if (record.qualified_name != record.name) imports_by_name[record.qualified_name].push_back(&record);
  }

  std::unordered_set<std::string_view> wanted;
  std::vector<std::string_view> work;
  auto want = [&](std::string_view name) {
    if (wanted.insert(name).second) work.push_back(name);
  };
  for (const ParserToken& token : tokens) {
    if (!token.text.empty()) want(token.text);
  }
  for (std::size_t k = 0; k < work.size(); ++k) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    const auto filed = imports_by_name.find(work[k]);
    if (filed == imports_by_name.end()) continue;
    for (const Symbol* record : filed->second) {
      if (!record->container.empty()) want(record->container);
      if (!record->type_text.empty()) want(record->type_text);
    }
  }

  // Wanted records first, shorter qualified names first, otherwise as given: the sort key is
  // worked out once per record rather than at every comparison.
  std::vector<std::pair<uint64_t, const Symbol*>> keyed;
  keyed.reserve(records.size());
  for (const Symbol& record : records) {
    const bool is_wanted = wanted.count(record.name) != 0 || wanted.count(record.qualified_name) != 0;
    keyed.emplace_back((static_cast<uint64_t>(is_wanted ? 0 : 1) << 63) | record.qualified_name.size(), &record);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Symbol*> order;
  order.reserve(keyed.size());
  for (const auto& [key, record] : keyed) order.push_back(record);

  std::unordered_set<std::string_view> container_names;
  for (const Symbol& record : records) {
    if (!record.container.empty()) container_names.insert(record.container);
  }
  for (const ParserToken& token : tokens) {
    if (token.text.empty()) continue;
    const auto role = macro_roles.find(token.text);
    if (role != macro_roles.end() && !role->second.empty() && role->second != "}" && role->second != "::") {
      container_names.insert(role->second);
    }
  }

  for (const Symbol* record : order) {
    if (record->kind == kTokenNamespace && !record->macro_role.empty() &&
        container_names.count(record->qualified_name) == 0) {
      continue;
    }
    if (Cancelled()) {
      stopped = true;
      return;
    }
    if (symbols.size() >= kImportCap) {
      limited = true;
      break;
    }
    if (record->file.empty()) continue;
    const auto container = scope_by_name.find(record->container);
    if (container == scope_by_name.end()) continue;
    const int32_t container_scope = container->second;
    if (record->kind == kTokenMacro && undefined_macros.count(record->name) != 0) continue;
    const int32_t existing = LookupName(container_scope, record->name, 0, true, -1);
    if (record->kind == kTokenNamespace && existing >= 0 &&
        symbols[static_cast<std::size_t>(existing)].kind == kTokenNamespace) {
      scope_by_name[record->qualified_name] = symbols[static_cast<std::size_t>(existing)].owned_scope;
      continue;
    }
    if (record->kind == kTokenType) type_names.insert(record->name);
    ParserSymbol symbol;
    static_cast<Symbol&>(symbol) = *record;
    symbol.occurrences.clear();
    symbol.scope_begin = 0;
    symbol.scope_end = source.size();
    symbol.scope = container_scope;
    symbol.owned_scope = -1;
    symbol.declared_at = 0;
    if (record->kind == kTokenNamespace || record->kind == kTokenType) {
      const int32_t body = AddScope(container_scope, 0);
      if (stopped) return;
      scopes[static_cast<std::size_t>(body)].is_type_body = record->kind == kTokenType;
      symbol.owned_scope = body;
      scope_by_name[record->qualified_name] = body;
    }
    const auto index = static_cast<int32_t>(symbols.size());
    symbols.push_back(std::move(symbol));
    scopes[static_cast<std::size_t>(container_scope)].names[record->name].push_back(index);
    if (record->is_unscoped_enumerator && container_scope > 0) {
      const int32_t outer = Canonical(scopes[static_cast<std::size_t>(container_scope)].parent);
      if (outer >= 0) scopes[static_cast<std::size_t>(outer)].names[record->name].push_back(index);
    }
  }

  std::unordered_map<std::string, std::pair<std::string, std::string>> aliases;
  for (const ParserSymbol& symbol : symbols) {
    if (symbol.kind == kTokenType && !symbol.type_text.empty() && symbol.type_text != symbol.qualified_name) {
      aliases.try_emplace(symbol.qualified_name, symbol.container, symbol.type_text);
    }
  }

  // Follows aliases from the scope they were declared in; a type written inside a::b is
  // tried as a::b::T, then a::T, then T.
  std::function<int32_t(std::string, const std::string&, uint64_t)> resolve_type_scope =
      [&](std::string prefix, const std::string& name, uint64_t depth) -> int32_t {
    if (depth > kMaxAliasHops || Cancelled()) return -1;
    for (int attempt = 0; attempt < kMaxPrefixAttempts; ++attempt) {
      const std::string candidate = prefix.empty() ? name : prefix + "::" + name;
      const auto scope = scope_by_name.find(candidate);
      if (scope != scope_by_name.end()) {
        const auto alias = aliases.find(candidate);
        if (alias != aliases.end()) return resolve_type_scope(alias->second.first, alias->second.second, depth + 1);
        return scope->second;
      }
      if (prefix.empty()) return -1;
      const auto cut = prefix.rfind("::");
      prefix = cut == std::string::npos ? std::string() : prefix.substr(0, cut);
    }
    return -1;
  };
  for (ParserSymbol& symbol : symbols) {
    if (!symbol.type_text.empty()) symbol.owned_scope = resolve_type_scope(symbol.container, symbol.type_text, 0);
  }
}

}  // namespace drelk
