// The names that stand for types: `using` aliases, typedef lists and the heads of classes,
// structs, unions and enums with their enumerators. A type is linked to the scope of its body
// so member lookups through a variable of that type find the body's names.
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr uint64_t kAliasReach = 256;
constexpr uint64_t kTypedefReach = 128;
constexpr uint64_t kHeadReach = 64;

bool IsDeclaratorMark(const std::string& text) {
  return text == "*" || text == "&" || text == "&&" || text == "const" || text == "volatile";
}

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

    // typedef Base A, *B;
    if (text == "typedef" || (!typedef_macros.empty() && typedef_macros.count(text) != 0 &&
                              FindMacroAt(text, tokens[i].begin) >= 0)) {
      uint64_t end = tokens.size();
      for (uint64_t k = i + 1; k <= i + kTypedefReach && IsToken(k); ++k) {
        const std::string& at = tokens[k].text;
        if (at == ";" || at == "{" || at == "(" || at == "[") {
          end = k;
          break;
        }
      }
      if (!TextIs(end, ";") || end <= i + 2 || !identifier(end - 1)) continue;
      uint64_t first_name = end - 1;
      for (uint64_t k = i + 1; k < end; ++k) {
        if (tokens[k].text == ",") {
          first_name = k - 1;
          break;
        }
      }
      if (!identifier(first_name)) continue;
      int32_t owned = -1;
      IsTypeBefore(first_name, &owned, false, false);
      const uint64_t type_end = TypeEndBefore(first_name);
      if (!IsToken(type_end)) continue;
      const std::string type_text = TypeTextBefore(first_name);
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
      while (start <= end) {
        uint64_t stop = start;
        while (stop < end && tokens[stop].text != ",") ++stop;
        if (stop == start) break;
        const uint64_t name = stop - 1;
        if (!identifier(name)) break;
        bool marks_only = true;
        std::string marks;
        for (uint64_t k = start; k < name; ++k) {
          if (!IsDeclaratorMark(tokens[k].text)) {
            marks_only = false;
            break;
          }
          marks += tokens[k].text + " ";
        }
        if (!marks_only) break;
        const int32_t alias = DeclareSymbol(name, kTokenType, tokens[i].scope, owned, 0);
        if (alias >= 0) {
          ParserSymbol& symbol = symbols[static_cast<std::size_t>(alias)];
          symbol.type_text = tokens[type_end].text == "void" && start == name ? "void" : type_text;
          symbol.signature = "typedef " + base + marks;
        }
        start = stop + 1;
      }
      continue;
    }

    // struct Name ... { or ;
    if (language->type_declarations.count(text) == 0) continue;
    if (i != 0 && tokens[i - 1].text == "enum") continue;  // the class of `enum class`
    const bool is_enum = text == "enum";
    const bool keyed = TextIs(i + 1, "class") || TextIs(i + 1, "struct");
    const bool scoped = is_enum && keyed;
    const uint64_t name = keyed ? i + 2 : i + 1;
    if (is_enum && TextIs(name, "{")) {
      DeclareEnumerators(name, false, tokens[i].scope);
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
    const int32_t declaring = TemplateOwner(tokens[name].scope);
    // A use such as `struct S *p;` names the tag already in view rather than declaring
    // another; only a forward declaration `struct S;` or the first mention declares.
    if (!has_body && !TextIs(name + 1, ";")) {
      const int32_t seen = LookupName(tokens[name].scope, tokens[name].text, tokens[name].begin, false, -1);
      if (seen >= 0 && symbols[static_cast<std::size_t>(seen)].kind == kTokenType) continue;
    }
    int32_t owned = body;
    if (!has_body) {
      const int32_t earlier = LookupName(declaring, tokens[name].text, tokens[name].begin, true, -1);
      owned = earlier >= 0 && symbols[static_cast<std::size_t>(earlier)].kind == kTokenType
                  ? symbols[static_cast<std::size_t>(earlier)].owned_scope
                  : -1;
    }
    const int32_t type = DeclareSymbol(name, kTokenType, declaring, owned, 0);
    if (type >= 0) symbols[static_cast<std::size_t>(type)].is_definition = has_body;
    if (is_enum && has_body) DeclareEnumerators(end, scoped, tokens[i].scope);
  }
}

}  // namespace drelk
