#include "code/IncludedSymbols.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <unordered_set>

#include "code/IncludeResolution.h"
#include "code/Lexer.h"
#include "code/PathForms.h"

namespace drelk {

namespace {

std::string AbsolutePathOf(const std::string& root, const std::string& key) {
  return (std::filesystem::path(root) / key).generic_string();
}

bool IsIdentifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !letter(text.front())) return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A declaration as the walk found it: where the stored symbol lies, never a copy, with the
// file it came from and the signature a void parameter rewrite gave it.
struct Entry {
  std::string_view qualified_name;
  const SymbolList* list = nullptr;
  uint32_t index = 0;
  uint32_t file = 0;
  const std::string* rewritten = nullptr;  // the signature after the rewrite, when there was one
  int32_t kind = 0;
  bool is_definition = false;
  uint64_t prefix = 0;  // the name's first eight bytes, most significant first: most comparisons end there
  SymbolView View() const { return list->View(index); }
  std::string_view Signature() const { return rewritten ? std::string_view(*rewritten) : list->SignatureAt(index); }
  std::string_view MacroRole() const { return list->MacroRoleAt(index); }
  std::string_view TypeText() const { return list->TypeTextAt(index); }
  bool IsVoidAlias() const { return (kind == kTokenMacro || kind == kTokenType) && TypeText() == "void"; }
  std::string_view Name() const { return qualified_name; }
};

// The first eight bytes of `name` (zeros past its end) as one number that orders as they do.
uint64_t PrefixOf(std::string_view name) {
  uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

// Every declaration the walk found, sorted by qualified name and, within a name, in the order
// found: a sorted vector costs far fewer allocations than a map of lists, with the same groups.
struct NameTable {
  std::vector<Entry> entries;
  std::span<const Entry> Find(std::string_view name) const {
    auto [first, last] = std::equal_range(entries.begin(), entries.end(), name, ByName{});
    return {first, last};
  }
  struct ByName {
    bool operator()(const Entry& a, std::string_view b) const { return a.Name() < b; }
    bool operator()(std::string_view a, const Entry& b) const { return a < b.Name(); }
  };
};

// The entries one record gave: [begin, end) of the table, all of its named symbols when whole.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  const SymbolList* list = nullptr;
  uint32_t file = 0;
  bool whole = false;
};

// Name order, and within a name types before the rest; the names are compared once, three ways.
bool NameLess(const Entry& a, const Entry& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (const int order = a.Name().compare(b.Name()); order != 0) return order < 0;
  return a.kind == kTokenType && b.kind != kTokenType;
}

// What a stable sort of `entries` by NameLess gives, from the runs the records gave in the
// order found: each run is put in order (a whole record's from the order its list keeps, so
// each list is sorted once however many walks reach it), then neighbouring runs are merged,
// the earlier first where names tie.
void SortByName(std::vector<Entry>& entries, const std::vector<Run>& runs) {
  std::vector<Entry> other(entries.size());
  std::vector<std::size_t> bounds{0};
  for (const Run& run : runs) {
    const std::span<const uint32_t> order = run.list->NameOrder();
    if (run.whole && order.size() == run.end - run.begin) {
      std::size_t at = run.begin;
      for (const uint32_t k : order) {
        const std::string_view qualified = run.list->QualifiedNameAt(k);
        other[at++] = {qualified, run.list, k, run.file, nullptr, run.list->KindAt(k), run.list->IsDefinitionAt(k),
                       PrefixOf(qualified)};
      }
    } else {
      std::copy(entries.begin() + static_cast<std::ptrdiff_t>(run.begin),
                entries.begin() + static_cast<std::ptrdiff_t>(run.end),
                other.begin() + static_cast<std::ptrdiff_t>(run.begin));
      std::stable_sort(other.begin() + static_cast<std::ptrdiff_t>(run.begin),
                       other.begin() + static_cast<std::ptrdiff_t>(run.end), NameLess);
    }
    if (run.end > bounds.back()) bounds.push_back(run.end);
  }
  // `other` holds the sorted runs; merge pairs of them back and forth until one is left.
  std::vector<Entry>* from = &other;
  std::vector<Entry>* to = &entries;
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const auto first = from->begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      const auto middle = from->begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]);
      const std::size_t last = r + 2 < bounds.size() ? bounds[r + 2] : bounds[r + 1];
      const auto end = from->begin() + static_cast<std::ptrdiff_t>(last);
      std::merge(first, middle, middle, end, to->begin() + static_cast<std::ptrdiff_t>(bounds[r]), NameLess);
      merged.push_back(last);
    }
    bounds = std::move(merged);
    std::swap(from, to);
  }
  if (from != &entries) entries = std::move(*from);
}

