#pragma once
// The configuration of one program window: the user layer, the workspace layer, and the
// effective document in which the workspace layer wins key by key. Changes go to disk under
// the cross-process save lock, so two windows never interleave their writes to one file.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drelk {

class SettingsStore {
 public:
  SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Replaces everything the store held. Unreadable or corrupt files give empty layers (a
  // corrupt one is logged); nothing is validated and no lock is taken.
  void Load(const std::string& userFile, const std::string& workspaceFile);

  const nlohmann::json& userLayer() const { return userLayer_; }
  const nlohmann::json& workspaceLayer() const { return workspaceLayer_; }
  const nlohmann::json& effective() const { return effective_; }
  const std::string& userPath() const { return userPath_; }
  const std::string& workspacePath() const { return workspacePath_; }

  // The value at a dotted key ("editor.fontSize") of the effective document; null when
  // absent. The pointer stays valid until the next change of the store.
  const nlohmann::json* Find(std::string_view key) const;
  // Whether the workspace layer sets `key` itself (the effective value then came from there).
  bool WorkspaceLayerHolds(std::string_view key) const;

  // Set one key in a layer and its file. Failures and rejections are logged; the result and
  // `error` (when given) tell the caller as well.
  bool SetUserValue(std::string_view key, const nlohmann::json& value, std::string* error = nullptr);
  bool SetWorkspaceValue(std::string_view key, const nlohmann::json& value, std::string* error = nullptr);

  // Apply a JSON merge patch to a layer and its file; always validated. False with the
  // message in `error` (when given).
  bool PatchUser(const nlohmann::json& patch, std::string* error = nullptr);
  bool PatchWorkspace(const nlohmann::json& patch, std::string* error = nullptr);

  // Re-reads and validates both files; replaces both layers only when all of that succeeded.
  bool Reload(std::string* error = nullptr);

 private:
  bool SetValue(nlohmann::json& layer, const std::string& path, std::string_view key, const nlohmann::json& value,
                std::string* error);
  bool Patch(nlohmann::json& layer, const std::string& path, const nlohmann::json& patch, std::string* error);
  void Recompute();

  nlohmann::json userLayer_;
  nlohmann::json workspaceLayer_;
  nlohmann::json effective_;
  std::string userPath_;
  std::string workspacePath_;
};

// Typed readers over a store.
std::string GetString(const SettingsStore& store, std::string_view key, const std::string& defaultText);
// `store` may be null. A present numeric value above zero is clamped to 8..72; zero,
// negative or non-finite values give `fallbackSize`; non-numbers keep `defaultSize`.
float ReadFontSize(const SettingsStore* store, std::string_view key, float defaultSize, float fallbackSize);

// The three interface sizes, read in this order: 0 in editor.fontSize inherits the UI size,
// 0 in terminal.fontSize the editor size.
struct FontSizes {
  float ui = 13.0f;
  float editor = 14.0f;
  float terminal = 14.0f;
};
FontSizes ReadFontSizes(const SettingsStore* store);

// Where the two files live: "settings.json" in the user configuration folder, and
// ".drelk/settings.json" under a workspace root.
std::string UserSettingsPath();
std::string WorkspaceSettingsPath(const std::string& workspaceRoot);

// The pieces the store is built from.
std::string NormalizeSettingsPath(const std::string& path);
nlohmann::json LoadSettingsLenient(const std::string& path);
bool ReadSettingsFile(const std::string& path, nlohmann::json& document, std::string& error);
bool WriteSettingsFile(const std::string& path, const nlohmann::json& document, std::string& error);
bool ValidateSettings(const nlohmann::json& document, std::string* error = nullptr);
void DeepMerge(nlohmann::json& target, const nlohmann::json& source);
// Refuses (false, document untouched) a key whose pieces plus the value's depth would nest
// the document deeper than the reader accepts.
bool SetDottedValue(nlohmann::json& document, std::string_view key, const nlohmann::json& value,
                    std::string* error = nullptr);

// The text a settings file holds for `document`: sorted keys, two-space indentation, raw
// UTF-8, one final line feed. Throws nlohmann::json::type_error on invalid UTF-8.
std::string SerializeSettings(const nlohmann::json& document);

// Parses strict JSON (an initial UTF-8 byte-order mark skipped). On failure returns false
// with "line L, column C: " + the kind of error, never quoting the text that was read.
bool ParseSettingsText(std::string_view bytes, nlohmann::json& document, std::string& error);

}  // namespace drelk
