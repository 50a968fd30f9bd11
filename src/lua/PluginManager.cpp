// Plug-in records and discovery: the scan of the two roots, record lookup, and the name and
// version rules the manifests and the dependency lists use.
#include "lua/PluginManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/Logger.h"
#include "script/LuaState.h"
#include "services/SettingsStore.h"

namespace drelk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCSpace = " \t\n\v\f\r";

std::string Strip(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kCSpace);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(kCSpace);
  return text.substr(first, last - first + 1);
}

// The boolean a settings layer holds at plugins.enabled.<name>, or null.
const nlohmann::json* LayerEnablement(const nlohmann::json& layer, const std::string& name) {
  // Each level is checked before it is entered, so a layer of the wrong shape counts as having no
  // opinion, as does a quoted "true", which is a string. The result points into `layer` and is
  // good only while that layer stays unchanged.
  if (!layer.is_object()) return nullptr;
  auto plugins = layer.find("plugins");
  if (plugins == layer.end() || !plugins->is_object()) return nullptr;
  auto enabled = plugins->find("enabled");
  if (enabled == plugins->end() || !enabled->is_object()) return nullptr;
  auto value = enabled->find(name);
  if (value == enabled->end() || !value->is_boolean()) return nullptr;
  return &*value;
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Names of the sub-folders of `root` (links followed). An unreadable entry or root is
// logged and passed over, so one bad folder cannot keep the others from loading.
void CollectFolderNames(const fs::path& root, bool skipHidden, std::set<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    LogWarn("plugins dir unreadable: " + root.string() + ": " + ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      LogWarn("plugins dir unreadable: " + root.string() + ": " + ec.message());
      return;
    }
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    std::string name = it->path().filename().string();
    if (skipHidden && !name.empty() && name[0] == '.') continue;
    names.insert(std::move(name));
  }
}

}  // namespace

bool IsPluginDirectoryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Explicit ranges instead of isalnum: no locale plays a part, and the bytes of non-ASCII letters
  // are refused. A slash fails too, so a name that passes is a single path segment.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string DependencyName(const std::string& spec) {
  // Stripping first matters because blanks are among the cut characters: " core >= 1.2" would
  // otherwise be cut at index 0 and leave nothing.
  std::string name = Strip(spec);
  const std::size_t cut = name.find_first_of("<>=! \t");
  if (cut != std::string::npos) name.resize(cut);
  // The cut set has no line breaks, so "core\n>=1" is still "core\n" here and needs this second
  // strip.
  return Strip(name);
}