// Calls `group` with each run of entries of one name, in name order.
template <typename Group>
void ForEachName(const std::vector<Entry>& entries, Group group) {
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].Name() == entries[i].Name()) ++end;
    group(std::span<const Entry>(entries.data() + i, end - i));
    i = end;
  }
}

// `f(VOID_T)` where VOID_T stands for void declares a function without parameters.
// `void_names`: the last part of the name of every alias of void in the table; a parameter
// that is none of them names no alias of void wherever it is looked up.
void RewriteVoidParameter(const NameTable& table, const std::unordered_set<std::string_view>& void_names,
                          Entry& entry, std::deque<std::string>& signatures) {
  if (entry.kind != kTokenFunction) return;
  // The signature first, read alone: most functions have no parameter that names an alias.
  const std::string_view signature = entry.list->SignatureAt(entry.index);
  if (signature.empty() || signature.front() != '(') return;
  const std::size_t close = signature.find(')');
  if (close == std::string_view::npos) return;
  std::string_view inside(signature.data() + 1, close - 1);
  const char* blank = " \t\r\n";
  const std::size_t first = inside.find_first_not_of(blank);
  if (first == std::string_view::npos) return;
  inside = inside.substr(first, inside.find_last_not_of(blank) - first + 1);
  if (!IsIdentifier(inside) || void_names.count(inside) == 0) return;
  const SymbolView s = entry.View();
  if (s.min_args != 1 || s.max_args != 1) return;
  std::string scope(s.container);
  while (true) {
    const std::string candidate = scope.empty() ? std::string(inside) : scope + "::" + std::string(inside);
    const std::span<const Entry> found = table.Find(candidate);
    if (!found.empty()) {
      for (const Entry& alias : found) {
        if (!alias.IsVoidAlias()) return;
      }
      entry.rewritten = &signatures.emplace_back("()" + std::string(s.signature.substr(close + 1)));
      return;
    }
    if (scope.empty()) return;
    const std::size_t cut = scope.rfind("::");
    scope = cut == std::string::npos ? std::string() : scope.substr(0, cut);
  }
}

void Select(std::span<const Entry> list, std::vector<const Entry*>& out) {
  if (list.size() == 1) {
    out.push_back(&list.front());
    return;
  }
  auto all = [&](auto test) { return std::all_of(list.begin(), list.end(), test); };
  if (all([](const Entry& e) { return e.kind == kTokenNamespace; })) {
    for (const Entry& e : list) {
      if (e.MacroRole().empty()) {
        out.push_back(&e);
        return;
      }
    }
    out.push_back(&list.front());
  } else if (all([](const Entry& e) { return e.kind == kTokenFunction; })) {
    std::map<std::string_view, const Entry*> by_signature;
    for (const Entry& e : list) {
      if (e.Signature().empty()) continue;
      auto [slot, fresh] = by_signature.emplace(e.Signature(), &e);
      if (!fresh && !e.is_definition && slot->second->is_definition) slot->second = &e;
    }
    for (const auto& [signature, e] : by_signature) out.push_back(e);
  } else if (all([](const Entry& e) { return e.kind == kTokenType; })) {
    const Entry* definition = nullptr;
    int definitions = 0;
    for (const Entry& e : list) {
      if (e.is_definition) {
        definition = &e;
        ++definitions;
      }
    }
    // Without a body: one typedef, or tags declared ahead (`typedef struct S S;` declares
    // both), all stand for the same type; two typedefs that differ stand for none.
    const Entry* typedef_entry = nullptr;
    bool differing = false;
    for (const Entry& e : list) {
      if (e.Signature().empty()) continue;
      if (typedef_entry && e.Signature() != typedef_entry->Signature()) differing = true;
      if (!typedef_entry) typedef_entry = &e;
    }
    if (definitions == 1) {
      out.push_back(definition);
    } else if (definitions == 0 && !differing) {
      out.push_back(typedef_entry ? typedef_entry : &list.front());
    }
  } else if (all([](const Entry& e) { return e.kind == kTokenMacro; })) {
    // A macro defined under each branch of a condition (an alias of void among them): the first
    // stands for it, unless the definitions give it different roles.
    const std::string_view role = list.front().MacroRole();
    const std::string_view type = list.front().TypeText();
    if (all([&](const Entry& e) { return e.MacroRole() == role && e.TypeText() == type; })) out.push_back(&list.front());
  }
}

