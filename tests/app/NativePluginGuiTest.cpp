// The built program with a user plug-in that loads the bridge's fixture library during its
// activation, and is refused the same load from a command callback.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Runs the program once with a plug-in that calls the same loader in two places and logs both
// results. During activation a failed load raises an error through assert; the echo of 67 then
// shows that the library's function can be called. The command runs from a one-time tick handler,
// after which the plug-in quits, so the run ends by itself.
TEST(NativePluginGui, LoadInActivationAndRefusalFromACommand) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/nativeprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  // The library's path is spliced into a double-quoted Lua string, so it must not contain quotes
  // or backslashes.
  test::WriteFile(plugin, R"lua(return {
  manifest = { display_name = "Native probe", version = "1.0.0" },
  activate = function()
    local path = ")lua" + std::string(DRELK_FX_LIBRARY) + R"lua("
    local lib = assert(drelk.native.load(path, { functions = {
      echo = { symbol = 'fx_echo_int32', returns = 'int32', args = { 'int32' } } } }))
    drelk.log.info("nativeprobe echo: " .. tostring(lib.echo(67)))
    drelk.commands.register({ id = "nativeprobe.load", title = "Load", callback = function()
      local again, message = drelk.native.load(path, { functions = {} })
      drelk.log.info("nativeprobe command: " .. tostring(again) .. " " .. tostring(message))
    end })
    drelk.events.once("drelk.tick", function()
      drelk.commands.execute("nativeprobe.load")
      drelk.quit()
    end)
  end,
})lua");
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("nativeprobe echo: 67"), std::string::npos) << log;
  // The refusal comes back as nil and a message, not as a raised error, so the callback goes on
  // and can log both.
  EXPECT_NE(log.find("nativeprobe command: nil native: load libraries during plugin activation so lifetime is tracked"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace drelk
