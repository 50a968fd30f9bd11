// Image views, image buffers and the canvas in the real program: probes shot by --shot-plugin
// from a program folder of the test's own, and a canvas in a running window that takes W from a
// command bound to it once a click has armed it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/capture/Png.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A plug-in whose activation runs `activate` and whose side-bar view draws `render`.
std::string ViewPlugin(const std::string& activate, const std::string& render) {
  return R"(
return {
  manifest = { display_name = "UI probe", version = "1.0.0" },
  activate = function()
)" + activate + R"(
    local view = drelk.views.register({ title = "UI probe", region = "sidebar", render = function()
)" + render + R"(
    end })
    view.focus()
  end,
})";
}

struct Shot {
  int exitCode = -1;
  std::string index, pluginLog, log;
  DecodedImage png;
};

Shot ShootProbe(const test::TempDir& root, const std::string& plugin, const char* size = "480x720") {
  const fs::path binary = test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", plugin}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size", size,
                             (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  Shot shot;
  shot.exitCode = r.exitCode;
  shot.index = test::ReadFile(out / "index.txt");
  shot.pluginLog = test::ReadFile(out / "plugin-uiprobe.log");
  shot.log = test::ReadFile(root / "config/drelk/drelk.log");
  shot.png = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / (root.path().filename().string() + "-probe.png"),
                  fs::copy_options::overwrite_existing);
  }
  return shot;
}

const uint8_t* Pixel(const DecodedImage& image, int x, int y) {
  return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// Pixels within 8 of the colour on every channel; their mean x in `meanX`.
int CountNear(const DecodedImage& image, int r0, int g0, int b0, double* meanX = nullptr) {
  int n = 0;
  double sum = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = Pixel(image, x, y);
      if (std::abs(p[0] - r0) < 8 && std::abs(p[1] - g0) < 8 && std::abs(p[2] - b0) < 8) {
        ++n;
        sum += x;
      }
    }
  if (meanX) *meanX = n ? sum / n : 0;
  return n;
}

void WriteSolid(const fs::path& path, int width, int height, std::array<uint8_t, 3> color) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), color.begin(), color.end());
  ASSERT_TRUE(WritePng(path.string(), width, height, rgb));
}

