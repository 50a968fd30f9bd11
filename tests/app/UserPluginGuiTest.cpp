// The program a user builds, started from its own build folder in a normal run, loads the
// plug-ins of the user root: the README's guide example and a plug-in that reports back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The Lua text between the README's guide markers, without its fence lines; empty when the
// markers or the fence are missing.
std::string GuideExample() {
  const std::string readme = test::ReadFile(fs::path(DRELK_TEST_FIXTURES) / ".." / "README.md");
  const std::string begin = "<!-- plugin-guide:begin -->\n```lua\n";
  const std::string end = "```\n<!-- plugin-guide:end -->";
  const size_t from = readme.find(begin);
  if (from == std::string::npos) return {};
  const size_t to = readme.find(end, from + begin.size());
  if (to == std::string::npos) return {};
  return readme.substr(from + begin.size(), to - from - begin.size());
}

void InstallUserPlugin(const test::TempDir& root, const std::string& name, const std::string& text) {
  const fs::path dir = root / "config/drelk/plugins" / name;
  fs::create_directories(dir);
  test::WriteFile(dir / "plugin.lua", text);
}

test::ProgramResult RunNormally(const test::TempDir& root) {
  fs::create_directories(root / "ws");
  return test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
}

TEST(UserPlugins, AUserPluginRunsInANormalStartOfTheBuiltProgram) {
  test::TempDir root;
  const fs::path marker = root / "ran.txt";
  InstallUserPlugin(root, "marker", R"(return {
  manifest = { display_name = "Marker", version = "1.0.0" },
  activate = function()
    local f = assert(io.open(")" + marker.string() + R"(", "w"))
    f:write("ran")
    f:close()
    drelk.quit()
  end,
})");
  const auto r = RunNormally(root);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(marker)) << test::ReadFile(root / "config/drelk/drelk.log");
  // The built program's own plug-in root exists, so the scan reached the user root.
  EXPECT_TRUE(fs::is_directory(fs::path(DRELK_BINARY).parent_path() / "plugins"));
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(log.find("plugins dir missing"), std::string::npos) << log;
}

TEST(UserPlugins, TheReadmeGuideExampleActivatesWithItsView) {
  const std::string example = GuideExample();
  ASSERT_FALSE(example.empty()) << "README.md lost its plugin-guide markers";
  test::TempDir root;
  InstallUserPlugin(root, "hello", example);
  // On the first tick after start-up, when every plug-in has activated, it logs what the panel
  // list holds and ends the run.
  InstallUserPlugin(root, "zz-probe", R"(return {
  manifest = { display_name = "Probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.panels.bind())
    drelk.events.once("drelk.tick", function() client.read('panel_list', {}, function(answer)
      for _, panel in ipairs(answer.ok and answer.result.panels or {}) do
        drelk.log.info("probe panel: " .. panel.title .. " in " .. panel.region)
      end
      local commands = {}
      for _, entry in ipairs(drelk.commands.list()) do commands[#commands + 1] = entry.id end
      drelk.log.info("probe commands: " .. table.concat(commands, ","))
      drelk.log.info("probe notifications: " .. drelk.notifications.count())
      drelk.quit()
    end) end)
  end,
})");
  const auto r = RunNormally(root);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[info] hello: activated"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] probe panel: Hello in sidebar"), std::string::npos) << log;
  EXPECT_NE(log.find("hello.greet"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] probe notifications: 1"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
