// The data table and the chart in the real program: a probe shot by --shot-plugin from a
// program folder of the test's own, a probe whose row source raises, and a user plug-in in
// a running window driven with the X server's pointer.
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

// Has plug-in code draw a data table and charts in the real program and checks them by pixels,
// logs and pointer input. ShootProbe runs a copy of the program that takes one picture of the
// probe, and returns the exit code, the index, the plug-in's log and the decoded picture in a
// Shot, whose colours or log lines the first two tests count. The last test drives a live window
// instead: the plug-in logs where its items lie, the test moves the pointer there and waits for
// the log line that each action causes.
struct Shot {
  int exitCode = -1;
  std::string index, pluginLog;
  DecodedImage png;
};

Shot ShootProbe(const std::string& prelude, const std::string& render, const char* keep_as) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root, {{"plugins/uiprobe/plugin.lua", test::ViewPlugin(prelude, render)}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  // The size has to hold the whole probe: two charts of 300 fit side by side in 640, and the
  // table's 150 plus two chart rows of 180 make 510 of the 560 in height, before spacing.
  auto r = test::RunProgram({binary.string(), "--shot-plugin", "uiprobe", out.string(), "--shot-size", "640x560",
                             (root / "ws").string()},
                            test::IsolatedEnv(root), root.str(), 120);
  Shot shot;
  shot.exitCode = r.exitCode;
  shot.index = test::ReadFile(out / "index.txt");
  shot.pluginLog = test::ReadFile(out / "plugin-uiprobe.log");
  shot.png = DecodeImageFile((out / "plugin-uiprobe.png").string(), 4096, 1 << 24);
  // Keeps a copy of the picture outside the temporary root when the variable names a folder. The
  // folder is made first because copy_file does not create it.
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(out / "plugin-uiprobe.png", fs::path(keep) / keep_as, fs::copy_options::overwrite_existing);
  }
  return shot;
}

int CountNear(const DecodedImage& image, int r0, int g0, int b0, int tolerance = 24) {
  int n = 0;
  // Steps over four bytes per pixel and ignores the fourth. The bound is written i + 3 < size
  // because size - 3 would wrap around for an empty image. The comparison is strict, so a
  // tolerance of 10 around 48 accepts 39 to 57.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (std::abs(image.pixels[i] - r0) < tolerance && std::abs(image.pixels[i + 1] - g0) < tolerance &&
        std::abs(image.pixels[i + 2] - b0) < tolerance)
      ++n;
  return n;
}

// Rows come from a function, so the 100000 of them never exist as a table; only row 3, near the
// top, has a colour. The samples both rise and fall: the first opens at 12 and closes at 13, the
// second opens at 14 and closes at 10. Each chart has a view table of its own.
constexpr const char* kProbePrelude = R"(
local source = { count = 100000, get = function(i)
  return { 'row ' .. i, tostring(i * 3), i % 2 == 0 and 'even' or 'odd', color = (i == 3) and '#ff8000' or nil }
end }
local columns = { 'Name', { label = 'Value', align = 'right' }, { label = 'Kind', sizing = 'stretch' } }
local samples = {}
for i = 1, 10 do
  local open = 10 + (i * 7) % 5
  local close = 10 + (i * 3) % 6
  samples[i] = { open = open, close = close, high = math.max(open, close) + 2, low = math.min(open, close) - 2,
                 label = 'S' .. i }
end
local views = { {}, {}, {}, {} }
local charts = {
  { 'bars', '2d', { '#3080ff' }, { series = 'Bars' } },
  { 'area', '3d', { '#30d030' } },
  { 'line', '2d', { '#ff40ff' }, { x_label = 'Samples', unit = '%' } },
  { 'candlestick', '3d', { nil, '#30d030', '#ff3030' } },
}
)";

