// What `using namespace X;` and `using X::name;` make visible: an entry of the scope they are
// written in, which lookups consult after the scope's own names. A using-declaration of a
// function also declares the shorter name, so calls through it find the right overload.
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr uint64_t kUsingReach = 255;
constexpr uint64_t kMaxUsingEntries = 256;

}  // namespace

void Parser::RecordUsings() {
  for (uint64_t j = 0; j < tokens.size(); ++j) {
    if (Cancelled()) {
      stopped = true;
      return;
    }
    if (tokens[j].text != "using") continue;
    const bool directive = TextIs(j + 1, "namespace");
    const uint64_t start = directive ? j + 2 : j + 1;
    if (!directive && !TextIs(j + 2, "=")) {
      for (uint64_t k = j + 1; k <= j + kUsingReach && IsToken(k) && tokens[k].text != ";"; ++k) {
        using_tokens.insert(k);
      }
    }
    uint64_t last = start;
    if (TextIs(last, "::")) ++last;  // using ::f;
    while (IsToken(last + 2) && TextIs(last + 1, "::") && last - j <= kUsingReach) last += 2;
    if (!TextIs(last + 1, ";")) continue;
    const int32_t named = ResolveToken(last, 0);
    if (named < 0) continue;
    const int32_t named_owned = symbols[static_cast<std::size_t>(named)].owned_scope;
    if (directive && (symbols[static_cast<std::size_t>(named)].kind != kTokenNamespace || named_owned < 0)) continue;
    if (using_entry_count >= kMaxUsingEntries) {
      limited = true;
      continue;
    }
    ++using_entry_count;
    UsingEntry entry;
    entry.position = tokens[last].end;
    entry.symbol = directive ? -1 : named;
    entry.target_scope = directive ? named_owned : -1;
    using_entries[Canonical(tokens[j].scope)].push_back(entry);
    if (!directive && symbols[static_cast<std::size_t>(named)].kind == kTokenFunction) {
      const int32_t alias = DeclareSymbol(last, kTokenFunction, tokens[j].scope, named_owned, 0);
      if (alias >= 0 && alias != named) {
        const ParserSymbol& original = symbols[static_cast<std::size_t>(named)];
        ParserSymbol& copy = symbols[static_cast<std::size_t>(alias)];
        copy.signature = original.signature;
        copy.min_args = original.min_args;
        copy.max_args = original.max_args;
        copy.type_text = original.type_text;
      }
    }
  }
}

}  // namespace drelk
