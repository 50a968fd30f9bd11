// The names that hold values: function-pointer variables and structured bindings, then every
// other variable and field (later declarators of a list take the type of the one before), and
// finally, for `auto` variables, the body scope their members live in, taken from the
// initializer.
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr uint64_t kListLookBack = 128;
constexpr uint64_t kChainReach = 256;
constexpr int kAutoSweeps = 4;

bool EndsStatementSearch(const std::string& text) {
  return text == ";" || text == "(" || text == ")" || text == "{" || text == "}";
}

bool MayFollowVariable(const std::string& text) {
  return text == "=" || text == ";" || text == "," || text == "[" || text == "{" || text == ")" || text == ":" ||
         text == "(";
}

}  // namespace

void Parser::DeclareDeclaratorForms() {
  auto identifier = [&](uint64_t k) { return IsToken(k) && tokens[k].kind == kTokenIdentifier; };
  auto value_kind = [&](uint64_t k) {
    return scopes[static_cast<std::size_t>(tokens[k].scope)].is_type_body ? kTokenField : kTokenVariable;
  };
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    const std::string& text = tokens[i].text;
    // void (*handler)(int);
    if (text == "(" && TextIs(i + 1, "*") && identifier(i + 2) && TextIs(i + 3, ")") && TextIs(i + 4, "(") &&
        IsTypeBefore(i, nullptr, false, false)) {
      // The declaration begins a statement, past its specifiers: `static char *(*get)(void);`.
      uint64_t start = TypeEndBefore(i);
      while (start > 0 && IsToken(start) &&
             (tokens[start - 1].kind == kTokenKeyword || IsBuiltinType(tokens[start - 1].text) ||
              TextIs(start - 1, "*"))) {
        --start;
      }
      if (start == 0 || (IsToken(start) && (TextIs(start - 1, ";") || TextIs(start - 1, "{") || TextIs(start - 1, "}")))) {
        DeclareSymbol(i + 2, value_kind(i), tokens[i].scope, -1, 0);
      }
    }
    // auto [key, value] = pair;
    if (text == "[" && tokens[i].partner > static_cast<int32_t>(i) && IsTypeBefore(i, nullptr, false, false)) {
      const auto close = static_cast<uint64_t>(tokens[i].partner);
      if (!TextIs(close + 1, "=") && !TextIs(close + 1, ":")) continue;
      bool accepted = false;
      for (uint64_t m = 1; i + m < close; ++m) {
        const bool passes = (m % 2 == 1) ? identifier(i + m) : TextIs(i + m, ",");
        if (!passes) break;
        if (i + m + 1 == close) {
          accepted = true;
          break;
        }
      }
      if (!accepted) continue;
      for (uint64_t m = i + 1; m < close; m += 2) DeclareSymbol(m, kTokenVariable, tokens[m].scope, -1, 0);
    }
  }
}

