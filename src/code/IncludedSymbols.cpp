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

bool IsVoidAlias(const Symbol& s) {
  return (s.kind == kTokenMacro || s.kind == kTokenType) && s.type_text == "void";
}

// A declaration as the walk found it: the stored symbol itself, never a copy, with the file
// it came from and the signature a void parameter rewrite gave it. Only the declarations the
// selection keeps are copied out.
struct Entry {
  const Symbol* symbol = nullptr;
  std::size_t file = 0;
  const std::string* rewritten = nullptr;  // the signature after the rewrite, when there was one
  const std::string& Signature() const { return rewritten ? *rewritten : symbol->signature; }
  std::string_view Name() const { return symbol->qualified_name; }
};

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
    bool operator()(const Entry& a, const Entry& b) const { return a.Name() < b.Name(); }
  };
};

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
void RewriteVoidParameter(const NameTable& table, Entry& entry, std::deque<std::string>& signatures) {
  const Symbol& s = *entry.symbol;
  if (s.kind != kTokenFunction || s.min_args != 1 || s.max_args != 1 || s.signature.empty() ||
      s.signature.front() != '(') {
    return;
  }
  const std::size_t close = s.signature.find(')');
  if (close == std::string::npos) return;
  std::string_view inside(s.signature.data() + 1, close - 1);
  const char* blank = " \t\r\n";
  const std::size_t first = inside.find_first_not_of(blank);
  if (first == std::string_view::npos) return;
  inside = inside.substr(first, inside.find_last_not_of(blank) - first + 1);
  if (!IsIdentifier(inside)) return;
  std::string scope = s.container;
  while (true) {
    const std::string candidate = scope.empty() ? std::string(inside) : scope + "::" + std::string(inside);
    const std::span<const Entry> found = table.Find(candidate);
    if (!found.empty()) {
      for (const Entry& alias : found) {
        if (!IsVoidAlias(*alias.symbol)) return;
      }
      entry.rewritten = &signatures.emplace_back("()" + s.signature.substr(close + 1));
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
  auto all = [&](auto test) {
    for (const Entry& e : list) {
      if (!test(*e.symbol)) return false;
    }
    return true;
  };
  if (all([](const Symbol& s) { return s.kind == kTokenNamespace; })) {
    for (const Entry& e : list) {
      if (e.symbol->macro_role.empty()) {
        out.push_back(&e);
        return;
      }
    }
    out.push_back(&list.front());
  } else if (all([](const Symbol& s) { return s.kind == kTokenFunction; })) {
    std::map<std::string_view, const Entry*> by_signature;
    for (const Entry& e : list) {
      if (e.Signature().empty()) continue;
      auto [slot, fresh] = by_signature.emplace(e.Signature(), &e);
      if (!fresh && !e.symbol->is_definition && slot->second->symbol->is_definition) slot->second = &e;
    }
    for (const auto& [signature, e] : by_signature) out.push_back(e);
  } else if (all([](const Symbol& s) { return s.kind == kTokenType; })) {
    const Entry* definition = nullptr;
    int definitions = 0;
    for (const Entry& e : list) {
      if (e.symbol->is_definition) {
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
  } else if (all([](const Symbol& s) { return s.kind == kTokenMacro; })) {
    // A macro defined under each branch of a condition: the first stands for it, unless the
    // definitions give it different roles.
    const std::string& role = list.front().symbol->macro_role;
    const std::string& type = list.front().symbol->type_text;
    if (all([&](const Symbol& s) { return s.macro_role == role && s.type_text == type; })) out.push_back(&list.front());
  }
}

// A C tag and a function of the same name (`struct stat` and `stat()`) live apart: each side
// is selected on its own.
void SelectTagsAndFunctions(std::span<const Entry> list, std::vector<const Entry*>& out) {
  std::size_t split = 0;
  while (split < list.size() && list[split].symbol->kind == kTokenType) ++split;
  for (std::size_t k = split; k < list.size(); ++k) {
    if (list[k].symbol->kind != kTokenFunction) return;
  }
  if (split == 0 || split == list.size()) return;
  Select(list.subspan(0, split), out);
  Select(list.subspan(split), out);
}

}  // namespace

std::vector<Symbol> CollectIncludedSymbols(const IndexSnapshot& snapshot, const std::string& path,
                                           std::string_view text, const CancelPredicate& cancel, bool* limited,
                                           IncludeResolutionMemo* memo, const std::vector<std::string>* spellings,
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
  const std::vector<std::string> scanned = spellings ? std::vector<std::string>() : ScanIncludes(text);
  for (const std::string& spelling : spellings ? *spellings : scanned) {
    std::string resolved = resolve(key, spelling);
    if (!resolved.empty()) queue.push_back(std::move(resolved));
  }
  std::unordered_set<std::string> visited{key};
  std::vector<std::string> files;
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
    const std::size_t file = files.size();
    files.push_back(AbsolutePathOf(snapshot.root, current));
    for (const Symbol& symbol : record.symbols) {
      if (symbol.qualified_name.empty()) continue;
      table.entries.push_back({&symbol, file, nullptr});
      if (!counting && table.entries.size() >= kMaxNames) {
        counting = true;
        for (const Entry& e : table.entries) names.insert(e.Name());
      } else if (counting) {
        names.insert(symbol.qualified_name);
      }
      if (counting && names.size() >= kMaxNames) {
        full = true;
        break;
      }
    }
    if (full) break;
    for (const std::string& spelling : record.includes) {
      std::string resolved = resolve(current, spelling);
      if (!resolved.empty() && visited.count(resolved) == 0 && queue.size() < kMaxQueue) {
        queue.push_back(std::move(resolved));
      }
    }
  }
  if (limited) *limited = visited.size() > kMaxVisited || names.size() >= kMaxNames || queue.size() >= kMaxQueue;

  // By name, and within a name types before the rest, each kind in the order found.
  std::stable_sort(table.entries.begin(), table.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.Name() != b.Name()) return a.Name() < b.Name();
    return a.symbol->kind == kTokenType && b.symbol->kind != kTokenType;
  });
  std::deque<std::string> signatures;
  for (Entry& e : table.entries) {
    if (cancel && cancel()) return {};
    RewriteVoidParameter(table, e, signatures);
  }
  std::vector<const Entry*> selected;
  ForEachName(table.entries, [&](std::span<const Entry> list) {
    const std::size_t before = selected.size();
    Select(list, selected);
    if (selected.size() == before) SelectTagsAndFunctions(list, selected);
    if (left_out && selected.size() == before) left_out->insert(list.front().symbol->name);
  });
  std::vector<Symbol> result;
  result.reserve(selected.size());
  for (const Entry* e : selected) {
    Symbol& copy = result.emplace_back(*e->symbol);
    copy.file = files[e->file];
    copy.occurrences.resize(std::min<std::size_t>(copy.occurrences.size(), 1));
    if (e->rewritten) {
      copy.min_args = 0;
      copy.max_args = 0;
      copy.signature = *e->rewritten;
    }
  }
  return result;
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
    for (const Symbol& symbol : record->symbols) names.insert(symbol.name);
    const std::string includer_path = (std::filesystem::path(snapshot.root) / includer).generic_string();
    for (const Symbol& symbol :
         CollectIncludedSymbols(snapshot, includer_path, {}, cancel, nullptr, nullptr, &record->includes, &names)) {
      names.insert(symbol.name);
    }
  }
  return names;
}

std::optional<Symbol> FindFunctionCounterpart(const IndexSnapshot& snapshot, const Symbol& symbol,
                                              bool want_definition) {
  if (symbol.kind != kTokenFunction || symbol.signature.empty() || symbol.qualified_name.empty()) return {};
  std::optional<Symbol> held;
  for (const auto& [key, record] : snapshot.files) {
    for (const Symbol& s : record->symbols) {
      if (s.kind != kTokenFunction || s.is_definition != want_definition || s.qualified_name != symbol.qualified_name ||
          s.signature != symbol.signature) {
        continue;
      }
      const std::string file = AbsolutePathOf(snapshot.root, key);
      if (!held) {
        held = s;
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
    for (const Symbol& s : record->symbols) {
      if (s.kind != kTokenType || !s.is_definition || s.qualified_name != symbol.qualified_name) continue;
      const std::string file = AbsolutePathOf(snapshot.root, key);
      if (held && (held->file != file || held->begin != s.begin)) return {};
      held = s;
      held->file = file;
    }
  }
  return held;
}

}  // namespace drelk
