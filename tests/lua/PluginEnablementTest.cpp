// Plug-in enablement: the two settings layers, requests and their refusals, and the changes
// applied on the next frame.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "lua/PluginTestHost.h"

namespace drelk {
namespace {

using nlohmann::json;
using test::LogCapture;
using test::PluginHost;

// The value is json and not bool, so that tests can also store wrongly typed entries such as
// "yes".
json EnabledLayer(const std::string& name, const json& value) { return {{"plugins", {{"enabled", {{name, value}}}}}}; }

// Reads the file back from disk, so the checks cover what was really saved and not just the store
// in memory.
json UserFile(const PluginHost& plugins) { return json::parse(test::ReadFile(plugins.UserSettingsFile())); }

// An empty optional means that the layer's file is not written at all, which differs from a file
// holding a value of the wrong type.
struct LayerCase {
  std::optional<json> user;
  std::optional<json> workspace;
  bool manifestDefault;
  bool expected;
};

TEST(PluginEnablementTest, LayersDecideTogether) {
  // The rule behind the table: a false in either layer wins, otherwise a true in either layer,
  // otherwise the manifest default. Non-boolean values count as absent, so "yes" over a false
  // default gives false and "no" over a true default gives true. In the last case "yes" is ignored
  // and the workspace's true decides.
  const std::vector<LayerCase> cases = {
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, std::nullopt, false, false},
      {false, true, true, false},  // the workspace may turn a plug-in off, never on against the user
      {true, false, true, false},
      {true, std::nullopt, false, true},
      {false, std::nullopt, true, false},
      {std::nullopt, false, true, false},
      {std::nullopt, true, false, true},
      {true, true, false, true},
      {"yes", std::nullopt, false, false},
      {std::nullopt, "no", true, true},
      {"yes", true, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LayerCase& c = cases[i];
    // A new folder for each case keeps a file written by one case from being loaded by the next.
    test::TempDir dir;
    if (c.user) test::WriteFile(dir / "user.json", EnabledLayer("demo", *c.user).dump());
    if (c.workspace) test::WriteFile(dir / "workspace.json", EnabledLayer("demo", *c.workspace).dump());
    SettingsStore settings;
    settings.Load((dir / "user.json").string(), (dir / "workspace.json").string());
    EXPECT_EQ(EffectiveEnablement(settings, "demo", c.manifestDefault), c.expected) << "case " << i;
    // An entry for one plug-in must not affect another, which falls back to its default even when
    // demo is configured.
    EXPECT_EQ(EffectiveEnablement(settings, "other", c.manifestDefault), c.manifestDefault) << "case " << i;
  }
}

TEST(PluginEnablementTest, DisableIsSavedAndAppliedOnTheNextFrame) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan();
  plugins.manager->ActivateAll();
  plugins.TakeTrace();
  // Filled beforehand to prove that a successful request clears the error text left from an
  // earlier one.
  std::string error = "stale";
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", false, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(UserFile(plugins)["plugins"]["enabled"]["demo"], false);
  EXPECT_TRUE(plugins.Record("demo").active);  // nothing happens before the next frame
  EXPECT_EQ(plugins.manager->pending_changes().count("demo"), 1u);
  EXPECT_TRUE(plugins.manager->ApplyPendingChanges());
  EXPECT_FALSE(plugins.Record("demo").active);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"deactivate demo"}));
  // The first call used up the pending change, so the second finds nothing to do and returns
  // false.
  EXPECT_FALSE(plugins.manager->ApplyPendingChanges());

  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", true, error));
  EXPECT_TRUE(plugins.manager->ApplyPendingChanges());
  EXPECT_TRUE(plugins.Record("demo").active);
  EXPECT_EQ(UserFile(plugins)["plugins"]["enabled"]["demo"], true);
}

TEST(PluginEnablementTest, LastRequestBeforeTheFrameWins) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan();
  plugins.manager->ActivateAll();
  plugins.TakeTrace();
  std::string error;
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", false, error));
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", true, error));
  plugins.manager->ApplyPendingChanges();
  EXPECT_TRUE(plugins.Record("demo").active);
  // The two requests collapse into the final state, which the plug-in is already in. It is neither
  // deactivated nor activated again.
  EXPECT_TRUE(plugins.TakeTrace().empty());
}

