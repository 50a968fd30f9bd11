// Which symbol a token names: calls yield their callee, member access continues in the
// object's body, `this` stands for the enclosing class body, everything else is a scoped
// lookup. Shallow on purpose: no expression types.
#include "code/Parser.h"

namespace drelk {
namespace {

// Every link of a chain such as `a.b.c` costs one level of recursion; beyond this depth the token
// counts as unresolved.
constexpr uint64_t kMaxResolveDepth = 255;

bool StartsIdent(const std::string& text) {
  return !text.empty() && IsIdentStart(static_cast<unsigned char>(text[0]));
}

}  // namespace

// Yields an index into symbols, or -1. Recursion goes to the token that leads to this one, so
// resolving `c` in `a.b.c` first resolves `b`, which first resolves `a`.
int32_t Parser::ResolveToken(uint64_t i, uint64_t depth) const {
  if (depth > kMaxResolveDepth || !IsToken(i)) return -1;
  const ParserToken& token = tokens[i];
  if (token.declares >= 0) return token.declares;
  if (token.text == ")" && token.partner >= 1) {
    const auto c = static_cast<uint64_t>(token.partner) - 1;
    if (!IsToken(c) || !StartsIdent(tokens[c].text)) return -1;
    const int32_t callee = ResolveToken(c, depth + 1);
    if (callee < 0) return -1;
    const int32_t kind = symbols[static_cast<std::size_t>(callee)].kind;
    return kind == kTokenType || kind == kTokenFunction ? callee : -1;
  }
  // `capture[0].len`: an element leads into the body of its array's type.
  if (token.text == "]" && token.partner >= 1) return ResolveToken(static_cast<uint64_t>(token.partner) - 1, depth + 1);
  bool member = false;
  if (i > 0) {
    const std::string& before = tokens[i - 1].text;
    if (before == "::") {
      // `::` is global at the start of the text, after something that is not a name, or after a
      // keyword, as in `return ::f`. Then scope 0 alone is searched.
      const bool global = i == 1 || !StartsIdent(tokens[i - 2].text) || tokens[i - 2].kind == kTokenKeyword;
      if (global) return LookupName(0, token.text, token.begin, true, CountArguments(i));
      member = true;
    } else if (before == "." || before == "->" || (before == ":" && language->lexer == kLexerLua)) {
      if (i == 1) return -1;
      member = true;
    }
  }
  if (member) {
    const int32_t object = ResolveToken(i - 2, depth + 1);
    const int32_t base = object < 0 ? -1 : symbols[static_cast<std::size_t>(object)].owned_scope;
    // For `this` the nearest enclosing type body replaces whatever the object resolved to.
    int32_t search = base;
    if (tokens[i - 2].text == "this") {
      for (int32_t s = token.scope; s >= 0; s = scopes[static_cast<std::size_t>(s)].parent) {
        if (scopes[static_cast<std::size_t>(s)].is_type_body) {
          search = s;
          break;
        }
      }
    }
    if (search < 0) return -1;
    // Restricted to the object's own body: an unknown member must not fall back to a variable of
    // the same name in an enclosing scope.
    return LookupName(search, token.text, token.begin, true, CountArguments(i));
  }
  // `struct stat`: a tag, whatever else is called so.
  if (i > 0 && tokens[i - 1].kind == kTokenKeyword && tokens[i - 1].text != "typedef" &&
      language->type_declarations.count(tokens[i - 1].text) != 0) {
    const int32_t tag = LookupTag(token.scope, token.text, token.begin, false);
    if (tag >= 0) return tag;
  }
  return LookupName(token.scope, token.text, token.begin, false, CountArguments(i));
}

// Returns -2 when no matched parenthesis follows, which LookupName takes as "not a call" and so
// skips the arity check. Groups are jumped whole: `f(a, g(b, c))` counts one comma and gives 2.
int32_t Parser::CountArguments(uint64_t i) const {
  if (!IsToken(i + 1) || tokens[i + 1].text != "(" || tokens[i + 1].partner < 0) return -2;
  const auto m = static_cast<uint64_t>(tokens[i + 1].partner);
  if (m == i + 2) return 0;
  int32_t count = 1;
  uint64_t k = i + 2;
  while (k < m && IsToken(k)) {
    const ParserToken& token = tokens[k];
    if ((token.text == "(" || token.text == "[" || token.text == "{") && token.partner >= 0) {
      k = static_cast<uint64_t>(token.partner) + 1;
      continue;
    }
    if (token.text == ",") ++count;
    ++k;
  }
  return count;
}

// Leaves *out untouched unless the token resolves to something that denotes a type, so callers can
// preset a default. The value written may be negative for a type without a body.
void Parser::TypeScopeAt(uint64_t i, int32_t* out) const {
  if (!IsToken(i) || IsBuiltinType(tokens[i].text)) return;
  const int32_t s = ResolveToken(i, 0);
  if (s < 0) return;
  const ParserSymbol& symbol = symbols[static_cast<std::size_t>(s)];
  if ((symbol.kind == kTokenType || symbol.denotes_type) && out != nullptr) *out = symbol.owned_scope;
}

}  // namespace drelk
