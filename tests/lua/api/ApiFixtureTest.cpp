// The installed scripting table as a plug-in sees it, driven by a fixture script.
#include <gtest/gtest.h>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/Notifications.h"
#include "ui/workbench/PanelRegistry.h"

namespace drelk {
namespace {

TEST(ApiFixtureTest, FixtureScriptPasses) {
  // Declared before the host, which receives pointers to both, so that they are destroyed after
  // it.
  PanelRegistry panels;
  Notifications notifications;
  test::LuaHost host([&](RegistrarServices& services) {
    services.panels = &panels;
    services.notifications = &notifications;
    // Stands in for the editor's workspace opening and refuses every folder with a fixed message.
    services.open_workspace = [](const std::string&, std::string& message) {
      message = "Workspace folder does not exist";
      return false;
    };
  });
  test::LogCapture log;
  const std::string script = std::string(DRELK_TEST_FIXTURES) + "/lua/fixtures/drelk_api.lua";
  std::vector<LuaRef> results;
  std::string error;
  // What the script registers between BeginPlugin and EndPlugin belongs to "fixture", and
  // DisposePlugin below removes it by that name. EndPlugin runs before the assertion, so a script
  // that fails does not leave the activation open.
  host.registrar->BeginPlugin("fixture");
  bool ok = host.lua.RunFile(script, &results, &error);
  host.registrar->EndPlugin();
  ASSERT_TRUE(ok) << error;
  sol::table returned = ToSol(host.lua.view(), results.at(0));
  EXPECT_EQ(returned["command_runs"].get<int>(), 1);
  EXPECT_TRUE(log.Has(kLogInfo, "fixture done {checks = \"all\"}"));
  // The command belongs to the plug-in and leaves with it.
  EXPECT_TRUE(host.commands.Contains("fixture.run"));
  EXPECT_EQ(panels.status_items.size(), 1u);
  host.registrar->DisposePlugin("fixture");
  EXPECT_FALSE(host.commands.Contains("fixture.run"));
  EXPECT_TRUE(panels.status_items.empty());
  // Running, reading results and disposing must leave the Lua stack balanced.
  EXPECT_EQ(lua_gettop(host.lua.raw()), 0);
}

}  // namespace
}  // namespace drelk
