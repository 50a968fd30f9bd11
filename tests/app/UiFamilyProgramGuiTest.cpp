// The `ui` family in the real program, driven by user plug-ins: guarded calls and mounted
// panels whose error carries no text, a named image given sides that are not finite, and a drag
// with xdotool that starts in the space of a spaced markdown line and copies that line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "support/UserPluginRun.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(UiFamilyProgram, ErrorsWithoutTextAreFailuresOfGuardedCallsAndPanels) {
  test::TempDir root;
  const test::UserPluginRun run = test::RunWithUserPlugin(root, "guardprobe", test::ViewPlugin("local done = false\n", R"(
      if not done and ui.frame_count() > 3 then
        done = true
        local ok, message = ui.guarded(function() error("", 0) end)
        drelk.log.info("guardprobe guarded: " .. tostring(ok) .. " " .. tostring(message))
        drelk.log.info("guardprobe panel: " .. ui.plugin_panel(function() error("", 0) end))
        drelk.log.info("guardprobe clean: " .. tostring(ui.guarded(function() end)))
        drelk.quit()
      end
)", "Guard probe"));
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_NE(run.log.find("guardprobe guarded: false Unknown exception\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("guardprobe panel: Unknown exception\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("guardprobe clean: true\n"), std::string::npos) << run.log;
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

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  xdo({"mousemove", "--window", window, std::to_string(x0), std::to_string(y)});
  pause();
  xdo({"mousedown", "1"});
  pause();
  for (int step = 1; step <= 4; ++step) {
    xdo({"mousemove", "--window", window, std::to_string(x0 + (x1 - x0) * step / 4), std::to_string(y)});
    pause();
  }
  xdo({"mouseup", "1"});
  pause();
  xdo({"keydown", "ctrl"});
  pause();
  xdo({"key", "c"});
  pause();
  xdo({"keyup", "ctrl"});
  const bool copied = test::WaitForLog(log, "mdprobe copied: ", 50);
  test::StopProgram(pid);
  text = test::ReadFile(log);
  ASSERT_TRUE(copied) << text;
  EXPECT_NE(text.find("mdprobe copied: hello world\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
