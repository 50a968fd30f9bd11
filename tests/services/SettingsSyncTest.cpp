/*
 * Runs SettingsSync against real files in a temporary directory, covering polling, reloads
 * triggered by "file.saved" events, and the applying of theme, font and language values. The
 * fixture loads a store and listens on the bus, so a reload shows up as a higher `changes` or a
 * new `lastError`. The polling tests call RecordFileTimes first to give PollFiles a baseline. The
 * appearance tests call ReloadSettings and then ApplyAppearanceSettings themselves, with lambdas
 * recording what would reach the theme and editor.
 */
#include "services/SettingsSync.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/EventBus.h"
#include "base/UiLanguage.h"
#include "imgui.h"
#include "services/SettingsStore.h"
#include "support/ImGuiContext.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

class SettingsSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateImGuiContext();
    fs::create_directories(dir / "ws/.drelk");
    user = (dir / "user.json").string();
    workspace = (dir / "ws/.drelk/settings.json").string();
    test::WriteFile(workspace, "{}\n");
    store.Load(user, workspace);
    changed = bus.Subscribe("settings.changed", [this](const nlohmann::json&) { ++changes; });
    // The payload must hold a string "message", because operator[] on a const json cannot insert a
    // missing key.
    errors = bus.Subscribe("settings.error", [this](const nlohmann::json& p) { lastError = p["message"]; });
  }
  // A fresh ImGui context per test keeps a changed FontScaleMain from leaking into the next one.
  void TearDown() override { ImGui::DestroyContext(); }

  SettingsSync::Targets MakeTargets() { return SettingsSync::Targets{store, bus, {}, {}, {}, {}}; }

  // Rewrites the file through a new inode keeping size and mtime, as an atomic save within
  // one timestamp tick would.
  void ReplaceKeepingTimes(const std::string& path, const std::string& text) {
    struct stat st{};
    // A failed ASSERT returns only from this helper, so the calling test carries on.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string tmp = path + ".new";
    test::WriteFile(tmp, text);
    // Times are copied before the rename, which preserves them. Both files exist until then, so
    // their inodes must differ.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
  }

  test::TempDir dir;
  std::string user, workspace;
  SettingsStore store;
  EventBus bus;
  // Declared after `bus`, so the subscriptions are destroyed before it.
  EventBus::Subscription changed, errors;
  int changes = 0;
  std::string lastError;
};

TEST_F(SettingsSyncTest, PollSeesEditsRewritesAndErrors) {
  SettingsSync sync(MakeTargets());
  sync.RecordFileTimes();
  EXPECT_FALSE(sync.PollFiles());

  test::WriteFile(workspace, R"({"editor": {"fontSize": 20}})");
  EXPECT_TRUE(sync.PollFiles());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ReadFontSize(&store, "editor.fontSize", 14, 13), 20.0f);
  EXPECT_FALSE(sync.PollFiles());

  ReplaceKeepingTimes(workspace, R"({"editor": {"fontSize": 30}})");  // same size, same mtime
  EXPECT_TRUE(sync.PollFiles());
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ReadFontSize(&store, "editor.fontSize", 14, 13), 30.0f);

  test::WriteFile(workspace, "{ not json");
  // True means that a file changed, not that it loaded: the parse error is published and `changes`
  // stays at 2.
  EXPECT_TRUE(sync.PollFiles());
  EXPECT_EQ(changes, 2);
  EXPECT_NE(lastError.find(workspace), std::string::npos) << lastError;
  EXPECT_FALSE(sync.PollFiles());  // a failed reload is not retried until the file changes
  EXPECT_EQ(ReadFontSize(&store, "editor.fontSize", 14, 13), 30.0f);  // the old layers stay

  // Deletion counts as a successful change that leaves an empty workspace layer, not as an error.
  fs::remove(workspace);
  EXPECT_TRUE(sync.PollFiles());
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(store.workspaceLayer(), nlohmann::json::object());
}

