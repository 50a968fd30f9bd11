// The registrar's own members of `drelk`: window, screens, program functions, locale.
#include <gtest/gtest.h>

#include <filesystem>

#include "lua/LuaTestHost.h"
#include "base/UiLanguage.h"
#include "script/Sol.h"
#include "platform/Paths.h"

namespace drelk {
namespace {

using test::LuaHost;

TEST(ApiAppTest, SetIconColorAcceptsHexOrRandom) {
  std::vector<std::string> applied;
  LuaHost host([&](RegistrarServices& services) {
    services.set_icon_color = [&](const std::string& value) {
      applied.push_back(value);
      return value == "random" ? std::string("No free colour left.") : std::string();
    };
    services.icon_color_text = [] { return std::string("#12AB9F"); };
  });
  host.Run(R"lua(
    assert(drelk.window.icon_color() == '#12AB9F')
    local ok, message = drelk.window.set_icon_color('#A1b2C3')
    assert(ok == true and message == '', message)
    ok, message = drelk.window.set_icon_color('random')
    assert(ok == false and message == 'No free colour left.')
    for _, bad in ipairs({ '#A1B2C', 'A1B2C3D', '#GGGGGG', '#A1B2C3 ', 'RANDOM' }) do
      ok, message = drelk.window.set_icon_color(bad)
      assert(ok == false and message == 'Use #RRGGBB or random.', bad)
    end
    ok, message = drelk.window.set_icon_color(nil)
    assert(ok == false and message == 'Use #RRGGBB or random.')
    ok, message = drelk.window.set_icon_color(123456)
    assert(ok == false and message == 'Use #RRGGBB or random.')
  )lua");
  EXPECT_EQ(applied, (std::vector<std::string>{"#A1b2C3", "random"}));
}

TEST(ApiAppTest, WindowFunctionsWithoutCallbacks) {
  LuaHost host;
  host.Run(R"lua(
    assert(drelk.window.icon_color() == '')
    local ok, message = drelk.window.set_icon_color('random')
    assert(ok == false and message == 'Window icon control is unavailable.')
    ok, message = drelk.window.set_icon_color('#zzzzzz')
    assert(ok == false and message == 'Use #RRGGBB or random.')
  )lua");
}

TEST(ApiAppTest, ProgramValuesAndFunctions) {
  int quits = 0;
  int restarts = 0;
  std::string opened;
  LuaHost host([&](RegistrarServices& services) {
    services.quit = [&] { ++quits; };
    services.restart = [&] { ++restarts; };
    services.open_workspace = [&](const std::string& path, std::string& message) {
      opened = path;
      message = path.empty() ? "Choose a workspace folder" : "";
      return !path.empty();
    };
  });
  host.lua.view()["expected_config"] = platform::ConfigFolder().string();
  host.lua.view()["expected_cwd"] = std::filesystem::current_path().string();
  host.Run(R"lua(
    assert(drelk.version == '0.1.0' and drelk.platform == 'linux')
    assert(drelk.runtime_mode == 'selftest')
    assert(drelk.workspace_storage() == '/work/space')
    assert(drelk.executable_path() == '/opt/drelk/drelk')
    assert(drelk.startup_directory() == expected_cwd)
    assert(drelk.user_config_directory() == expected_config)
    local a = drelk.now()
    local b = drelk.now()
    assert(type(a) == 'number' and b >= a)
    drelk.quit()
    drelk.restart()
    drelk.restart()
    local ok, message = drelk.open_workspace('/some/folder')
    assert(ok == true and message == '')
    ok, message = drelk.open_workspace('')
    assert(ok == false and message == 'Choose a workspace folder')
  )lua");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(opened, "");
}

TEST(ApiAppTest, MissingCallbacksLeaveQuietFunctions) {
  LuaHost host;
  host.Run(R"lua(
    drelk.quit()
    drelk.restart()
    assert(drelk.open_workspace == nil)
  )lua");
}

TEST(ApiAppTest, RequestFrameSetsTheSchedulerFlag) {
  LuaHost host;
  host.scheduler.ConsumeRedraw();
  host.Run("drelk.request_frame()");
  EXPECT_TRUE(host.scheduler.ConsumeRedraw());
}

TEST(ApiAppTest, LocaleFunctions) {
  LuaHost host;
  SetUiLanguage("de-DE");
  host.lua.view()["system"] = SystemUiLanguage();
  host.Run("assert(drelk.locale() == 'de-DE') assert(drelk.system_locale() == system)");
  SetUiLanguage("en-US");
}

TEST(ApiAppTest, ScreensRegisterOnlyDuringActivation) {
  LuaHost host;
  host.Run(R"lua(
    assert(drelk.screens.register(function() end) == nil)
  )lua");
  EXPECT_TRUE(host.screens.entries().empty());
  host.RunAs("locker", R"lua(
    assert(drelk.screens.register(nil) == nil)
    screen = drelk.screens.register(function() end)
    assert(type(screen.dispose) == 'function' and type(screen.set_active) == 'function')
  )lua");
  ASSERT_EQ(host.screens.entries().size(), 1u);
  const auto& [id, entry] = *host.screens.entries().begin();
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(entry.owner, "locker");
  EXPECT_FALSE(entry.active);

  host.scheduler.ConsumeRedraw();
  host.Run("screen.set_active(true)");
  EXPECT_TRUE(host.scheduler.ConsumeRedraw());
  EXPECT_TRUE(host.screens.AnyActive());
  host.Run("screen.set_active(true)");
  EXPECT_FALSE(host.scheduler.ConsumeRedraw());  // unchanged: no second frame request

  host.registrar->DisposePlugin("locker");
  EXPECT_TRUE(host.screens.entries().empty());
  EXPECT_TRUE(host.scheduler.ConsumeRedraw());
  host.Run("screen.set_active(false) screen.dispose()");
  EXPECT_FALSE(host.scheduler.ConsumeRedraw());
}

TEST(ApiAppTest, ScreensNeedARegistry) {
  LuaHost host([](RegistrarServices& services) { services.screens = nullptr; });
  host.RunAs("locker", "assert(drelk.screens.register(function() end) == nil)");
}

TEST(ApiAppTest, ClipboardWithoutAWindowHoldsNothing) {
  LuaHost host;
  host.Run(R"lua(
    assert(drelk.clipboard.get() == '')
    assert(drelk.clipboard.set('text') == false)
    local ok, message = pcall(drelk.clipboard.set, 5)
    assert(not ok and message:find("string expected, got number"), message)
  )lua");
}

TEST(ApiAppTest, ClipboardReportsAMissingModuleWhenCalled) {
  EventBus bus;
  LuaState lua("/nowhere");
  RegistrarServices services;
  services.lua = &lua;
  services.events = &bus;
  ApiRegistrar registrar(std::move(services));
  registrar.Install();
  std::string error;
  EXPECT_TRUE(lua.RunChunk("assert(drelk.clipboard ~= nil)", "check", &error)) << error;
  // The forwarders exist; calling one reports the missing module.
  EXPECT_FALSE(lua.RunChunk("drelk.clipboard.get()", "call", &error));
  EXPECT_NE(error.find("module 'clipboard.system' not found"), std::string::npos) << error;
}

}  // namespace
}  // namespace drelk
