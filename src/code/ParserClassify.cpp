// Names the file never declares (library types, namespaces and functions from headers the
// analyzer does not read) still get the kind they most likely have: first from the language's
// table of well-known qualified names, then from their neighbours.
#include <unordered_map>
#include <unordered_set>

#include "code/Parser.h"

namespace drelk {
namespace {

// Counts the prefixes before the last name, not the name itself. Past it QualifiedNameAt returns
// nothing, while ClassifyQualifiedName stops growing the name and looks up what it has.
constexpr int kMaxQualifiedParts = 32;
constexpr std::size_t kMaxQualifiedBytes = 4096;
constexpr uint64_t kTemplateScanReach = 256;

// String tokens carry empty text, so the empty test comes before the first character is read.
bool StartsIdent(const std::string& text) {
  return !text.empty() && IsIdentStart(static_cast<unsigned char>(text[0]));
}

}  // namespace

// Walks left over pairs of prefix and "::", so for `a::b::c` with i on `c` it returns "a::b::c". A
// leading "::" is dropped, and after `>` as in `v<int>::it` only "it" remains. A member access
// gives an empty string, since its object decides what the name means.
std::string Parser::QualifiedNameAt(uint64_t i) const {
  if (!IsToken(i)) return {};
  std::string name = tokens[i].text;
  uint64_t a = i;
  int parts = 0;
  while (a >= 2 && tokens[a - 1].text == "::") {
    const std::string& prefix = tokens[a - 2].text;
    if (parts == kMaxQualifiedParts || name.size() + prefix.size() > kMaxQualifiedBytes) return {};
    if (!StartsIdent(prefix)) break;
    name = prefix + "::" + name;
    a -= 2;
    ++parts;
  }
  if (a >= 1 && (tokens[a - 1].text == "." || tokens[a - 1].text == "->")) return {};
  return name;
}

void Parser::ClassifyQualifiedName(uint64_t i) {
  if (!IsToken(i) || language->qualified_names.empty()) return;
  std::string name = tokens[i].text;
  uint64_t a = i;
  for (int parts = 0; parts < kMaxQualifiedParts && a >= 2 && tokens[a - 1].text == "::"; ++parts) {
    if (!StartsIdent(tokens[a - 2].text)) break;
    name = tokens[a - 2].text + "::" + name;
    a -= 2;
  }
  if (a >= 1 && (tokens[a - 1].text == "." || tokens[a - 1].text == "->")) return;
  const auto known = language->qualified_names.find(name);
  if (known == language->qualified_names.end()) return;
  // In `std::move` with i on `move`, a ends at i - 2 and the name looked up is "std::move".
  const int32_t kind = known->second;
  // A lone table name is only taken as a namespace in front of "::": `std::move`, not `std`.
  if (a == i && !(kind == kTokenNamespace && TextIs(i + 1, "::"))) return;
  // The leftmost name decides: if it resolves here to a symbol that is not a namespace, the table
  // entry is about something else and the token keeps its kind.
  const ParserToken& head = tokens[a];
  const int32_t local = LookupName(head.scope, head.text, head.begin, false, -1);
  if (local >= 0 && symbols[static_cast<std::size_t>(local)].kind != kTokenNamespace) return;
  tokens[i].kind = kind;
}

void Parser::ClassifyUnresolved() {
  // Names used as types in a scope that no declaration explains.
  std::unordered_map<int32_t, std::unordered_set<std::string>> used_as_type;
  // This pass must finish before the next one starts: a type use late in the text also explains an
  // earlier name, and the next pass itself turns tokens into types.
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if ((i & 0xff) == 0 && Cancelled()) return;
    const ParserToken& token = tokens[i];
    if (token.kind != kTokenType || token.refers_to >= 0) continue;
    std::string name = QualifiedNameAt(i);
    if (!name.empty()) used_as_type[Canonical(token.scope)].insert(std::move(name));
  }
  // Tells whether the `<` after the name closes with a `>` directly followed by "(", as in
  // `make<int>(3)`. Bracketed groups are jumped whole, so the inner `>` of `f<(a > b)>(x)` is not
  // counted.
  auto template_call = [&](uint64_t i) {
    int64_t depth = 0;
    for (uint64_t j = i + 1;;) {
      if (!IsToken(j) || j - i > kTemplateScanReach) return false;
      const ParserToken& token = tokens[j];
      if (token.text == "(" || token.text == "[") {
        // An unpaired bracket has no later partner; jumping to it would move the scan backwards.
        if (token.partner <= static_cast<int32_t>(j)) return false;
        j = static_cast<uint64_t>(token.partner) + 1;
        continue;
      }
      if (token.text == ";" || token.text == "{" || token.text == "}") return false;
      if (token.text == "<") {
        ++depth;
      } else if (token.text == ">") {
        if (depth == 1) return TextIs(j + 1, "(");
        --depth;
      }
      ++j;
    }
  };
  for (uint64_t i = 0; i < tokens.size(); ++i) {
    if ((i & 0xff) == 0 && Cancelled()) return;
    ParserToken& token = tokens[i];
    if (token.kind != kTokenIdentifier || token.refers_to >= 0) continue;
    bool declared_type = false;
    const std::string name = QualifiedNameAt(i);
    if (!name.empty() && !used_as_type.empty()) {
      // Sets are keyed by canonical scope, but the walk outwards follows the parents of the scopes
      // as written.
      for (int32_t s = token.scope; s >= 0 && !declared_type; s = scopes[static_cast<std::size_t>(s)].parent) {
        const auto set = used_as_type.find(Canonical(s));
        declared_type = set != used_as_type.end() && set->second.count(name) != 0;
      }
    }
    static const std::string kNone;
    const std::string& prev = i == 0 ? kNone : tokens[i - 1].text;
    const std::string& next = IsToken(i + 1) ? tokens[i + 1].text : kNone;
    // The order of these tests matters: `new Foo(1)` must be a type before "(" makes it a
    // function, and `p->run()` a function before "->" makes it a field. A name that meets none
    // stays an identifier.
    if (declared_type || prev == "typename" || prev == "new" || next == "{") {
      token.kind = kTokenType;
    } else if (next == "(") {
      token.kind = kTokenFunction;
    } else if (next == "<" && tokens[i + 1].begin == token.end && template_call(i)) {
      token.kind = kTokenFunction;
    } else if (prev == "->" || prev == ".") {
      token.kind = kTokenField;
    } else if (next == "::") {
      token.kind = kTokenNamespace;
    }
  }
}

}  // namespace drelk
