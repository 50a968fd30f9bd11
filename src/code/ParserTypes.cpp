// The names that stand for types: `using` aliases, typedef lists and the heads of classes,
// structs, unions and enums with their enumerators. A type is linked to the scope of its body
// so member lookups through a variable of that type find the body's names.
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr uint64_t kAliasReach = 256;
constexpr uint64_t kHeadReach = 64;

}  // namespace

void Parser::DeclareTypes() {
  auto identifier = [&](uint64_t k) { return IsToken(k) && tokens[k].kind == kTokenIdentifier; };
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if (template_list_tokens.count(i) != 0 || using_tokens.count(i) != 0) continue;
    const std::string& text = tokens[i].text;

    // using Name = Type;
    if (text == "using" && identifier(i + 1) && TextIs(i + 2, "=")) {
      uint64_t last = i + 3;
      while (TextIs(last + 1, "::") && last - i < kAliasReach) last += 2;
      int32_t owned = -1;
      if (IsToken(last) && !IsBuiltinType(tokens[last].text)) {
        const int32_t target = ResolveToken(last, 0);
        if (target >= 0 && (symbols[static_cast<std::size_t>(target)].kind == kTokenType ||
                            symbols[static_cast<std::size_t>(target)].denotes_type)) {
          owned = symbols[static_cast<std::size_t>(target)].owned_scope;
        }
      }
      const int32_t alias = DeclareSymbol(i + 1, kTokenType, tokens[i].scope, owned, 0);
      if (alias >= 0 && TextIs(last + 1, ";")) {
        symbols[static_cast<std::size_t>(alias)].type_text = TypeTextBefore(last + 1);
      }
      continue;
    }

    // typedef Base A, *B, C[4], (*F)(int);
    if (text == "typedef" || (!typedef_macros.empty() && typedef_macros.count(text) != 0 &&
                              FindMacroAt(text, tokens[i].begin) >= 0)) {
      DeclareTypedef(i);
      continue;
    }

    // struct Name ... { or ;
    if (language->type_declarations.count(text) == 0) continue;
    if (i != 0 && tokens[i - 1].text == "enum") continue;  // the class of `enum class`
    const bool is_enum = text == "enum";
    const bool keyed = TextIs(i + 1, "class") || TextIs(i + 1, "struct");
    const bool scoped = is_enum && keyed;
    const uint64_t name = keyed ? i + 2 : i + 1;
    if (TextIs(name, "{")) {
      // An unnamed body: its members are members all the same, and the names after its
      // closing brace (`} capture[4];`, `typedef union {...} Value;`) are declared with it.
      const auto opened = scope_at_token.find(name);
      const int32_t body = opened == scope_at_token.end() ? 0 : opened->second;
      if (is_enum) {
        DeclareEnumerators(name, false, tokens[i].scope);
      } else if (body > 0) {
        scopes[static_cast<std::size_t>(body)].is_type_body = true;
      }
      DeclareAfterBody(i, name, body, "");
      continue;
    }
    if (!identifier(name)) continue;
    uint64_t end = tokens.size();
    bool based = false;  // past the `:` of a base list, whose arguments may hold parentheses
    for (uint64_t k = name + 1; k <= name + kHeadReach && IsToken(k); ++k) {
      const std::string& at = tokens[k].text;
      based = based || at == ":";
      // A parameter list or an initializer: `struct S *make(void) {`, `int f(struct S *s) {`
      // and `struct S s = {0};` use S, the brace is not its body.
      if (at == "{" || at == ";" || at == "}" || (!based && (at == "(" || at == ")" || at == "="))) {
        end = k;
        break;
      }
    }
    const bool has_body = TextIs(end, "{");
    int32_t body = -1;
    if (has_body) {
      const auto opened = scope_at_token.find(end);
      body = opened == scope_at_token.end() ? 0 : opened->second;
      if (body > 0) scopes[static_cast<std::size_t>(body)].is_type_body = !is_enum;
    }
    int32_t declaring = TemplateOwner(tokens[name].scope);
    // A use such as `struct S *p;` names the tag already in view rather than declaring
    // another; only a forward declaration `struct S;` or the first mention declares. A tag
    // is looked up among types alone: `struct stat` is not the function stat.
    if (!has_body && !TextIs(name + 1, ";")) {
      if (LookupTag(tokens[name].scope, tokens[name].text, tokens[name].begin, false) >= 0) continue;
      // With none in view, the first mention inside a type or function body names a tag of
      // the enclosing namespace (the file in C), not one nested where it is written.
      declaring = EnclosingNamespaceScope(declaring);
    }
    int32_t owned = body;
    if (!has_body) {
      const int32_t earlier = LookupTag(declaring, tokens[name].text, tokens[name].begin, true);
      owned = earlier >= 0 ? symbols[static_cast<std::size_t>(earlier)].owned_scope : -1;
    }
    const int32_t type = DeclareSymbol(name, kTokenType, declaring, owned, 0);
    if (type >= 0) symbols[static_cast<std::size_t>(type)].is_definition = has_body;
    if (is_enum && has_body) DeclareEnumerators(end, scoped, tokens[i].scope);
    if (has_body) DeclareAfterBody(i, end, body, tokens[name].text);
  }
}

}  // namespace drelk
