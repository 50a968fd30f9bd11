// The built program with a user plug-in that loads the bridge's fixture library during its
// activation, and is refused the same load from a command callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <sys/wait.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(NativePluginGui, LoadInActivationAndRefusalFromACommand) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/nativeprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, R"lua(return {
  manifest = { display_name = "Native probe", version = "1.0.0" },
  activate = function()
    local path = ")lua" + std::string(DRELK_FX_LIBRARY) + R"lua("
    local lib = assert(drelk.native.load(path, { functions = {
      echo = { symbol = 'fx_echo_int32', returns = 'int32', args = { 'int32' } } } }))
    drelk.log.info("nativeprobe echo: " .. tostring(lib.echo(67)))
    local kinds = { 'int8', 'uint16', 'int32', 'int64', 'float', 'double', 'uint8', 'size_t' }
    local types, args = {}, {}
    for k = 1, 32 do
      types[k] = kinds[(k - 1) % 8 + 1]
      args[k] = (types[k] == 'float' or types[k] == 'double') and (k + 0.5) or k
    end
    local sum = assert(lib.bind({ symbol = 'fx_sum32', returns = 'double', args = types }))
    drelk.log.info(string.format("nativeprobe sum32: %.1f", assert(sum(unpack(args, 1, 32)))))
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
  double expected = 0;  // what fx_sum32 computes: each argument weighted by its position
  for (int k = 1; k <= 32; ++k) {
    const int kind = (k - 1) % 8;
    expected += k * ((kind == 4 || kind == 5) ? k + 0.5 : k);
  }
  char line[64];
  std::snprintf(line, sizeof line, "nativeprobe sum32: %.1f", expected);
  EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find("nativeprobe command: nil native: load libraries during plugin activation so lifetime is tracked"),
            std::string::npos)
      << log;
}

// Calls queued from a worker thread of the library reach the plug-in at its next poll.
TEST(NativePluginGui, QueuedCallbacksArriveAtThePoll) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/cbprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, R"lua(return {
  manifest = { display_name = "Callback probe", version = "1.0.0" },
  activate = function()
    local lib = assert(drelk.native.load(")lua" + std::string(DRELK_FX_LIBRARY) + R"lua(", { functions = {
      burst = { symbol = 'fx_burst', returns = 'int32', args = { 'callback', 'int32' },
                callbacks = { [1] = { returns = 'void', args = { 'int32' } } } } } }))
    local sum = 0
    local cb = assert(lib.callback({ returns = 'void', args = { 'int32' }, delivery = 'queue' },
      function(i) sum = sum + i end))
    lib.burst(cb, 300)
    drelk.events.once("drelk.tick", function()
      local r = assert(lib.poll())
      drelk.log.info(string.format("cbprobe delivered %d dropped %d sum %d", r.delivered, r.dropped, sum))
      drelk.quit()
    end)
  end,
})lua");
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("cbprobe delivered 256 dropped 44 sum 32896"), std::string::npos) << log;
}

TEST(NativePluginGui, WindowsInvokeLogsThePidOfTheProgram) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/pidprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, R"lua(return {
  manifest = { display_name = "Pid probe", version = "1.0.0" },
  activate = function()
    local pid, err = drelk.windows.invoke("libc.so.6", "getpid", { returns = "int32", args = {} })
    drelk.log.info("pidprobe: " .. tostring(pid) .. " " .. tostring(err))
    drelk.quit()
  end,
})lua");
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("pidprobe: " + std::to_string(pid) + " nil"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
