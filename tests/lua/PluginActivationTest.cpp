// Dependency order, activation and deactivation.
#include <gtest/gtest.h>

#include <map>

#include "lua/PluginTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::PluginHost;

// Records the hook calls in order; a failure can be planted per hook and plug-in.
struct RecordingHooks : PluginApiHooks {
  void BeginPlugin(const std::string& name) override {
    calls.push_back("begin " + name);
    // RegisterMenus, ApplyContributes and CompleteActivation receive no plug-in name, so they take
    // it from here. Between plug-ins it is empty, and a planted failure then finds no match.
    current = name;
  }
  void EndPlugin() override {
    calls.push_back("end");
    current.clear();
  }
  std::string RegisterMenus(const sol::object&, const std::string& displayName) override {
    calls.push_back("menus " + current + " '" + displayName + "'");
    return Planted("menus");
  }
  std::string ApplyContributes(const sol::object&) override {
    calls.push_back("contributes " + current);
    return Planted("contributes");
  }
  std::string CompleteActivation() override {
    calls.push_back("complete " + current);
    return Planted("complete");
  }
  std::string RegisterDeferred(const std::string& name, const sol::object&) override {
    calls.push_back("deferred " + name);
    return Planted("deferred");
  }
  void DisposeAll() override { calls.push_back("dispose all"); }
  void DisposePlugin(const std::string& name) override { calls.push_back("dispose " + name); }

  // The key is the hook and the current plug-in joined by a space, so "complete demo" fails only
  // that hook for demo. An empty result stands for success, because the manager treats a hook's
  // return value as error text.
  std::string Planted(const std::string& hook) const {
    auto it = failures.find(hook + " " + current);
    return it == failures.end() ? std::string() : it->second;
  }
  // Hands out the calls and leaves an empty list in one step, so that successive expectations in a
  // test each see only what happened since the previous one.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

  std::vector<std::string> calls;
  std::map<std::string, std::string> failures;
  std::string current;
};

std::vector<std::string> Names(const std::vector<PluginRecord*>& records) {
  std::vector<std::string> names;
  for (const PluginRecord* record : records) names.push_back(record->name);
  return names;
}

