// The `ui` family in the real program: a probe plug-in shot by --shot-plugin from a program
// folder of the test's own, and the same kind of probe as a user plug-in in a running window,
// driven with the X server's own pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Both locals sit outside the render code so that they last from frame to frame: `logged` limits
// the log lines to the first frame drawn, and the checkbox takes a table because its state is kept
// in the field `value`.
constexpr const char* kWidgetsPrelude = R"(
local logged = false
local checked = { value = true }
)";

// The log lines and the colours here are what the test below looks for. `error("x")` raises a
// string at Lua's default level, so the message arrives with its source position in front and ends
// in ": x". The colours #ff8000, #ff4040 and #40ff40 are counted in the picture, so changing one
// here means changing its count there.
constexpr const char* kWidgetsRender = R"(
      if not logged then
        logged = true
        drelk.log.info("uiprobe drelk.ui == nil: " .. tostring(drelk.ui == nil))
        drelk.log.info("uiprobe #ui.hex: " .. #ui.hex("#808080"))
        local ok, message = ui.guarded(function() error("x") end)
        drelk.log.info("uiprobe guarded: " .. tostring(ok) .. " " .. tostring(message))
      end
      ui.text("Plain text, 100% ##shown")
      ui.text_disabled("Disabled text")
      ui.text_colored("#ff8000", "Coloured text")
      ui.text_wrapped("Wrapped text that runs on long enough to need more than one line here.", 0)
      ui.progress_bar(0.6, "60 of 100")
      ui.button("Open folder", 0, 0, "folder")
      ui.button("Red line\nGreen line", 0, 0, nil, nil, nil, nil, { "#ff4040", "#40ff40" })
      ui.checkbox("Checked box", checked)
)";

// Runs the program once to draw the widgets, then checks three outputs in turn: the harness's
// index and plug-in log, the program's own drelk.log, and the pixels of the picture. The EXPECTs
// let later checks run after a failure; ASSERT guards values that the next lines use as positions
// or pixels.
TEST(UiProbe, ShotShowsTheWidgetsAndLogsCleanly) {
  test::TempDir root;
  const fs::path binary =
      test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", test::ViewPlugin(kWidgetsPrelude, kWidgetsRender)}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size", "360x320",
                             (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::ReadFile(out / "index.txt"), "uiprobe PNG OK LOG lines=0 PASS\n");
  // The probe does write info lines, but they are looked for in drelk.log below; the plug-in's log
  // beside the picture has to stay empty, which agrees with "LOG lines=0" in the index.
  EXPECT_EQ(test::ReadFile(out / "plugin-uiprobe.log"), "");
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[info] uiprobe drelk.ui == nil: true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] uiprobe #ui.hex: 4\n"), std::string::npos) << log;
  // The error as raised, on its own line: no traceback follows it.
  const std::size_t guarded = log.find("[info] uiprobe guarded: false ");
  ASSERT_NE(guarded, std::string::npos) << log;
  // The search starts at the guarded line, so this is the end of that line and not of an earlier
  // one. The two compares below count from it, which is why a missing newline ends the test here.
  const std::size_t lineEnd = log.find('\n', guarded);
  ASSERT_NE(lineEnd, std::string::npos) << log;
  // Only the last three characters before the newline are compared, since the position that Lua
  // puts in front of the message depends on how the plug-in's source is laid out.
  EXPECT_EQ(log.compare(lineEnd - 3, 3, ": x"), 0) << log.substr(guarded);
  // Looks at the 15 characters that open the next line. If the guarded line is the last in the
  // log, lineEnd + 1 equals the log's size, which compare accepts as an empty piece, and that
  // differs from "stack traceback" as wanted.
  EXPECT_NE(log.compare(lineEnd + 1, 15, "stack traceback"), 0) << log.substr(guarded);

  DecodedImage shot = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  EXPECT_EQ(shot.width, 360);
  // Each coloured thing is there: the orange text and both lines of the button.
  auto count = [&](int r0, int g0, int b0) {
    int n = 0;
    // Four bytes make a pixel and the fourth is ignored. The bound i + 3 keeps the read inside the
    // buffer, and an empty picture counts as 0. The bytes widen to int before the subtraction, so
    // a channel darker than the wanted one gives a negative difference and not a wrapped one.
    for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
      if (std::abs(shot.pixels[i] - r0) < 24 && std::abs(shot.pixels[i + 1] - g0) < 24 &&
          std::abs(shot.pixels[i + 2] - b0) < 24)
        ++n;
    return n;
  };
  // The tolerance keeps the three colours apart. Orange and the button's red differ by 64 in green
  // (0x80 against 0x40) and by 64 in blue, more than twice the 23 allowed either way, so no pixel
  // is counted for both.
  EXPECT_GT(count(0xff, 0x80, 0x00), 20);
  EXPECT_GT(count(0xff, 0x40, 0x40), 20);
  EXPECT_GT(count(0x40, 0xff, 0x40), 20);
  // With the variable set, the picture is also copied out of the test's own folder for a person to
  // look at. Without overwrite_existing a second run into the same folder would throw, because
  // copy_file refuses an existing target.
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / "plugin-uiprobe.png",
                  fs::copy_options::overwrite_existing);
  }
}