// A C tag and a function of the same name (`struct stat` and `stat()`) live apart: each side
// is selected on its own.
void SelectTagsAndFunctions(std::span<const Entry> list, std::vector<const Entry*>& out) {
  std::size_t split = 0;
  while (split < list.size() && list[split].kind == kTokenType) ++split;
  for (std::size_t k = split; k < list.size(); ++k) {
    if (list[k].kind != kTokenFunction) return;
  }
  if (split == 0 || split == list.size()) return;
  Select(list.subspan(0, split), out);
  Select(list.subspan(split), out);
}

}  // namespace

std::vector<Symbol> IncludedDeclarations::Copies() const {
  std::vector<Symbol> copies;
  copies.reserve(symbols.size());
  for (const ImportedSymbol& s : symbols) copies.push_back(s.Copy());
  return copies;
}

std::vector<Symbol> CollectIncludedSymbols(const IndexSnapshot& snapshot, const std::string& path,
                                           std::string_view text, const CancelPredicate& cancel, bool* limited,
                                           IncludeResolutionMemo* memo, const std::vector<std::string>* spellings,
                                           std::unordered_set<std::string>* left_out) {
  return CollectIncludedDeclarations(snapshot, path, text, cancel, limited, memo, spellings, left_out).Copies();
}

IncludedDeclarations CollectIncludedDeclarations(const IndexSnapshot& snapshot, const std::string& path,
                                                 std::string_view text, const CancelPredicate& cancel, bool* limited,
                                                 IncludeResolutionMemo* memo,
                                                 const std::vector<std::string>* spellings,
                                                 std::unordered_set<std::string>* left_out) {
  constexpr std::size_t kMaxVisited = 10000;
  constexpr std::size_t kMaxNames = 250000;
  constexpr std::size_t kMaxQueue = 65536;
  if (limited) *limited = false;
  if (snapshot.root.empty() || path.empty()) return {};
  const std::string key = RelativePathKey(snapshot.root, path);
  if (!IsSafeRelativePath(key) && snapshot.files.count(key) == 0) return {};

  auto resolve = [&](const std::string& includer, const std::string& spelling) {
    return memo ? memo->Resolve(includer, spelling) : ResolveInclude(snapshot, includer, spelling, cancel);
  };
  std::vector<std::string> queue;
  std::vector<Run> runs;  // the entries of each record, one after another
  const std::vector<std::string> scanned = spellings ? std::vector<std::string>() : ScanIncludes(text);
  for (const std::string& spelling : spellings ? *spellings : scanned) {
    std::string resolved = resolve(key, spelling);
    if (!resolved.empty()) queue.push_back(std::move(resolved));
  }
  std::unordered_set<std::string> visited{key};
  IncludedDeclarations out;
  NameTable table;
  // Names are counted only once there are enough declarations to reach the bound.
  std::unordered_set<std::string_view> names;
  bool counting = false;
  bool full = false;
  for (std::size_t i = 0; i < queue.size() && visited.size() <= kMaxVisited && !full; ++i) {
    if (cancel && cancel()) return {};
    const std::string current = queue[i];
    if (!visited.insert(current).second) continue;
    const auto found = snapshot.files.find(current);
    if (found == snapshot.files.end()) continue;
    const IndexFile& record = *found->second;
    const std::size_t file = out.files.size();
    out.files.push_back(AbsolutePathOf(snapshot.root, current));
    out.records.push_back(found->second);
    const SymbolList& list = record.symbols;
    runs.push_back({table.entries.size(), 0, &list, static_cast<uint32_t>(file), false});
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::string_view qualified = list.QualifiedNameAt(k);
      if (qualified.empty()) continue;
      table.entries.push_back({qualified, &list, static_cast<uint32_t>(k), static_cast<uint32_t>(file), nullptr,
                               list.KindAt(k), list.IsDefinitionAt(k), PrefixOf(qualified)});
      if (!counting && table.entries.size() >= kMaxNames) {
        counting = true;
        for (const Entry& e : table.entries) names.insert(e.Name());
      } else if (counting) {
        names.insert(qualified);
      }
      if (counting && names.size() >= kMaxNames) {
        full = true;
        break;
      }
    }
    runs.back().end = table.entries.size();
    runs.back().whole = !full;
    if (full) break;
    for (const std::string& spelling : record.includes) {
      std::string resolved = resolve(current, spelling);
      if (!resolved.empty() && visited.count(resolved) == 0 && queue.size() < kMaxQueue) {
        queue.push_back(std::move(resolved));
      }
    }
  }
  if (limited) *limited = visited.size() > kMaxVisited || names.size() >= kMaxNames || queue.size() >= kMaxQueue;

  // By name, and within a name types before the rest, each kind in the order found; the name
  // order is the table's own, so its look-ups still find every run.
  SortByName(table.entries, runs);
  std::unordered_set<std::string_view> void_names;
  for (const Entry& e : table.entries) {
    if (!e.IsVoidAlias()) continue;
    const std::size_t cut = e.qualified_name.rfind("::");
    void_names.insert(cut == std::string_view::npos ? e.qualified_name : e.qualified_name.substr(cut + 2));
  }
  for (Entry& e : table.entries) {
    if (cancel && cancel()) return {};
    if (!void_names.empty()) RewriteVoidParameter(table, void_names, e, out.signatures);
  }
  std::vector<const Entry*> selected;
  ForEachName(table.entries, [&](std::span<const Entry> list) {
    const std::size_t before = selected.size();
    Select(list, selected);
    if (selected.size() == before) SelectTagsAndFunctions(list, selected);
    if (left_out && selected.size() == before) left_out->insert(std::string(list.front().list->NameAt(list.front().index)));
  });
  out.symbols.reserve(selected.size());
  for (const Entry* e : selected) out.symbols.push_back({e->list, nullptr, e->index, &out.files[e->file], e->rewritten});
  return out;
}

