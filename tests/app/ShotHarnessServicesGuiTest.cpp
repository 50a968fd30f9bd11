// A --shot-plugin run draws its own frames, not the frame loop's: the services a view relies
// on must still be driven between them, so a child the view starts reports back in time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(ShotHarnessServices, AChildStartedByTheViewReportsDuringTheShot) {
  test::TempDir root;
  // The first frame starts the child and spends half a second of processor time, so the
  // child has written and ended before the frames that follow.
  const fs::path binary = test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", R"(
local client, started, exited = nil, false, false
return {
  manifest = { display_name = "UI probe", version = "1.0.0" },
  activate = function()
    client = assert(drelk.process.bind())
    client.on_event(function(e)
      drelk.log.info("EV " .. e.event .. " " .. e.stream .. " " .. e.data .. " " .. e.code)
      if e.event == "exit" then exited = true end
    end)
    local view = drelk.views.register({ title = "UI probe", region = "sidebar", render = function()
      if not started then
        started = true
        assert(client.start({ executable = "sh", args = { "-c", "printf hi; exit 3" } }))
        local t = os.clock()
        while os.clock() - t < 0.5 do end
      end
      ui.text(exited and "child exited" or "waiting for the child")
    end })
    view.focus()
  end,
})"}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  const auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), (root / "ws").string()},
                                  test::IsolatedEnv(root), root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << test::ReadFile(out / "index.txt");
  EXPECT_NE(test::ReadFile(out / "index.txt").find("uiprobe PNG OK LOG lines=0 PASS"), std::string::npos)
      << test::ReadFile(out / "index.txt") << test::ReadFile(out / "plugin-uiprobe.log");
  EXPECT_NE(log.find("EV data stdout hi 0"), std::string::npos) << r.err;
  EXPECT_NE(log.find("EV exit stdout  3"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace drelk