// What one --shot-plugin run left behind, read into memory so that a test can compare several runs
// after their folders are out of scope.
struct Shot {
  int exitCode = -1;
  std::string index, pluginLog, log;
  DecodedImage png;
};

// --shot-plugin of a probe with one view drawing `render`, from a program folder of its own.
Shot ShootProbe(const std::string& prelude, const std::string& render) {
  // Nothing is asserted in here, because some callers want a run that fails. The exit code, the
  // logs and a decoding error are handed back as they are, and the caller has to check png.error
  // before it trusts a pixel count.
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", test::ViewPlugin(prelude, render)}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size", "360x320",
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
    // The counter numbers the pictures of one test process from 1, and the process id keeps
    // processes that share the folder apart: process 4711 writes probe-4711-1.png, then
    // probe-4711-2.png.
    static int n = 0;
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / ("probe-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".png"),
                  fs::copy_options::overwrite_existing);
  }
  return shot;
}

// How many pixels of the picture are within 24 of the colour on every channel.
int CountNear(const DecodedImage& image, int r0, int g0, int b0) {
  // An image without pixels gives 0, the same answer as a picture that lacks the colour. A test
  // that expects 0 therefore has to assert first that the picture was decoded.
  int n = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (std::abs(image.pixels[i] - r0) < 24 && std::abs(image.pixels[i + 1] - g0) < 24 &&
        std::abs(image.pixels[i + 2] - b0) < 24)
      ++n;
  return n;
}

// A view that leaves a child window open, and one that pops colours of the host's: the
// guard repairs each, logs why and shows the paused notice instead of the view. The notice
// is drawn in the theme's own colours: a probe that draws the same text with text_disabled
// gives the same picture.
TEST(UiProbe, UnbalancedViewsArePausedWithTheHostsColoursIntact) {
  // begin_child has no end_child. The red line comes before the mistake, so it is drawn in a frame
  // where the view still runs; finding no red in the picture shows that the whole view was
  // replaced and not just its unfinished part.
  const Shot child = ShootProbe("", R"(
      ui.text_colored("#ff0000", "RED BEFORE THE CHILD")
      ui.begin_child("left-open", 100, 40)
      ui.text("inside")
)");
  EXPECT_EQ(child.exitCode, 1) << "a FAIL of the harness, not an abort";
  EXPECT_NE(child.pluginLog.find("Unclosed plugin window"), std::string::npos) << child.pluginLog;
  EXPECT_NE(child.pluginLog.find("Plugin UI quarantined ["), std::string::npos) << child.pluginLog;
  EXPECT_NE(child.index.find(" FAIL"), std::string::npos) << child.index;

  // The view pushes no colour, so the three it pops could only be the host's. The log has to show
  // both that the pops were ignored and that the view was paused for them.
  const Shot pops = ShootProbe("", R"(
      ui.text_colored("#ff0000", "RED BEFORE THE POP")
      ui.pop_style_color(3)
)");
  EXPECT_EQ(pops.exitCode, 1);
  EXPECT_NE(pops.pluginLog.find("Plugin pop/end would consume host-owned UI state; ignored"), std::string::npos)
      << pops.pluginLog;
  EXPECT_NE(pops.pluginLog.find("Plugin UI quarantined ["), std::string::npos) << pops.pluginLog;

  // The label is the text between the brackets: 23 is the length of the searched words with their
  // "[", and the next line cuts at "]". From "Plugin UI quarantined [abc]" it leaves "abc", and
  // the notice to compare with reads "UI paused: abc (Ctrl+Alt+E)".
  std::string label = pops.pluginLog.substr(pops.pluginLog.find("Plugin UI quarantined [") + 23);
  label = label.substr(0, label.find(']'));
  const Shot notice = ShootProbe("", "ui.text_disabled(\"UI paused: " + label + " (Ctrl+Alt+E)\")\n");
  // This has to come before the comparisons: pictures that failed to decode could hold no red and
  // equal each other, and the checks below would pass without having seen anything.
  ASSERT_TRUE(child.png.error.empty() && pops.png.error.empty() && notice.png.error.empty());
  EXPECT_EQ(CountNear(child.png, 0xff, 0, 0), 0) << "the paused view draws nothing of its own";
  EXPECT_EQ(CountNear(pops.png, 0xff, 0, 0), 0);
  // The comparison is exact, with no tolerance, so a host colour lost to the three pops would show
  // as a difference in the notice. The child's picture is held to the same one, which also needs
  // both paused views to carry the same label.
  EXPECT_TRUE(pops.png.pixels == notice.png.pixels) << "the notice differs from the theme's disabled text";
  EXPECT_TRUE(child.png.pixels == notice.png.pixels);
}