TEST_F(SettingsSyncTest, SavedSettingsFileReloadsAtOnce) {
  SettingsSync sync(MakeTargets());
  sync.RecordFileTimes();
  test::WriteFile(workspace, R"({"locale": "de-DE"})");
  // The extra "/./" makes this path differ from `workspace` as text, so a plain string comparison
  // would miss it.
  bus.Publish("file.saved", {{"path", (dir / "ws/./.drelk/settings.json").string()}});
  EXPECT_EQ(changes, 1);
  fs::create_symlink(workspace, dir / "alias.json");
  bus.Publish("file.saved", {{"path", (dir / "alias.json").string()}});
  EXPECT_EQ(changes, 2);
  bus.Publish("file.saved", {{"path", (dir / "other.json").string()}});
  bus.Publish("file.saved", nlohmann::json::object());
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(sync.PollFiles());  // the poll sees the change once more
  // A missing path is ignored, but one of the wrong type throws, and the exception travels through
  // Publish to the caller.
  EXPECT_THROW(bus.Publish("file.saved", {{"path", 5}}), nlohmann::json::exception);
}

TEST_F(SettingsSyncTest, AppearanceIsAppliedOncePerChange) {
  std::vector<std::string> applied;
  std::string active = "nimbus-dark-2026";
  auto targets = MakeTargets();
  targets.hasTheme = [](const std::string& id) { return id == "nimbus-dark-2026" || id == "light"; };
  targets.activeTheme = [&] { return active; };
  // Updating `active` lets activeTheme report the new theme on the next apply.
  targets.setTheme = [&](const std::string& id, float) { applied.push_back(id); active = id; };
  EditorAppearance seen;
  targets.applyEditor = [&](const EditorAppearance& a) { seen = a; };
  targets.hasCodeFont = true;
  SettingsSync sync(targets);

  sync.ApplyAppearanceSettings();  // start-up defaults
  EXPECT_TRUE(applied.empty());    // the default theme is already active
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 1.0f);
  EXPECT_FLOAT_EQ(seen.fontScale, 1.0f);
  EXPECT_EQ(seen.whitespace, WhitespaceRendering::Indentation);
  EXPECT_FALSE(seen.lineEndings);

  test::WriteFile(workspace, R"({"theme": "light", "ui": {"fontSize": 26}, "editor": {"fontSize": 0,
      "renderWhitespace": "all", "renderLineEndings": "all"}, "locale": "zh_CN"})");
  sync.ReloadSettings();
  EXPECT_TRUE(sync.applyPending());
  sync.ApplyAppearanceSettings();
  EXPECT_EQ(applied, std::vector<std::string>{"light"});
  // The UI scale is relative to 13: 26 / 13 = 2.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().FontScaleMain, 2.0f);
  // FontScaleMain already doubles the text, so the editor scale divides that out: 26 / 14 is about
  // 1.857, and half of it about 0.929.
  EXPECT_FLOAT_EQ(seen.fontScale, 26.0f / 14.0f / 2.0f);  // editor size 0 inherits the UI size
  EXPECT_EQ(seen.whitespace, WhitespaceRendering::All);
  EXPECT_TRUE(seen.lineEndings);
  // The underscore form "zh_CN" is normalised to "zh-CN".
  EXPECT_EQ(CurrentUiLanguage(), "zh-CN");
  sync.ApplyAppearanceSettings();  // nothing pending: nothing applied again
  EXPECT_EQ(applied.size(), 1u);

  test::WriteFile(workspace, R"({"theme": "unknown"})");
  sync.ReloadSettings();
  sync.ApplyAppearanceSettings();
  EXPECT_EQ(applied.size(), 1u);  // an unregistered id is ignored
  // The UI language lives outside the fixture, so it is set back here for later tests.
  SetUiLanguage("en-US");
}

TEST_F(SettingsSyncTest, ThemesOffWithPluginsDisabled) {
  int applied = 0;
  auto targets = MakeTargets();
  // Every id counts as registered, so an unknown theme cannot be the reason setTheme stays
  // uncalled.
  targets.hasTheme = [](const std::string&) { return true; };
  targets.setTheme = [&](const std::string&, float) { ++applied; };
  targets.applyTheme = false;
  SettingsSync sync(targets);
  test::WriteFile(workspace, R"({"theme": "light", "ui": {"fontSize": 13}})");
  sync.ReloadSettings();
  sync.ApplyAppearanceSettings();
  EXPECT_EQ(applied, 0);
}

}  // namespace
}  // namespace drelk
