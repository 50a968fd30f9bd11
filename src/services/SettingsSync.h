#pragma once
// Keeps the running window in step with the two settings files: notices changes on disk,
// reloads the store, announces the outcome, and applies the appearance settings.
#include <cstdint>
#include <functional>
#include <string>

#include "base/EventBus.h"

namespace drelk {

class SettingsStore;

// A file's identity for change detection. A rewrite shows in any field, so a same-size
// atomic replace within one timestamp tick is still seen (the inode changes). A missing or
// unreadable file is the all-minimum stamp, so creation and deletion count as changes.
struct SettingsFileStamp {
  int64_t mtimeNs = INT64_MIN;
  int64_t ctimeNs = INT64_MIN;
  int64_t size = INT64_MIN;
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const SettingsFileStamp&) const = default;
};

SettingsFileStamp SettingsFileTime(const std::string& path);
std::string ComparablePath(const std::string& path);
// The same text once normalised, or the same existing file (device and inode).
bool SameSettingsPath(const std::string& a, const std::string& b);

enum class WhitespaceRendering { Indentation, All, None };

// What the appearance settings ask of the editor.
struct EditorAppearance {
  float fontScale = 1.0f;
  WhitespaceRendering whitespace = WhitespaceRendering::Indentation;
  bool lineEndings = false;
};

class SettingsSync {
 public:
  struct Targets {
    SettingsStore& store;
    EventBus& events;
    // Theme registry: whether an id is registered, the active id, and applying one at a UI
    // scale. Empty until a theme service exists; then themes are applied.
    std::function<bool(const std::string&)> hasTheme;
    std::function<std::string()> activeTheme;
    std::function<void(const std::string&, float)> setTheme;
    // Receives the editor's appearance when an editor exists.
    std::function<void(const EditorAppearance&)> applyEditor;
    bool hasCodeFont = false;  // a separate editor font was built
    float uiScale = 1.0f;
    float uiFontBase = 13.0f;
    float codeFontBase = 14.0f;
    bool applyTheme = true;  // false with plug-ins disabled
  };

  explicit SettingsSync(Targets targets);
  SettingsSync(const SettingsSync&) = delete;
  SettingsSync& operator=(const SettingsSync&) = delete;

  void RecordFileTimes();
  bool PollFiles();
  void ReloadSettings();
  // Sets ImGui's FontScaleMain: call with a current ImGui context.
  void ApplyAppearanceSettings();

  bool applyPending() const { return applyPending_; }
  const EditorAppearance& editorAppearance() const { return editor_; }

 private:
  Targets targets_;
  bool applyPending_ = true;
  SettingsFileStamp userFileTime_;
  SettingsFileStamp workspaceFileTime_;
  EditorAppearance editor_;
  EventBus::Subscription settingsChanged_;
  EventBus::Subscription fileSaved_;
};

}  // namespace drelk