// A child whose draw list is split and never merged: end_child merges it with a report, which
// pauses the view.
TEST(UiProbe, AnUnmergedSplitInAChildIsReportedAndPaused) {
  // The child itself is closed here, unlike in the test above; what is left open is the split into
  // two channels. The red square goes into channel 1, and it would cover up to 40 by 40 pixels of
  // the picture if the view were still shown.
  const Shot shot = ShootProbe("", R"(
      ui.begin_child("painted", 200, 100)
      local x, y = ui.get_cursor_screen_pos()
      ui.dl_split(2)
      ui.dl_channel(1)
      ui.dl_rect_filled(x, y, x + 40, y + 40, "#ff0000")
      ui.end_child()
)");
  EXPECT_EQ(shot.exitCode, 1);
  EXPECT_NE(shot.pluginLog.find("Unclosed plugin draw channels"), std::string::npos) << shot.pluginLog;
  EXPECT_NE(shot.pluginLog.find("Plugin UI quarantined ["), std::string::npos) << shot.pluginLog;
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  EXPECT_EQ(CountNear(shot.png, 0xff, 0, 0), 0) << "the last frame shows the paused notice";
}

// A file tree over a fixed table (folders with chevrons, files with icons, a coloured detail)
// beside a list of 100000 virtual rows.
TEST(UiProbe, FileTreeAndVirtualRowsShot) {
  // tree_pop is called only for the node that is open; "docs" is drawn closed and has none. The
  // callback of virtual_rows gets a range whose end is not included, hence last - 1. `list` lives
  // in the prelude so that the same table is passed on every frame.
  const Shot shot = ShootProbe("local list = {}\n", R"(
      ui.begin_child("tree", 170, 0)
      if ui.tree_node_icon("src", "codicon:chevron-down", nil, true) then
        ui.selectable_icon("main.cpp", "codicon:file", false, 16, nil, nil, nil, nil, nil, "12 KB")
        ui.selectable_icon("notes.md", "codicon:file", false, 16, nil, nil, nil, nil, nil, nil,
          { { text = "notes", color = "#ff8000" }, { text = ".md", color = "#40ff40" } })
        ui.tree_pop()
      end
      ui.tree_node_icon("docs", "codicon:chevron-right", nil, false)
      ui.end_child()
      ui.same_line()
      ui.begin_child("rows", 0, 0)
      local ok, message = ui.virtual_rows(list, 100000, 20, function(first, last)
        for i = first, last - 1 do ui.text_colored("#60a0ff", "row " .. i) end
      end)
      if not ok then drelk.log.error(message) end
      ui.end_child()
)");
  EXPECT_EQ(shot.exitCode, 0);
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=0 PASS\n");
  EXPECT_EQ(shot.pluginLog, "");
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  EXPECT_GT(CountNear(shot.png, 0xff, 0x80, 0x00), 10) << "the coloured segment";
  EXPECT_GT(CountNear(shot.png, 0x60, 0xa0, 0xff), 100) << "the virtual rows";
}

