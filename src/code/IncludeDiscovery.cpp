#include "code/IncludeDiscovery.h"

#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/ContentHash.h"
#include "code/IndexSnapshot.h"
#include "code/Lexer.h"
#include "code/PathForms.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorklistLimit = 10000;
// What is analysed ahead at once while includes are followed: the results wait for their turn.
constexpr std::size_t kFilesPerRound = 256;

// The sources that may define what an included header declares: its name with a source
// extension.
std::vector<std::string> CompanionSources(const std::string& header) {
  std::vector<std::string> companions;
  for (const char* extension : {".cpp", ".cc", ".cxx", ".c"})
    companions.push_back(fs::path(header).replace_extension(extension).generic_string());
  return companions;
}

std::string TextForm(const fs::path& path) { return path.lexically_normal().generic_string(); }

bool IsGroupStart(const IndexSnapshot& snapshot, std::size_t i) {
  if (i == snapshot.configured_include_directory_count) return true;
  for (uint64_t end : snapshot.include_group_ends) {
    if (end == i) return true;
  }
  return false;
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
    for (std::size_t k = 0; k < record->symbols.size(); ++k) {
      const SymbolView s = record->symbols.View(k);
      if ((s.kind == kTokenType && s.type_text == "void") ||
          (s.kind == kTokenMacro && (!s.macro_role.empty() || s.type_text == "void"))) {
        names.emplace(s.name);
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

  // Where a spelling of an includer leads: the target's key, or "" with `issue` set.
  auto locate = [&](const std::string& includer, const std::string& spelling, const char*& issue) {
    issue = "include_not_found_or_disallowed";
    const std::string text = IncludeTextForm(spelling);
    if (text.empty()) return std::string();
    const std::string a = TextForm(fs::path(ParentText(includer)) / text);
    const std::string b = TextForm(fs::path(text));
    // A spelling may climb out of the root into an include folder: such a file is keyed
    // by its absolute path like any other outside file, never by a "../" text.
    if (check.IsAllowed(a)) return RelativePathKey(root, TextForm(root_path / a));
    if (check.IsAllowed(b)) return RelativePathKey(root, TextForm(root_path / b));
    auto slot = cache.find(spelling);
    if (slot == cache.end()) {
      std::set<std::string> candidates;
      for (std::size_t j = 0; j < snapshot.include_directories.size(); ++j) {
        if (!candidates.empty() && IsGroupStart(snapshot, j)) break;
        const std::string key = RelativePathKey(root, TextForm(fs::path(snapshot.include_directories[j]) / text));
        if (!check.IsAllowed(key)) continue;
        if (InToolchainGroup(snapshot, j)) candidates.clear();
        candidates.insert(key);
      }
      if (candidates.empty() && IsSafeRelativePath(b)) {
        const auto listed = catalogue.find(fs::path(b).filename().string());
        if (listed != catalogue.end()) {
          for (const std::string& key : listed->second) {
            const bool whole =
                key == b || (key.size() > b.size() && key.ends_with(b) && key[key.size() - b.size() - 1] == '/');
            if (whole && check.IsAllowed(key)) candidates.insert(key);
          }
        }
      }
      slot = cache.emplace(spelling, std::move(candidates)).first;
    }
    if (slot->second.size() > 1) {
      issue = "ambiguous_include";
      return std::string();
    }
    return slot->second.size() == 1 ? *slot->second.begin() : std::string();
  };
  // The answer depends on the includer's folder and the spelling alone (the checks and the
  // candidates of a spelling are kept as they are first found), and each include is asked
  // for twice, ahead and in turn: each folder and spelling is located once.
  std::unordered_map<std::string, std::pair<std::string, const char*>> located;
  std::string slot_key;
  auto find_target = [&](const std::string& includer, const std::string& spelling, const char*& issue) {
    SpellIncludeSlot(slot_key, includer, spelling);
    const auto known = located.find(slot_key);
    if (known != located.end()) {
      issue = known->second.second;
      return known->second.first;
    }
    std::string target = locate(includer, spelling, issue);
    located.emplace(slot_key, std::make_pair(target, issue));
    return target;
  };

  // The files that the includers from `first` on lead to and that are not indexed yet are
  // analysed ahead on the pass's threads, a round at a time; the loop below then decides on
  // each in its turn as before and only takes the analysis of a file that still holds the
  // same bytes.
  PreparedAnalyses prepared;
  std::size_t round_end = 0;
  auto prepare_round = [&](std::size_t first) {
    context.prepared = nullptr;
    prepared.clear();
    round_end = worklist.size();
    std::vector<IndexFileRequest> ahead;
    std::set<std::string> asked;
    auto ask = [&](const std::string& key, bool via_include) {
      if (!present(key) && asked.insert(key).second) ahead.push_back({root_path / key, key, via_include});
    };
    for (std::size_t k = first; k < round_end && k < kWorklistLimit && !context.cancel(); ++k) {
      if (ahead.size() >= kFilesPerRound) {
        round_end = k;
        break;
      }
      const auto found = snapshot.files.find(worklist[k]);
      if (found == snapshot.files.end()) continue;
      for (const std::string& spelling : found->second->includes) {
        const char* issue = nullptr;
        const std::string target = find_target(worklist[k], spelling, issue);
        if (target.empty() || present(target)) continue;
        ask(target, true);
        if (!IsSafeRelativePath(target)) continue;
        for (const std::string& companion : CompanionSources(target))
          if (!present(companion) && check.IsAllowed(companion)) ask(companion, false);
      }
    }
    PrepareIndexAnalyses(context, ahead, prepared);
    if (!prepared.empty()) context.prepared = &prepared;
  };

  for (std::size_t i = 0; i < worklist.size() && i < kWorklistLimit && !context.cancel(); ++i) {
    if (i == round_end) prepare_round(i);
    const std::string includer = worklist[i];
    const auto found = snapshot.files.find(includer);
    if (found == snapshot.files.end()) continue;
    const std::vector<std::string> spellings = found->second->includes;
    for (const std::string& spelling : spellings) {
      const char* issue = nullptr;
      const std::string target = find_target(includer, spelling, issue);
      if (target.empty()) {
        RecordIndexIssue(snapshot, includer, spelling, issue);
        continue;
      }
      if (present(target)) continue;
      if (!index(target, true)) {
        RecordIndexIssue(snapshot, includer, spelling, "include_not_indexed");
        continue;
      }
      worklist.push_back(target);
      if (!IsSafeRelativePath(target)) continue;
      for (const std::string& companion : CompanionSources(target)) {
        if (present(companion) || !check.IsAllowed(companion)) continue;
        if (index(companion, false)) worklist.push_back(companion);
      }
    }
  }
  context.prepared = nullptr;
  prepared.clear();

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

}  // namespace drelk
