// The built program with a user plug-in that loads the calendar library from the program's
// folder through the native-call bridge and logs two replies.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace {

// Joins the real program, its Lua bridge and the library in one run. The plug-in reports through
// the log, which is the evidence checked here, and it registers its quit handler after the last
// log call, so the program ends by itself once the replies are written.
TEST(AlmanacPluginGui, PluginCallsTheLibraryBesideTheProgram) {
  drelk::test::TempDir root;
  // The path is spliced unescaped into a double-quoted Lua string, so it must contain no quote or
  // backslash.
  const std::string library = (fs::path(DRELK_BINARY).parent_path() / "libalmanac.so").string();
  const auto run = drelk::test::RunWithUserPlugin(root, "almanacprobe", R"lua(return {
  manifest = { display_name = "Almanac probe", version = "1.0.0" },
  activate = function()
    local lib = assert(drelk.native.load(")lua" + library + R"lua(", { functions = {
      version = { symbol = 'almanac_calendar_version', returns = 'string', args = {} },
      call = { symbol = 'almanac_calendar_call', returns = 'string', args = { 'string', 'string' },
               release = 'almanac_calendar_free', max_length = 65536 } } }))
    drelk.log.info("almanacprobe version: " .. lib.version())
    drelk.log.info("almanacprobe lunar: " .. lib.call("lunar_to_solar", '{"year":2024,"month":1,"day":1,"leap":false}'))
    drelk.log.info("almanacprobe empty: " .. lib.call("days", "[]"))
    drelk.events.once("drelk.tick", function() drelk.quit() end)
  end,
})lua");
  const drelk::test::ProgramResult& r = run.result;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string& log = run.log;
  EXPECT_NE(log.find("almanacprobe version: almanac-research calendar 1"), std::string::npos) << log;
  // The first day of lunar year 2024 is 10 February 2024, Julian day number 2460351.
  EXPECT_NE(log.find(R"(almanacprobe lunar: {"ok":true,"result":{"day":10,"jdn":2460351,"month":2,"year":2024}})"),
            std::string::npos)
      << log;
  // A failed call still crosses the bridge as an ordinary string and raises no Lua error.
  EXPECT_NE(log.find(R"(almanacprobe empty: {"error":{"code":"invalid_argument","message":"[json.exception.out_of_range.403] key 'month' not found"},"ok":false})"),
            std::string::npos)
      << log;
}

}  // namespace