namespace {

bool IsHeaderPath(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".h" || extension == ".hh" || extension == ".hpp" || extension == ".hxx" || extension == ".inc";
}

}  // namespace

std::unordered_set<std::string> MissingIncludes(const IndexSnapshot& snapshot, const std::string& path,
                                                std::string_view text, const CancelPredicate& cancel) {
  std::unordered_set<std::string> missing;
  std::string key;
  if (!snapshot.root.empty() && !path.empty()) key = RelativePathKey(snapshot.root, path);
  // A workspace header that itself includes a file out of view leaves its includers as
  // unsure as a missing include would; the system's headers are taken as complete.
  constexpr std::size_t kMaxHeaders = 512;
  auto incomplete = [&](const std::string& start) {
    std::vector<std::string> queue{start};
    std::unordered_set<std::string> seen{start};
    for (std::size_t i = 0; i < queue.size() && i < kMaxHeaders; ++i) {
      const auto found = snapshot.files.find(queue[i]);
      if (found == snapshot.files.end() || !found->second) continue;
      for (const std::string& nested : found->second->includes) {
        std::string resolved = ResolveInclude(snapshot, queue[i], nested, cancel);
        if (resolved.empty()) return true;
        if (!IsSafeRelativePath(resolved)) continue;  // outside the workspace
        if (seen.insert(resolved).second) queue.push_back(std::move(resolved));
      }
    }
    return false;
  };
  const std::vector<std::string> spellings = ScanIncludes(text);
  for (const std::string& spelling : spellings) {
    const std::string resolved = key.empty() ? std::string() : ResolveInclude(snapshot, key, spelling, cancel);
    if (resolved.empty() || (IsSafeRelativePath(resolved) && incomplete(resolved))) missing.insert(spelling);
  }
  // A header that includes nothing itself relies on what its includers include before it.
  if (spellings.empty() && IsHeaderPath(path)) missing.insert("");
  return missing;
}

