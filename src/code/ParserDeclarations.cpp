// The C declarator forms of the type pass: a typedef's declarator list (pointers, arrays,
// pointers to functions), the names declared after a type body's closing brace, and the
// lookup of struct, union and enum tags, which live apart from the other names in C.
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr uint64_t kTypedefReach = 128;
constexpr int kMaxDeclarators = 128;

bool IsDeclaratorMark(const std::string& text) {
  return text == "*" || text == "&" || text == "&&" || text == "const" || text == "volatile";
}

}  // namespace

// A pointer or qualifier mark before a declarator's name, or a macro standing there (zlib's
// `FAR`).
bool Parser::IsMark(uint64_t k) const {
  return IsDeclaratorMark(tokens[k].text) || (tokens[k].kind == kTokenIdentifier && IsMacroName(k));
}

// One declarator within [start, stop): `*name`, `name[4]`, `(*name)(int)`, `(name)(int)` or
// `name(int)`. `lead` is where the marks before the name end: the name itself, or the
// parenthesis that holds it.
// A typedef may declare a word the language lists among its types (stdio's FILE).
Parser::Declarator Parser::ReadDeclarator(uint64_t start, uint64_t stop, bool builtin_names) const {
  Declarator out;
  auto identifier = [&](uint64_t k) {
    return k >= start && k < stop &&
           (tokens[k].kind == kTokenIdentifier || (builtin_names && tokens[k].kind == kTokenType &&
                                                   IsBuiltinType(tokens[k].text) && !IsKeyword(tokens[k].text)));
  };
  auto partner_in = [&](uint64_t k) {
    return tokens[k].partner >= static_cast<int32_t>(start) && tokens[k].partner < static_cast<int32_t>(k);
  };
  uint64_t e = stop;
  while (e > start && TextIs(e - 1, "]") && partner_in(e - 1)) {
    e = static_cast<uint64_t>(tokens[e - 1].partner);
    out.array = true;
  }
  if (e > start && TextIs(e - 1, ")") && partner_in(e - 1)) {
    auto params = static_cast<uint64_t>(tokens[e - 1].partner);
    // `(*compress_func) OF((deflate_state *s))`: a macro spells the parameter list.
    if (params > start + 1 && tokens[params - 1].kind == kTokenIdentifier && TextIs(params - 2, ")") &&
        partner_in(params - 2)) {
      --params;
    }
    if (params > start && TextIs(params - 1, ")") && partner_in(params - 1)) {
      const auto group = static_cast<uint64_t>(tokens[params - 1].partner);
      uint64_t name = params - 2;
      while (name > group && TextIs(name, "]") && tokens[name].partner > static_cast<int32_t>(group)) {
        name = static_cast<uint64_t>(tokens[name].partner) - 1;  // `(*handlers[4])(int)`
      }
      if (!identifier(name) || name <= group) return out;
      for (uint64_t k = group + 1; k < name; ++k) {
        if (!IsDeclaratorMark(tokens[k].text) && tokens[k].text != "^") return out;
      }
      out = {name, group, true, true, out.array, TextIs(group + 1, "*") || TextIs(group + 1, "^")};
      return out;
    }
    if (!identifier(params - 1)) return out;
    out = {params - 1, params - 1, true, true, false, false};
    return out;
  }
  if (!identifier(e - 1)) return out;
  out.name = e - 1;
  out.lead = e - 1;
  out.ok = true;
  return out;
}

