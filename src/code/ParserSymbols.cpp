// The symbol table: scoped lookup that honours declaration order, class bodies, scope
// aliases, using entries and call arity; and the two ways symbols are added.
#include "code/Parser.h"

namespace drelk {

// Searches from the given scope outward, newest declaration first. The result is -1 both for an
// unknown name and for an ambiguous one. An argument_count of -1 turns off overload handling, -2
// accepts functions of any arity, and 0 or more must fit the parameter range.
int32_t Parser::LookupName(int32_t scope, const std::string& name, uint64_t position, bool this_scope_only,
                           int32_t argument_count) const {
  if (language->lexer != kLexerCLike) argument_count = -1;
  while (scope >= 0 && static_cast<std::size_t>(scope) < scopes.size()) {
    // Names and using entries are kept under the canonical scope, while the parent and the
    // type-body flag are read from the scope actually walked.
    const int32_t canonical = Canonical(scope);
    const Scope& searched = scopes[static_cast<std::size_t>(scope)];
    if (canonical >= 0 && static_cast<std::size_t>(canonical) < scopes.size()) {
      const Scope& names_scope = scopes[static_cast<std::size_t>(canonical)];
      const auto found = names_scope.names.find(name);
      if (found != names_scope.names.end()) {
        int32_t retained = -1;
        bool ambiguous = false;
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
          const ParserSymbol& symbol = symbols[static_cast<std::size_t>(*it)];
          // Order does not count in a type body, where a member may be used above its declaration.
          if (symbol.declared_at > position && !searched.is_type_body) continue;
          if (argument_count == -1 || symbol.kind != kTokenFunction) return *it;
          // A negative min_args means the arity is not known, so the function stays a candidate.
          const bool candidate = argument_count < 0 || symbol.min_args < 0 ||
                                 (symbol.min_args <= argument_count && argument_count <= symbol.max_args);
          if (!candidate) continue;
          if (retained < 0) {
            retained = *it;
          } else {
            // Candidates with the same non-empty signature count as one function, for example a
            // declaration and its definition. A different or empty signature makes the call
            // ambiguous.
            const std::string& kept = symbols[static_cast<std::size_t>(retained)].signature;
            if (symbol.signature.empty() || symbol.signature != kept) ambiguous = true;
          }
        }
        if (retained >= 0) return ambiguous ? -1 : retained;
        // When the name exists here but no function takes this many arguments, the call stays
        // unresolved, because an inner name hides the outer ones.
        if (argument_count >= 0) return -1;
      }
      const auto entries = using_entries.find(canonical);
      if (entries != using_entries.end()) {
        int32_t result = -1;
        bool conflict = false;
        // Consulted after the scope's own names. An entry either names one symbol or opens a whole
        // scope, and counts from its own position on. Two entries that yield the same symbol
        // agree; different symbols give -1.
        for (const UsingEntry& entry : entries->second) {
          if (entry.position > position) continue;
          int32_t yielded = -1;
          if (entry.symbol >= 0) {
            if (symbols[static_cast<std::size_t>(entry.symbol)].name == name) yielded = entry.symbol;
          } else if (entry.target_scope >= 0) {
            const int32_t target = Canonical(entry.target_scope);
            if (static_cast<std::size_t>(target) < scopes.size()) {
              const auto inner = scopes[static_cast<std::size_t>(target)].names.find(name);
              if (inner != scopes[static_cast<std::size_t>(target)].names.end()) {
                for (auto it = inner->second.rbegin(); it != inner->second.rend(); ++it) {
                  if (symbols[static_cast<std::size_t>(*it)].declared_at <= position) {
                    yielded = *it;
                    break;
                  }
                }
              }
            }
          }
          if (yielded < 0) continue;
          if (result >= 0 && result != yielded) conflict = true;
          result = yielded;
        }
        if (conflict) return -1;
        if (result >= 0) return result;
      }
    }
    if (this_scope_only) return -1;
    scope = searched.parent;
  }
  return -1;
}

// Enters the symbol in the table but in no scope's name list, so LookupName does not find it
// through a scope; macros are found through macros_by_name. At the symbol limit it stops the run
// and returns -1, which callers must check before indexing.
int32_t Parser::AddSymbol(const std::string& name, int32_t kind, uint64_t begin, uint64_t end, uint64_t visible_from,
                          uint64_t visible_to) {
  if (symbols.size() >= static_cast<std::size_t>(kMaxSymbols)) {
    stopped = true;
    return -1;
  }
  ParserSymbol symbol;
  symbol.name = name;
  symbol.kind = kind;
  symbol.begin = begin;
  symbol.end = end;
  symbol.scope_begin = visible_from;
  symbol.scope_end = visible_to;
  symbol.occurrences.push_back({begin, end});
  symbol.declared_at = visible_from;
  symbols.push_back(std::move(symbol));
  return static_cast<int32_t>(symbols.size() - 1);
}