void Parser::DeclareVariables() {
  for (uint64_t d = 0; d < tokens.size(); ++d) {
    // Every test before the declaration only reads, so the cheap ones go first.
    if (tokens[d].kind != kTokenIdentifier || TextIs(d + 1, "::")) continue;
    if (d != 0) {
      const std::string& before = tokens[d - 1].text;
      if (before == "." || before == "->" || before == "::") continue;
    }
    if (template_list_tokens.count(d) != 0 || using_tokens.count(d) != 0 || IsAttributeAt(d)) continue;
    // `unsigned a __attribute__((aligned(8)));`: what follows the name is read past its attributes.
    const uint64_t next = SkipAttributes(d + 1);
    if (!IsToken(next) || !MayFollowVariable(tokens[next].text)) continue;
    if (TextIs(next, "(") && !IsValueAfter(next)) continue;
    int32_t owned = -1;
    // In a type body only declarations stand: `Name *p;` with Name from a header out of view
    // declares p there, it cannot be a product.
    const bool declarations_only = scopes[static_cast<std::size_t>(Canonical(tokens[d].scope))].is_type_body;
    const uint64_t type_end = TypeEndBefore(d);
    bool typed = IsTypeBefore(d, &owned, true, declarations_only);
    // There even a type name the file declares elsewhere (under another condition, or later
    // as a tag) is a type here.
    if (!typed && declarations_only && IsToken(type_end) && tokens[type_end].kind == kTokenIdentifier &&
        !TextIs(type_end - 1, "::") && !IsAttributeAt(type_end) && ResolveToken(type_end) < 0) {
      const std::string& word = tokens[type_end].text;
      typed = !(word.size() >= 3 && word.front() == '_' && word.back() == '_');
    }
    // `TAILQ_HEAD(, ibuf) bufs;` in a type body: a macro that spells the type.
    if (!typed && declarations_only && TextIs(type_end, ")") && tokens[type_end].partner >= 2) {
      const auto open = static_cast<uint64_t>(tokens[type_end].partner);
      const std::string& before = tokens[open - 2].text;
      typed = tokens[open - 1].kind == kTokenIdentifier && !IsAttributeAt(open - 1) &&
              (before == ";" || before == "{" || before == "}");
    }
    if (!typed) {
      // A later declarator of a list: `int a, *b;` takes the type of the one before.
      if (!TextIs(type_end, ",") || type_end == 0 || d - type_end >= kListLookBack) continue;
      bool found = false;
      for (uint64_t k = type_end - 1;; --k) {
        const ParserToken& token = tokens[k];
        if (token.scope != tokens[d].scope || d - k > kListLookBack) break;
        if (token.text == ")" && token.partner >= 1 && IsAttributeAt(static_cast<uint64_t>(token.partner) - 1)) {
          k = static_cast<uint64_t>(token.partner) - 1;  // the attribute of an earlier declarator
          if (k == 0) break;
          continue;
        }
        if (token.text.size() == 1 && EndsStatementSearch(token.text)) break;
        if (token.declares >= 0 && (token.kind == kTokenVariable || token.kind == kTokenField)) {
          owned = symbols[static_cast<std::size_t>(token.declares)].owned_scope;
          found = true;
          break;
        }
        if (k == 0) break;
      }
      if (!found) continue;
    }
    const int32_t kind =
        scopes[static_cast<std::size_t>(tokens[d].scope)].is_type_body ? kTokenField : kTokenVariable;
    const int32_t variable = DeclareSymbol(d, kind, tokens[d].scope, owned, 0);
    if (variable >= 0) symbols[static_cast<std::size_t>(variable)].type_text = TypeTextBefore(d);
    MarkTypeBefore(d);
  }
}

void Parser::InferAutoScopes() {
  for (int sweep = 0; sweep < kAutoSweeps; ++sweep) {
    bool changed = false;
    for (uint64_t i = 0; i < tokens.size(); ++i) {
      if (i % 256 == 0 && Cancelled()) {
        stopped = true;
        return;
      }
      const int32_t declared = tokens[i].declares;
      if (declared < 0 || symbols[static_cast<std::size_t>(declared)].owned_scope >= 0) continue;
      if (!TextIs(TypeEndBefore(i), "auto") || !TextIs(i + 1, "=")) continue;
      uint64_t x = i + 2;
      if (TextIs(x, "&") || TextIs(x, "*")) x = i + 3;
      while (IsToken(x + 2) && (TextIs(x + 1, "::") || TextIs(x + 1, ".") || TextIs(x + 1, "->")) &&
             x - i < kChainReach) {
        x += 2;
      }
      const int32_t source = ResolveToken(x, 0);
      if (source < 0) continue;
      const ParserSymbol& from = symbols[static_cast<std::size_t>(source)];
      if (from.owned_scope < 0) continue;
      const bool callable = from.kind == kTokenType || from.kind == kTokenFunction;
      uint64_t end;
      if (TextIs(x + 1, "(") || TextIs(x + 1, "{")) {
        if (tokens[x + 1].partner < 0 || !callable) continue;
        end = static_cast<uint64_t>(tokens[x + 1].partner) + 1;
      } else {
        if (callable) continue;
        end = x + 1;
      }
      if (!TextIs(end, ";") && !TextIs(end, ",")) continue;
      symbols[static_cast<std::size_t>(declared)].owned_scope = from.owned_scope;
      changed = true;
    }
    if (!changed) return;
  }
}

}  // namespace drelk