// The four charts need separate ids, and same_line after the odd ones lays them out two by two.
constexpr const char* kProbeRender = R"(
      ui.data_table(columns, source, 620, 150, false, 'scroll')
      for i, c in ipairs(charts) do
        ui.push_id('chart-' .. i)
        ui.chart(c[1], c[2], samples, views[i], c[3], 300, 180, c[4])
        ui.pop_id()
        if i % 2 == 1 then ui.same_line() end
      end
)";

TEST(DataTableChartProbe, ShotShowsTheTableAndFourCharts) {
  const Shot shot = ShootProbe(kProbePrelude, kProbeRender, "datatable-chart.png");
  EXPECT_EQ(shot.exitCode, 0);
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=0 PASS\n");
  EXPECT_EQ(shot.pluginLog, "");
  ASSERT_TRUE(shot.png.error.empty()) << shot.png.error;
  EXPECT_GT(CountNear(shot.png, 0xff, 0x80, 0x00), 20) << "the coloured row";
  // Flat boxes show their front face at shade 0.72.
  EXPECT_GT(CountNear(shot.png, 0x30 * 72 / 100, 0x80 * 72 / 100, 0xff * 72 / 100, 6), 500) << "the bars";
  // Of the four charts only the line uses this colour.
  EXPECT_GT(CountNear(shot.png, 0xff, 0x40, 0xff, 10), 100) << "the line";
  EXPECT_GT(CountNear(shot.png, 0x30, 0xd0, 0x30, 10), 500) << "the area fill";
}

TEST(DataTableChartProbe, ARaisingRowSourceLogsOneEscapedRecord) {
  const Shot shot = ShootProbe("", R"(
      ui.data_table({ 'a' }, { count = 5, get = function(i) error("bad\nrow") end }, 300, 120)
      ui.text('after the table')
)",
                               "datatable-raising.png");
  EXPECT_EQ(shot.index, "uiprobe PNG OK LOG lines=1 FAIL\n");
  std::size_t lines = 0;
  // A raw newline in the message would make this 2, so the count checks the escaping as well as
  // the single report for five raising rows.
  for (char c : shot.pluginLog) lines += c == '\n';
  EXPECT_EQ(lines, 1u) << shot.pluginLog;
  EXPECT_NE(shot.pluginLog.find("data_table: "), std::string::npos) << shot.pluginLog;
  // Lua's error() puts the position before the message, hence the leading colon. The C++ text is a
  // backslash and an n, then the real newline that ends the record.
  EXPECT_NE(shot.pluginLog.find(": bad\\nrow\n"), std::string::npos) << shot.pluginLog;
  EXPECT_EQ(shot.pluginLog.find("quarantined"), std::string::npos) << "a data warning does not pause the view";
}

