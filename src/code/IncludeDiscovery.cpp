#include "code/IncludeDiscovery.h"

#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "code/ContentHash.h"
#include "code/IncludedSymbols.h"
#include "code/IndexSnapshot.h"
#include "code/IndexStorage.h"
#include "code/Lexer.h"
#include "code/PathForms.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorklistLimit = 10000;
constexpr uint64_t kContextReadLimit = 4194304;
constexpr uint64_t kSymbolBudget = 250000;

std::string TextForm(const fs::path& path) { return path.lexically_normal().generic_string(); }

bool IsGroupStart(const IndexSnapshot& snapshot, std::size_t i) {
  if (i == snapshot.configured_include_directory_count) return true;
  for (uint64_t end : snapshot.include_group_ends) {
    if (end == i) return true;
  }
  return false;
}

void AppendJsonString(std::string& out, const std::string& text) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string ExtensionOf(const std::string& key) { return fs::path(key).extension().string(); }

}  // namespace

std::string IncludeConfigurationFingerprint(const IndexSnapshot& snapshot) {
  std::string j = "[[";
  for (std::size_t i = 0; i < snapshot.include_directories.size(); ++i) {
    if (i) j.push_back(',');
    AppendJsonString(j, snapshot.include_directories[i]);
  }
  j += "],[";
  for (std::size_t i = 0; i < snapshot.include_group_ends.size(); ++i) {
    if (i) j.push_back(',');
    j += std::to_string(snapshot.include_group_ends[i]);
  }
  j += "],";
  j += snapshot.automatic_discovery ? "true" : "false";
  for (const auto& [key, record] : snapshot.files) {
    j += ",[";
    AppendJsonString(j, key);
    j.push_back(',');
    AppendJsonString(j, record->hash);
    j += ",[";
    for (std::size_t i = 0; i < record->includes.size(); ++i) {
      if (i) j.push_back(',');
      AppendJsonString(j, record->includes[i]);
    }
    j += "]]";
  }
  j.push_back(']');
  return ContentHashHex(j);
}

std::set<std::string> ContextSensitiveNames(const IndexSnapshot& snapshot) {
  std::set<std::string> names;
  for (const auto& [key, record] : snapshot.files) {
    for (const Symbol& s : record->symbols) {
      if ((s.kind == kTokenType && s.type_text == "void") ||
          (s.kind == kTokenMacro && (!s.macro_role.empty() || s.type_text == "void"))) {
        names.insert(s.name);
      }
    }
  }
  return names;
}

IncludeContext ResolveIncludes(IndexFileContext& context, const std::string& root, const IncludeConfiguration& include,
                               const IncludeCatalogue& catalogue, IncludeTargetCheck& check) {
  IndexSnapshot& snapshot = context.snapshot;
  const fs::path root_path(root);
  auto present = [&](const std::string& key) { return snapshot.files.count(key) != 0; };
  auto index = [&](const std::string& key, bool via_include) {
    IndexFileTask(context, root_path / key, key, via_include);
    return present(key);
  };
  std::vector<std::string> worklist;
  for (const auto& [key, record] : snapshot.files) worklist.push_back(key);
  std::unordered_map<std::string, std::set<std::string>> cache;

  for (std::size_t i = 0; i < worklist.size() && i < kWorklistLimit && !context.cancel(); ++i) {
    const std::string includer = worklist[i];
    const auto found = snapshot.files.find(includer);
    if (found == snapshot.files.end()) continue;
    const std::vector<std::string> spellings = found->second->includes;
    for (const std::string& spelling : spellings) {
      const std::string text = IncludeTextForm(spelling);
      std::string target;
      if (!text.empty()) {
        const std::string a = TextForm(fs::path(includer).parent_path() / text);
        const std::string b = TextForm(fs::path(text));
        // A spelling may climb out of the root into an include folder: such a file is keyed
        // by its absolute path like any other outside file, never by a "../" text.
        if (check.IsAllowed(a)) {
          target = RelativePathKey(root, TextForm(root_path / a));
        } else if (check.IsAllowed(b)) {
          target = RelativePathKey(root, TextForm(root_path / b));
        } else {
          auto slot = cache.find(spelling);
          if (slot == cache.end()) {
            std::set<std::string> candidates;
            for (std::size_t j = 0; j < snapshot.include_directories.size(); ++j) {
              if (!candidates.empty() && IsGroupStart(snapshot, j)) break;
              const std::string key =
                  RelativePathKey(root, TextForm(fs::path(snapshot.include_directories[j]) / text));
              if (check.IsAllowed(key)) candidates.insert(key);
            }
            if (candidates.empty() && IsSafeRelativePath(b)) {
              const auto listed = catalogue.find(fs::path(b).filename().string());
              if (listed != catalogue.end()) {
                for (const std::string& key : listed->second) {
                  const bool whole = key == b || (key.size() > b.size() && key.ends_with(b) &&
                                                  key[key.size() - b.size() - 1] == '/');
                  if (whole && check.IsAllowed(key)) candidates.insert(key);
                }
              }
            }
            slot = cache.emplace(spelling, std::move(candidates)).first;
          }
          if (slot->second.size() > 1) {
            RecordIndexIssue(snapshot, includer, spelling, "ambiguous_include");
            continue;
          }
          if (slot->second.size() == 1) target = *slot->second.begin();
        }
      }
      if (target.empty()) {
        RecordIndexIssue(snapshot, includer, spelling, "include_not_found_or_disallowed");
        continue;
      }
      if (present(target)) continue;
      if (!index(target, true)) {
        RecordIndexIssue(snapshot, includer, spelling, "include_not_indexed");
        continue;
      }
      worklist.push_back(target);
      if (!IsSafeRelativePath(target)) continue;
      for (const char* extension : {".cpp", ".cc", ".cxx", ".c"}) {
        const std::string companion = fs::path(target).replace_extension(extension).generic_string();
        if (present(companion) || !check.IsAllowed(companion)) continue;
        if (index(companion, false)) worklist.push_back(companion);
      }
    }
  }

  std::set<fs::path> header_folders;
  for (const auto& [key, record] : snapshot.files) {
    const std::string extension = ExtensionOf(key);
    if (extension == ".h" || extension == ".hpp" || extension == ".hh" || extension == ".hxx") {
      header_folders.insert((root_path / key).parent_path());
    }
  }
  for (const fs::path& source : include.compile_command_files) {
    if (context.cancel()) break;
    const std::string key = RelativePathKey(root, source.generic_string());
    if (present(key)) continue;
    if (header_folders.count(source.parent_path()) != 0 && check.IsAllowed(key)) {
      IndexFileTask(context, source, key, false);
    }
  }
  context.statistics.discovery_complete = true;
  if (context.publish_progress) context.publish_progress();
  return {IncludeConfigurationFingerprint(snapshot), ContextSensitiveNames(snapshot)};
}

