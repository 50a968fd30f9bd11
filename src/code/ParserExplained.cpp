// Names no lookup resolved that are still not worth a mark: jump labels, which are declared
// where they are written and live in their function; members reached through an object
// whose type the shallow analysis cannot follow, when a member of that name is declared in
// some type body the analysis holds; names in view that only the argument count left
// undecided between overloads; and names the includes declare in several ways at once (a
// function that is a macro as well), which no single import stands for.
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
  return TextIs(i + 1, ":") && StartsStatement(tokens[i - 1].text);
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
  std::unordered_set<std::string_view> members;
  bool members_read = false;
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    const ParserToken& token = tokens[i];
    if (token.kind != kTokenIdentifier || explained[i]) continue;
    if (declared_elsewhere && declared_elsewhere->count(token.text) != 0) {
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
      explained[i] = LookupName(token.scope, token.text, token.begin, false, -1) >= 0;
    }
  }
  return explained;
}

}  // namespace drelk
