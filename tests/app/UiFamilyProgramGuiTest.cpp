// The `ui` family in the real program, driven by user plug-ins: guarded calls, mounted panels
// and canvas callbacks whose error carries no text, a named image given sides that are not
// finite, a filled rectangle whose rounding is not finite in a shot of its view, and a drag with
// xdotool that starts in the space of a spaced markdown line and copies that line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "support/UserPluginRun.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(UiFamilyProgram, ErrorsWithoutTextAreFailuresOfGuardedCallsPanelsAndCanvases) {
  test::TempDir root;
  const test::UserPluginRun run = test::RunWithUserPlugin(root, "guardprobe", test::ViewPlugin("local done = false\n", R"(
      if not done and ui.frame_count() > 3 then
        done = true
        local ok, message = ui.guarded(function() error("", 0) end)
        drelk.log.info("guardprobe guarded: " .. tostring(ok) .. " " .. tostring(message))
        drelk.log.info("guardprobe panel: " .. ui.plugin_panel(function() error("", 0) end))
        drelk.log.info("guardprobe clean: " .. tostring(ui.guarded(function() end)))
        drelk.log.info("guardprobe canvas: " .. tostring(ui.canvas("c", 20, 20, function() error("", 0) end).error))
        drelk.quit()
      end
)", "Guard probe"));
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_NE(run.log.find("guardprobe guarded: false Unknown exception\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("guardprobe panel: Unknown exception\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("guardprobe clean: true\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("guardprobe canvas: Unknown exception\n"), std::string::npos) << run.log;
}

// The program's named images are its file icons (64 by 64 pixels).
TEST(UiFamilyProgram, ANamedImageKeepsItsSizeForSidesThatAreNotFinite) {
  test::TempDir root;
  const test::UserPluginRun run = test::RunWithUserPlugin(root, "imageprobe", test::ViewPlugin("local done = false\n", R"(
      if not done and ui.frame_count() > 3 then
        done = true
        ui.image("file", 0/0, 1/0)
        local x1, y1, x2, y2 = ui.item_rect()
        ui.image("file", 32, -1/0)
        local a1, b1, a2, b2 = ui.item_rect()
        drelk.log.info(string.format("imageprobe sizes: %d %d %d %d", x2 - x1, y2 - y1, a2 - a1, b2 - b1))
        drelk.quit()
      end
)", "Image probe"));
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_NE(run.log.find("imageprobe sizes: 64 64 32 64\n"), std::string::npos) << run.log;
}

// A 100-pixel square in pure red: with its rounding taken as 0 every one of its pixels is red;
// rounded into a disc it would keep about 79 of every 100.
TEST(UiFamilyProgram, AFilledRectangleWithoutAFiniteRoundingHasSquareCorners) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root, {{"plugins/rectprobe/plugin.lua", test::ViewPlugin("", R"(
      local x, y = ui.get_cursor_screen_pos()
      ui.dl_rect_filled(x + 10, y + 10, x + 110, y + 110, "#ff0000", 0/0)
      ui.dl_rect(x + 150, y + 10, x + 250, y + 110, "#ff0000", 0/0, 0/0)
      ui.dummy(260, 120)
)", "Rect probe")}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  const test::ProgramResult r = test::RunProgram({binary.string(), "--shot-plugin", "rectprobe", out.string(),
                                                  "--shot-size", "420x360", (root / "ws").string()},
                                                 test::IsolatedEnv(root), root.str(), 120);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const DecodedImage shot = DecodeImageFile((out / "plugin-rectprobe.png").string(), 4096, 1 << 24);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  std::size_t red = 0;
  for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
    if (shot.pixels[i] > 240 && shot.pixels[i + 1] < 20 && shot.pixels[i + 2] < 20) ++red;
  // The square's 10000 and the outline's 400 or so; a disc and no outline would give about 7850.
  EXPECT_GE(red, 10000u);
  EXPECT_LE(red, 11000u);
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-rectprobe.png", fs::path(keep) / "rect-probe.png", fs::copy_options::overwrite_existing);
  }
}

TEST(UiFamilyProgram, ADragFromTheSpaceOfASpacedMarkdownLineCopiesIt) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/mdprobe");
  test::WriteFile(config / "plugins/mdprobe/plugin.lua", test::ViewPlugin(R"(
local told, seeded = {}, false
local function tell(key, text)
  if told[key] ~= text then told[key] = text; drelk.log.info("mdprobe " .. key .. ": " .. text) end
end
)", R"(
      if not seeded then seeded = ui.set_clipboard_text("before") end
      local x, y = ui.get_cursor_screen_pos()
      local w, fs = ui.calc_text_size("hello world"), ui.font_size()
      ui.markdown("hello world", { selection = "text", line_height = 3 })
      local copied = ui.get_clipboard_text()
      if copied ~= "before" then tell("copied", copied) end
      if ui.frame_count() > 5 then
        tell("place", string.format("%d %d %d", x + 1, y + 2.2 * fs, x + w))
      end
)", "Markdown probe"));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "mdprobe place: ";
  const bool ready = test::WaitForLog(log, tag);
  std::string text = test::ReadFile(log);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  const auto [x0, y, x1] = test::NumbersAfter<3>(text, tag);

  const std::string window = test::FocusWindowOf(x.display(), pid);
  test::DragAlong(x.display(), window, x0, x1, y, 4, 250);
  test::CtrlChord(x.display(), "c", 250);
  const bool copied = test::WaitForLog(log, "mdprobe copied: ", 50);
  test::StopProgram(pid);
  text = test::ReadFile(log);
  ASSERT_TRUE(copied) << text;
  EXPECT_NE(text.find("mdprobe copied: hello world\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
