// Declarations of the headers a file includes join the symbol table before the file's own
// walk. Records the file can reach from its words come first, so the import cap drops the
// unreachable ones; every imported namespace and type gets a body scope.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "code/Lexer.h"
#include "code/Parser.h"

namespace drelk {
namespace {

constexpr std::size_t kImportCap = 10000;
constexpr uint64_t kMaxAliasHops = 255;
constexpr int kMaxPrefixAttempts = 256;
constexpr uint8_t kWanted = 1;
constexpr uint8_t kReached = 2;

bool IsWordByte(char c) { return IsIdentChar(static_cast<unsigned char>(c)); }

// Calls `each` with every run of word bytes in `text`, in order, until it answers true;
// whether one did.
template <typename Each>
bool AnyWord(std::string_view text, Each each) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsWordByte(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    if (each(text.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

// The records filed by name and by qualified name, with no node or list per name (an import
// holds thousands): an open table of the last record filed under each name, and for each
// record the one filed before it under the same name. A slot keeps the name's hash, so a
// probe reads a record's name only when the hashes agree.
class ImportIndex {
 public:
  explicit ImportIndex(std::span<const ImportedSymbol> records) : records_(records), next_(records.size() * 2, kNone) {
    std::size_t capacity = 16;
    while (capacity < records.size() * 4) capacity <<= 1;
    slots_.resize(capacity);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view name = records[i].Name();
      const std::string_view qualified = records[i].QualifiedName();
      File(name, static_cast<uint32_t>(2 * i));
      if (qualified != name) File(qualified, static_cast<uint32_t>(2 * i + 1));
    }
  }

  // Calls `visit` with the position of every record filed under `name`.
  template <typename Visit>
  void ForEach(std::string_view name, Visit visit) const {
    const Slot& slot = slots_[Find(name, Hash(name))];
    if (slot.head == kNone) return;
    for (uint32_t link = slot.head; link != kNone; link = next_[link]) visit(link / 2);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    uint32_t hash = 0;
    uint32_t head = kNone;
  };
  static uint32_t Hash(std::string_view name) { return static_cast<uint32_t>(std::hash<std::string_view>{}(name)); }
  // The name a link files its record under: its name, or for an odd link its qualified name.
  std::string_view KeyOf(uint32_t link) const {
    const ImportedSymbol& record = records_[link / 2];
    return (link & 1) != 0 ? record.QualifiedName() : record.Name();
  }
  std::size_t Find(std::string_view name, uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].head != kNone && (slots_[at].hash != hash || KeyOf(slots_[at].head) != name)) {
      at = (at + 1) & mask;
    }
    return at;
  }
  void File(std::string_view name, uint32_t link) {
    const uint32_t hash = Hash(name);
    Slot& slot = slots_[Find(name, hash)];
    slot.hash = hash;
    next_[link] = slot.head;
    slot.head = link;
  }
  std::span<const ImportedSymbol> records_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> next_;
};

// The records in the order the walk takes them: wanted records first, shorter qualified names
// first, otherwise as given. A counting sort on the two keeps the given order within each.
std::vector<const ImportedSymbol*> ImportOrder(std::span<const ImportedSymbol> records,
                                               const std::vector<uint8_t>& marks) {
  constexpr std::size_t kMaxCounted = 4096;  // longer names are sorted by comparison
  std::vector<const ImportedSymbol*> ordered(records.size());
  std::size_t longest = 0;
  for (const ImportedSymbol& record : records) longest = std::max(longest, record.QualifiedName().size());
  auto key = [&](std::size_t r) {
    return ((marks[r] & kWanted) != 0 ? 0 : longest + 1) + records[r].QualifiedName().size();
  };
  if (longest > kMaxCounted) {
    std::vector<std::size_t> order(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    for (std::size_t k = 0; k < order.size(); ++k) ordered[k] = &records[order[k]];
    return ordered;
  }
  std::vector<std::size_t> start(2 * (longest + 1) + 1, 0);
  for (std::size_t r = 0; r < records.size(); ++r) ++start[key(r) + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  for (std::size_t r = 0; r < records.size(); ++r) ordered[start[key(r)]++] = &records[r];
  return ordered;
}

// A record as the walk takes it in: what ImportedSymbol::Copy gives, made in place, without
// its ranges and its file (read when it joins a result), visible over the whole text.
void TakeImport(ParserSymbol& symbol, const ImportedSymbol& imported, SymbolView record, uint64_t text_end) {
  record.occurrences = {};
  record.file = {};
  record.scope_begin = 0;
  record.scope_end = text_end;
  // A signature given in place of the record's takes no argument.
  if (imported.signature) {
    record.signature = *imported.signature;
    record.min_args = 0;
    record.max_args = 0;
  }
  record.CopyTo(symbol);
  symbol.imported = &imported;
  symbol.declared_at = 0;
}

}  // namespace

void Parser::ImportDeclarations() {
  if (imports.empty()) {
    // Nothing to import, and no scope to find a type's members in: what the resolution at
    // the end gives then, without the tables it would build for it.
    for (ParserSymbol& symbol : symbols) {
      if (!symbol.type_text.empty()) symbol.owned_scope = -1;
    }
    return;
  }

  // Keyed by views of the records' and tokens' own strings, which outlive this function.
  std::unordered_map<std::string_view, int32_t> scope_by_name{{"", 0}};
  const ImportIndex index(imports);
  std::vector<uint8_t> marks(imports.size(), 0);  // kWanted, kReached

  // Marks with `mark` every record the words reach: by name or qualified name, and through
  // the scopes and type texts of the records reached, `widen` telling what of those reach on.
  auto close_over = [&](std::vector<std::string_view>& work, uint8_t mark, auto widen) {
    for (std::size_t k = 0; k < work.size(); ++k) {
      if (Cancelled()) return false;
      index.ForEach(work[k], [&](uint32_t r) {
        marks[r] |= mark;
        const std::string_view container = imports[r].Container();
        const std::string_view type_text = imports[r].TypeText();
        if (!container.empty()) widen(container);
        if (!type_text.empty()) widen(type_text);
      });
    }
    return true;
  };

  std::unordered_set<std::string_view> wanted;
  std::vector<std::string_view> work;
  auto want = [&](std::string_view name) {
    if (wanted.insert(name).second) work.push_back(name);
  };
  for (const ParserToken& token : tokens) {
    if (!token.text.empty()) want(token.text);
  }
  if (!close_over(work, kWanted, want)) {
    stopped = true;
    return;
  }

  const std::vector<const ImportedSymbol*> ordered = ImportOrder(imports, marks);

  // A record that no word of the text can reach, directly or through the scopes and types of
  // the records it reaches, is neither found nor resolved to by anything the text holds: when
  // no cap can be met, taking it in would change nothing but the time and the tables.
  const bool cap_out_of_reach = leave_out_unreached && symbols.size() + imports.size() < kImportCap;
  std::size_t to_take = imports.size();
  std::unordered_set<std::string_view> reachable;
  if (cap_out_of_reach) {
    std::vector<std::string_view> words;
    auto reach = [&](std::string_view name) {
      if (reachable.insert(name).second) words.push_back(name);
    };
    // A scope or type text is reached whole and by each of its words.
    auto reach_words = [&](std::string_view text) {
      reach(text);
      AnyWord(text, [&](std::string_view word) {
        reach(word);
        return false;
      });
    };
    for (const ParserToken& token : tokens) {
      if (token.text.empty()) continue;
      reach(token.text);
      // A namespace-opening macro reaches the namespace it opens.
      const auto role = macro_roles.find(token.text);
      if (role != macro_roles.end() && OpensNamespace(role->second)) reach_words(role->second);
    }
    if (!close_over(words, kReached, reach_words)) {
      stopped = true;
      return;
    }
    to_take = 0;
    for (uint8_t m : marks) to_take += (m & kReached) != 0 ? 1 : 0;
  }
  auto out_of_reach = [&](const ImportedSymbol* imported) {
    if (!cap_out_of_reach || (marks[static_cast<std::size_t>(imported - imports.data())] & kReached) != 0) {
      return false;
    }
    // An operator or a specialization is taken in as it always was.
    const std::string_view name = imported->Name();
    if (!std::all_of(name.begin(), name.end(), IsWordByte)) return false;
    // A macro whose replacement names a word of the text (a field a macro declares, as
    // `LIST_HEAD(, item) items;` does `lh_first`) may declare what that word means.
    return imported->Kind() != kTokenMacro ||
           !AnyWord(imported->Signature(), [&](std::string_view word) { return reachable.count(word) != 0; });
  };
  symbols.reserve(symbols.size() + std::min(to_take, kImportCap));

  // Only a namespace a macro opens asks whether any record lies in it.
  std::unordered_set<std::string_view> container_names;
  const bool any_macro_namespace = std::any_of(imports.begin(), imports.end(), [](const ImportedSymbol& r) {
    return r.Kind() == kTokenNamespace && !r.MacroRole().empty();
  });
  if (any_macro_namespace) {
    for (const ImportedSymbol& record : imports) {
      if (!record.Container().empty()) container_names.insert(record.Container());
    }
    for (const ParserToken& token : tokens) {
      if (token.text.empty()) continue;
      const auto role = macro_roles.find(token.text);
      if (role != macro_roles.end() && OpensNamespace(role->second)) container_names.insert(role->second);
    }
  }

  // The checks read single fields; only a record taken in is read whole.
  for (const ImportedSymbol* imported : ordered) {
    const int32_t kind = imported->Kind();
    if (kind == kTokenNamespace && !imported->MacroRole().empty() &&
        container_names.count(imported->QualifiedName()) == 0) {
      continue;
    }
    if (Cancelled()) {
      stopped = true;
      return;
    }
    if (symbols.size() >= kImportCap) {
      limited = true;
      break;
    }
    if (imported->File().empty()) continue;
    if (out_of_reach(imported)) {
      ++imports_left_out;
      continue;
    }
    const auto container = scope_by_name.find(imported->Container());
    if (container == scope_by_name.end()) continue;
    const int32_t container_scope = container->second;
    const std::string name(imported->Name());
    if (kind == kTokenMacro && undefined_macros.count(name) != 0) continue;
    const int32_t existing = LookupName(container_scope, name, 0, true, -1);
    if (kind == kTokenNamespace && existing >= 0 && symbols[static_cast<std::size_t>(existing)].kind == kTokenNamespace) {
      scope_by_name[imported->QualifiedName()] = symbols[static_cast<std::size_t>(existing)].owned_scope;
      continue;
    }
    if (kind == kTokenType) type_names.insert(name);
    int32_t body = -1;
    if (kind == kTokenNamespace || kind == kTokenType) {
      body = AddScope(container_scope, 0);
      if (stopped) return;
      scopes[static_cast<std::size_t>(body)].is_type_body = kind == kTokenType;
      scope_by_name[imported->QualifiedName()] = body;
    }
    const auto index_of = static_cast<int32_t>(symbols.size());
    const SymbolView record = imported->View();
    TakeImport(symbols.emplace_back(), *imported, record, source.size());
    ParserSymbol& symbol = symbols.back();
    symbol.scope = container_scope;
    symbol.owned_scope = body;
    scopes[static_cast<std::size_t>(container_scope)].names[name].push_back(index_of);
    if (record.is_unscoped_enumerator && container_scope > 0) {
      const int32_t outer = Canonical(scopes[static_cast<std::size_t>(container_scope)].parent);
      if (outer >= 0) scopes[static_cast<std::size_t>(outer)].names[name].push_back(index_of);
    }
  }

  // Keyed by views of the symbols' strings, which stay put from here on.
  std::unordered_map<std::string_view, std::pair<std::string_view, std::string_view>> aliases;
  for (const ParserSymbol& symbol : symbols) {
    if (symbol.kind == kTokenType && !symbol.type_text.empty() && symbol.type_text != symbol.qualified_name) {
      aliases.try_emplace(symbol.qualified_name, symbol.container, symbol.type_text);
    }
  }

  // Follows aliases from the scope they were declared in; a type written inside a::b is
  // tried as a::b::T, then a::T, then T. Each candidate is spelt in one kept buffer.
  std::string candidate;
  auto resolve_type_scope = [&](std::string_view prefix, std::string_view name) -> int32_t {
    for (uint64_t depth = 0; depth <= kMaxAliasHops; ++depth) {
      if (Cancelled()) return -1;
      bool followed = false;
      for (int attempt = 0; attempt < kMaxPrefixAttempts && !followed; ++attempt) {
        candidate.assign(prefix);
        if (!prefix.empty()) candidate += "::";
        candidate += name;
        const auto scope = scope_by_name.find(candidate);
        if (scope != scope_by_name.end()) {
          const auto alias = aliases.find(candidate);
          if (alias == aliases.end()) return scope->second;
          prefix = alias->second.first;
          name = alias->second.second;
          followed = true;
          continue;
        }
        if (prefix.empty()) return -1;
        const auto cut = prefix.rfind("::");
        prefix = cut == std::string_view::npos ? std::string_view() : prefix.substr(0, cut);
      }
      if (!followed) return -1;
    }
    return -1;
  };
  for (ParserSymbol& symbol : symbols) {
    if (!symbol.type_text.empty()) symbol.owned_scope = resolve_type_scope(symbol.container, symbol.type_text);
  }
}

}  // namespace drelk