std::vector<int32_t> ParseVersion(const std::string& text) {
  std::vector<int32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    errno = 0;
    // Only the leading number of a piece counts, and a piece without one reads as 0: "1.4-beta.x"
    // gives {1, 4, 0}. The clamp keeps the cast in range where long is wider than 32 bits.
    long value = std::strtol(piece.c_str(), nullptr, 10);
    value = std::clamp<long>(value, INT32_MIN, INT32_MAX);
    parts.push_back(static_cast<int32_t>(value));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

int CompareVersions(const std::string& a, const std::string& b) {
  const std::vector<int32_t> left = ParseVersion(a);
  const std::vector<int32_t> right = ParseVersion(b);
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Padding with 0 makes "1.2" equal to "1.2.0". Comparing numbers puts "1.10" after "1.9",
    // which a text comparison would not.
    const int32_t x = i < left.size() ? left[i] : 0;
    const int32_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool EffectiveEnablement(const SettingsStore& settings, const std::string& name, bool manifestDefault) {
  const nlohmann::json* user = LayerEnablement(settings.userLayer(), name);
  // Only a user false settles it here. A user true has to wait, because the workspace may still
  // turn the plug-in off: user true with workspace false gives false.
  if (user && !user->get<bool>()) return false;
  if (const nlohmann::json* workspace = LayerEnablement(settings.workspaceLayer(), name)) return workspace->get<bool>();
  if (user) return user->get<bool>();
  return manifestDefault;
}

PluginManager::PluginManager(LuaState& lua) : lua_(lua) {}

// The pointer leads into plugins_, so it is lost as soon as a scan clears or refills that vector.
// If two records share a name, the earlier one is returned.
PluginRecord* PluginManager::FindPlugin(const std::string& name) {
  for (PluginRecord& record : plugins_) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

const PluginRecord* PluginManager::FindPlugin(const std::string& name) const {
  return const_cast<PluginManager*>(this)->FindPlugin(name);
}

void PluginManager::ScanPlugins(const std::string& root, const std::vector<std::string>& selected) {
  // Deactivation comes first, while the records and the `deactivate` functions they hold still
  // exist; clearing plugins_ before it would drop those references unused.
  DeactivateAll();
  if (hooks_) hooks_->DisposeAll();
  pending_changes_.clear();
  plugins_.clear();
  activation_counter_ = 0;
  builtin_root_ = root;
  selected_ = selected;

  // Without the built-in root the user root is not read either: plugins_ stays empty and
  // SelectionFailures reports the selected names as not found.
  if (!IsDirectory(root)) {
    LogWarn("plugins dir missing: " + root);
    return;
  }
  const bool selection = !selected_.empty();
  const bool userOk = !user_root_.empty() && IsDirectory(user_root_);
  // A user folder replaces the bundled one of the same name only if it holds a plugin.lua; an
  // empty user folder `core` leaves the bundled `core` in use.
  auto isUserPlugin = [&](const std::string& name) {
    return userOk && Exists(fs::path(user_root_) / name / "plugin.lua");
  };
  auto folderFor = [&](const std::string& name) {
    return isUserPlugin(name) ? fs::path(user_root_) / name : fs::path(root) / name;
  };

  std::vector<fs::path> candidates;
  if (!selection) {
    // The set merges a name found in both roots into one candidate and makes the record order
    // follow the names, not the directory listing.
    std::set<std::string> names;
    CollectFolderNames(root, false, names);
    if (userOk) CollectFolderNames(user_root_, true, names);
    for (const std::string& name : names) candidates.push_back(folderFor(name));
  } else {
    for (const std::string& name : selected_) candidates.push_back(folderFor(name));
  }

  std::set<std::string> seen;
  // Indexed: a selection appends its dependencies while the list is walked.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Copied, since the push_back below may reallocate the vector and would leave a reference
    // dangling.
    const fs::path folder = candidates[i];
    const std::string folderName = folder.filename().string();
    // This also ends dependency cycles: with a needing b and b needing a, the list grows to a, b,
    // a, and the third entry is dropped here.
    if (!seen.insert(folderName).second) continue;
    const fs::path manifest = folder / "plugin.lua";
    // In a full scan a folder without plugin.lua is simply not a plug-in; a selected one goes on
    // and gets a record that carries its error.
    if (!selection && !Exists(manifest)) continue;

    PluginRecord record;
    record.dir = folder.string();
    record.manifest_path = manifest.string();
    record.name = folderName;
    record.source = isUserPlugin(folderName) ? "user" : "bundled";
    if (selection && !IsDirectory(folder)) {
      // Named on the command line (or as a selected plug-in's dependency) but absent.
      record.error = "plugin directory not found";
      record.load_failed = true;
    } else {
      record.load_failed = !LoadManifest(record);
    }
    if (selection && record.name != folderName) {
      record.error = "selected plugin manifest name must match its directory: " + folderName;
      // Taking back the folder name lets FindPlugin match the selected name, so SelectionFailures
      // can return this error.
      record.name = folderName;
      record.load_failed = true;
    } else if (selection && !record.load_failed) {
      for (const std::string& dependency : record.dependencies) {
        // Checked before the name is joined to a root, so a dependency such as `../x` does not
        // become a path. Dependencies queued before the bad one are still loaded.
        if (!IsPluginDirectoryName(dependency)) {
          record.error = "invalid selected plugin dependency directory: " + dependency;
          record.load_failed = true;
          break;
        }
        candidates.push_back(folderFor(dependency));
      }
    }
    plugins_.push_back(std::move(record));
  }
  std::size_t fromUser = 0;
  for (const PluginRecord& record : plugins_) fromUser += record.source == "user" ? 1 : 0;
  std::string roots = root + " (" + std::to_string(plugins_.size() - fromUser) + ")";
  if (!user_root_.empty()) roots += ", " + user_root_ + " (" + std::to_string(fromUser) + ")";
  LogInfo("plugin scan: " + std::to_string(plugins_.size()) + " found in " + roots);
}

std::vector<std::pair<std::string, std::string>> PluginManager::SelectionFailures() const {
  std::vector<std::pair<std::string, std::string>> failures;
  for (const std::string& name : selected_) {
    const PluginRecord* record = FindPlugin(name);
    if (record == nullptr) {
      failures.emplace_back(name, "plugin directory not found");
    } else if (!record->active) {
      // Meant for the time after activation: a record that loaded well but is not active yet is
      // listed too, with an error that may be empty.
      failures.emplace_back(name, record->error);
    }
  }
  return failures;
}

}  // namespace drelk
