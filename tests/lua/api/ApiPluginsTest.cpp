// drelk.use and drelk.plugins over a real plug-in manager.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lua/PluginTestHost.h"

namespace drelk {
namespace {

using test::LogCapture;
using test::PluginHost;

// Takes drelk.use through three states of a plug-in: scanned but not activated, activated with a
// table returned, and activated with something else returned. In the first and last the result is
// nil, the same as for an unknown name, so a caller can test one value.
TEST(ApiPluginsTest, UseGivesTableExportsOfActivePlugins) {
  PluginHost plugins;
  plugins.Write(plugins.BuiltinRoot(), "numbers", "return { manifest = {}, activate = function() return 5 end }");
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  // A scan on its own exports nothing. The table comes from the return value of activate, so
  // use('a') stays nil until ActivateAll has run.
  plugins.host->Run("assert(drelk.use('a') == nil)");
  plugins.manager->ActivateAll();
  plugins.host->Run(R"lua(
    assert(drelk.use('a').greeting == 'hello from a')
    assert(drelk.use('b') == nil)     -- activate returned nothing
    assert(drelk.use('nosuch') == nil)
  )lua");
  // The numbers plug-in was written under BuiltinRoot(), not the fixture root, so it needs this
  // second scan and activation. Its activate returns 5, which is not a table, and use answers nil
  // instead of handing out the number.
  plugins.Scan();
  plugins.manager->ActivateAll();
  plugins.host->Run("assert(drelk.use('numbers') == nil)");
}

// Sets up a mix of active, queued, announced and pending records first, then reads them all
// through one status() call. The three manager calls must keep this order, because each leaves
// behind a state that the Lua block checks.
TEST(ApiPluginsTest, StatusDescribesEveryRecord) {
  PluginHost plugins;
  plugins.manager->ScanPlugins(test::FixturePluginRoot(), {});
  plugins.manager->ActivateStartup();
  // An announced plug-in has not left the queue: e reports activating and queued together, d is
  // still just queued, and loading() names e with 3 remaining.
  plugins.manager->PumpActivationQueue(1);  // announces e
  std::string error;
  // Disabling changes the wish, not the running plug-in. Without ApplyPendingChanges, a stays
  // active while enabled is already false, and pending marks the difference.
  ASSERT_TRUE(plugins.manager->SetPluginEnabled("a", false, error)) << error;
  plugins.host->Run(R"lua(
    local list = drelk.plugins.status()
    assert(#list == 6)
    local by = {}
    for _, entry in ipairs(list) do by[entry.name] = entry end
    local a = by.a
    assert(a.version == '1.2.0' and a.display_name == 'Plug-in A' and a.source == 'bundled')
    assert(a.active and a.enabled == false and a.pending and not a.queued and not a.deferred)
    assert(a.error == '' and a.protected == false and a.kind == '')
    assert(#a.dependencies == 1 and a.dependencies[1] == 'b')
    assert(by.b.display_name == 'b' and by.b.description.en == 'Middle' and by.b.description.ko == '중간')
    assert(by.c.kind == 'service' and by.c.description.en == 'Bottom of the chain')
    assert(by.d.deferred and by.d.queued and not by.d.active and not by.d.activating)
    assert(by.e.activating and by.e.queued)
    local loading = drelk.plugins.loading()
    assert(loading.name == 'e' and loading.remaining == 3, loading.name .. ' ' .. loading.remaining)
  )lua");
}

// The second name begins with the first, so a prefix comparison would protect both plug-ins and
// fail here; the match has to be on the whole name.
TEST(ApiPluginsTest, OnlyThePluginManagerIsProtected) {
  PluginHost plugins;
  plugins.WriteTracing("plugin-manager");
  plugins.WriteTracing("plugin-manager-extra");
  plugins.Scan();
  plugins.host->Run(R"lua(
    for _, entry in ipairs(drelk.plugins.status()) do
      assert(entry.protected == (entry.name == 'plugin-manager'), entry.name)
    end
  )lua");
}

TEST(ApiPluginsTest, RequestActivationRunsTheCallbackWhenDone) {
  PluginHost plugins;
  plugins.WriteTracing("p");
  plugins.Scan();
  // Clears a redraw that the setup may have asked for. Otherwise the check after the request could
  // pass without the request having caused anything.
  plugins.host->scheduler.ConsumeRedraw();
  plugins.host->Run(R"lua(
    local ok, message = drelk.plugins.request_activation('p', 3, function() table.insert(trace, 'callback') end)
    assert(ok == true and message == '', tostring(message))
  )lua");
  EXPECT_TRUE(plugins.host->scheduler.ConsumeRedraw());
  // Two pumps are needed: the first announces p, the second activates it. The trace then shows the
  // callback running after activate, not when the request was made.
  plugins.manager->PumpActivationQueue(1);
  plugins.manager->PumpActivationQueue(2);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"activate p", "callback"}));

