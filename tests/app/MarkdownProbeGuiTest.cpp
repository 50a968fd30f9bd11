// The markdown view in the real program: a probe shot by --shot-plugin from a program folder
// of the test's own renders a README with every kind of block and logs its outline.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <string>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Each test writes a Lua plug-in into a temporary folder, runs the program on it and judges the
// run by what is left behind: the log, the index and picture of a shot, or the file a fake command
// wrote. The first two put the plug-in beside a copy of the program and let the shot end the run.
// The last uses the built program itself, drives it with mouse and keys, and has to stop it. The
// plug-ins log from their render callbacks, so an expected line also proves that the view was
// drawn.
constexpr const char* kReadme = R"md(# Probe README

Some *italic*, **bold**, `code` and a [link](https://example.test).

- first item
  - nested item
1. numbered

> quoted words

| Name | Left | Right | Centre | More |
|------|:-----|------:|:------:|------|
| a | b | c | d | e |

```lua
local answer = 42 -- the answer
```

## Wide text

中文的文字和 emoji ❤️ here.
)md";

TEST(MarkdownProbe, ShotShowsEachBlockAndLogsTheOutline) {
  test::TempDir root;
  const fs::path program = test::ProgramCopy(root).parent_path();
  fs::create_directories(program / "plugins/uiprobe");
  // The script does not read this file; it draws the copy pasted into its own long string below.
  // The [==[ brackets let that copy hold quotes and backslashes unescaped, but the README must not
  // contain the closing ]==] itself.
  test::WriteFile(program / "plugins/uiprobe/README.md", kReadme);
  // Syntax colours come from a theme and Lua from a plug-in: the probe brings an orange keyword
  // colour and registers Lua, so the fenced block's keywords turn orange.
  test::WriteFile(program / "plugins/uiprobe/plugin.lua", R"lua(
local readme = [==[)lua" + std::string(kReadme) + R"lua(]==]
local state, told = {}, false
assert(drelk.theme.register({ meta = { name = "probe-keywords" }, tokens = { keyword = "#ff8000" } }))
assert(drelk.theme.set_current("probe-keywords"))
drelk.editor.register_language("lua", { name = "Lua", lexer = "lua", line_comment = "--", keywords = { "local" } })
return {
  manifest = { display_name = "Markdown probe", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = "Markdown probe", region = "sidebar", render = function()
      ui.markdown(readme, nil, state)
      if not told and state.headings then
        told = true
        local parts = {}
        for _, h in ipairs(state.headings) do parts[#parts + 1] = h.offset .. ":" .. h.level .. ":" .. h.title end
        drelk.log.info("uiprobe outline: " .. table.concat(parts, ", ") .. " active " .. tostring(state.active))
      end
    end })
    view.focus()
  end,
})lua");
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({(program / "drelk").string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size",
                             "520x640", (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The whole index is compared, so one more entry would fail too. The count of 0 stands although
  // the probe logs its outline at info level, so that line is not among those counted.
  EXPECT_EQ(test::ReadFile(out / "index.txt"), "uiprobe PNG OK LOG lines=0 PASS\n");
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  // Each entry is offset:level:title. Wide text has offset 2 although it stands many lines down,
  // so the offset counts headings, not lines or bytes.
  EXPECT_NE(log.find("uiprobe outline: 1:1:Probe README, 2:2:Wide text active 1\n"), std::string::npos) << log;
  const DecodedImage shot = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_EQ(shot.width, 520);
  std::size_t orange = 0;
  // Four bytes make a pixel, and the fourth is ignored. The theme's #ff8000 is 255, 128, 0 and
  // passes all the limits; the margins also admit edge pixels slightly blended with the
  // background.
  for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
    if (shot.pixels[i] > 200 && shot.pixels[i + 1] > 90 && shot.pixels[i + 1] < 170 && shot.pixels[i + 2] < 70) ++orange;
  EXPECT_GT(orange, 20u);  // the keyword "local" of the Lua block
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    // Without overwrite_existing the copy would throw as soon as a picture from an earlier run lay
    // in the folder.
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / "markdown-probe.png",
                  fs::copy_options::overwrite_existing);
  }
}

// A heading target set once the outline is known scrolls the view: the shot starts at the
// third heading.
TEST(MarkdownProbe, AHeadingTargetScrollsTheShot) {
  test::TempDir root;
  const fs::path program = test::ProgramCopy(root).parent_path();
  fs::create_directories(program / "plugins/uiprobe");
  // Four headings with 30 lines each make 124 lines, far more than a shot 360 pixels high can
  // show, so heading 3 is out of sight at first. The two spaces ending each line are a Markdown
  // hard break, which keeps the lines from flowing into one paragraph. The target is set after
  // ui.markdown has returned, so only a later frame can act on it.
  test::WriteFile(program / "plugins/uiprobe/plugin.lua", R"lua(
local parts = {}
for h = 1, 4 do
  parts[#parts + 1] = "# Heading " .. h
  for i = 1, 30 do parts[#parts + 1] = "line " .. h .. "." .. i .. "  " end
end
local doc = table.concat(parts, "\n")
local state, asked = {}, false
return {
  manifest = { display_name = "Markdown probe", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = "Markdown probe", region = "sidebar", render = function()
      ui.markdown(doc, nil, state)
      if not asked and state.headings and #state.headings == 4 then
        asked = true
        state.target = 3
      end
      drelk.log.info("uiprobe active: " .. tostring(state.active))
    end })
    view.focus()
  end,
})lua");
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({(program / "drelk").string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size",
                             "420x360", (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  // The probe logs the active heading in every frame, and the frames before the scroll name
  // another one, so only the last entry counts.
  const std::size_t last = log.rfind("uiprobe active: ");
  ASSERT_NE(last, std::string::npos) << log;
  // The label is 16 characters long and the 17th is the heading's number; one digit is enough for
  // four headings.
  EXPECT_EQ(log.substr(last, 17), "uiprobe active: 3") << log;
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / "markdown-target.png",
                  fs::copy_options::overwrite_existing);
  }
}

// The real program on an X server of its own, the probe in the user plug-in root and a fake
// xdg-open first on PATH: a click on the link reaches the fake; a drag over a paragraph and
// Ctrl+C put that text on the clipboard, which the probe reads back and logs.
TEST(MarkdownProbe, LinksAndSelectionInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  fs::create_directories(root / "bin");
  const fs::path opened = root / "opened";
  // The fake appends, so a link opened twice leaves two lines and fails the exact comparison at
  // the end. The path stands in single quotes for the shell and must not contain one itself.
  test::WriteFile(root / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(root / "bin/xdg-open", fs::perms::owner_all);
  // tell logs a key only when its text changes, which keeps a callback run in every frame from
  // flooding the log. The position is taken before ui.markdown moves the cursor, so it is the top
  // left of the first line. The clipboard is polled while drawing, so copied text reaches the log
  // with the next frame.
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", R"lua(
local told, last = {}, nil
local function tell(key, text)
  if told[key] ~= text then told[key] = text; drelk.log.info("uiprobe " .. key .. ": " .. text) end
end
return {
  manifest = { display_name = "Markdown probe", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = "Markdown probe", region = "sidebar", render = function()
      local x, y = ui.get_cursor_screen_pos()
      local w = ui.calc_text_size("select these words")
      ui.markdown("select these words\n\n[open the link](https://example.test/z)", { selection = "text" })
      if ui.frame_count() > 5 then tell("at", string.format("%d %d %d", x, y, w)) end
      local clip = drelk.clipboard.get()
      if clip ~= last then last = clip; tell("clipboard", tostring(clip)) end
    end })
    view.focus()
  end,
})lua");
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  env["PATH"] = (root / "bin").string() + ":/usr/bin:/bin";
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str());
  const fs::path log = config / "drelk.log";
  // Waits in steps of 100 ms, so 100 tenths are about ten seconds. The whole log is read each
  // time, so text written before the call is found too.
  auto wait = [&](const std::string& text, int tenths = 100) {
    for (int i = 0; i < tenths; ++i) {
      if (test::ReadFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  const bool ready = wait("uiprobe at: ", 300);
  std::string text = test::ReadFile(log);
  // A failed ASSERT returns from the test at once, so the program has to be stopped before it or
  // it would keep running.
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  const auto [px, py, pw] = test::NumbersAfter<3>(text, "uiprobe at: ");
  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  const int lineY = py + 8;
  // A logged "10 50 120" gives a drag from x 11 to 130 at height 58: from inside the first letter
  // to the measured end of the text.
  test::DragAlong(x.display(), window, px + 1, px + pw, lineY, 5, 200);
  test::CtrlChord(x.display(), "c", 200);
  // The newline in the expected text rules out a longer selection. The result is only kept here
  // and checked after the program has been stopped.
  const bool copied = wait("uiprobe clipboard: select these words\n");
  // The link is the first line of the next block, below the paragraph gap.
  bool clicked = false;
  // Tries up to 11 heights, 20 to 60 pixels below the top in steps of 4, and gives each click
  // about half a second to reach the fake. It stops at the first hit, so the link is not clicked
  // again.
  for (int dy = 20; dy <= 60 && !clicked; dy += 4) {
    xdo({"mousemove", "--window", window, std::to_string(px + 20), std::to_string(py + dy)});
    pause();
    xdo({"click", "1"});
    for (int i = 0; i < 5 && !clicked; ++i) {
      clicked = !test::ReadFile(opened).empty();
      if (!clicked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_TRUE(copied) << text;
  EXPECT_TRUE(clicked) << text;
  EXPECT_EQ(test::ReadFile(opened), "https://example.test/z\n");
}

}  // namespace
}  // namespace drelk
