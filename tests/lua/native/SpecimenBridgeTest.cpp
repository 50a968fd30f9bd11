// The bridge sample library through the real bridge, without a window: the cases of
// tests/specimen/specimen_table.lua in a plug-in's activation, then at the next poll.
#include <gtest/gtest.h>

#include "lua/PluginTestHost.h"
#include "script/Sol.h"
#include "support/LibraryPaths.h"

namespace drelk {
namespace {

TEST(SpecimenBridge, EveryKindOfValueAndCallCrosses) {
  test::PluginHost plugins;
  plugins.host->lua.view()["specimen"] = std::string(test::SpecimenLibraryPath());
  plugins.host->Run("results = {}");
  const std::string table = test::ReadFile(std::string(DRELK_TEST_FIXTURES) + "/specimen/specimen_table.lua");
  plugins.Write(plugins.BuiltinRoot(), "specimen",
                "local run = (function()\n" + table +
                    "\nend)()\nreturn { manifest = {}, activate = function()\n"
                    "  later = run(specimen, function(name, ok, detail)\n"
                    "    results[#results + 1] = (ok and 'ok ' or 'FAIL ') .. name .. (ok and '' or ': ' .. detail)\n"
                    "  end)\nend }\n");
  plugins.Scan();
  plugins.manager->ActivateAll();
  ASSERT_TRUE(plugins.Record("specimen").active) << plugins.Record("specimen").error;
  plugins.host->Run("later()");
  sol::table results = plugins.host->lua.view()["results"];
  ASSERT_GE(results.size(), 30u);
  for (std::size_t i = 1; i <= results.size(); ++i) {
    const std::string line = results[i];
    EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace drelk