TEST(PluginActivationTest, IndependentPluginsResolveGreatestNameFirst) {
  PluginHost plugins;
  for (const char* name : {"a", "b", "c"}) plugins.WriteTracing(name);
  plugins.Scan();
  // Nothing here depends on anything, so the order comes from the tie-break alone: the plug-ins
  // are written as a, b, c and resolve as c, b, a.
  EXPECT_EQ(Names(plugins.manager->ResolveDependencies()), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(PluginActivationTest, ChainActivatesDependenciesFirstAndDeactivatesNewestFirst) {
  PluginHost plugins;
  LogCapture log;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateAll();
  // Taking the trace also empties it, which is why the comparison after DeactivateAll sees
  // deactivate lines only.
  std::vector<std::string> trace = plugins.TakeTrace();
  // A line that never appears gets trace.size(), larger than the index of any real line, so a
  // missing dependency on the left of EXPECT_LT fails the test.
  auto position = [&](const std::string& line) { return std::find(trace.begin(), trace.end(), line) - trace.begin(); };
  EXPECT_LT(position("activate c"), position("activate b"));
  EXPECT_LT(position("activate b"), position("activate a 1.2.0"));
  EXPECT_LT(position("activate e"), position("activate d"));
  // Counts the lines of the whole fixture folder, so adding a tracing plug-in there changes this
  // number.
  EXPECT_EQ(trace.size(), 6u);
  // The indexes are consecutive: b is activated directly after the c it needs, with no other
  // plug-in between them.
  EXPECT_EQ(plugins.Record("c").activation_index + 1, plugins.Record("b").activation_index);
  EXPECT_EQ(log.WithPrefix("plugin activated: a 1.2.0 elapsed_ms=").size(), 1u);
  EXPECT_FALSE(plugins.manager->startup_mode());

  // Deactivation runs in descending activation order.
  std::vector<std::string> expected;
  std::vector<const PluginRecord*> byIndex;
  // The expected trace must be built before DeactivateAll, which resets every index to -1.
  // Pointers are sorted, not records, so the manager's own list keeps its order.
  for (const PluginRecord& record : plugins.manager->plugins()) byIndex.push_back(&record);
  std::sort(byIndex.begin(), byIndex.end(),
            [](const PluginRecord* x, const PluginRecord* y) { return x->activation_index > y->activation_index; });
  for (const PluginRecord* record : byIndex) expected.push_back("deactivate " + record->name);
  plugins.manager->DeactivateAll();
  EXPECT_EQ(plugins.TakeTrace(), expected);
  for (const PluginRecord& record : plugins.manager->plugins()) {
    EXPECT_FALSE(record.active);
    EXPECT_EQ(record.activation_index, -1);
  }
}

TEST(PluginActivationTest, ExportsAreTheFirstValueActivateReturned) {
  PluginHost plugins;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateAll();
  EXPECT_EQ(plugins.Record("a").exports.type(), LUA_TTABLE);
  // Being active does not imply having exports: b activates as well, but its record holds no valid
  // object.
  EXPECT_FALSE(plugins.Record("b").exports.valid());
  plugins.manager->DeactivatePlugin(plugins.Record("a"));
  // Deactivation also drops the stored value, so the record does not keep the plug-in's table
  // alive.
  EXPECT_FALSE(plugins.Record("a").exports.valid());
}

TEST(PluginActivationTest, DisabledDependencyLeavesItsDependantInactive) {
  PluginHost plugins;
  plugins.WriteTracing("lib");
  plugins.WriteTracing("app", "dependencies = { 'lib' }");
  plugins.Scan();
  // Resolution itself succeeds here, so the error checked below comes from activation and not from
  // a missing plug-in.
  EXPECT_EQ(Names(plugins.manager->ResolveDependencies()), (std::vector<std::string>{"lib", "app"}));
  // The setting changes after the scan and ActivateAll still obeys it: enablement is read when
  // plug-ins are activated, not frozen while scanning.
  ASSERT_TRUE(plugins.settings.PatchUser({{"plugins", {{"enabled", {{"lib", false}}}}}}));
  plugins.manager->ActivateAll();
  EXPECT_FALSE(plugins.Record("app").active);
  EXPECT_EQ(plugins.Record("app").error, "dependency not active: lib");
  // Neither activate ran: lib is disabled, and app is stopped before its Lua code is called.
  EXPECT_TRUE(plugins.TakeTrace().empty());
}

TEST(PluginActivationTest, ResolutionErrorsAreKeptAndNamed) {
  PluginHost plugins;
  plugins.WriteTracing("x", "dependencies = { 'y' }");
  plugins.WriteTracing("y", "dependencies = { 'x' }");
  plugins.WriteTracing("self", "dependencies = { 'self' }");
  plugins.WriteTracing("lonely", "dependencies = { 'gone' }");
  // Failure travels up the chain, but each record names its direct dependency: above reports
  // lonely, while only lonely reports gone.
  plugins.WriteTracing("above", "dependencies = { 'lonely' }");
  plugins.WriteTracing("fine");
  LogCapture log;
  plugins.Scan();
  plugins.manager->ActivateAll();
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate fine"}));
  EXPECT_EQ(plugins.Record("x").error, "dependency cycle");
  EXPECT_EQ(plugins.Record("y").error, "dependency cycle");
  EXPECT_EQ(plugins.Record("self").error, "depends on itself");
  EXPECT_EQ(plugins.Record("lonely").error, "missing dependency: gone");
  EXPECT_EQ(plugins.Record("above").error, "dependency unavailable: lonely");
  EXPECT_EQ(log.WithPrefix("plugin x skipped: dependency cycle").size(), 1u);
  EXPECT_EQ(log.WithPrefix("plugin y skipped: dependency cycle").size(), 1u);
  // Unlike the cycle and the missing dependency, a self-dependency is kept on the record without a
  // line in this "skipped" form.
  EXPECT_TRUE(log.WithPrefix("plugin self skipped").empty());
  EXPECT_TRUE(log.Has(kLogWarn, "plugin lonely skipped: missing dependency: gone"));
  EXPECT_TRUE(log.Has(kLogWarn, "plugin above skipped: dependency unavailable: lonely"));
}

TEST(PluginActivationTest, FailingActivateReleasesWhatItRegistered) {
  PluginHost plugins;
  // The command is registered before the error, so there is something to release. Level 0 stops
  // Lua from putting a source position before the message, which lets the log check below match
  // "boom" exactly.
  plugins.Write(plugins.BuiltinRoot(), "p", R"lua(return { manifest = {},
    activate = function()
      drelk.commands.register({ id = "p.cmd", callback = function() end })
      error("boom", 0)
    end })lua");
  LogCapture log;
  plugins.Scan();
  plugins.manager->ActivateAll();
  const PluginRecord& record = plugins.Record("p");
  EXPECT_FALSE(record.active);
  // The record carries a general text only; the Lua message itself goes to the log.
  EXPECT_EQ(record.error, "activate() failed (see log)");
  EXPECT_FALSE(plugins.host->commands.Contains("p.cmd"));
  EXPECT_EQ(log.WithPrefix("lua callback failed [plugin:p activate]: boom\n").size(), 1u);
  EXPECT_EQ(log.WithPrefix("[http-diag] after activate p FAILED").size(), 1u);
  // The failed call must leave the Lua stack balanced, or each failing plug-in would leave values
  // behind on it.
  EXPECT_EQ(lua_gettop(plugins.host->lua.raw()), 0);
}

TEST(PluginActivationTest, HookBracketsComeInOrder) {
  PluginHost plugins;
  RecordingHooks hooks;
  plugins.manager->SetHooks(&hooks);
  plugins.WriteTracing("with", "display_name = 'With'");
  plugins.Write(plugins.BuiltinRoot(), "plain", "return { manifest = {} }");
  plugins.Scan();
  // A scan disposes of earlier registrations first, even when nothing has been loaded yet. Taking
  // the calls here keeps that entry out of the next comparison.
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"dispose all"}));
  plugins.manager->ActivatePlugin(plugins.Record("with"));
  // There are three brackets: contributions, the activate function, then completion and menus. The
  // middle one is empty because the tracing activate calls no hooks. Menus come last, so a
  // plug-in's menus are registered only after its activation has completed.
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"begin with", "contributes with", "end", "begin with", "end",
                                                    "begin with", "complete with", "menus with 'With'", "end"}));
  LogCapture log;
  plugins.manager->ActivatePlugin(plugins.Record("plain"));
  // Without an activate function the middle bracket is left out altogether. The missing display
  // name arrives as an empty string and is not replaced by the plug-in name.
  EXPECT_EQ(hooks.Take(), (std::vector<std::string>{"begin plain", "contributes plain", "end", "begin plain",
                                                    "complete plain", "menus plain ''", "end"}));
  EXPECT_TRUE(plugins.Record("plain").active);
  // The plug-in counts as active, yet the "activated" line with its timing is not written when
  // there was no activate to run.
  EXPECT_TRUE(log.WithPrefix("plugin activated: plain").empty());
}