TEST(PluginEnablementTest, Refusals) {
  PluginHost plugins;
  plugins.WriteTracing("plugin-manager");
  plugins.WriteTracing("lib");
  plugins.WriteTracing("app", "dependencies = { 'lib' }");
  plugins.WriteTracing("demo");
  plugins.Scan();
  std::string error;

  EXPECT_FALSE(plugins.manager->SetPluginEnabled("nosuch", true, error));
  EXPECT_EQ(error, "Unknown plugin: nosuch");
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("plugin-manager", false, error));
  EXPECT_EQ(error, "Plugin Manager stays enabled so you can manage other plugins.");
  // Nothing has been activated yet, so lib is not running although its default is enabled. The
  // request is refused because the dependency is not active, not because of a setting.
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("app", true, error));
  EXPECT_EQ(error, "Enable dependency first: lib");
  EXPECT_FALSE(std::filesystem::exists(plugins.UserSettingsFile()));  // nothing saved by a refusal
  EXPECT_TRUE(plugins.manager->pending_changes().empty());

  // Only disabling is refused for this plug-in; enabling it is accepted and saved like any other
  // request.
  EXPECT_TRUE(plugins.manager->SetPluginEnabled("plugin-manager", true, error));
  EXPECT_EQ(UserFile(plugins)["plugins"]["enabled"]["plugin-manager"], true);

  // The next refusal needs an active dependant: lib may not be turned off while app is running on
  // it.
  plugins.manager->ActivateAll();
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("lib", false, error));
  EXPECT_EQ(error, "Disable app first; it requires lib.");

  // The workspace value blocks a request that contradicts it; a request that agrees with it goes
  // through.
  ASSERT_TRUE(plugins.settings.PatchWorkspace(EnabledLayer("demo", true)));
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("demo", false, error));
  EXPECT_EQ(error, "Workspace settings override this plugin. Change plugins.enabled in workspace settings.");
  EXPECT_TRUE(plugins.manager->SetPluginEnabled("demo", true, error)) << error;
}

TEST(PluginEnablementTest, WorkspaceTrueOverUserFalseStaysOffUntilTheUserEnables) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  ASSERT_TRUE(plugins.settings.PatchUser(EnabledLayer("demo", false)));
  ASSERT_TRUE(plugins.settings.PatchWorkspace(EnabledLayer("demo", true)));
  plugins.Scan();
  plugins.manager->ActivateAll();
  EXPECT_FALSE(plugins.Record("demo").active);
  EXPECT_FALSE(plugins.manager->IsEnabled("demo"));
  std::string error;
  // Refused although the plug-in is already off: the request is compared with the workspace's
  // true, not with the effective state.
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("demo", false, error));
  EXPECT_EQ(error, "Workspace settings override this plugin. Change plugins.enabled in workspace settings.");
  // This replaces the user's false, after which both layers say true and the plug-in may start.
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", true, error)) << error;
  plugins.manager->ApplyPendingChanges();
  EXPECT_TRUE(plugins.Record("demo").active);
}

TEST(PluginEnablementTest, SelectionFixesEnablement) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan({"demo"});
  std::string error;
  // Both directions are refused, even the one that would change nothing, because the selection
  // overrides whatever could be saved.
  for (bool enabled : {true, false}) {
    EXPECT_FALSE(plugins.manager->SetPluginEnabled("demo", enabled, error));
    EXPECT_EQ(error, "Plugin enablement is fixed by --plugins for this process.");
  }
  EXPECT_FALSE(std::filesystem::exists(plugins.UserSettingsFile()));
}

TEST(PluginEnablementTest, WithoutSettingsNothingCanBeSaved) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan();
  // Removed only after the scan, so the plug-in is known and the refusal is due to the missing
  // store alone.
  plugins.manager->SetSettings(nullptr);
  std::string error;
  EXPECT_FALSE(plugins.manager->SetPluginEnabled("demo", false, error));
  EXPECT_EQ(error, "Plugin settings are unavailable.");
}

