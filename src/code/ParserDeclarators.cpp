// Whether the tokens before a name form a type, decided from the token vector alone: no
// preprocessor, no headers. Each rule is a fixed heuristic with a fixed bound.
#include <array>

#include "code/Parser.h"

namespace drelk {
namespace {

// Words that may stand between a type and the name it declares. Keep the array size equal to the
// number of words: a spare element would be an empty view, which matches the empty text of a
// string token.
constexpr std::array<std::string_view, 13> kDeclaratorWords = {
    "*", "&", "&&", "const", "volatile", "NTAPI", "WINAPI", "__cdecl", "APIENTRY", "CALLBACK",
    "__stdcall", "__fastcall", "__vectorcall"};

bool IsDeclaratorWord(const std::string& text) {
  for (std::string_view word : kDeclaratorWords) {
    if (text == word) return true;
  }
  return false;
}

bool StartsIdent(const std::string& text) {
  return !text.empty() && IsIdentStart(static_cast<unsigned char>(text[0]));
}

// Counted in tokens back from the declared name; it bounds the search for the `<` that opens a
// template argument list.
constexpr uint64_t kTemplateReach = 1024;

}  // namespace

// Returns the index of the type's last token, stepping left over marks, calling conventions and
// attributes. For `int * const p` with p at 3 it passes 2 and 1 and returns 0. With nothing before
// the name it returns tokens.size(), so callers test the result with IsToken.
uint64_t Parser::TypeEndBefore(uint64_t n) const {
  if (n == 0) return tokens.size();
  uint64_t i = n - 1;
  while (true) {
    if (i == 0) return 0;
    // `unsigned long __attribute__((aligned(8))) x`: an attribute between type and name.
    if (IsToken(i) && tokens[i].text == ")" && tokens[i].partner >= 2 &&
        IsAttributeAt(static_cast<uint64_t>(tokens[i].partner) - 1)) {
      // With `long` at 1, `__attribute__` at 2 and its "(" at 3, this lands on 3 - 2 = 1.
      i = static_cast<uint64_t>(tokens[i].partner) - 2;
      continue;
    }
    // `void printflike(2, 3) log_debug(const char *, ...)`: an attribute spelt as a macro.
    if (IsToken(i) && tokens[i].text == ")" && tokens[i].partner >= 2) {
      const auto open = static_cast<uint64_t>(tokens[i].partner);
      const ParserToken& before = tokens[open - 2];
      // The name must be a known macro and have a type-like token or `*` before it; otherwise the
      // group is left alone and its ")" is returned as the end.
      if (tokens[open - 1].kind == kTokenIdentifier &&
          (before.kind == kTokenType || before.kind == kTokenKeyword || before.kind == kTokenIdentifier ||
           before.text == "*") &&
          IsMacroName(open - 1)) {
        i = open - 2;
        continue;
      }
    }
    if (!IsToken(i) || !IsDeclaratorWord(tokens[i].text)) return i;
    --i;
  }
}

// For a macro call that wraps a type at the start of a statement, such as `WRAP(const ns::T *) x`,
// returns the index of `T`. In every other case t comes back unchanged, even when out of range, so
// callers compare the result with t or test it with IsToken.
uint64_t Parser::UnwrapMacroType(uint64_t t) const {
  if (!IsToken(t) || tokens[t].text != ")" || tokens[t].partner <= 0) return t;
  const auto o = static_cast<uint64_t>(tokens[t].partner);
  if (o >= t || tokens[o - 1].kind != kTokenIdentifier) return t;
  // An empty group names no type, and one that spans more than 256 tokens is not examined.
  if (o + 1 >= t || t - o > 256) return t;
  if (o - 1 != 0) {
    const std::string& before = tokens[o - 2].text;
    if (before != ";" && before != "{" && before != "}") return t;
  }
  // Trailing marks are dropped first, so m rests on the last word of the type; if only marks are
  // found, m reaches the "(" and there is no type.
  uint64_t m = t - 1;
  while (m > o) {
    const std::string& text = tokens[m].text;
    if (text != "*" && text != "&" && text != "&&" && text != "const" && text != "volatile") break;
    --m;
  }
  if (m == o) return t;
  if (tokens[m].kind != kTokenIdentifier && !IsBuiltinType(tokens[m].text)) return t;
  uint64_t s = m;
  while (s >= o + 3 && tokens[s - 1].text == "::" && tokens[s - 2].kind == kTokenIdentifier) s -= 2;
  if (s > o + 1 && tokens[s - 1].text == "::") --s;
  // Only qualifiers and builtin words may precede the type name. In `WRAP(a, b)` the scan meets
  // `a` and gives up, since that is an ordinary argument list.
  for (uint64_t k = o + 1; k < s; ++k) {
    const std::string& text = tokens[k].text;
    if (text != "const" && text != "volatile" && text != "struct" && text != "class" && !IsBuiltinType(text)) return t;
  }
  return m;
}

// Decides by the token that ends the type: ")" first, then ">", then a plain word. A builtin type,
// a decltype or an accepted unknown name leaves *scope untouched, so the caller sets it
// beforehand; the template case may write it even when the answer is false.
bool Parser::IsTypeBefore(uint64_t n, int32_t* scope, bool allow_unknown, bool in_declaration) const {
  const uint64_t t = TypeEndBefore(n);
  if (!IsToken(t)) return false;
  auto names_type = [&](int32_t symbol) {
    if (symbol < 0) return false;
    const ParserSymbol& s = symbols[static_cast<std::size_t>(symbol)];
    return s.kind == kTokenType || s.denotes_type;
  };
  auto write_scope = [&](int32_t symbol) {
    if (scope != nullptr) *scope = symbols[static_cast<std::size_t>(symbol)].owned_scope;
  };
  auto unresolved_identifier = [&](uint64_t k) {
    return tokens[k].kind == kTokenIdentifier && ResolveToken(k) < 0;
  };

  // Case 1: decltype and macro wrappers.
  if (tokens[t].text == ")" && tokens[t].partner > 0) {
    const auto o = static_cast<uint64_t>(tokens[t].partner);
    if (tokens[o - 1].text == "decltype") return true;
  }
  if (tokens[t].text == ")" && tokens[t].partner > 0 && in_declaration) {
    const uint64_t u = UnwrapMacroType(t);
    if (u != t) {
      if (IsBuiltinType(tokens[u].text)) return true;
      const int32_t symbol = ResolveToken(u);
      if (names_type(symbol)) {
        write_scope(symbol);
        return true;
      }
      // An unknown name may be a type, but one that resolved to something else, such as a
      // variable, may not.
      if (allow_unknown && tokens[u].kind == kTokenIdentifier) return symbol < 0;
      return false;
    }
  }

  // Case 2: template arguments.
  if (tokens[t].text == ">") {
    if (n - t >= kTemplateReach || t == 0) return false;
    // Starts at 1 for the ">" at t. In `map<A, list<B> > x` the inner ">" raises it to 2, the
    // inner "<" lowers it to 1, and the "<" after `map` brings it to 0.
    int64_t depth = 1;
    uint64_t open = tokens.size();
    for (uint64_t k = t; k-- > 0;) {
      if (n - k > kTemplateReach) break;
      if (tokens[k].text == ">") ++depth;
      if (tokens[k].text == "<" && --depth == 0) {
        open = k;
        break;
      }
    }
    if (!IsToken(open) || open == 0) return false;
    const uint64_t g = open - 1;
    if (scope != nullptr) {
      *scope = -1;
      TypeScopeAt(g, scope);
    }
    if (IsBuiltinType(tokens[g].text) || names_type(ResolveToken(g))) return true;
    // With the template's name as the very first token there is no token before it, and g - 1
    // would wrap around.
    if (g == 0) {
      if (allow_unknown && in_declaration && unresolved_identifier(0)) return true;
    } else if (tokens[g - 1].text == "::" ||
               (allow_unknown && in_declaration && unresolved_identifier(g))) {
      return true;
    }
    // Last resort for a template nothing declares: a builtin type among the arguments, as in
    // `Foo<int> x`, cannot occur in a chain of comparisons such as `a < b > c`.
    for (uint64_t k = open + 1; k < t; ++k) {
      if (IsBuiltinType(tokens[k].text)) return true;
    }
    return false;
  }

  // Case 3: a plain type name.
  if (IsBuiltinType(tokens[t].text)) return true;
  const int32_t symbol = ResolveToken(t);
  if (names_type(symbol)) {
    write_scope(symbol);
    return true;
  }
  const std::string& text = tokens[t].text;
  if (!allow_unknown) return false;
  if (text.size() >= 3 && text.front() == '_' && text.back() == '_') return false;
  if (tokens[t].kind != kTokenIdentifier) return false;
  // A macro in type position stands for a type (`#define Rand64 unsigned long`), whatever
  // else of that name the file declares under another condition.
  const bool macro = symbol >= 0 ? symbols[static_cast<std::size_t>(symbol)].kind == kTokenMacro
                                 : FindMacroAt(text, tokens[t].begin) >= 0;
  // Outside a declaration the macro must directly precede the name, because `M * x` could be a
  // product.
  if (macro) return in_declaration || t + 1 == n;
  if (symbol >= 0) return false;
  // A name in type_names that did not resolve at this place is refused; any other unknown name
  // passes inside a declaration.
  const bool declared_elsewhere = type_names.count(text) != 0;
  if (in_declaration || declared_elsewhere) return !declared_elsewhere;
  // Outside a declaration `Foo x` is enough, but with marks between, the name needs an
  // initializer: `Foo * p = q` counts as a declaration, `a * b;` does not.
  if (t + 1 == n) return true;
  return IsToken(n + 1) && (tokens[n + 1].text == "=" || tokens[n + 1].text == "{");
}

// `__attribute__((aligned(8)))` and its kin: a reserved name of three or more characters that
// begins and ends with `_`, directly followed by a doubled parenthesis.
bool Parser::IsAttributeAt(uint64_t k) const {
  if (!IsToken(k) || tokens[k].kind != kTokenIdentifier) return false;
  const std::string& text = tokens[k].text;
  // TextIs checks the index, so the partner at k + 1 is read only once that token is known to
  // exist.
  return text.size() >= 3 && text.front() == '_' && text.back() == '_' && TextIs(k + 1, "(") &&
         tokens[k + 1].partner > static_cast<int32_t>(k + 1) && TextIs(k + 2, "(");
}

// Passes a whole run of attributes and returns k itself if there is none; the result may be
// tokens.size().
uint64_t Parser::SkipAttributes(uint64_t k) const {
  while (IsAttributeAt(k)) k = static_cast<uint64_t>(tokens[k + 1].partner) + 1;
  return k;
}

// After a prototype's parameters, the C library's annotation macros: `__THROW`, `__wur`,
// `__nonnull ((1, 2))`, `__asm__ ("name")`. Names that begin with two underscores belong to
// the implementation; each may carry one parenthesised group.
uint64_t Parser::SkipReservedAnnotations(uint64_t k) const {
  while (IsToken(k) && tokens[k].kind == kTokenIdentifier && tokens[k].text.starts_with("__")) {
    // Only a partner further on is followed, so each round moves ahead and an unpaired "(" cannot
    // send the loop back.
    if (TextIs(k + 1, "(") && tokens[k + 1].partner > static_cast<int32_t>(k + 1)) {
      k = static_cast<uint64_t>(tokens[k + 1].partner) + 1;
    } else {
      ++k;
    }
  }
  return k;
}

// Gives the type's name as written, without marks or qualifiers: `const ns::T *p` yields "ns::T",
// and a leading "::" is kept. Builtin types and types ending in template arguments yield an empty
// string.
std::string Parser::TypeTextBefore(uint64_t n) const {
  const uint64_t t = UnwrapMacroType(TypeEndBefore(n));
  if (!IsToken(t)) return {};
  const std::string& last = tokens[t].text;
  if (IsBuiltinType(last) || !StartsIdent(last)) return {};
  uint64_t s = t;
  for (int steps = 0; steps < 128 && s >= 2 && tokens[s - 1].text == "::" && tokens[s - 2].kind == kTokenIdentifier;
       ++steps) {
    s -= 2;
  }
  if (s >= 1 && tokens[s - 1].text == "::") --s;
  std::string text;
  for (uint64_t k = s; k <= t; ++k) {
    text += tokens[k].text;
    // An overlong name is given up whole, as a cut one could match a different type.
    if (text.size() > 4096) return {};
  }
  return text;
}

// With p on the "(" after a name, tells an initializer `T x(5)` from a parameter list `T f(int)`
// by the first token inside. Empty parentheses and unresolved names count as no value.
bool Parser::IsValueAfter(uint64_t p) const {
  const uint64_t q = p + 1;
  if (!IsToken(q) || tokens[q].text == ")") return false;
  const ParserToken& token = tokens[q];
  if (token.kind == kTokenNumber || token.kind == kTokenString) return true;
  if (token.text == "true" || token.text == "false" || token.text == "nullptr" || token.text == "{" ||
      token.text == "-") {
    return true;
  }
  const int32_t symbol = ResolveToken(q);
  if (symbol < 0) return false;
  const int32_t kind = symbols[static_cast<std::size_t>(symbol)].kind;
  if (kind == kTokenVariable || kind == kTokenParameter || kind == kTokenField) return true;
  // A function's name is a value here only when called, as in `T x(make(1))`; p + 2 is the token
  // after that name.
  if (kind == kTokenFunction) return TextIs(p + 2, "(");
  return false;
}

// Marks the word that ends the type before n, or the template's name when the type ends in ">".
// ClassifyUnresolved later reads such tokens without a refers_to as evidence that the name is a
// type.
void Parser::MarkTypeBefore(uint64_t n) {
  uint64_t t = UnwrapMacroType(TypeEndBefore(n));
  if (!IsToken(t)) return;
  if (tokens[t].text == ">" && n - t < kTemplateReach && t != 0) {
    int64_t depth = 1;
    uint64_t open = tokens.size();
    for (uint64_t k = t; k-- > 0;) {
      if (n - k > kTemplateReach) break;
      if (tokens[k].text == ">") ++depth;
      if (tokens[k].text == "<" && --depth == 0) {
        open = k;
        break;
      }
    }
    if (!IsToken(open) || open == 0) return;
    t = open - 1;
  }
  ParserToken& token = tokens[t];
  // Only plain identifiers that resolve to nothing and are not in type_names change kind, so a
  // name with a known symbol keeps its own.
  if (token.kind == kTokenIdentifier && ResolveToken(t) < 0 && type_names.count(token.text) == 0) token.kind = kTokenType;
}

}  // namespace drelk