// The viewer shows the fixture, the comparison its difference with the count, and the canvas a
// rectangle, text and two triangles on the same three points that cross in depth: the red one is
// nearer on the left, the green one on the right, so each shows on its own side of the line where
// they intersect (painted in order, the green one would cover both).
TEST(ImageViewerProgram, ShotShowsTheImageTheDifferenceAndTheDepthCanvas) {
  test::TempDir root;
  WriteSolid(root / "picture.png", 120, 60, {230, 120, 20});
  WriteSolid(root / "left.png", 40, 40, {20, 20, 200});
  WriteSolid(root / "right.png", 30, 50, {20, 20, 200});
  const std::string folder = root.str();
  const Shot shot = ShootProbe(root, ViewPlugin("local viewer, folder = {}, '" + folder + "'\n", R"(
      ui.image_viewer(folder .. "/picture.png", "fit", 1, viewer, 380, 160)
      ui.image_compare(folder .. "/left.png", folder .. "/right.png", "difference", 1, 380, 120)
      local result = ui.canvas("probe-canvas", 380, 200, function()
        return {
          { "rect", "#202020", 0, 0, 380, 200 },
          { "rect", "#ffd000", 10, 10, 60, 40 },
          { "text", "#ffffff", 70, 15, "canvas text" },
          { "triangle_depth", "#ff0000", 20, 60, 1, 360, 60, 9, 190, 190, 5 },
          { "triangle_depth", "#00ff00", 20, 60, 9, 360, 60, 1, 190, 190, 5 },
        }
      end)
      if result.error then drelk.log.error(result.error) end
)"));
  EXPECT_EQ(shot.exitCode, 0) << shot.log;
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=0 PASS\n");
  EXPECT_EQ(shot.pluginLog, "");
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  EXPECT_GT(CountNear(shot.png, 230, 120, 20), 5000) << "the fitted picture";
  // The difference of two equal colours is black where both are and white where only one is.
  EXPECT_GT(CountNear(shot.png, 255, 255, 255), 300) << "the difference";
  EXPECT_GT(CountNear(shot.png, 255, 208, 0), 1000) << "the canvas rectangle";
  double redX = 0, greenX = 0;
  const int red = CountNear(shot.png, 255, 0, 0, &redX), green = CountNear(shot.png, 0, 255, 0, &greenX);
  EXPECT_GT(red, 3000);
  EXPECT_GT(green, 3000);
  EXPECT_LT(redX + 40, greenX) << "the nearer parts: red on the left, green on the right";
}

// A probe that fills a byte buffer of the bridge with a gradient in its activation and shows it;
// a spec whose rows run past the buffer is refused with its message.
TEST(ImageBufferProgram, ANativeBufferIsShownAsItsGradient) {
  test::TempDir root;
  const std::string activate = R"(
    local lib = assert(drelk.native.load(")" + std::string(DRELK_FX_LIBRARY) + R"(", { functions = {} }))
    local pixels = assert(lib.buffer("uint8", 64 * 32 * 4))
    local bytes = {}
    for y = 0, 31 do
      for x = 0, 63 do bytes[#bytes + 1] = string.char(x * 4, y * 8, 77, 255) end
    end
    assert(pixels:write(table.concat(bytes)))
    local told = false
)";
  const Shot shot = ShootProbe(root, ViewPlugin(activate, R"(
      local x = ui.image_buffer(pixels, { width = 64, height = 32, area_width = 256, area_height = 128 })
      if not told then
        told = true
        local a, message = ui.image_buffer(pixels, { width = 64, height = 32, stride = 512 })
        drelk.log.info("uiprobe shown " .. tostring(x) .. ", refused " .. tostring(a) .. ": " .. tostring(message))
      end
)"), "360x320");
  EXPECT_EQ(shot.exitCode, 0) << shot.log;
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=0 PASS\n");
  EXPECT_NE(shot.log.find("uiprobe shown 0, refused nil: image_buffer: buffer is smaller than offset + height * stride"),
            std::string::npos)
      << shot.log;
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  std::set<int> reds, greens;
  for (int y = 0; y < shot.png.height; ++y)
    for (int x = 0; x < shot.png.width; ++x) {
      const uint8_t* p = Pixel(shot.png, x, y);
      if (std::abs(p[2] - 77) <= 2 && p[3] == 255) {
        reds.insert(p[0]);
        greens.insert(p[1]);
      }
    }
  EXPECT_GT(reds.size(), 50u) << "the red ramp";
  EXPECT_GT(greens.size(), 25u) << "the green ramp";
}

// In a running window: a click into the canvas arms it, and W then reaches the canvas's
// callback, not the command the probe binds to W.
TEST(CanvasPainterProgram, AnArmedCanvasTakesWFromTheCommandBoundToIt) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", ViewPlugin(R"(
    drelk.commands.register({ id = "uiprobe.w", title = "Probe W", shortcut = "W",
      callback = function() drelk.log.info("uiprobe command W") end })
    local told, armed = false, false
)", R"(
      local cx, cy = ui.get_cursor_screen_pos()
      ui.canvas("keys", 240, 160, function(input)
        if input.focused ~= armed then armed = input.focused; drelk.log.info("uiprobe armed: " .. tostring(armed)) end
        if input.pressed.w then drelk.log.info("uiprobe canvas W") end
        return { { "rect", "#3060a0", 0, 0, 240, 160 } }
      end)
      if not told and ui.frame_count() > 5 then
        told = true
        drelk.log.info(string.format("uiprobe canvas at: %d %d", cx + 120, cy + 80))
      end
)"));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "uiprobe canvas at: ";
  const bool ready = test::WaitForLog(log, tag);
  std::string text = test::ReadFile(log);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  const auto [cx, cy] = test::NumbersAfter<2>(text, tag);

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  pause();
  xdo({"mousemove", "--window", window, std::to_string(cx), std::to_string(cy)});
  pause();
  xdo({"click", "1"});
  const bool armed = test::WaitForLog(log, "uiprobe armed: true", 50);
  pause();
  xdo({"key", "--window", window, "w"});
  const bool taken = test::WaitForLog(log, "uiprobe canvas W", 50);
  pause();
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_FALSE(window.empty()) << "no window of the program on " << x.display();
  EXPECT_TRUE(armed) << text;
  EXPECT_TRUE(taken) << text;
  EXPECT_EQ(text.find("uiprobe command W"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