TEST(PluginActivationTest, HookErrorsFailThePlugin) {
  PluginHost plugins;
  RecordingHooks hooks;
  plugins.manager->SetHooks(&hooks);
  // This plug-in has neither activate nor deactivate, so its failure at the menus step adds
  // nothing to the trace compared at the end.
  plugins.Write(plugins.BuiltinRoot(), "menus", "return { manifest = {} }");
  plugins.WriteTracing("contributes");
  plugins.WriteTracing("complete");
  // Each plug-in is named after the hook that fails for it, hence the doubled words in the keys.
  hooks.failures = {{"menus menus", "menus[1]: label must be a string"},
                    {"contributes contributes", "bad contributes"},
                    {"complete complete", "not completed"}};
  plugins.Scan();
  LogCapture log;
  plugins.manager->ActivateAll();
  EXPECT_EQ(plugins.Record("menus").error, "menus[1]: label must be a string");
  EXPECT_EQ(plugins.Record("contributes").error, "bad contributes");
  EXPECT_EQ(plugins.Record("complete").error, "not completed");
  for (const char* name : {"menus", "contributes", "complete"}) {
    EXPECT_FALSE(plugins.Record(name).active) << name;
    EXPECT_NE(std::find(hooks.calls.begin(), hooks.calls.end(), std::string("dispose ") + name), hooks.calls.end());
  }
  EXPECT_TRUE(log.Has(kLogError, "plugin contributes: bad contributes"));
  // A plug-in whose activate ran is deactivated before its registrations go; one whose
  // contributions failed never ran.
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate complete", "deactivate complete"}));
}

TEST(PluginActivationTest, EnablementFromManifestSettingsAndSelection) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.WriteTracing("off", "enablement = 'disabled'");
  plugins.WriteTracing("plugin-manager", "enablement = 'disabled'");
  plugins.Scan();
  EXPECT_TRUE(plugins.manager->IsEnabled("demo"));
  EXPECT_FALSE(plugins.manager->IsEnabled("off"));
  EXPECT_TRUE(plugins.manager->IsEnabled("plugin-manager"));
  // A name without a record counts as enabled as long as no selection is in force.
  EXPECT_TRUE(plugins.manager->IsEnabled("unknown"));

  // "no" is a string, not a boolean, so it is ignored and demo keeps its manifest default. The
  // real boolean for off overrides its manifest.
  ASSERT_TRUE(plugins.settings.PatchUser({{"plugins", {{"enabled", {{"demo", "no"}, {"off", true}}}}}}));
  EXPECT_TRUE(plugins.manager->IsEnabled("demo"));
  EXPECT_TRUE(plugins.manager->IsEnabled("off"));
  ASSERT_TRUE(plugins.settings.PatchUser({{"plugins", {{"enabled", {{"demo", false}, {"plugin-manager", false}}}}}}));
  EXPECT_FALSE(plugins.manager->IsEnabled("demo"));
  // The plug-in manager ignores a disabling manifest and a disabling user setting alike.
  EXPECT_TRUE(plugins.manager->IsEnabled("plugin-manager"));

  // A selection passed to the scan replaces the other sources: demo is enabled although the user
  // settings say false, and every name outside the list is off, even one without a record.
  plugins.Scan({"demo"});
  EXPECT_TRUE(plugins.manager->IsEnabled("demo"));
  EXPECT_FALSE(plugins.manager->IsEnabled("off"));
  EXPECT_FALSE(plugins.manager->IsEnabled("unknown"));
}

}  // namespace
}  // namespace drelk
