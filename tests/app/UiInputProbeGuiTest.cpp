// The text-entry widgets in the real program: a probe shot by --shot-plugin from a program
// folder of the test's own (a wrapped multi-line Lua field among the other inputs), and the
// same kind of probe as a user plug-in in a running window on an X server of its own, typed
// into with xdotool: a submitted multi-line text, a code pasted into PIN cells, and a capped
// field that never keeps half a character.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kTitle = "UI input probe";

// Syntax colours come from a theme and Lua from a plug-in: both probes take a theme with an
// orange keyword colour, and one of them registers Lua, so only its keywords turn orange.
constexpr const char* kKeywordTheme = R"(
assert(drelk.theme.register({ meta = { name = "probe-keywords" }, tokens = { keyword = "#ff8000" } }))
assert(drelk.theme.set_current("probe-keywords"))
)";
constexpr const char* kLuaLanguage = R"(
drelk.editor.register_language("lua", { name = "Lua", lexer = "lua", line_comment = "--",
                                        keywords = { "local", "function", "return", "end" } })
)";

std::size_t OrangePixels(const DecodedImage& image) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] > 200 && image.pixels[i + 1] > 90 && image.pixels[i + 1] < 170 && image.pixels[i + 2] < 70)
      ++count;
  return count;
}

DecodedImage ShootInputProbe(bool withLanguage) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", test::ViewPlugin(std::string(kKeywordTheme) + (withLanguage ? kLuaLanguage : "") + R"(
local name = { text = "Ada" }
local pin = { text = "1234" }
local code = { text = "local function greet(name)\n" ..
  "  return 'hello ' .. name .. ', this line is long enough to wrap inside the field'\n" ..
  "end\n" }
local choice = { text = "second" }
local told = false
)", R"(
      ui.input_text("Name", name, 200)
      ui.pin_input("otp", pin, 240, 6, 0)
      ui.input_text_multiline("##code", code, 300, 120, false, nil, "lua")
      ui.combo("pick", choice, { "first", "second" }, 200, "editable")
      if not told then
        told = true
        drelk.log.info("uiprobe lines: " .. tostring(code.visual_lines) .. " pin: " .. pin._cells)
      end
)", kTitle)}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size", "420x360",
                             (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::ReadFile(out / "index.txt"), "uiprobe PNG OK LOG lines=0 PASS\n");
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  // Three lines of text and the empty last line, the long one wrapped at least once.
  const std::string tag = "uiprobe lines: ";
  EXPECT_NE(log.find(tag), std::string::npos) << log;
  if (log.find(tag) != std::string::npos) { EXPECT_GE(std::stoi(log.substr(log.find(tag) + tag.size())), 5) << log; }
  EXPECT_NE(log.find(" pin: 1234  \n"), std::string::npos) << log;
  DecodedImage shot = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  EXPECT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_EQ(shot.width, 420);
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png",
                  fs::path(keep) / (withLanguage ? "uiinput-probe-lua.png" : "uiinput-probe.png"),
                  fs::copy_options::overwrite_existing);
  }
  return shot;
}

TEST(UiInputProbe, ShotShowsTheFieldsWithLongLinesWrappedAndLuaColoured) {
  const DecodedImage plain = ShootInputProbe(false);
  const DecodedImage coloured = ShootInputProbe(true);
  EXPECT_EQ(OrangePixels(plain), 0u);
  EXPECT_GT(OrangePixels(coloured), 30u);
}

TEST(UiInputProbe, TypingPastingAndCapsInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", test::ViewPlugin(R"(
local told = {}
local function tell(key, text)
  if told[key] ~= text then told[key] = text; drelk.log.info("uiprobe " .. key .. ": " .. text) end
end
local notes, pin, capped, request = {}, {}, { text = string.rep("\195\169", 1000) }, 0
)", R"(
      if ui.input_text_multiline("##notes", notes, 300, 100, false, "newline") then
        tell("submitted", notes.text)
        drelk.clipboard.set("123456")
        request = 1
      end
      local nx1, ny1, nx2, ny2 = ui.item_rect()
      if notes.active then tell("notes", notes.text or "") end
      ui.pin_input("otp", pin, 240, 6, request)
      if pin.text ~= "" then tell("pin", pin.text) end
      ui.input_text("##capped", capped, 300)
      local cx1, cy1, cx2, cy2 = ui.item_rect()
      if capped.active then
        tell("capped", string.format("%d %d %d", #capped.text, #capped.text % 2, capped.text:byte(-1)))
      end
      if ui.frame_count() > 5 then
        tell("rects", string.format("%d %d %d %d", (nx1 + nx2) / 2, (ny1 + ny2) / 2, (cx1 + cx2) / 2, (cy1 + cy2) / 2))
      end
)", kTitle));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "uiprobe rects: ";
  const bool ready = test::WaitForLog(log, tag);
  std::string text = test::ReadFile(log);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  const auto [nx, ny, cx, cy] = test::NumbersAfter<4>(text, tag);

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  xdo({"mousemove", "--window", window, std::to_string(nx), std::to_string(ny)});
  pause();
  xdo({"click", "1"});
  pause();
  xdo({"type", "--delay", "60", "hello there"});
  pause();
  // One modifier chord as a person types it: a quick xdotool chord can fall inside one frame.
  xdo({"keydown", "ctrl"});
  pause();
  xdo({"key", "Return"});
  pause();
  xdo({"keyup", "ctrl"});
  const bool submitted = test::WaitForLog(log, "uiprobe submitted: hello there\n", 50);
  // The submit focused the first PIN cell and put the code on the clipboard.
  pause();
  xdo({"keydown", "ctrl"});
  pause();
  xdo({"key", "v"});
  pause();
  xdo({"keyup", "ctrl"});
  const bool pasted = test::WaitForLog(log, "uiprobe pin: 123456\n", 50);

  xdo({"mousemove", "--window", window, std::to_string(cx), std::to_string(cy)});
  pause();
  xdo({"click", "1"});
  pause();
  xdo({"type", "--delay", "60", "\xC3\xA9"});
  const bool capped = test::WaitForLog(log, "uiprobe capped: ", 50);
  pause();
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_TRUE(submitted) << text;
  EXPECT_TRUE(pasted) << text;
  ASSERT_TRUE(capped) << text;
  std::istringstream cut(text.substr(text.rfind("uiprobe capped: ") + 16));
  int length = 0, odd = 1, last = 0;
  cut >> length >> odd >> last;
  EXPECT_LE(length, 1023);
  EXPECT_EQ(odd, 0) << "two-byte characters only";
  EXPECT_NE(last, 0xC3) << "the last byte does not begin a character";
}

}  // namespace
}  // namespace drelk
