// Template headers: the templated declaration gets a scope of its own holding the template
// parameters, and the tokens of the parameter list are set aside so the declaration walk does
// not read them as declarations.
#include "code/Parser.h"

namespace drelk {
namespace {

// Limits, in tokens, both the search for the closing `>` and the search for the declaration's end,
// so a stray `template <` does not scan the whole text.
constexpr uint64_t kHeaderReach = 1024;
constexpr int64_t kMaxTemplateDepth = 256;

}  // namespace

// Relies on token scopes, partners and scope_at_token being filled in already. Headers are taken
// left to right, which makes stacked ones nest: the first header moves the second `template` into
// its scope, and the second then hangs its own scope and the body below that.
void Parser::ParseTemplates() {
  for (uint64_t t = 0; t < tokens.size(); ++t) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    if (tokens[t].text != "template" || !TextIs(t + 1, "<")) continue;

    int64_t depth = 1;
    uint64_t k = t + 2;
    bool closed = false;
    for (; k < t + kHeaderReach && IsToken(k); ++k) {
      const std::string& text = tokens[k].text;
      if (text == "<") {
        ++depth;
      } else if (text == ">") {
        if (--depth == 0) {
          closed = true;
          break;
        }
      } else if (text == ";" || text == "{") {
        break;
      }
      if (depth > kMaxTemplateDepth) {
        stopped = true;
        return;
      }
    }
    // Without a closing `>` the tokens scanned so far are still set aside, but no scope is made.
    if (!closed) {
      for (uint64_t m = t + 1; m < k; ++m) template_list_tokens.insert(m);
      continue;
    }
    const uint64_t close = k;
    for (uint64_t m = t + 1; m <= close; ++m) template_list_tokens.insert(m);

    // The end of the templated declaration; parenthesised and bracketed groups pass whole.
    uint64_t end = tokens.size();
    // Jumping the groups keeps a `{` in a default argument, as in `void f(T a = {});`, from being
    // taken for the body.
    for (uint64_t m = close + 1; m <= close + kHeaderReach && IsToken(m);) {
      const ParserToken& token = tokens[m];
      if (token.text == ";" || token.text == "{") {
        end = m;
        break;
      }
      if ((token.text == "(" || token.text == "[") && token.partner > static_cast<int32_t>(m) &&
          m < close + kHeaderReach) {
        m = static_cast<uint64_t>(token.partner) + 1;
      } else {
        ++m;
      }
    }
    if (!IsToken(end)) continue;

    const int32_t outer = tokens[t].scope;
    const int32_t scope = AddScope(outer, tokens[t + 1].begin);
    if (scope == outer) return;  // the scope cap stopped the run
    // Lets BuildQualifiedNames step from this scope to the outer one without adding a name
    // component.
    template_owner_scopes[scope] = outer;
    if (tokens[end].text == "{") {
      const auto body = scope_at_token.find(end);
      if (body != scope_at_token.end()) {
        scopes[static_cast<std::size_t>(scope)].end = scopes[static_cast<std::size_t>(body->second)].end;
        // The body hangs below the template's scope so that lookups from inside it reach the
        // parameters.
        scopes[static_cast<std::size_t>(body->second)].parent = scope;
      }
    } else {
      scopes[static_cast<std::size_t>(scope)].end = tokens[end].end;
    }
    for (uint64_t m = t + 1; m <= end; ++m) {
      if (tokens[m].scope == outer) tokens[m].scope = scope;
    }

    // Parameters, split at commas outside the parameter's own angle brackets.
    uint64_t first = t + 2;
    while (first < close) {
      int64_t angle = 0;
      uint64_t stop = first;
      for (; stop < close; ++stop) {
        const std::string& text = tokens[stop].text;
        if (text == "<") {
          ++angle;
        } else if (text == ">") {
          --angle;
        } else if (text == "," && angle <= 0) {
          break;
        }
      }
      // Set to close, the name fails the `name < stop` test, so an unnamed parameter declares
      // nothing.
      uint64_t name = close;  // none
      // A pack such as `typename... Ts` has its dots as two tokens, which puts the name three
      // after the head.
      if (TextIs(first + 1, "..") && TextIs(first + 2, ".")) {
        name = first + 3;
      } else {
        uint64_t m = first + 1;
        while (m < stop && tokens[m].text == ".") ++m;
        if (m < stop) name = m;
      }
      const std::string& head = tokens[first].text;
      const bool introduces_type = head == "typename" || head == "class";
      if (name < stop && tokens[name].kind == kTokenIdentifier && (name + 1 == stop || TextIs(name + 1, "="))) {
        bool declared = introduces_type || IsBuiltinType(head);
        if (!declared) {
          // Parameters are declared one by one, so the type may be an earlier one: in `class T, T
          // v` the second `T` resolves to the first parameter.
          const int32_t type = ResolveToken(first, 0);
          declared = type >= 0 && (symbols[static_cast<std::size_t>(type)].kind == kTokenType ||
                                   symbols[static_cast<std::size_t>(type)].denotes_type);
        }
        if (declared) {
          const int32_t symbol = DeclareSymbol(name, kTokenTemplateParam, scope, -1, 0);
          // `class T` denotes a type, while `int N` is declared as a value.
          if (symbol >= 0) symbols[static_cast<std::size_t>(symbol)].denotes_type = introduces_type;
        }
      }
      first = stop + 1;
    }
  }
}

}  // namespace drelk