// Newest definition live at the position. With one definition visible from 10 to 50 and another
// from 60, position 40 gives the first and 55 gives -1.
int32_t Parser::FindMacroAt(const std::string& name, uint64_t position) const {
  const auto found = macros_by_name.find(name);
  if (found == macros_by_name.end()) return -1;
  for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
    const ParserSymbol& symbol = symbols[static_cast<std::size_t>(*it)];
    if (symbol.declared_at <= position && position < symbol.scope_end) return *it;
  }
  return -1;
}

// Puts a scope between a `for` and its braced body, so a variable declared in the header is seen
// in the header and the body but not after the loop. A loop without a body scope right after the
// parenthesis is left as it is.
void Parser::ScopeForStatements() {
  for (std::size_t i = 0; i < tokens.size() && !stopped; ++i) {
    if (tokens[i].text != "for") continue;
    if (i + 1 >= tokens.size() || tokens[i + 1].text != "(" || tokens[i + 1].partner < 0) continue;
    const auto close = static_cast<std::size_t>(tokens[i + 1].partner);
    const auto body = scope_at_token.find(close + 1);
    if (body == scope_at_token.end()) continue;
    const int32_t outer = tokens[i].scope;
    const int32_t header = AddScope(outer, tokens[i].begin);
    if (header == outer) continue;  // the scope cap was reached
    scopes[static_cast<std::size_t>(header)].end = scopes[static_cast<std::size_t>(body->second)].end;
    scopes[static_cast<std::size_t>(body->second)].parent = header;
    for (std::size_t k = i + 1; k <= close; ++k) {
      // Tokens that already belong to a nested scope keep it.
      if (tokens[k].scope == outer) tokens[k].scope = header;
    }
  }
}

// Declares a token at most once: a second call returns the first symbol and ignores the new
// arguments. A declared_at of 0 means the token's own position. The visible range is that of the
// whole scope; LookupName enforces the order through declared_at.
int32_t Parser::DeclareSymbol(uint64_t token, int32_t kind, int32_t scope, int32_t owned_scope, uint64_t declared_at) {
  if (symbols.size() >= static_cast<std::size_t>(kMaxSymbols)) {
    stopped = true;
    return -1;
  }
  const int32_t canonical = Canonical(scope);
  ParserToken& at = tokens[token];
  if (at.declares >= 0) return at.declares;
  const Scope& home = scopes[static_cast<std::size_t>(canonical)];
  ParserSymbol symbol;
  symbol.name = at.text;
  symbol.kind = kind;
  symbol.begin = at.begin;
  symbol.end = at.end;
  symbol.scope_begin = home.begin;
  symbol.scope_end = home.end;
  symbol.occurrences.push_back({at.begin, at.end});
  symbol.scope = canonical;
  symbol.owned_scope = owned_scope;
  symbol.declared_at = declared_at == 0 ? at.begin : declared_at;
  const auto index = static_cast<int32_t>(symbols.size());
  symbols.push_back(std::move(symbol));
  if (kind == kTokenType || kind == kTokenTemplateParam) type_names.insert(at.text);
  scopes[static_cast<std::size_t>(canonical)].names[at.text].push_back(index);
  at.kind = kind;
  at.declares = index;
  at.refers_to = index;
  return index;
}

// In an unscoped enum the same symbol index is listed in the body and in the enclosing scope, so
// both `E::A` and `A` find it. Anything but an identifier where a name is expected ends the walk,
// and the enumerators before it stay declared.
void Parser::DeclareEnumerators(uint64_t brace, bool scoped, int32_t enclosing_scope) {
  // A brace with no recorded scope falls back to scope 0, and that choice is stored in the map.
  const int32_t body = scope_at_token.try_emplace(brace, 0).first->second;
  if (brace >= tokens.size() || tokens[brace].partner < 0) return;
  const auto close = static_cast<uint64_t>(tokens[brace].partner);
  uint64_t i = brace + 1;
  while (i < close) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    if (!IsToken(i) || tokens[i].kind != kTokenIdentifier) return;
    const int32_t symbol = DeclareSymbol(i, kTokenEnumConstant, body, -1, 0);
    if (!scoped && symbol >= 0) {
      symbols[static_cast<std::size_t>(symbol)].is_unscoped_enumerator = true;
      scopes[static_cast<std::size_t>(Canonical(enclosing_scope))].names[tokens[i].text].push_back(symbol);
    }
    uint64_t cursor = i + 1;
    // Skips an initializer up to its comma. Groups are jumped whole, so in `A = f(1, 2), B` the
    // comma inside the call does not end `A`.
    while (cursor < close && tokens[cursor].text != ",") {
      const std::string& text = tokens[cursor].text;
      if ((text == "(" || text == "[" || text == "{") && tokens[cursor].partner >= 0) {
        cursor = static_cast<uint64_t>(tokens[cursor].partner) + 1;
      } else {
        ++cursor;
      }
    }
    if (cursor >= close) return;
    const uint64_t next = cursor + 1;
    // A trailing comma before the closing brace ends the list here.
    if (next >= close) return;
    i = next;
  }
}

}  // namespace drelk
