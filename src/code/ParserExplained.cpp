// Names no lookup resolved that are still not worth a mark: jump labels, which are declared
// where they are written and live in their function; members reached through an object
// whose type the shallow analysis cannot follow, when a member of that name is declared in
// some type body the analysis holds; names in view that only the argument count left
// undecided between overloads; and names the includes declare in several ways at once (a
// function that is a macro as well), which no single import stands for.
#include <algorithm>

#include "code/Parser.h"

namespace drelk {
namespace {

bool StartsStatement(const std::string& text) { return text == ";" || text == "{" || text == "}"; }

}  // namespace

// The scope a jump label belongs to: the outermost block below the file scope or a type body.
int32_t Parser::LabelScope(int32_t scope) const {
  while (scope > 0) {
    const int32_t parent = scopes[static_cast<std::size_t>(scope)].parent;
    if (parent <= 0 || scopes[static_cast<std::size_t>(parent)].is_type_body) break;
    scope = parent;
  }
  return scope;
}

bool Parser::IsLabelAt(uint64_t i) const {
  if (i == 0 || tokens[i].scope <= 0 || scopes[static_cast<std::size_t>(tokens[i].scope)].is_type_body) return false;
  // `default: dflt:` and `case 1: again:` put a label after another one.
  return TextIs(i + 1, ":") && (StartsStatement(tokens[i - 1].text) || tokens[i - 1].text == ":");
}

std::vector<bool> Parser::ExplainedNames() const {
  std::vector<bool> explained(tokens.size(), false);
  std::unordered_map<int32_t, std::unordered_set<std::string_view>> labels;
  bool any_label = false;
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != kTokenIdentifier || !IsLabelAt(i)) continue;
    labels[LabelScope(tokens[i].scope)].insert(tokens[i].text);
    explained[i] = true;
    any_label = true;
  }
  std::vector<TextRange> disabled = disabled_regions;
  if (disabled_depth >= 0) disabled.push_back({disabled_begin, source.size()});
  for (const TextRange& range : disabled) {
    auto at = std::lower_bound(tokens.begin(), tokens.end(), range.begin,
                               [](const ParserToken& token, uint64_t begin) { return token.begin < begin; });
    for (; at != tokens.end() && at->begin < range.end; ++at) explained[static_cast<std::size_t>(at - tokens.begin())] = true;
  }
  // `__attribute__((__format__ (printf, 1, 2)))`, `__declspec(...)`, `__asm__("name")`: the
  // compiler's own words, which no header declares.
  for (uint64_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string& word = tokens[i].text;
    if (!word.starts_with("__") || !TextIs(i + 1, "(") || tokens[i + 1].partner <= static_cast<int32_t>(i + 1)) continue;
    explained[i] = true;
    for (auto k = i + 2; k < static_cast<uint64_t>(tokens[i + 1].partner); ++k) explained[k] = true;
  }
  // The arguments of a function-like macro: its expansion, which the analysis does not
  // follow, may paste, quote or declare them (`l_floatatt(MANT_DIG)` stands for FLT_MANT_DIG).
  for (uint64_t i = 0; i + 1 < tokens.size(); ++i) {
    const ParserToken& token = tokens[i];
    const bool macro = token.refers_to >= 0 && symbols[static_cast<std::size_t>(token.refers_to)].kind == kTokenMacro;
    if (!macro || !TextIs(i + 1, "(") || tokens[i + 1].partner <= static_cast<int32_t>(i + 1)) continue;
    for (auto k = i + 2; k < static_cast<uint64_t>(tokens[i + 1].partner); ++k) explained[k] = true;
  }
  // Every name a macro in view uses: an expansion may declare it.
  std::unordered_set<std::string_view> macro_words;
  std::vector<std::string_view> prefixes, suffixes;  // the fixed parts of pasted names
  for (const ParserSymbol& symbol : symbols) {
    if (symbol.kind != kTokenMacro) continue;
    std::string_view words = symbol.signature;
    while (!words.empty()) {
      const std::size_t cut = words.find(' ');
      const std::string_view word = words.substr(0, cut);
      if (word.size() > 3 && word.ends_with("##")) {
        prefixes.push_back(word.substr(0, word.size() - 2));
      } else if (word.size() > 3 && word.starts_with("##")) {
        suffixes.push_back(word.substr(2));
      } else {
        macro_words.insert(word);
      }
      words = cut == std::string_view::npos ? std::string_view() : words.substr(cut + 1);
    }
  }
  auto pasted = [&](const std::string& name) {
    for (std::string_view part : prefixes) {
      if (name.size() > part.size() && name.starts_with(part)) return true;
    }
    for (std::string_view part : suffixes) {
      if (name.size() > part.size() && name.ends_with(part)) return true;
    }
    return false;
  };
  std::unordered_set<std::string_view> members;
  bool members_read = false;
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    const ParserToken& token = tokens[i];
    if (token.kind != kTokenIdentifier || explained[i]) continue;
    if ((declared_elsewhere && declared_elsewhere->count(token.text) != 0) || macro_words.count(token.text) != 0 ||
        pasted(token.text)) {
      explained[i] = true;
      continue;
    }
    static const std::string kNone;
    const std::string& before = i == 0 ? kNone : tokens[i - 1].text;
    if (before == "goto") {
      if (!any_label) continue;
      const auto found = labels.find(LabelScope(token.scope));
      explained[i] = found != labels.end() && found->second.count(token.text) != 0;
    } else if (before == "." || before == "->") {
      // A member of an object whose type's body the analysis holds no single copy of (an
      // unnamed body in a header, a tag several headers define) is unknown rather than wrong.
      // So is a member of a member that is itself unknown (`ci->u.l.savedpc`).
      const bool object_unknown = i >= 2 && explained[i - 2] && tokens[i - 2].kind == kTokenIdentifier &&
                                  (TextIs(i - 3, ".") || TextIs(i - 3, "->"));
      if (object_unknown || (i >= 2 && !ObjectTypeKnown(i - 2))) {
        explained[i] = true;
        continue;
      }
      if (!members_read) {
        members_read = true;
        for (const ParserSymbol& symbol : symbols) {
          const bool in_body = symbol.scope > 0 && static_cast<std::size_t>(symbol.scope) < scopes.size() &&
                               scopes[static_cast<std::size_t>(symbol.scope)].is_type_body;
          if (symbol.kind == kTokenField || in_body) members.insert(symbol.name);
        }
      }
      explained[i] = members.count(token.text) != 0;
    } else if (before != "::") {
      // The standard library's namespace, in C++ (`std::abs` with only <stdlib.h> in view).
      explained[i] = LookupName(token.scope, token.text, token.begin, false, -1) >= 0 ||
                     (token.text == "std" && TextIs(i + 1, "::") && language->type_declarations.count("class") != 0);
    } else if (i >= 2) {
      // A qualified name the argument count left undecided between overloads, or a C library
      // name reached as std::name.
      const int32_t owner = ResolveToken(i - 2, 0);
      const int32_t scope = owner >= 0 ? symbols[static_cast<std::size_t>(owner)].owned_scope : -1;
      explained[i] = (scope >= 0 && LookupName(scope, token.text, token.begin, true, -1) >= 0) ||
                     (tokens[i - 2].text == "std" && LookupName(0, token.text, token.begin, true, -1) >= 0);
    }
  }
  return explained;
}

// False when the object before a `.` or `->` names a variable whose type has a body the
// analysis could not take in: an unnamed struct or union declared in another file, or a tag
// the includes declare in several ways at once.
bool Parser::ObjectTypeKnown(uint64_t object) const {
  const int32_t symbol = ResolveToken(object, 0);
  if (symbol < 0) return true;
  const ParserSymbol& s = symbols[static_cast<std::size_t>(symbol)];
  if (s.owned_scope >= 0 || s.type_text.empty()) return true;
  const std::string& type = s.type_text;
  if (type == "struct" || type == "union" || type == "class") return false;
  const std::size_t cut = type.rfind("::");
  const std::string last = cut == std::string::npos ? type : type.substr(cut + 2);
  return !(declared_elsewhere && (declared_elsewhere->count(type) != 0 || declared_elsewhere->count(last) != 0));
}

}  // namespace drelk
