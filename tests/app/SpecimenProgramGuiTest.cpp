// The built program with a user plug-in that runs the bridge sample library's cases during
// its activation and at the next tick, one log line a case.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/LibraryPaths.h"
#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The table file's text becomes the body of a Lua function that is called at once, so what it
// returns is `run`. That call takes the library path and a callback, reports its cases through the
// callback and hands back `later`, which the tick handler calls before quitting.
TEST(SpecimenProgramGui, TheBridgeTableRunsInAUserPlugin) {
  test::TempDir root;
  const std::string table = test::ReadFile(std::string(DRELK_TEST_FIXTURES) + "/specimen/specimen_table.lua");
  const auto run = test::RunWithUserPlugin(root, "specimen", "local run = (function()\n" + table + "\nend)()\n" + R"lua(
return {
  manifest = { display_name = "Specimen", version = "1.0.0" },
  activate = function()
    local later = run(")lua" + std::string(test::SpecimenLibraryPath()) + R"lua(", function(name, ok, detail)
      drelk.log.info("specimen " .. (ok and "ok " or "FAIL ") .. name .. (ok and "" or ": " .. detail))
    end)
    drelk.events.once("drelk.tick", function()
      later()
      drelk.log.info("specimen done")
      drelk.quit()
    end)
  end,
})lua");
  const test::ProgramResult& r = run.result;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string& log = run.log;
  // This line is logged only after `later()` returns, so it proves both halves ran through.
  // Without it, a run cut short by a script error could pass for one with no FAIL lines.
  ASSERT_NE(log.find("specimen done"), std::string::npos) << log;
  std::istringstream lines(log);
  std::string line;
  int passed = 0;
  while (std::getline(lines, line)) {
    if (line.find("specimen FAIL") != std::string::npos) ADD_FAILURE() << line;
    if (line.find("specimen ok ") != std::string::npos) ++passed;
  }
  // A floor on the count, so a table that reports few or no cases fails here.
  EXPECT_GE(passed, 30);
  EXPECT_NE(log.find("specimen ok queued values"), std::string::npos);
}

}  // namespace
}  // namespace drelk
