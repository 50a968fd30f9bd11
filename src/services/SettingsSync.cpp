/*
 * Compares stamps of the two settings files with the last ones recorded, reloads the store when
 * they differ or when a saved file turns out to be one of them, and publishes settings.changed or
 * settings.error with the outcome. The settings.changed event only raises applyPending_; theme,
 * font scales, editor look and language are set later, when ApplyAppearanceSettings finds that
 * flag. The flag starts out true, so the first call applies what the store holds. RecordFileTimes
 * sets the baseline for PollFiles; without it the first poll takes an existing file for a change.
 */
#include "services/SettingsSync.h"

#include <sys/stat.h>

#include "base/Logger.h"
#include "base/UiLanguage.h"
#include "imgui.h"
#include "services/SettingsStore.h"

namespace drelk {

SettingsFileStamp SettingsFileTime(const std::string& path) {
  SettingsFileStamp stamp;
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.inode = st.st_ino;
  stamp.device = st.st_dev;
  return stamp;
}

std::string ComparablePath(const std::string& path) { return NormalizeSettingsPath(path); }

bool SameSettingsPath(const std::string& a, const std::string& b) {
  if (ComparablePath(a) == ComparablePath(b)) return true;
  struct stat sa{}, sb{};
  // Texts that differ can still name one file, through a symbolic link for example, so device and
  // inode decide. A path that cannot be examined matches by text alone.
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SettingsSync::SettingsSync(Targets targets) : targets_(std::move(targets)) {
  settingsChanged_ = targets_.events.Subscribe("settings.changed", [this](const nlohmann::json&) { applyPending_ = true; });
  fileSaved_ = targets_.events.Subscribe("file.saved", [this](const nlohmann::json& payload) {
    const std::string path = payload.contains("path") ? payload["path"].get<std::string>() : std::string();
    if (SameSettingsPath(path, targets_.store.userPath()) || SameSettingsPath(path, targets_.store.workspacePath()))
      ReloadSettings();
  });
}

void SettingsSync::RecordFileTimes() {
  userFileTime_ = SettingsFileTime(targets_.store.userPath());
  workspaceFileTime_ = SettingsFileTime(targets_.store.workspacePath());
}

bool SettingsSync::PollFiles() {
  const SettingsFileStamp u = SettingsFileTime(targets_.store.userPath());
  const SettingsFileStamp w = SettingsFileTime(targets_.store.workspacePath());
  if (u == userFileTime_ && w == workspaceFileTime_) return false;
  // Stored before the reload, so a file that fails to load is reported once per change and not on
  // every poll.
  userFileTime_ = u;
  workspaceFileTime_ = w;
  ReloadSettings();
  return true;
}

void SettingsSync::ReloadSettings() {
  std::string error;
  if (targets_.store.Reload(&error)) {
    targets_.events.Publish("settings.changed", nullptr);
    return;
  }
  LogError("settings: " + error);
  targets_.events.Publish("settings.error", {{"message", error}});
}

void SettingsSync::ApplyAppearanceSettings() {
  if (!applyPending_) return;
  applyPending_ = false;
  const SettingsStore& store = targets_.store;

  const std::string theme = GetString(store, "theme", "nimbus-dark-2026");
  if (targets_.applyTheme && targets_.hasTheme && targets_.setTheme && targets_.hasTheme(theme) &&
      (!targets_.activeTheme || targets_.activeTheme() != theme))
    targets_.setTheme(theme, targets_.uiScale);

  const float ui = ReadFontSize(&store, "ui.fontSize", 13, 13);
  // A zero here takes the UI size just read, so that one has to come first.
  const float editorSize = ReadFontSize(&store, "editor.fontSize", 14, ui);
  const float fontScaleMain = ui / targets_.uiFontBase;
  ImGui::GetStyle().FontScaleMain = fontScaleMain;
  const float base = targets_.hasCodeFont ? targets_.codeFontBase : targets_.uiFontBase;
  // ImGui scales text by FontScaleMain, so it is divided out to keep the editor size independent
  // of the UI size: ui 26 on base 13 gives a main scale of 2, and editor 14 on base 14 then gives
  // 14 / 14 / 2 = 0.5.
  editor_.fontScale = editorSize / base / fontScaleMain;

  const std::string whitespace = GetString(store, "editor.renderWhitespace", "indentation");
  editor_.whitespace = whitespace == "all"    ? WhitespaceRendering::All
                       : whitespace == "none" ? WhitespaceRendering::None
                                              : WhitespaceRendering::Indentation;
  editor_.lineEndings = GetString(store, "editor.renderLineEndings", "none") == "all";
  if (targets_.applyEditor) targets_.applyEditor(editor_);

  SetUiLanguage(GetString(store, "locale", SystemUiLanguage()));
}

}  // namespace drelk