// typedef Base A, *B, C[4], (*F)(int);
void Parser::DeclareTypedef(uint64_t i) {
  uint64_t end = tokens.size();
  for (uint64_t k = i + 1; k <= i + kTypedefReach && IsToken(k); ++k) {
    const std::string& at = tokens[k].text;
    if (at == "{" || at == "}") return;  // a body: the type head declares the names after it
    if (at == ";") {
      end = k;
      break;
    }
    if ((at == "(" || at == "[") && tokens[k].partner > static_cast<int32_t>(k)) k = static_cast<uint64_t>(tokens[k].partner);
  }
  if (!IsToken(end) || end <= i + 2) return;
  auto next_comma = [&](uint64_t from) {
    uint64_t k = from;
    while (k < end && tokens[k].text != ",") {
      if ((tokens[k].text == "(" || tokens[k].text == "[") && tokens[k].partner > static_cast<int32_t>(k)) {
        k = static_cast<uint64_t>(tokens[k].partner);
      }
      ++k;
    }
    return std::min(k, end);
  };
  const uint64_t first_stop = next_comma(i + 1);
  const Declarator first = ReadDeclarator(i + 1, first_stop, true);
  if (!first.ok) return;
  const uint64_t type_end = TypeEndBefore(first.lead);
  if (!IsToken(type_end) || type_end <= i) return;
  int32_t owned = -1;
  std::string type_text;
  if (!first.function) {
    IsTypeBefore(first.lead, &owned, false, false);
    type_text = TypeTextBefore(first.lead);
  }
  uint64_t type_begin = type_end;
  if (type_end >= i + 3) {
    while (type_begin >= i + 3 && TextIs(type_begin - 1, "::")) type_begin -= 2;
  }
  while (type_begin > i + 1) {
    const std::string& before = tokens[type_begin - 1].text;
    if (before != "const" && before != "volatile" && !IsBuiltinType(before)) break;
    --type_begin;
  }
  std::string base;
  for (uint64_t k = type_begin; k <= type_end; ++k) base += tokens[k].text + " ";

  uint64_t start = type_end + 1;
  for (int count = 0; count < kMaxDeclarators && start < end; ++count) {
    const uint64_t stop = start == type_end + 1 ? first_stop : next_comma(start);
    const Declarator d = ReadDeclarator(start, stop, true);
    if (!d.ok) break;
    bool marks_only = true;
    for (uint64_t k = start; k < d.lead && marks_only; ++k) marks_only = IsMark(k);
    if (!marks_only) break;
    const int32_t alias = DeclareSymbol(d.name, kTokenType, tokens[i].scope, d.function ? -1 : owned, 0);
    if (alias >= 0) {
      ParserSymbol& symbol = symbols[static_cast<std::size_t>(alias)];
      const bool bare = start == d.name && !d.array && !d.function;
      symbol.type_text = d.function ? "" : tokens[type_end].text == "void" && bare ? "void" : type_text;
      std::string written = "typedef " + base;
      for (uint64_t k = start; k < stop; ++k) {
        if (k != d.name) written += tokens[k].text + " ";
      }
      symbol.signature = std::move(written);
    }
    start = stop + 1;
  }
}

