// A user plug-in in a normal run reaches the built-in control methods through drelk.control.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(control_listing_program, APluginListsTheWorkspaceAndIsRefusedOutsideIt) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/lister/plugin.lua";
  fs::create_directories(plugin.parent_path());
  fs::create_directories(root / "ws/src");
  test::WriteFile(root / "ws/readme.txt", "r");
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Lister", version = "1.0.0" },
  activate = function()
    local listed = drelk.control.call("project.list", { path = "." })
    local names = {}
    for _, entry in ipairs(listed.result and listed.result.entries or {}) do names[#names + 1] = entry.path end
    drelk.log.info("listed: " .. tostring(listed.ok) .. " " .. table.concat(names, ","))
    local out = drelk.control.call("project.list", { path = "../x" })
    drelk.log.info("outside: " .. out.error.code .. " " .. out.error.message)
    local docs = drelk.control.call("editor.list")
    drelk.log.info("documents: " .. tostring(docs.ok) .. " " .. #docs.result)
    local open = drelk.control.call("editor.open", { path = "readme.txt" })
    drelk.log.info("open: " .. open.error.code .. " " .. open.error.message)
    drelk.quit()
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("listed: true src,readme.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("outside: forbidden Path is outside the public workspace"), std::string::npos) << log;
  EXPECT_NE(log.find("documents: true 0"), std::string::npos) << log;
  // A plug-in calls with read access; opening needs the editor's.
  EXPECT_NE(log.find("open: forbidden Editor capability required"), std::string::npos) << log;
}

TEST(control_telemetry_program, APluginPublishesABatchThatSubscribersReceive) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/meter/plugin.lua";
  fs::create_directories(plugin.parent_path());
  fs::create_directories(root / "ws");
  test::WriteFile(plugin, R"(return {
  manifest = { display_name = "Meter", version = "1.0.0" },
  activate = function()
    drelk.events.on("control.telemetry", function(batch)
      drelk.log.info("batch: " .. batch.run .. " " .. #batch.samples .. " " .. batch.logs[1].message)
    end)
    local sent = drelk.control.publish({ run = "r", logs = { { level = "info", message = "hello" } } })
    drelk.log.info("published: " .. tostring(sent.ok) .. " " .. sent.result.logs)
    local refused = drelk.control.call("telemetry.publish", { run = "r" })
    drelk.log.info("call: " .. refused.error.code .. " " .. refused.error.message)
    drelk.quit()
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("batch: r 0 hello"), std::string::npos) << log;
  EXPECT_NE(log.find("published: true 1"), std::string::npos) << log;
  EXPECT_NE(log.find("call: forbidden Telemetry capability required"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
