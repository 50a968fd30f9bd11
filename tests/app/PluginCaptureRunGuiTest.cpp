// --shot-plugin runs: the capture draws its own frames, not the frame loop's, so the services a
// view relies on must still be driven between them; a screen that locks the window is honoured
// only for the plug-in that holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(PluginCaptureRun, AChildStartedByTheViewReportsDuringTheShot) {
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

// The view of a plug-in; `activate` runs first in its activation.
std::string ViewPluginActivating(const std::string& title, const std::string& activate) {
  return R"(
return {
  manifest = { display_name = ")" + title + R"(", version = "1.0.0" },
  activate = function()
)" + activate + R"(
    local view = drelk.views.register({ title = ")" + title + R"(", region = "sidebar", render = function()
      ui.text(")" + title + R"(")
    end })
    view.focus()
  end,
})";
}

TEST(PluginCaptureRun, AnExclusiveScreenLetsOnlyItsOwnerBeCaptured) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(
      root, {{"plugins/locker/plugin.lua",
              ViewPluginActivating("Locker", "drelk.screens.register(function() ui.text('locked') end).set_active(true)")},
             {"plugins/uiprobe/plugin.lua", ViewPluginActivating("UI probe", "")}});
  fs::create_directories(root / "ws");
  struct Case {
    const char* plugin;
    int exitCode;
    bool refused;
  };
  for (const Case& c : {Case{"uiprobe", 1, true}, Case{"locker", 0, false}}) {
    const fs::path out = root / (std::string("out-") + c.plugin);
    fs::remove(root / "config/drelk/drelk.log");
    const auto r = test::RunProgram({binary.string(), "--shot-plugin", c.plugin, out.string(), (root / "ws").string()},
                                    test::IsolatedEnv(root), root.str(), 120);
    const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.plugin << "\n" << r.err;
    EXPECT_EQ(log.find("[error] Unlock drelk before capturing workspace plugins.") != std::string::npos, c.refused)
        << c.plugin << "\n" << log;
    // A refused capture writes nothing; the owner's own capture is taken.
    EXPECT_EQ(fs::exists(out / "index.txt"), !c.refused) << c.plugin;
    if (!c.refused) {
      EXPECT_NE(test::ReadFile(out / "index.txt").find("locker PNG OK LOG lines=0 PASS"), std::string::npos)
          << test::ReadFile(out / "index.txt");
    }
  }
}

}  // namespace
}  // namespace drelk