// `} name, *other[4];` after the body that `brace` opens, for the head at `head`: variables
// or fields of that type, or its typedef names.
void Parser::DeclareAfterBody(uint64_t head, uint64_t brace, int32_t body, const std::string& tag) {
  if (!IsToken(brace) || tokens[brace].partner <= static_cast<int32_t>(brace)) return;
  const auto close = static_cast<uint64_t>(tokens[brace].partner);
  uint64_t before = head;
  while (before > 0 && (TextIs(before - 1, "const") || TextIs(before - 1, "volatile"))) --before;
  const bool alias = before > 0 && (TextIs(before - 1, "typedef") ||
                                    (typedef_macros.count(tokens[before - 1].text) != 0 &&
                                     FindMacroAt(tokens[before - 1].text, tokens[before - 1].begin) >= 0));
  // An unnamed struct or union with no name after it: its members belong to the enclosing
  // body (`union { int a; float b; };` inside a struct), so its scope stands for that one.
  if (TextIs(close + 1, ";") && tag.empty() && body > 0 && !alias && tokens[head].text != "enum") {
    scope_aliases[body] = Canonical(tokens[head].scope);
    return;
  }
  uint64_t k = close + 1;
  for (int count = 0; count < kMaxDeclarators && IsToken(k); ++count) {
    uint64_t stop = k;
    uint64_t declarator_end = tokens.size();
    while (IsToken(stop) && !TextIs(stop, ",") && !TextIs(stop, ";")) {
      const std::string& at = tokens[stop].text;
      const bool initializing = declarator_end != tokens.size();
      if ((at == "{" && !initializing) || at == "}") return;
      if ((at == "=" || at == ":") && !initializing) declarator_end = stop;
      if ((at == "(" || at == "[" || at == "{") && tokens[stop].partner > static_cast<int32_t>(stop)) {
        stop = static_cast<uint64_t>(tokens[stop].partner);
      }
      ++stop;
    }
    if (!IsToken(stop)) return;
    if (declarator_end > stop) declarator_end = stop;
    // Attributes after the name: `} s __attribute__((packed));`.
    while (declarator_end > k + 1 && TextIs(declarator_end - 1, ")") && tokens[declarator_end - 1].partner >= 1 &&
           IsAttributeAt(static_cast<uint64_t>(tokens[declarator_end - 1].partner) - 1)) {
      declarator_end = static_cast<uint64_t>(tokens[declarator_end - 1].partner) - 1;
    }
    const Declarator d = ReadDeclarator(k, declarator_end);
    if (!d.ok || (!alias && !d.pointer && d.function)) return;  // `struct S {...} make(void)`: a function
    bool marks_only = true;
    // After a body any word before the name is a macro (`} FAR deflate_state;`).
    for (uint64_t m = k; m < d.lead && marks_only; ++m)
      marks_only = IsDeclaratorMark(tokens[m].text) || tokens[m].kind == kTokenIdentifier;
    if (!marks_only) return;
    const int32_t owned = d.function ? -1 : body;
    int32_t symbol = -1;
    if (alias) {
      symbol = DeclareSymbol(d.name, kTokenType, tokens[head].scope, owned, 0);
    } else {
      const bool member = scopes[static_cast<std::size_t>(tokens[d.name].scope)].is_type_body;
      symbol = DeclareSymbol(d.name, member ? kTokenField : kTokenVariable, tokens[d.name].scope, owned, 0);
    }
    if (symbol >= 0) {
      ParserSymbol& declared = symbols[static_cast<std::size_t>(symbol)];
      // An unnamed body's type is written as its keyword: a file that sees the name but not
      // the body then knows there is a body it cannot see.
      if (!d.function) declared.type_text = tag.empty() && !alias ? tokens[head].text : tag;
      if (alias) {
        std::string written = "typedef " + tokens[head].text + " " + (tag.empty() ? "" : tag + " ");
        for (uint64_t m = k; m < declarator_end; ++m) {
          if (m != d.name) written += tokens[m].text + " ";
        }
        declared.signature = std::move(written);
      }
    }
    if (TextIs(stop, ";")) return;
    k = stop + 1;
  }
}

// The most recent struct, union, enum or class of this name in view: like LookupName, but
// only `type` symbols answer, so a function or variable of the same name is passed over.
int32_t Parser::LookupTag(int32_t scope, const std::string& name, uint64_t position, bool this_scope_only) const {
  while (scope >= 0 && static_cast<std::size_t>(scope) < scopes.size()) {
    const Scope& searched = scopes[static_cast<std::size_t>(scope)];
    const int32_t canonical = Canonical(scope);
    if (canonical >= 0 && static_cast<std::size_t>(canonical) < scopes.size()) {
      const Scope& held = scopes[static_cast<std::size_t>(canonical)];
      const auto found = held.names.find(name);
      if (found != held.names.end()) {
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
          const ParserSymbol& symbol = symbols[static_cast<std::size_t>(*it)];
          if (symbol.kind != kTokenType) continue;
          if (symbol.declared_at > position && !searched.is_type_body) continue;
          return *it;
        }
      }
    }
    if (this_scope_only) return -1;
    scope = searched.parent;
  }
  return -1;
}

// The nearest scope around `scope` that is the file or a namespace body.
int32_t Parser::EnclosingNamespaceScope(int32_t scope) {
  if (!namespace_scopes_built) {
    namespace_scopes_built = true;
    for (const ParserSymbol& symbol : symbols) {
      if (symbol.kind == kTokenNamespace && symbol.owned_scope > 0) namespace_scopes.insert(Canonical(symbol.owned_scope));
    }
  }
  for (int steps = 0; steps < 512; ++steps) {
    scope = Canonical(scope);
    if (scope <= 0 || static_cast<std::size_t>(scope) >= scopes.size() || namespace_scopes.count(scope) != 0) break;
    scope = scopes[static_cast<std::size_t>(scope)].parent;
  }
  return scope < 0 ? 0 : scope;
}

}  // namespace drelk