TEST(PluginEnablementTest, DeferredDependencyCountsInStartupMode) {
  PluginHost plugins;
  plugins.WriteTracing("lib", "activation = { mode = 'deferred' }");
  plugins.WriteTracing("app", "dependencies = { 'lib' }, enablement = 'disabled'");
  plugins.Scan();
  // After startup lib is waiting as a deferred plug-in and has not run. That is enough for app to
  // be enabled, whereas outside startup mode a dependency that is not active leads to a refusal.
  plugins.manager->ActivateStartup();
  std::string error;
  EXPECT_TRUE(plugins.manager->SetPluginEnabled("app", true, error)) << error;
}

TEST(PluginEnablementTest, EnablingReloadsTheManifest) {
  PluginHost plugins;
  plugins.WriteTracing("demo", "enablement = 'disabled'");
  plugins.WriteTracing("renamed", "enablement = 'disabled'");
  plugins.Scan();
  plugins.manager->ActivateAll();
  EXPECT_FALSE(plugins.Record("demo").active);

  // The manifests change on disk after the scan, so the new version can reach the record only if
  // enabling reads the file again.
  plugins.WriteTracing("demo", "enablement = 'disabled', version = '2.0.0'");
  plugins.WriteTracing("renamed", "enablement = 'disabled', name = 'new-name'");
  std::string error;
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", true, error));
  // The request is accepted despite the changed name. The mismatch shows up on the record once the
  // change is applied.
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("renamed", true, error));
  plugins.manager->ApplyPendingChanges();
  EXPECT_TRUE(plugins.Record("demo").active);
  EXPECT_EQ(plugins.Record("demo").version, "2.0.0");
  const PluginRecord& renamed = plugins.Record("renamed");
  EXPECT_TRUE(renamed.load_failed);
  EXPECT_EQ(renamed.error, "Plugin identity changed; restart to rescan.");
  // The record stays under its old name and no second one is created; picking up the new name
  // takes a rescan.
  EXPECT_EQ(plugins.manager->FindPlugin("new-name"), nullptr);
}

TEST(PluginEnablementTest, QueuedDeferredPluginIsNotRegisteredTwice) {
  PluginHost plugins;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateStartup();
  std::string error;
  LogCapture log;
  // d was already queued by ActivateStartup, so applying this request must recognise it. A second
  // registration would collide with the command ids of its own stubs.
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("d", true, error)) << error;
  EXPECT_TRUE(plugins.manager->ApplyPendingChanges());
  EXPECT_EQ(plugins.Record("d").error, "");
  EXPECT_TRUE(plugins.Record("d").deferred_registered);
  EXPECT_TRUE(log.WithPrefix("command id already registered").empty());
  // The queue still holds three entries, so d was not appended again.
  EXPECT_EQ(plugins.manager->activation_queue().size(), 3u);

  // Off and on again over two frames: the stubs go and come back once.
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("d", false, error));
  // Applying between the two requests is essential: without it they would collapse into one and
  // the stubs would never be removed.
  plugins.manager->ApplyPendingChanges();
  EXPECT_FALSE(plugins.manager->IsQueued("d"));
  EXPECT_FALSE(plugins.host->commands.Contains("d.hello"));
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("d", true, error));
  plugins.manager->ApplyPendingChanges();
  EXPECT_TRUE(plugins.manager->IsQueued("d"));
  EXPECT_TRUE(plugins.host->commands.Contains("d.hello"));
  EXPECT_EQ(plugins.Record("d").error, "");
}

TEST(PluginEnablementTest, RequestedReloadRunsOnTheNextFrame) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan();
  plugins.manager->ActivateAll();
  std::string error;
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("demo", false, error));
  // A change and a reload are now waiting together; a single ApplyPendingChanges has to settle
  // both.
  plugins.manager->RequestReload();
  plugins.TakeTrace();
  EXPECT_TRUE(plugins.manager->ApplyPendingChanges());
  EXPECT_FALSE(plugins.manager->reload_requested());
  EXPECT_TRUE(plugins.manager->pending_changes().empty());
  // The rescan honours the saved setting.
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"deactivate demo"}));
  EXPECT_FALSE(plugins.Record("demo").active);
}

}  // namespace
}  // namespace drelk
