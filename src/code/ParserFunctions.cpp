// Prototypes and definitions, including out-of-line members: the function symbol, the scope
// of its body (or a scope for a prototype's parameters), its parameters, its signature text
// and the argument counts that let lookups choose an overload by a call's arity.
#include <algorithm>

#include "code/Parser.h"

namespace drelk {
namespace {

constexpr int32_t kVariadicArguments = 1000000;

bool StartsIdent(const std::string& text) {
  return !text.empty() && IsIdentStart(static_cast<unsigned char>(text[0]));
}

bool IsAfterParameters(const std::string& text) {
  return text == "const" || text == "volatile" || text == "noexcept" || text == "override" || text == "final" ||
         text == "&" || text == "&&";
}

// Annotation words such as __restrict__ or _In_ say nothing about the parameter's type.
bool IsAnnotation(const std::string& text) {
  return text.size() >= 3 && text.front() == '_' && text.back() == '_';
}

bool IsOpener(const std::string& text) { return text == "(" || text == "[" || text == "{"; }

}  // namespace

bool Parser::DeclareFunctions() {
  for (uint64_t k = 0; k < tokens.size(); ++k) {
    if (Cancelled()) {
      stopped = true;
      return false;
    }
    if (tokens[k].kind != kTokenIdentifier) continue;
    // `int (lua_gettop) (lua_State *L);`: the name in parentheses keeps a macro of the same
    // name from expanding there; the return type stands before the first parenthesis.
    if (k > 0 && TextIs(k - 1, "(") && tokens[k - 1].partner == static_cast<int32_t>(k + 1) && TextIs(k + 2, "(") &&
        tokens[k + 2].partner > static_cast<int32_t>(k + 2)) {
      if (IsValueAfter(k + 2)) continue;
      DeclareFunction(k, k + 2, static_cast<uint64_t>(tokens[k + 2].partner), k - 1);
      continue;
    }
    // `local int inflate OF((z_streamp strm));`: a macro spells the parameter list, which
    // the inner parentheses hold (no declarator starts with a doubled parenthesis, so the
    // word before it is that macro even where the file does not define it).
    if (TextIs(k + 2, "(") && TextIs(k + 3, "(") && IsToken(k + 1) && tokens[k + 1].kind == kTokenIdentifier &&
        !IsAttributeAt(k + 1) && !tokens[k + 1].text.starts_with("__") &&
        tokens[k + 2].partner > static_cast<int32_t>(k + 3) && tokens[k + 3].partner > static_cast<int32_t>(k + 3) &&
        tokens[k + 3].partner + 1 == tokens[k + 2].partner && TextIs(static_cast<uint64_t>(tokens[k + 2].partner) + 1, ";")) {
      DeclareFunction(k, k + 3, static_cast<uint64_t>(tokens[k + 3].partner), k,
                      static_cast<uint64_t>(tokens[k + 2].partner));
      ++k;  // the macro is no function of its own
      continue;
    }
    if (!TextIs(k + 1, "(") || tokens[k + 1].partner < 0) continue;
    // `(*compress_func) OF((...))`: the macro after a pointer to a function is none itself.
    if (k > 0 && TextIs(k - 1, ")") && TextIs(k + 2, "(") && tokens[k + 2].partner + 1 == tokens[k + 1].partner) continue;
    if (IsAttributeAt(k) || IsValueAfter(k + 1)) continue;
    DeclareFunction(k, k + 1, static_cast<uint64_t>(tokens[k + 1].partner), k);
  }
  return true;
}

// `k` is the name, `open` and `close` the parameter list's parentheses, and `head` the token
// the return type stands before: the name (or its first qualifier), or the parenthesis
// around a name in parentheses.
// `tail` is where the words after the parameters begin to be read: `close`, or the macro's
// closing parenthesis around them.
void Parser::DeclareFunction(uint64_t k, uint64_t open, uint64_t close, uint64_t head, uint64_t tail) {
  if (tail == 0) tail = close;
  uint64_t first = head;
  if (head == k) {
    while (first > 1 && TextIs(first - 1, "::") && StartsIdent(tokens[first - 2].text)) first -= 2;
  }
  if (!IsTypeBefore(first, nullptr, true, true)) return;
  // The words after the parameters, with any attribute among them (`void f() __attribute__((noreturn));`).
  std::string trailing;
  auto skip = [&](uint64_t at) {
    for (uint64_t before = at + 1; before != at;) {
      before = at;
      at = SkipReservedAnnotations(SkipAttributes(at));
    }
    return at;
  };
  uint64_t after = skip(tail + 1);
  while (IsToken(after) && IsAfterParameters(tokens[after].text)) {
    const std::string& word = tokens[after].text;
    if (word == "const" || word == "volatile" || word == "&" || word == "&&") trailing += " " + word;
    after = skip(after + 1);
  }
  // A definition in the old style: `int f(a, b) char *a; int b; {`.
  const uint64_t old_style = TextIs(after, "{") || TextIs(after, ";") ? 0 : OldStyleBody(open, close);
  if (old_style != 0) after = old_style;
  const bool definition = TextIs(after, "{");
  if (!definition && !TextIs(after, ";")) return;

  int32_t qualifier = -1;
  std::string written;
  if (first != k && head == k) {
    const int32_t owner = ResolveToken(k - 2, 0);
    if (owner >= 0 && (symbols[static_cast<std::size_t>(owner)].kind == kTokenNamespace ||
                       symbols[static_cast<std::size_t>(owner)].kind == kTokenType) &&
        symbols[static_cast<std::size_t>(owner)].owned_scope >= 0) {
      qualifier = symbols[static_cast<std::size_t>(owner)].owned_scope;
    } else if (level == kAnalysisSymbolsOnly && definition) {
      for (uint64_t m = first; m <= k - 2; ++m) written += tokens[m].text;
    } else {
      return;
    }
  }
  int32_t return_scope = -1;
  IsTypeBefore(first, &return_scope, false, true);
  const int32_t declaring = qualifier >= 0 ? qualifier : TemplateOwner(tokens[k].scope);
  const int32_t function = DeclareSymbol(k, kTokenFunction, declaring, return_scope, 0);
  if (function >= 0) {
    ParserSymbol& symbol = symbols[static_cast<std::size_t>(function)];
    symbol.type_text = TypeTextBefore(first);
    symbol.is_definition = definition;
    symbol.written_qualifier = written;
  }
  MarkTypeBefore(first);

  int32_t own;
  if (definition) {
    const auto body = scope_at_token.find(after);
    own = body == scope_at_token.end() ? 0 : body->second;
  } else {
    // Under the name's own scope rather than the declaring one: for a function template that
    // is the template scope, so the parameters' types still see the template parameters.
    const int32_t outer = qualifier >= 0 ? qualifier : tokens[k].scope;
    own = AddScope(outer, tokens[open].begin);
    if (own == outer) return;  // the scope cap stopped the run; nothing lands in another scope
  }
  if (own > 0) {
    if (qualifier >= 0) scopes[static_cast<std::size_t>(own)].parent = qualifier;
    if (!definition) scopes[static_cast<std::size_t>(own)].end = tokens[close].end;
  }
  const int32_t name_scope = tokens[k].scope;
  for (uint64_t m = open + 1; m < (old_style != 0 ? old_style : close); ++m) {
    if (tokens[m].scope == name_scope) tokens[m].scope = own;
  }
  if (old_style != 0) {
    DeclareOldStyleParameters(function, open, close, old_style, own);
    return;
  }

  std::string signature = "(";
  int32_t min_args = 0;
  int32_t max_args = 0;
  bool counted_any = false;
  uint64_t p = open + 1;
  while (p < close) {
    // The parameter's end: a comma outside angle brackets and bracketed groups.
    uint64_t end = p;
    int64_t angle = 0;
    while (end < close) {
      const ParserToken& token = tokens[end];
      if (token.text == "<") {
        ++angle;
      } else if (token.text == ">" && angle > 0) {
        --angle;
      } else if (token.text == "," && angle == 0) {
        break;
      } else if (IsOpener(token.text) && token.partner > static_cast<int32_t>(end)) {
        end = static_cast<uint64_t>(token.partner) + 1;
        continue;
      }
      ++end;
    }
    if (end > close) end = close;
    uint64_t declarator_end = end;
    for (uint64_t m = p; m < end; ++m) {
      if (tokens[m].text == "=") {
        declarator_end = m;
        break;
      }
    }

    uint64_t name = close;  // none
    for (uint64_t t = p; t < declarator_end;) {
      const ParserToken& token = tokens[t];
      if ((token.text == "(" || token.text == "[") && token.partner > static_cast<int32_t>(t)) {
        t = static_cast<uint64_t>(token.partner) + 1;
        continue;
      }
      if (token.kind == kTokenIdentifier) {
        const uint64_t type_end = TypeEndBefore(t);
        int32_t scope = -1;
        if (type_end >= p && IsToken(type_end) && IsTypeBefore(t, &scope, true, true) &&
            (t + 1 == declarator_end || TextIs(t + 1, "["))) {
          name = t;
          const int32_t parameter = DeclareSymbol(t, kTokenParameter, own, scope, 0);
          if (parameter >= 0) symbols[static_cast<std::size_t>(parameter)].type_text = TypeTextBefore(t);
          MarkTypeBefore(t);
          break;
        }
      }
      ++t;
    }

    if (name == close && declarator_end > p + 1) {
      // A pointer to a function: `void (*handler)(int)`.
      const Declarator d = ReadDeclarator(p, declarator_end);
      int32_t scope = -1;
      if (d.ok && d.pointer && TypeEndBefore(d.lead) >= p && IsToken(TypeEndBefore(d.lead)) &&
          IsTypeBefore(d.lead, &scope, true, true)) {
        name = d.name;
        DeclareSymbol(d.name, kTokenParameter, own, -1, 0);
        MarkTypeBefore(d.lead);
      }
    }
    bool empty_list = false;
    if (name == close && declarator_end == p + 1) {
      const ParserToken& only = tokens[p];
      if (only.text == "void") {
        empty_list = true;
      } else {
        int32_t found = FindMacroAt(only.text, only.begin);
        if (found < 0) found = ResolveToken(p, 0);
        if (found >= 0) {
          const ParserSymbol& symbol = symbols[static_cast<std::size_t>(found)];
          empty_list = (symbol.kind == kTokenMacro || symbol.kind == kTokenType) && symbol.type_text == "void";
        }
      }
    }
    if (!empty_list) {
      if (counted_any) signature += ",";
      counted_any = true;
      bool variadic = false;
      for (uint64_t m = p; m < declarator_end;) {
        const ParserToken& token = tokens[m];
        if (m == name) {
          ++m;
          continue;
        }
        if (IsAnnotation(token.text)) {
          ++m;
          if (TextIs(m, "(") && tokens[m].partner > static_cast<int32_t>(m)) {
            m = static_cast<uint64_t>(tokens[m].partner) + 1;
          }
          continue;
        }
        if (token.text == ".." && TextIs(m + 1, ".")) {
          // The lexer cuts an ellipsis into ".." and "."; the signature spells it whole.
          variadic = true;
          signature += tokens[m + 1].begin == token.end ? "... " : ".. . ";
          m += 2;
          continue;
        }
        signature += token.text + " ";
        if (token.text == "...") variadic = true;
        ++m;
      }
      if (variadic) {
        max_args = kVariadicArguments;
      } else {
        if (declarator_end == end) ++min_args;
        if (max_args != kVariadicArguments) ++max_args;
      }
    }
    p = end + 1;
  }
  signature += ")" + trailing;
  if (function >= 0) {
    ParserSymbol& symbol = symbols[static_cast<std::size_t>(function)];
    symbol.signature = signature;
    symbol.min_args = min_args;
    symbol.max_args = max_args;
  }
}

// The `{` after an old-style parameter list (names only) and the declarations of those names;
// 0 when the tokens after `close` are not that.
uint64_t Parser::OldStyleBody(uint64_t open, uint64_t close) const {
  for (uint64_t m = open + 1; m < close; ++m) {
    const bool name = (m - open) % 2 == 1;
    if (name ? tokens[m].kind != kTokenIdentifier : !TextIs(m, ",")) return 0;
  }
  if (close == open + 1) return 0;
  uint64_t m = close + 1;
  for (int declarations = 0; declarations < 64 && IsToken(m); ++declarations) {
    uint64_t end = m;
    while (IsToken(end) && !TextIs(end, ";") && !TextIs(end, "{") && !TextIs(end, "}")) {
      if ((TextIs(end, "(") || TextIs(end, "[")) && tokens[end].partner > static_cast<int32_t>(end)) {
        end = static_cast<uint64_t>(tokens[end].partner);
      }
      ++end;
    }
    if (!TextIs(end, ";") || end == m) return 0;
    m = end + 1;
    if (TextIs(m, "{")) return m;
  }
  return 0;
}

// Each name of the list is declared where the declarations between the list and the body give
// it its type, visible from the list on; the signature is written from those types.
void Parser::DeclareOldStyleParameters(int32_t function, uint64_t open, uint64_t close, uint64_t body, int32_t own) {
  std::string signature = "(";
  int32_t count = 0;
  for (uint64_t m = open + 1; m < close; m += 2) {
    const std::string& name = tokens[m].text;
    uint64_t declared = m;
    uint64_t statement = close + 1;
    for (uint64_t d = close + 1; d < body; ++d) {
      if (TextIs(d, ";")) statement = d + 1;
      if (tokens[d].text == name && tokens[d].kind == kTokenIdentifier &&
          (TextIs(d + 1, ";") || TextIs(d + 1, ",") || TextIs(d + 1, "[") || TextIs(d + 1, ")"))) {
        declared = d;
        break;
      }
    }
    int32_t scope = -1;
    std::string type = "int ";
    if (declared != m) {
      // The base type ends before the first declarator of the statement; the marks of this one
      // stand between the comma before it (or that base) and its name.
      uint64_t first = statement;
      while (first < declared && !TextIs(first, ",")) ++first;
      const uint64_t base_end = TypeEndBefore(first < declared ? first : declared);
      type.clear();
      for (uint64_t t = statement; t <= base_end && t < declared; ++t) type += tokens[t].text + " ";
      uint64_t marks = declared;
      while (marks > statement && (TextIs(marks - 1, "*") || TextIs(marks - 1, "const") || TextIs(marks - 1, "volatile")))
        --marks;
      for (uint64_t t = std::max(marks, base_end + 1); t < declared; ++t) type += tokens[t].text + " ";
      IsTypeBefore(declared, &scope, true, true);
    }
    const int32_t parameter = DeclareSymbol(declared, kTokenParameter, own, scope, tokens[open].begin);
    if (parameter >= 0 && declared != m) symbols[static_cast<std::size_t>(parameter)].type_text = TypeTextBefore(declared);
    signature += (count > 0 ? "," : "") + type;
    ++count;
  }
  if (function >= 0) {
    ParserSymbol& symbol = symbols[static_cast<std::size_t>(function)];
    symbol.signature = signature + ")";
    symbol.min_args = count;
    symbol.max_args = count;
  }
}

// Whether the token names a macro: one the text defines before it, or one a header declares.
bool Parser::IsMacroName(uint64_t k) const {
  if (FindMacroAt(tokens[k].text, tokens[k].begin) >= 0) return true;
  const int32_t found = LookupName(0, tokens[k].text, tokens[k].begin, true, -1);
  return found >= 0 && symbols[static_cast<std::size_t>(found)].kind == kTokenMacro;
}

}  // namespace drelk