// Clicks, a double click and a drag, given by the X server to the running program at places
// the plug-in logs from ui.item_rect.
TEST(DataTableChartProbe, ClicksCopyAndTurnInTheRunningProgram) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path config = root / "config/drelk";
  fs::create_directories(config / "plugins/uiprobe");
  // The table's height is divided by 13, for the header and 12 rows. The middle of band 5.5 is
  // thus row 5, and 7.5 is row 7, whose second cell holds a newline. An x offset of 20 falls in
  // the 80 wide Name column and 96 falls past it, in Text. After each click the clipboard is
  // looked at for 20 frames.
  test::WriteFile(config / "plugins/uiprobe/plugin.lua", test::ViewPlugin(R"(
local rows, state, view, told, poll, last_yaw = {}, {}, {}, false, 0, nil
for i = 1, 12 do rows[i] = { 'row ' .. i, i == 7 and 'a\nb' or 'cell', key = 'key-' .. i } end
local samples = { { close = 3 }, { close = 5 }, { close = 2 } }
)",
                                                                    R"(
      local r = ui.data_table({ { label = 'Name', width = 80 }, 'Text' }, rows, 240, 0, true, 'content', { state = state })
      local tx1, ty1, tx2, ty2 = ui.item_rect()
      if r ~= 0 then
        drelk.log.info('uiprobe row key: ' .. tostring(state.selected_key))
        poll = 20
      end
      if poll > 0 then
        poll = poll - 1
        local text = drelk.clipboard.get()
        if text and text ~= '' then drelk.log.info('uiprobe clipboard: ' .. text) end
      end
      ui.push_id('turned')
      ui.chart('bars', '3d', samples, view, { '#3080ff' }, 240, 160)
      local cx1, cy1, cx2, cy2 = ui.item_rect()
      ui.pop_id()
      if view.yaw ~= last_yaw then
        last_yaw = view.yaw
        drelk.log.info(string.format('uiprobe yaw: %.3f', view.yaw))
      end
      if not told and ui.frame_count() > 5 then
        told = true
        local h = (ty2 - ty1) / 13
        drelk.log.info(string.format('uiprobe rects: %d %d %d %d %d %d', tx1 + 20, ty1 + h * 5.5, tx1 + 96,
                                     ty1 + h * 7.5, (cx1 + cx2) / 2, (cy1 + cy2) / 2))
      end
)"));
  const int pid = test::SpawnOnDisplay(root, x.display());
  const fs::path log = config / "drelk.log";
  const std::string tag = "uiprobe rects: ";
  // last_yaw starts as nil, so the first frame logs the chart's starting angle; both lines must be
  // there before any input is sent.
  const bool ready = test::WaitForLog(log, tag) && test::WaitForLog(log, "uiprobe yaw: -0.550");
  std::string text = test::ReadFile(log);
  // ASSERT_TRUE leaves the test at once, so the program has to be stopped before it.
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << text;
  const auto [rx, ry, dx, dy, cx, cy] = test::NumbersAfter<6>(text, tag);

  auto xdo = [&](std::vector<std::string> args) { return test::Xdotool(x.display(), std::move(args)); };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  const std::string window = test::FocusWindowOf(x.display(), pid);
  pause();
  xdo({"mousemove", "--window", window, std::to_string(rx), std::to_string(ry)});
  pause();
  xdo({"click", "1"});
  const bool clicked = test::WaitForLog(log, "uiprobe row key: key-5", 50);

  xdo({"mousemove", "--window", window, std::to_string(dx), std::to_string(dy)});
  pause();
  xdo({"click", "--repeat", "2", "--delay", "80", "1"});
  const bool copied = test::WaitForLog(log, "uiprobe clipboard: a\\nb", 50);

  xdo({"mousemove", "--window", window, std::to_string(cx), std::to_string(cy)});
  pause();
  xdo({"mousedown", "1"});
  pause();
  // The drag goes in five steps of 12 pixels with pauses, so that the program can draw frames
  // between them and log more than one angle.
  for (int step = 1; step <= 5; ++step) {
    xdo({"mousemove", "--window", window, std::to_string(cx + 12 * step), std::to_string(cy)});
    pause();
  }
  xdo({"mouseup", "1"});
  pause();
  pause();
  test::StopProgram(pid);
  text = test::ReadFile(log);
  EXPECT_FALSE(window.empty()) << "no window of the program on " << x.display();
  EXPECT_TRUE(clicked) << text;
  EXPECT_NE(text.find("uiprobe row key: key-7"), std::string::npos) << "the double click's row\n" << text;
  EXPECT_TRUE(copied) << text;
  // 60 pixels of drag turn the chart by up to 0.48 radians (less the drag threshold).
  std::size_t turns = 0;
  // Counts the logged angles. The first is the starting one, so 2 means that the drag turned the
  // chart at least once.
  for (std::size_t at = text.find("uiprobe yaw: "); at != std::string::npos; at = text.find("uiprobe yaw: ", at + 1))
    ++turns;
  EXPECT_GE(turns, 2u) << text;
  EXPECT_EQ(text.find("data_table: "), std::string::npos) << text;
}

}  // namespace
}  // namespace drelk
