// The built program on a display of its own whose resources ask for 192 dpi (a content scale
// of 2): fonts, the base style and the layout all follow that scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A view that measures its font and one button once, logs both and ends the run.
constexpr const char* kScaleProbe = R"(
local measured = false
return {
  manifest = { version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({
      title = "Scale probe", region = "sidebar",
      render = function()
        if measured then return end
        measured = true
        local font = ui.font_size()
        ui.button("Probe")
        local _, y1, _, y2 = ui.item_rect()
        drelk.log.info(string.format("scaleprobe font=%.2f button=%.2f", font, y2 - y1))
        drelk.quit()
      end,
    })
    view.focus()
  end,
}
)";

struct Measured {
  test::ProgramResult run;
  std::string log;
  double font = 0;
  double button = 0;
};

Measured RunAtDpi(int dpi) {
  test::OwnXServer x("1920x1080x24");
  Measured m;
  if (x.display().empty()) return m;
  // What the desktop's settings daemon publishes: Xft.dpi in the root window's resources.
  const test::ProgramResult set = test::RunProgram(
      {"/usr/bin/xprop", "-display", x.display(), "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
       "Xft.dpi:\t" + std::to_string(dpi) + "\n"},
      {}, {}, 20);
  EXPECT_EQ(set.exitCode, 0) << set.err;
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugin = root / "config/drelk/plugins/scaleprobe/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, kScaleProbe);
  std::map<std::string, std::string> env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  m.run = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str(), 120);
  m.log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::size_t at = m.log.find("scaleprobe font=");
  if (at != std::string::npos) std::sscanf(m.log.c_str() + at, "scaleprobe font=%lf button=%lf", &m.font, &m.button);
  return m;
}

TEST(ContentScale, FontsAndTheBaseStyleFollowTheWindowsContentScale) {
  const Measured one = RunAtDpi(96);
  const Measured two = RunAtDpi(192);
  ASSERT_EQ(one.run.exitCode, 0) << one.run.err;
  ASSERT_EQ(two.run.exitCode, 0) << two.run.err;
  EXPECT_NE(one.log.find("[info] ui scale=1.000000\n"), std::string::npos) << one.log;
  EXPECT_NE(two.log.find("[info] ui scale=2.000000\n"), std::string::npos) << two.log;
  EXPECT_NE(one.run.err.find("[fonts] ui=13.0px mono=14.0px scale=1.00 -> "), std::string::npos) << one.run.err;
  EXPECT_NE(two.run.err.find("[fonts] ui=13.0px mono=14.0px scale=2.00 -> "), std::string::npos) << two.run.err;
  ASSERT_GT(one.font, 0) << one.log;
  ASSERT_GT(two.font, 0) << two.log;
  // The font twice as large (each rounded to whole pixels), and the button's frame padding with
  // it: the whole button doubles.
  EXPECT_NEAR(two.font, 2 * one.font, 1.5);
  EXPECT_NEAR(two.button, 2 * one.button, 3.0) << "buttons " << one.button << " / " << two.button;
}

}  // namespace
}  // namespace drelk