// Two panes split by a splitter, three tabs, pushed colours and the monospace font.
TEST(UiProbe, LayoutShotShowsPanesTabsAndMonospaceText) {
  // `split.top` is kept in the prelude because the splitter returns only a change, which is added
  // to the height for the next frame. Pushes and pops pair up inside the branch that made them:
  // the text colour and font only for the shown tab, a pane's background after its end_child. An
  // unpaired one would pause the view, and the shot would fail.
  const Shot shot = ShootProbe("local split = { top = 90 }\nlocal tabs = { A = {}, B = {}, C = {} }\n", R"(
      ui.push_style_color("ChildBg", "#203040")
      ui.begin_child("top", 0, split.top, true)
      ui.text_colored("#ff8000", "Top pane")
      ui.end_child()
      ui.pop_style_color()
      local delta = ui.splitter("split", 1000, 6)
      split.top = split.top + delta
      ui.push_style_color("ChildBg", "#402030")
      ui.begin_child("bottom", 0, 0, true)
      if ui.begin_tab_bar("tabs") then
        for _, name in ipairs({ "Alpha", "Beta", "Gamma" }) do
          local shown = ui.begin_tab_item(name, tabs[name])
          if shown then
            ui.push_style_color("Text", "#40ff40")
            ui.push_font("mono")
            ui.text("mono " .. name .. " iiii WWWW")
            ui.pop_font()
            ui.pop_style_color()
            ui.end_tab_item()
          end
        end
        ui.end_tab_bar()
      end
      ui.end_child()
      ui.pop_style_color()
)");
  EXPECT_EQ(shot.exitCode, 0);
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=0 PASS\n");
  EXPECT_EQ(shot.pluginLog, "");
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  // The two backgrounds differ by 32 in red (0x20 against 0x40), which is over the tolerance of
  // CountNear, so one pane's fill cannot be counted for the other.
  EXPECT_GT(CountNear(shot.png, 0x20, 0x30, 0x40), 2000) << "top pane";
  EXPECT_GT(CountNear(shot.png, 0x40, 0x20, 0x30), 2000) << "bottom pane";
  EXPECT_GT(CountNear(shot.png, 0xff, 0x80, 0x00), 20) << "top pane text";
  EXPECT_GT(CountNear(shot.png, 0x40, 0xff, 0x40), 20) << "tab text";
}