std::unordered_set<std::string> IncluderNames(const IndexSnapshot& snapshot, const std::string& path,
                                              const CancelPredicate& cancel) {
  constexpr std::size_t kMaxIncluders = 4;
  std::unordered_set<std::string> names;
  if (snapshot.root.empty() || path.empty() || !IsHeaderPath(path)) return names;
  const std::string key = RelativePathKey(snapshot.root, path);
  const std::string file_name = std::filesystem::path(path).filename().string();
  std::size_t includers = 0;
  for (const auto& [includer, record] : snapshot.files) {
    if (includers == kMaxIncluders || (cancel && cancel())) break;
    if (!record || includer == key) continue;
    // Only an include that ends in the header's own name is resolved to compare.
    bool includes = false;
    for (const std::string& spelling : record->includes) {
      if (spelling.size() < file_name.size() || spelling.compare(spelling.size() - file_name.size(), file_name.size(), file_name) != 0)
        continue;
      if (ResolveInclude(snapshot, includer, spelling, cancel) == key) {
        includes = true;
        break;
      }
    }
    if (!includes) continue;
    ++includers;
    // Field by field: a walk over the list as whole symbols would make and keep them all.
    for (std::size_t k = 0; k < record->symbols.size(); ++k) names.emplace(record->symbols.NameAt(k));
    const std::string includer_path = (std::filesystem::path(snapshot.root) / includer).generic_string();
    const IncludedDeclarations seen =
        CollectIncludedDeclarations(snapshot, includer_path, {}, cancel, nullptr, nullptr, &record->includes, &names);
    for (const ImportedSymbol& symbol : seen.symbols) names.emplace(symbol.Name());
  }
  return names;
}

std::optional<Symbol> FindFunctionCounterpart(const IndexSnapshot& snapshot, const Symbol& symbol,
                                              bool want_definition) {
  if (symbol.kind != kTokenFunction || symbol.signature.empty() || symbol.qualified_name.empty()) return {};
  std::optional<Symbol> held;
  for (const auto& [key, record] : snapshot.files) {
    for (std::size_t k = 0; k < record->symbols.size(); ++k) {
      const SymbolView s = record->symbols.View(k);
      if (s.kind != kTokenFunction || s.is_definition != want_definition || s.qualified_name != symbol.qualified_name ||
          s.signature != symbol.signature) {
        continue;
      }
      const std::string file = AbsolutePathOf(snapshot.root, key);
      if (!held) {
        held = s.ToSymbol();
        held->file = file;
      } else if (want_definition && (held->file != file || held->begin != s.begin)) {
        return {};
      }
    }
  }
  return held;
}

std::optional<Symbol> FindTypeDefinition(const IndexSnapshot& snapshot, const Symbol& symbol) {
  if (symbol.kind != kTokenType || symbol.qualified_name.empty()) return {};
  std::optional<Symbol> held;
  for (const auto& [key, record] : snapshot.files) {
    for (std::size_t k = 0; k < record->symbols.size(); ++k) {
      const SymbolView s = record->symbols.View(k);
      if (s.kind != kTokenType || !s.is_definition || s.qualified_name != symbol.qualified_name) continue;
      const std::string file = AbsolutePathOf(snapshot.root, key);
      if (held && (held->file != file || held->begin != s.begin)) return {};
      held = s.ToSymbol();
      held->file = file;
    }
  }
  return held;
}

}  // namespace drelk
