/*
 * Turns folder paths into one canonical form and keeps the workspace list built from them in the
 * settings store. Folders() rebuilds the list on each call; AddFolder and RemoveFolder edit that
 * result and hand it to SetFolders, the one place that stores, notes whether the list was emptied
 * and publishes. That flag, the stored array and `startup` together decide whether an empty list
 * falls back to the root.
 */
#include "services/Workspace.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/EventBus.h"
#include "platform/Utf8.h"
#include "services/SettingsStore.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void RequireUtf8(const std::string& path) {
  if (!platform::IsValidUtf8(path)) throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence));
}

std::string StripTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string CanonicalFolderPath(const std::string& path) {
  // A NUL would end the path early once it reaches a C call such as stat, which would then look at
  // a different folder.
  if (path.empty() || path.find('\0') != std::string::npos) throw std::runtime_error("Choose a valid path");
  RequireUtf8(path);
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) throw fs::filesystem_error("absolute", fs::path(path), ec);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) throw fs::filesystem_error("weakly_canonical", absolute, ec);
  return StripTrailingSeparators(canonical.string());
}

bool SameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  RequireUtf8(a);
  RequireUtf8(b);
  struct stat sa{}, sb{};
  // stat follows links, so a link and its target match. A folder that cannot be examined equals
  // nothing but its own exact text.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Workspace::Workspace(SettingsStore& settings, EventBus& events, const std::string& root)
    : settings_(settings), events_(events), root_(CanonicalFolderPath(root)) {}

std::vector<std::string> Workspace::Folders() const {
  const json& layer = settings_.workspaceLayer();
  const json* workspace = nullptr;
  if (layer.is_object()) {
    auto it = layer.find("workspace");
    if (it != layer.end() && it->is_object()) workspace = &*it;
  }
  const json* stored = nullptr;
  if (workspace) {
    auto it = workspace->find("folders");
    if (it != workspace->end() && it->is_array()) stored = &*it;
  }
  // With no array stored, the root is returned without looking at `startup` or the emptied flag.
  if (!stored) return {root_};

  std::vector<std::string> folders;
  for (const json& element : *stored) {
    // The cap counts folders kept, so duplicates and unusable entries use up none of the 32
    // places.
    if (!element.is_string() || folders.size() >= kMaxFolders) continue;
    try {
      std::string folder = CanonicalFolderPath(element.get_ref<const std::string&>());
      bool duplicate = false;
      for (const std::string& seen : folders) {
        if (SameFolder(folder, seen)) {
          duplicate = true;
          break;
        }
      }
      if (!duplicate) folders.push_back(std::move(folder));
    } catch (const std::exception&) {
      // An entry that cannot be canonicalised is skipped like any other unusable element.
    }
  }
  if (!folders.empty()) return folders;
  // `workspace` is not null here, because `stored` was found inside it.
  auto startup = workspace->find("startup");
  const bool startEmpty = startup != workspace->end() && startup->is_string() && *startup == "empty";
  if (startEmpty || emptiedThisSession_) return {};
  return {root_};
}

bool Workspace::SetFolders(const std::vector<std::string>& folders, std::string* error) {
  const json list = folders;
  if (!settings_.PatchWorkspace({{"workspace", {{"folders", list}}}}, error)) return false;
  // Set only after the store accepted the list, and before the event, so a subscriber that calls
  // Folders() in response gets the new state.
  emptiedThisSession_ = folders.empty();
  events_.Publish("workspace.folders_changed", {{"folders", list}});
  return true;
}

bool Workspace::AddFolder(const std::string& path, std::string& error) {
  try {
    const std::string folder = CanonicalFolderPath(path);
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
      // Saved before any other call can overwrite errno.
      const int e = errno;
      if (e != ENOENT && e != ENOTDIR)
        throw fs::filesystem_error("status", fs::path(folder), std::error_code(e, std::generic_category()));
      throw std::runtime_error("Folder does not exist");
    }
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error("Folder does not exist");
    std::vector<std::string> folders = Folders();
    // Checked before the limit, so adding a folder already listed succeeds even when all 32 places
    // are taken.
    for (const std::string& entry : folders)
      if (SameFolder(folder, entry)) return true;
    if (folders.size() >= kMaxFolders) throw std::runtime_error("Workspace supports up to 32 folders");
    folders.push_back(folder);
    return SetFolders(folders, &error);
  } catch (const std::exception& ex) {
    error = ex.what();
    return false;
  }
}

bool Workspace::RemoveFolder(const std::string& path, std::string* error) {
  std::vector<std::string> folders = Folders();
  // When the list is only the root fallback, removing the root stores an empty list and sets the
  // emptied flag, so the fallback does not return.
  std::erase_if(folders, [&](const std::string& entry) { return SameFolder(path, entry); });
  return SetFolders(folders, error);
}

bool Workspace::Close(std::string* error) { return SetFolders({}, error); }

}  // namespace drelk