// The probe's checkbox, found in a picture of the window by the magenta marker drawn on the
// line above it, clicked twice with the pointer of the X server.
TEST(UiProbe, PointerClicksToggleTheCheckboxInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  test::WriteFile(config / "plugins/uiprobe/plugin.lua",
                  test::ViewPlugin("local toggled = { value = false }\n", R"(
      ui.text("A view to click in")
      ui.text_colored("#ff00ff", "MARKER MARKER")
      if ui.checkbox("Click me", toggled) then drelk.log.info("uiprobe checkbox: " .. tostring(toggled.value)) end
)"));
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  // Set after IsolatedEnv has built the environment, so that the window opens on this test's own X
  // server, where no other pointer or window gets in the way.
  env["DISPLAY"] = x.display();
  const int pid = test::SpawnProgram({DRELK_BINARY, "--shot-delay", "2500", (root / "ws").string()}, env, root.str());
  const fs::path log = config / "drelk.log";
  const std::string saved = "window screenshot saved: ";
  const bool shot = test::WaitForLog(log, saved);
  std::string text = test::ReadFile(log);
  // A failed ASSERT returns from the test at once, so the program, which runs on beside the test,
  // has to be stopped before it. The check for the marker further down follows the same order.
  if (!shot) test::StopProgram(pid);
  ASSERT_TRUE(shot) << text;
  // The path is what follows the tag up to the end of its line. The program takes the screenshot
  // itself and logs the path, so this line is both the sign that the window is drawn and the way
  // to the picture.
  const std::size_t at = text.find(saved) + saved.size();
  const std::string path = text.substr(at, text.find('\n', at) - at);
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / "uiprobe-window.png", fs::copy_options::overwrite_existing);
  }
  DecodedImage picture = DecodeImageFile(path, 8192, 1 << 26);
  ASSERT_TRUE(picture.error.empty()) << picture.error;
  // The starting values lie outside any picture, so the first magenta pixel replaces them, and
  // maxY still at -1 means that none was found. The left and bottom edges decide where to click;
  // minY only goes into the failure message.
  int minX = INT_MAX, minY = INT_MAX, maxY = -1;
  for (int y = 0; y < picture.height; ++y)
    for (int px = 0; px < picture.width; ++px) {
      // Rows follow one another from the top with four bytes a pixel. The index is worked out in
      // std::size_t, so a large picture cannot overflow an int.
      const uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + px) * 4];
      if (p[0] > 190 && p[1] < 70 && p[2] > 190) {
        minX = std::min(minX, px);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  if (maxY < 0) test::StopProgram(pid);
  ASSERT_GE(maxY, 0) << "no marker in " << path << "\n" << text;

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  const auto found = xdo({"search", "--pid", std::to_string(pid)});
  // xdotool prints one window id a line and the first is taken. If nothing was found the id is
  // empty; that is reported only at the end, once the program has been stopped.
  const std::string window = found.out.substr(0, found.out.find('\n'));
  // The box sits on the next line, at the marker's left edge; aim a little inside it.
  const std::string cx = std::to_string(minX + 5);
  // The position in the picture is used as a position in the window. A marker whose left edge is
  // at 100 and whose last row is 60 gives a click at 105, 72.
  const std::string cy = std::to_string(maxY + 12);
  xdo({"mousemove", "--window", window, cx, cy});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdo({"click", "1"});
  // The checkbox logs only when it changes, and it starts as false. "true" can therefore come only
  // from the first click and "false" only from the second, so neither wait can be met by an older
  // line.
  const bool first = test::WaitForLog(log, "uiprobe checkbox: true", 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  xdo({"click", "1"});
  const bool second = test::WaitForLog(log, "uiprobe checkbox: false", 100);
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_FALSE(window.empty()) << found.err;
  EXPECT_TRUE(first) << "marker at " << minX << "," << minY << ".." << maxY << "\n" << text;
  EXPECT_TRUE(second) << text;
}

// A key chord and a drag between two buttons, given by the X server to the running program.
TEST(UiProbe, KeyChordAndDragReachTheViewInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  // item_rect gives the rectangle of the item just drawn, so it is read straight after each
  // button. Both buttons offer a payload and accept one: the drop on the second has to report
  // PAYLOAD-1, and the first logs "wrong way" if it receives anything. The centres are logged
  // once, after a few frames, for the test to aim at.
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", test::ViewPlugin("local told = false\n", R"(
      if ui.key_pressed("Ctrl+Shift+S") then drelk.log.info("uiprobe chord") end
      ui.button("Drag me")
      local sx1, sy1, sx2, sy2 = ui.item_rect()
      local from_source = ui.drag_drop_item("probe", "PAYLOAD-1", "dragging")
      ui.button("Drop here")
      local tx1, ty1, tx2, ty2 = ui.item_rect()
      local got = ui.drag_drop_item("probe", "PAYLOAD-2", "dragging")
      if got then drelk.log.info("uiprobe dropped: " .. got) end
      if from_source then drelk.log.info("uiprobe wrong way: " .. from_source) end
      if not told and ui.frame_count() > 5 then
        told = true
        drelk.log.info(string.format("uiprobe rects: %d %d %d %d", (sx1 + sx2) / 2, (sy1 + sy2) / 2,
                                     (tx1 + tx2) / 2, (ty1 + ty2) / 2))
      end
)"));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "uiprobe rects: ";
  const bool ready = test::WaitForLog(log, tag);
  std::string text = test::ReadFile(log);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  // The names follow the order of the probe's format string: the centre of the button to drag,
  // then the centre of the one to drop on.
  const auto [sx, sy, tx, ty] = test::NumbersAfter<4>(text, tag);

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  pause();
  // The modifiers are held first, as a person does: in one burst the key can arrive before the
  // program has seen them.
  xdo({"keydown", "ctrl+shift"});
  pause();
  xdo({"key", "s"});
  pause();
  xdo({"keyup", "ctrl+shift"});
  const bool chord = test::WaitForLog(log, "uiprobe chord", 50);

  xdo({"mousemove", "--window", window, std::to_string(sx), std::to_string(sy)});
  pause();
  xdo({"mousedown", "1"});
  pause();
  // The pointer travels in six steps with a pause after each, so the program sees it moving with
  // the button held and not just a press and a release. Multiplying before dividing makes the last
  // step land exactly on the target: from 100 to 220 the steps are 120, 140, 160, 180, 200 and
  // 220.
  for (int step = 1; step <= 6; ++step) {
    xdo({"mousemove", "--window", window, std::to_string(sx + (tx - sx) * step / 6),
         std::to_string(sy + (ty - sy) * step / 6)});
    pause();
  }
  xdo({"mouseup", "1"});
  const bool dropped = test::WaitForLog(log, "uiprobe dropped: PAYLOAD-1", 50);
  // Leaves time for a late or repeated report to reach the log before the program is stopped,
  // since the checks below also look for lines that must not be there.
  pause();
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_TRUE(chord) << text;
  std::size_t chords = 0;
  // The view asks for the chord on each frame it draws, so a key held over several frames could be
  // reported more than once; the wait above would not notice that, hence the count.
  for (std::size_t at = text.find("uiprobe chord"); at != std::string::npos; at = text.find("uiprobe chord", at + 1))
    ++chords;
  EXPECT_EQ(chords, 1u) << "one press, one report";
  EXPECT_TRUE(dropped) << text;
  EXPECT_EQ(text.find("uiprobe wrong way"), std::string::npos);
}

// A right click on a row opens the plug-in's context menu, a click on a menu row reaches the
// plug-in, and End in a focused list of virtual rows shows the last page.
TEST(UiProbe, ContextMenuAndVirtualRowsInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  // `tell` logs a key only when its text changes, so values worked out on every frame do not flood
  // the log. The range is left out while the first row is 0, so the page shown at the start is not
  // reported. The window padding is set to 0 for the opening of the child only, which leaves its
  // full height of 200 to the rows.
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", test::ViewPlugin("local told, list, last = {}, {}, nil\n", R"(
      local function tell(key, text)
        if told[key] ~= text then told[key] = text; drelk.log.info("uiprobe " .. key .. ": " .. text) end
      end
      ui.selectable_icon("a row", "codicon:file", false)
      local x1, y1, x2, y2 = ui.item_rect()
      if ui.is_item_clicked(1) then ui.open_popup("row-menu") end
      if ui.begin_popup("row-menu", "menu") then
        if ui.menu_item("Rename", "", true) then drelk.log.info("uiprobe picked: Rename") end
        local mx1, my1, mx2, my2 = ui.item_rect()
        tell("menu", string.format("%d %d", (mx1 + mx2) / 2, (my1 + my2) / 2))
        if ui.menu_item("Delete", "", true) then drelk.log.info("uiprobe picked: Delete") end
        ui.end_popup()
      end
      ui.push_style_var("window_padding", 0, 0)
      ui.begin_child("rows", 0, 200)
      ui.pop_style_var()
      ui.virtual_rows(list, 100000, 20, function(first, stop)
        if first > 0 then tell("range", first .. " " .. stop) end
        for i = first, stop - 1 do ui.text("row " .. i) end
      end)
      local lx, ly = ui.get_cursor_screen_pos()
      ui.end_child()
      local cx1, cy1, cx2, cy2 = ui.item_rect()
      if ui.frame_count() > 5 then
        tell("rects", string.format("%d %d %d %d", (x1 + x2) / 2, (y1 + y2) / 2, cx1 + 40, cy1 + 60))
      end
)"));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "uiprobe rects: ";
  const bool ready = test::WaitForLog(log, tag);
  std::string text = test::ReadFile(log);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  // The second pair is a point 40 to the right of and 60 below the corner of the list, inside it,
  // so that a click there can give it the focus.
  const auto [rx, ry, lx, ly] = test::NumbersAfter<4>(text, tag);
  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  xdo({"mousemove", "--window", window, std::to_string(rx), std::to_string(ry)});
  pause();
  // X counts the right button as 3, while the view's is_item_clicked knows it as 1.
  xdo({"click", "3"});
  const bool menu = test::WaitForLog(log, "uiprobe menu: ", 50);
  text = test::ReadFile(log);
  int mx = 0, my = 0;
  // The place of the menu row is known only once the menu is open and has logged it; 14 is the
  // length of the tag in front of the numbers. If no menu came, this click is skipped and the test
  // goes on to the list, so one run reports on both.
  if (menu) {
    std::istringstream at(text.substr(text.find("uiprobe menu: ") + 14));
    at >> mx >> my;
    xdo({"mousemove", "--window", window, std::to_string(mx), std::to_string(my)});
    pause();
    xdo({"click", "1"});
  }
  // Without a menu the wait is skipped, as nothing could have been picked.
  const bool picked = menu && test::WaitForLog(log, "uiprobe picked: Rename", 50);
  xdo({"mousemove", "--window", window, std::to_string(lx), std::to_string(ly)});
  pause();
  // The click is what puts the focus on the list; End goes to the focused part of the window and
  // would not scroll the rows without it.
  xdo({"click", "1"});
  pause();
  xdo({"key", "--window", window, "End"});
  // A list 200 high with rows of 20 shows 10 of them, so the last page of 100000 rows begins at
  // 99990. The end, 100000, is not included: the last row drawn is 99999.
  const bool end = test::WaitForLog(log, "uiprobe range: 99990 100000", 50);
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_TRUE(menu) << text;
  EXPECT_TRUE(picked) << text;
  EXPECT_TRUE(end) << text;
}

}  // namespace
}  // namespace drelk
