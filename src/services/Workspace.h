#pragma once
// The workspace folder list (up to 32 folders). It lives in the `workspace` object of the
// settings store's workspace layer and is read afresh on every call, so a reloaded file is
// seen at once; every stored change is announced as "workspace.folders_changed".
#include <string>
#include <vector>

namespace drelk {

class EventBus;
class SettingsStore;

class Workspace {
 public:
  static constexpr std::size_t kMaxFolders = 32;

  // `root` is canonicalised here; its failure propagates as an exception.
  Workspace(SettingsStore& settings, EventBus& events, const std::string& root);
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Stored folders canonicalised and deduplicated, at most 32; the root alone when nothing
  // usable is stored, unless the list was emptied this session or `startup` is "empty".
  std::vector<std::string> Folders() const;

  // Stores `folders` as given and publishes the change. False with the store's message.
  bool SetFolders(const std::vector<std::string>& folders, std::string* error = nullptr);
  // True when the folder is in the list afterwards; adding a folder already present (under
  // any spelling) stores and publishes nothing.
  bool AddFolder(const std::string& path, std::string& error);
  // Removes every entry naming the same folder and stores the rest, even when none matched.
  // A path that is not valid UTF-8 raises once compared with a differing entry.
  bool RemoveFolder(const std::string& path, std::string* error = nullptr);
  bool Close(std::string* error = nullptr);

  const std::string& root() const { return root_; }
  bool emptiedThisSession() const { return emptiedThisSession_; }

 private:
  SettingsStore& settings_;
  EventBus& events_;
  std::string root_;
  bool emptiedThisSession_ = false;
};

// Absolute and weakly canonical (links resolved in the part that exists), without trailing
// separators. Backslashes are ordinary characters. Throws "Choose a valid path" for an empty
// path or one holding NUL, std::system_error for invalid UTF-8, and std::filesystem errors
// naming "absolute" or "weakly_canonical".
std::string CanonicalFolderPath(const std::string& path);

// Same text, or the same existing file (device and inode). Throws std::system_error when
// the texts differ and either is not valid UTF-8.
bool SameFolder(const std::string& a, const std::string& b);

}  // namespace drelk
