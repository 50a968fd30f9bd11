// Which scope the declarations inside a brace belong to when the brace opens a namespace or a
// linkage block, and the namespace symbols themselves. Reopened namespaces and macro-opened
// namespaces feed one scope through scope aliases, so lookups see a single namespace.
#include <vector>

#include "code/Parser.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxNamespaceComponents = 256;

}  // namespace

void Parser::ParseNamespaces() {
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    const std::string& text = tokens[i].text;
    const int32_t token_scope = tokens[i].scope;

    // extern "C" { ... }: the contents belong to the enclosing scope.
    if (text == "extern" && IsToken(i + 1) && tokens[i + 1].kind == kTokenString && TextIs(i + 2, "{")) {
      const auto block = scope_at_token.find(i + 2);
      if (block != scope_at_token.end()) scope_aliases[block->second] = Canonical(token_scope);
    }

    const auto role = text.empty() ? macro_roles.end() : macro_roles.find(text);
    if (role != macro_roles.end() && OpensNamespace(role->second)) {
      const std::string space_name = role->second;
      const int32_t enclosing = Canonical(token_scope);
      int32_t space = LookupName(enclosing, space_name, tokens[i].begin, true, -1);
      if (space < 0) {
        // The first use adopts the namespace the driver made from the macro's definition.
        const std::string marker = "@" + text;
        for (std::size_t k = 0; k < symbols.size(); ++k) {
          if (symbols[k].kind != kTokenNamespace || symbols[k].macro_role != marker) continue;
          const int32_t body = AddScope(enclosing, tokens[i].begin);
          ParserSymbol& adopted = symbols[k];
          adopted.scope = enclosing;
          adopted.owned_scope = body;
          scopes[static_cast<std::size_t>(enclosing)].names[adopted.name].push_back(static_cast<int32_t>(k));
          space = static_cast<int32_t>(k);
          break;
        }
      }
      if (space >= 0) {
        const ParserSymbol& found = symbols[static_cast<std::size_t>(space)];
        const auto opened = scope_at_token.find(i);
        if (found.kind == kTokenNamespace && found.owned_scope >= 0 && opened != scope_at_token.end() &&
            opened->second != found.owned_scope) {
          scope_aliases[opened->second] = found.owned_scope;
          scopes[static_cast<std::size_t>(opened->second)].parent = enclosing;
        }
      }
      continue;
    }

    if (text != "namespace") continue;
    std::vector<uint64_t> components;
    uint64_t k = i + 1;
    while (IsToken(k) && tokens[k].kind == kTokenIdentifier) {
      components.push_back(k);
      if (!TextIs(k + 1, "::")) {
        ++k;
        break;
      }
      if (components.size() == kMaxNamespaceComponents) {
        stopped = true;
        return;
      }
      k += 2;
    }
    // `namespace std _GLIBCXX_VISIBILITY(default) {`: an attribute macro before the body.
    if (!components.empty() && IsToken(k) && tokens[k].kind == kTokenIdentifier && TextIs(k + 1, "(") &&
        tokens[k + 1].partner > static_cast<int32_t>(k + 1) && TextIs(static_cast<uint64_t>(tokens[k + 1].partner) + 1, "{")) {
      k = static_cast<uint64_t>(tokens[k + 1].partner) + 1;
    }
    // Unnamed namespaces, aliases and using-directives declare nothing here.
    if (components.empty() || !TextIs(k, "{")) continue;
    const auto brace = scope_at_token.find(k);
    if (brace == scope_at_token.end()) continue;
    const int32_t body = brace->second;
    int32_t outer = token_scope;
    for (std::size_t c = 0; c < components.size(); ++c) {
      const uint64_t at = components[c];
      const bool last = c + 1 == components.size();
      const int32_t existing = LookupName(outer, tokens[at].text, tokens[at].begin, true, -1);
      int32_t inner;
      if (existing >= 0 && symbols[static_cast<std::size_t>(existing)].kind == kTokenNamespace &&
          symbols[static_cast<std::size_t>(existing)].owned_scope >= 0) {
        // Reopened: the name refers to the namespace declared before.
        ParserSymbol& reopened = symbols[static_cast<std::size_t>(existing)];
        inner = reopened.owned_scope;
        ParserToken& token = tokens[at];
        token.declares = existing;
        token.refers_to = existing;
        token.kind = kTokenNamespace;
        reopened.occurrences.push_back({token.begin, token.end});
      } else {
        inner = last ? body : AddScope(outer, tokens[at].begin);
        DeclareSymbol(at, kTokenNamespace, outer, inner, 0);
      }
      if (last) {
        if (inner != body) scope_aliases[body] = inner;
        scopes[static_cast<std::size_t>(body)].parent = outer;
      }
      outer = inner;
    }
  }
}

}  // namespace drelk
