#include <array>
#include <string_view>

#include "code/WorkspaceIndex.h"

namespace drelk {
namespace {

// The extension of a name: from its last '.', where a leading '.' does not count; "." and
// ".." have none. ASCII letters lowercased.
std::string LowercaseExtension(std::string_view name) {
  if (name == "." || name == "..") return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

bool IsIgnoredPathComponent(std::string_view component) {
  static constexpr std::array<std::string_view, 7> kNames = {"bin",    ".git",     "build",       ".drelk",
                                                              "vendor", "deps-src", "node_modules"};
  for (std::string_view name : kNames) {
    if (component == name) return true;
  }
  return component.starts_with("build-") || component.starts_with(".shot-");
}

bool MatchWildcard(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t mark = 0;
  while (t < text.size()) {
    // A star is tested first: taken as a literal it would only ever match another '*'.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void WorkspaceIndex::SetStorageDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  external_index_directory_ = std::move(directory);
}

void WorkspaceIndex::Watch(const std::string& root) {
  if (root == watched_root_ && (root.empty() || watcher_.IsRunning())) return;
  watcher_.Stop();
  watched_root_ = root;
  // A watch that fails to start is tried again by the next Start for this root; until then
  // the idle passes still pick changes up.
  if (!root.empty() && mode_ != 1) {
    watcher_.Start(root, [this](const std::string& name) { OnWatchedPathChanged(name); });
  }
}

void WorkspaceIndex::OnWatchedPathChanged(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (name.empty()) {
    RequestPassLocked();
    return;
  }
  std::string_view last;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string_view component(name.data() + start, slash - start);
    if (IsIgnoredPathComponent(component)) return;
    if (!component.empty()) last = component;
    start = slash + 1;
  }
  const std::string extension = LowercaseExtension(last);
  if (extension.empty() || languages_.contains(extension)) RequestPassLocked();
}

}  // namespace drelk