void RefreshNamespaceContexts(IndexFileContext& context, const std::string& root, const IncludeContext& include) {
  IndexSnapshot& snapshot = context.snapshot;
  const std::string& h = include.fingerprint;
  IncludeResolutionMemo memo(snapshot, context.cancel);
  // Replacing a map entry leaves the iteration order intact; records are never edited in place.
  for (auto& [key, record] : snapshot.files) {
    if (context.cancel()) return;
    const std::shared_ptr<const IndexFile> held = record;
    const IndexFile& old = *held;
    const std::string& text_now = old.namespace_context;
    if (text_now.starts_with("used:" + h + ":") || text_now == "unused:" + h || text_now == "limit:" + h) continue;
    const bool was_used = text_now.starts_with("used:");
    if (!was_used && include.names.empty()) continue;
    const fs::path path = fs::path(root) / key;
    std::string text;
    if (!ReadFileLimited(path, kContextReadLimit, text) || ContentHashHex(text) != old.hash) {
      RecordIndexIssue(snapshot, key, "", "namespace_context_source_changed");
      continue;
    }
    bool mentions = false;
    for (const std::string& name : include.names) {
      if (text.find(name) != std::string::npos) {
        mentions = true;
        break;
      }
    }
    auto fresh = std::make_shared<IndexFile>(old);
    fresh->namespace_context = "unused:" + h;
    if (!was_used && !mentions) {
      record = fresh;
      continue;
    }
    const std::string full = path.generic_string();
    if (mentions) {
      const std::string own = RelativePathKey(snapshot.root, full);
      const std::string closure = NamespaceContextFingerprint(snapshot, own, ScanIncludes(text), memo, context.cancel);
      fresh->namespace_context = "used:" + h + ":" + closure;
      if (was_used && !closure.empty() && closure == UsedContextValue(text_now)) {
        record = fresh;
        continue;
      }
    }
    const std::vector<Symbol> included = CollectIncludedSymbols(snapshot, full, text, context.cancel, nullptr, &memo);
    std::vector<Symbol> imports;
    std::set<std::string> opened;
    for (const Symbol& s : included) {
      if (s.kind == kTokenMacro && !s.macro_role.empty()) {
        imports.push_back(s);
        if (s.macro_role != "}" && s.macro_role != "::") opened.insert(s.macro_role);
      }
    }
    for (const Symbol& s : included) {
      if ((s.kind == kTokenMacro || s.kind == kTokenType) && s.type_text == "void") imports.push_back(s);
    }
    for (const Symbol& s : included) {
      if (s.kind == kTokenNamespace && opened.count(s.name) != 0) imports.push_back(s);
    }
    if (text.find("using ") != std::string::npos) imports = included;
    std::string extension = fs::path(full).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension.empty()) extension = ".cpp";
    const auto language = context.languages.find(extension);
    if (language == context.languages.end()) continue;
    AnalysisResult result = Analyze(text, language->second, context.cancel, kAnalysisSymbolsOnly, imports);
    if (result.cancelled) return;
    if (!IsSafeRelativePath(key)) {
      std::erase_if(result.symbols, [](const Symbol& s) { return s.qualified_name.empty(); });
    }
    const uint64_t total = snapshot.symbols - old.symbols.size() + result.symbols.size();
    if (total > kSymbolBudget) {
      context.statistics.limited = true;
      RecordIndexIssue(snapshot, key, "", "namespace_context_symbol_limit");
      auto kept = std::make_shared<IndexFile>(old);
      kept->namespace_context = "limit:" + h;
      record = kept;
      continue;
    }
    snapshot.symbols = total;
    if (result.limited && !old.limited) RecordIndexIssue(snapshot, key, "", "parser_limit");
    fresh->symbols = std::move(result.symbols);
    fresh->limited = result.limited;
    context.statistics.analyzed += 1;
    if (result.limited) context.statistics.limited = true;
    record = fresh;
  }
}

}  // namespace drelk
