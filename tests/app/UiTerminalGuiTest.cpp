// ui.terminal in the real program: a user plug-in's shell drawn beside a button in a side-bar
// view (window screenshot of a normal run), and a probe whose view's _draw raises, shot by
// --shot-plugin from a program folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Counts the pixels whose red, green and blue each lie less than tolerance from the target; alpha
// is ignored. With the default of 24 and a target red of 0x20 (32), values from 9 to 55 pass,
// which takes in blended edges as well as the exact colour.
int CountNear(const DecodedImage& image, int r0, int g0, int b0, int tolerance = 24) {
  int n = 0;
  // Four bytes make a pixel. Adding to i rather than subtracting from the size keeps an empty
  // image from wrapping around, and an incomplete last pixel is left out.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (std::abs(image.pixels[i] - r0) < tolerance && std::abs(image.pixels[i + 1] - g0) < tolerance &&
        std::abs(image.pixels[i + 2] - b0) < tolerance)
      ++n;
  return n;
}

// Copies a screenshot out of the temporary folder only when DRELK_TEST_SHOT_DIR is set; a later
// run replaces the earlier copy.
void Keep(const fs::path& png, const char* name) {
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(png, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
}

// The shell paints its output on a red background, so the screenshot shows where it landed.
constexpr const char* kShellPlugin = R"(
local view, started
return {
  manifest = { display_name = "Terminal in a layout", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.terminal.bind())
    view = assert(client.create({ executable = '/bin/sh',
      args = { '-c', "printf '\\033[41;97mSHELL OUTPUT HERE\\033[0m\\n'; exec cat" } }))
    started = drelk.now()
    local v = drelk.views.register({ title = "Terminal probe", region = "sidebar", render = function()
      ui.push_style_color('Button', '#2040ff')
      ui.button('Beside the terminal')
      ui.pop_style_color()
      ui.same_line()
      ui.terminal(view, 0, 200)
      drelk.request_frame()
      if drelk.now() - started > 6 then drelk.quit() end
    end })
    v.focus()
  end,
}
)";

// The run ends itself: render asks for frame after frame and quits once drelk.now() has advanced
// by more than 6 since activation, so the screenshot has to be logged before that. The test then
// takes the image's path from the log.
TEST(ApiUiTerminalProgram, AUserPluginDrawsItsShellBesideAButton) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/termprobe");
  test::WriteFile(config / "plugins/termprobe/plugin.lua", kShellPlugin);
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  const auto r = test::RunProgram({DRELK_BINARY, "--shot-delay", "3000", (root / "ws").string()}, env, root.str(), 90);
  const std::string text = test::ReadFile(config / "drelk.log");
  EXPECT_EQ(r.exitCode, 0) << "the plug-in quits the program\n" << r.err;
  const std::string saved = "window screenshot saved: ";
  const std::size_t at = text.find(saved);
  ASSERT_NE(at, std::string::npos) << text;
  // The path runs from the end of the marker to the end of its line. Without a closing newline the
  // count exceeds what is left, and substr stops at the end of the text.
  const std::string path = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
  Keep(path, "ui-terminal-program.png");
  const DecodedImage shot = DecodeImageFile(path, 8192, 1 << 26);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_GT(CountNear(shot, 0x20, 0x40, 0xff), 200) << "the button";
  // xterm red (205, 0, 0) or a theme's red: many reddish cells behind the output.
  int red = 0;
  // Each comparison adds 0 or 1. The button's (32, 64, 255) fails on red and near-white letters
  // fail on green, so neither adds to the sum.
  for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
    red += shot.pixels[i] > 150 && shot.pixels[i + 1] < 90 && shot.pixels[i + 2] < 90;
  EXPECT_GT(red, 500) << "the shell's output inside the view";
  EXPECT_EQ(text.find("quarantined"), std::string::npos) << text;
}

// The probe sets TextDisabled to orange before the failing call, so orange pixels show that the
// message was drawn. The blue button comes later in the same render call and appears only if the
// error did not end that call.
TEST(ApiUiTerminalProgram, AFailingDrawShowsItsMessageAndTheViewGoesOn) {
  test::TempDir root;
  const fs::path program = test::ProgramCopy(root).parent_path();
  fs::create_directories(program / "plugins/uiprobe");
  test::WriteFile(program / "plugins/uiprobe/plugin.lua", R"(
return {
  manifest = { display_name = "UI probe", version = "1.0.0" },
  activate = function()
    local v = drelk.views.register({ title = "UI probe", region = "sidebar", render = function()
      ui.push_style_color('TextDisabled', '#ff8000')
      ui.terminal({ _draw = function() error('boom') end }, 300, 200)
      ui.pop_style_color()
      ui.push_style_color('Button', '#2040ff')
      ui.button('After the terminal')
      ui.pop_style_color()
    end })
    v.focus()
  end,
})");
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({(program / "drelk").string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size",
                             "1000x160", (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Compared whole: a single line, so the probe alone was shot, and its log counts no lines
  // although _draw raised.
  EXPECT_EQ(test::ReadFile(out / "index.txt"), "uiprobe PNG OK LOG lines=0 PASS\n");
  const std::string pluginLog = test::ReadFile(out / "plugin-uiprobe.log");
  EXPECT_EQ(pluginLog, "");
  const fs::path png = out / "plugin-uiprobe.png";
  Keep(png, "ui-terminal-failure.png");
  const DecodedImage shot = DecodeImageFile(png.string(), 4096, 1 << 24);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_GT(CountNear(shot, 0xff, 0x80, 0x00), 40) << "the Terminal: line";
  EXPECT_GT(CountNear(shot, 0x20, 0x40, 0xff), 200) << "the button after it";
}

}  // namespace
}  // namespace drelk