  LogCapture log;
  // p is active by now, yet a request still delivers its callback, this time within one pump. The
  // error is caught and logged under the plug-in's name; level 0 keeps Lua from putting a position
  // before the text, so the prefix matches exactly.
  plugins.host->Run("assert(drelk.plugins.request_activation('p', 1, function() error('late failure', 0) end))");
  plugins.manager->PumpActivationQueue(3);
  EXPECT_EQ(log.WithPrefix("lua callback failed [plugin:p requested action]: late failure").size(), 1u);

  // An unknown plug-in is an ordinary refusal, returned as false and a message, while wrong
  // argument types raise and need pcall. None of these calls may ask for a redraw, hence the flag
  // is cleared first.
  plugins.host->scheduler.ConsumeRedraw();
  plugins.host->Run(R"lua(
    local ok, message = drelk.plugins.request_activation('nosuch', 1)
    assert(ok == false and message == 'Plugin unavailable: nosuch')
    assert(not pcall(drelk.plugins.request_activation, 'p', 1, 'not a function'))
    assert(not pcall(drelk.plugins.request_activation, 'p', 'high'))
  )lua");
  EXPECT_FALSE(plugins.host->scheduler.ConsumeRedraw());
}

TEST(ApiPluginsTest, SetEnabledPersistsAndTakesEffectOnTheNextFrame) {
  PluginHost plugins;
  plugins.WriteTracing("demo");
  plugins.Scan();
  plugins.manager->ActivateAll();
  // Drops the entry written by activation, so that the trace read at the end holds the
  // deactivation alone.
  plugins.TakeTrace();
  plugins.host->Run(R"lua(
    local ok, message = drelk.plugins.set_enabled('demo', false)
    assert(ok == true and message == '', message)
    ok, message = drelk.plugins.set_enabled('plugin-manager', false)
    assert(ok == false and message == 'Unknown plugin: plugin-manager', message)
  )lua");
  // The choice is on disk as soon as set_enabled returns, but the plug-in keeps running until
  // ApplyPendingChanges. A plug-in can therefore disable itself without being torn down in the
  // middle of its own call.
  const nlohmann::json saved = nlohmann::json::parse(test::ReadFile(plugins.UserSettingsFile()));
  EXPECT_EQ(saved["plugins"]["enabled"]["demo"], false);
  EXPECT_TRUE(plugins.Record("demo").active);
  plugins.manager->ApplyPendingChanges();
  EXPECT_FALSE(plugins.Record("demo").active);
  EXPECT_EQ(plugins.TakeTrace(), (std::vector<std::string>{"deactivate demo"}));
}

TEST(ApiPluginsTest, ReloadAndUserDirectory) {
  PluginHost plugins;
  plugins.manager->SetUserRoot(plugins.UserRoot());
  plugins.WriteTracing("demo");
  plugins.Scan();
  plugins.host->scheduler.ConsumeRedraw();
  plugins.host->Run("drelk.plugins.reload()");
  // reload() just records the request and asks for a frame. The work happens in
  // ApplyPendingChanges, which returns true and clears the request.
  EXPECT_TRUE(plugins.manager->reload_requested());
  EXPECT_TRUE(plugins.host->scheduler.ConsumeRedraw());
  std::string code = "assert(drelk.plugins.user_directory() == '" + plugins.UserRoot() + "')";
  plugins.host->Run(code);
  EXPECT_TRUE(plugins.manager->ApplyPendingChanges());
  EXPECT_FALSE(plugins.manager->reload_requested());
}

// With no manager the functions still exist and give neutral values or false with a message. The
// two messages differ by a final full stop, which callers comparing text must respect.
TEST(ApiPluginsTest, WithoutAManagerNothingRaises) {
  test::LuaHost host;
  host.Run(R"lua(
    assert(drelk.use('x') == nil)
    assert(#drelk.plugins.status() == 0)
    local loading = drelk.plugins.loading()
    assert(loading.name == '' and loading.remaining == 0)
    assert(drelk.plugins.user_directory() == '')
    local ok, message = drelk.plugins.request_activation('x', 1)
    assert(ok == false and message == 'Plugin manager unavailable')
    ok, message = drelk.plugins.set_enabled('x', true)
    assert(ok == false and message == 'Plugin manager unavailable.')
    drelk.plugins.reload()
  )lua");
}

}  // namespace
}  // namespace drelk
