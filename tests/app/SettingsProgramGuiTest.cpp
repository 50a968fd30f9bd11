// The real program with a user plug-in that writes hostile settings: the call is refused,
// the program keeps running and the settings file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(SettingsProgram, DeepKeyFromAPluginIsRefusedAndTheRunGoesOn) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/deepsetter/plugin.lua";
  fs::create_directories(plugin.parent_path());
  const fs::path file = root / "ws/.drelk/settings.json";
  test::WriteFile(plugin, R"(local function contents()
  local f = assert(io.open(")" + file.string() + R"(", "rb"))
  local text = f:read("*a")
  f:close()
  return text
end
return {
  manifest = { display_name = "Deep setter", version = "1.0.0" },
  activate = function()
    local before = contents()
    local called, ok, message = pcall(drelk.settings.set, string.rep("a.", 5000) .. "z", 1)
    drelk.log.info("deep set: " .. tostring(called) .. " " .. tostring(ok) .. " " .. tostring(message))
    drelk.log.info("file unchanged: " .. tostring(contents() == before))
    drelk.log.info("still running: " .. tostring(drelk.settings.get("keep")))
    drelk.quit()
  end,
})");
  fs::create_directories(root / "ws/.drelk");
  test::WriteFile(root / "ws/.drelk/settings.json", "{\n  \"keep\": \"me\"\n}\n");
  auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("deep set: true false Settings key is too deeply nested (more than 512 levels)."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("still running: me"), std::string::npos) << log;
  EXPECT_NE(log.find("file unchanged: true"), std::string::npos) << log;
  // The start-up's own icon colour is there beside the kept key; nothing deep was written.
  const std::string after = test::ReadFile(file);
  EXPECT_NE(after.find("\"keep\": \"me\""), std::string::npos) << after;
  EXPECT_EQ(after.find("\"a\""), std::string::npos) << after;
}

}  // namespace
}  // namespace drelk
