// The real program with a user plug-in whose terminal fills the window and is flooded by its
// child: the window still answers a key and keeps drawing frames while the output pours in,
// and once the flood ends the screen shows the last lines of the file that ended it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The shell cats a chunk of numbered lines until the file "stop" exists, then a last file
// whose final three lines are full-width bands of red, green and blue. The plug-in counts the
// frames drawn while its session runs and their largest gap.
constexpr const char* kPlugin = R"(local FOLDER = "@FOLDER@"
local client, session, started, ended
local frames, last, gap, startedAt = 0, nil, 0, nil
return {
  manifest = { display_name = "Flood", version = "1.0.0" },
  activate = function()
    client = assert(drelk.terminal.bind())
    session = assert(client.create({ executable = "/bin/sh", args = { "-c",
      'while [ ! -e "$0/stop" ]; do cat "$0/chunk.txt"; done; cat "$0/last.txt"', FOLDER } }))
    local view = drelk.views.register({ title = "Flood", region = "main", render = function()
      -- The main area alone, also once the start's warnings have opened the console.
      drelk.panels.set_presentation("main")
      ui.terminal(session, 0, 0)
      local status = client.status(session)
      local fed = status.diagnostics.output_fed_bytes
      local now = drelk.now()
      if status.state == "running" then
        if not started and fed > 500000 then
          started, startedAt = true, now
          drelk.log.info("FLOOD started")
        end
        if started then
          frames = frames + 1
          if last then gap = math.max(gap, now - last) end
          last = now
        end
      elseif not ended then
        ended = true
        drelk.log.info(string.format("FLOOD ended %s frames=%d seconds=%.3f gap=%.3f fed=%d columns=%d",
          status.state, frames, startedAt and now - startedAt or 0, gap, fed, status.columns))
      end
    end })
    view.focus()
  end,
})";

std::string Lines(int from, int count) {
  std::string text;
  char line[96];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(line, sizeof line, "%08d the quick brown fox jumps over the lazy dog %d\n", i, i * 7);
    text += line;
  }
  return text;
}

// Rows of the image in which at least `share` of the pixels are near the colour.
std::vector<int> BandRows(const DecodedImage& image, int r, int g, int b, double share = 0.6) {
  std::vector<int> rows;
  for (int y = 0; y < image.height; ++y) {
    int n = 0;
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      n += std::abs(p[0] - r) < 60 && std::abs(p[1] - g) < 60 && std::abs(p[2] - b) < 60;
    }
    if (n >= share * image.width) rows.push_back(y);
  }
  return rows;
}

TEST(TerminalFloodProgram, TheWindowAnswersDuringAFloodAndTheScreenEndsOnTheLastLines) {
  test::OwnXServer server("1280x1024x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir root;
  const fs::path folder = root / "flood";
  fs::create_directories(folder);
  test::WriteFile(folder / "chunk.txt", Lines(0, 5000));  // about 280 kB
  test::WriteFile(folder / "last.txt", Lines(20000, 3000) + "\x1b[41mRED\x1b[K\n\x1b[42mGREEN\x1b[K\n\x1b[44mBLUE\x1b[K\x1b[0m\n");
  std::string code = kPlugin;
  code.replace(code.find("@FOLDER@"), 8, folder.string());
  const fs::path plugin = root / "config/drelk/plugins/flood/plugin.lua";
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, code);
  const int pid = test::SpawnOnDisplay(root, server.display());
  const fs::path log = root / "config/drelk/drelk.log";
  auto xdotool = [&](std::vector<std::string> args) { return test::Xdotool(server.display(), std::move(args)); };
  const std::string saved = "window screenshot saved: ";
  std::size_t from = 0;
  const bool flooding = test::WaitForLog(log, "FLOOD started", 1200);
  // A key pressed during the flood is served: F9 saves a screenshot of the window.
  std::string during;
  if (flooding) {
    xdotool({"key", "F9"});
    during = test::WaitForLogLine(log, saved, from);
  }
  const std::size_t duringAt = from;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  test::WriteFile(folder / "stop", "");
  std::size_t endFrom = 0;
  const std::string ended = test::WaitForLogLine(log, "FLOOD ended ", endFrom);
  std::string after;
  if (!ended.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool({"key", "F9"});
    after = test::WaitForLogLine(log, saved, from);
  }
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  const bool floodOnAtShot = text.substr(0, duringAt).find("FLOOD ended") == std::string::npos;
  ASSERT_TRUE(flooding) << text;
  EXPECT_FALSE(during.empty()) << "no screenshot during the flood\n" << text;
  EXPECT_TRUE(floodOnAtShot) << "the flood ended before the key was served\n" << text;
  ASSERT_FALSE(ended.empty()) << text;
  ASSERT_FALSE(after.empty()) << text;

  int frames = 0, fed = 0, columns = 0;
  double seconds = 0, gap = 0;
  char state[16] = {};
  ASSERT_EQ(std::sscanf(ended.c_str(), "%15s frames=%d seconds=%lf gap=%lf fed=%d columns=%d", state, &frames,
                        &seconds, &gap, &fed, &columns),
            6)
      << ended;
  EXPECT_STREQ(state, "exited");
  EXPECT_GT(fed, 600000) << "the flood and the last file: " << ended;
  EXPECT_GT(columns, 100) << "the terminal fills the window: " << ended;
  // Frames keep coming while the output pours in (drawn at a pace, not once it is all in).
  EXPECT_GT(seconds, 1.5) << ended;
  EXPECT_GE(frames, seconds * 2) << ended;
  EXPECT_LT(gap, 5.0) << ended;

  std::printf("%s\nscreenshots: %s %s\n", ended.c_str(), during.c_str(), after.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(during, fs::path(keep) / "terminal-flood-during.png", fs::copy_options::overwrite_existing);
    fs::copy_file(after, fs::path(keep) / "terminal-flood-after.png", fs::copy_options::overwrite_existing);
  }

  // The last screen: the three bands in order, on the terminal's last rows.
  const DecodedImage shot = DecodeImageFile(after, 8192, 1 << 26);
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  const std::vector<int> red = BandRows(shot, 224, 0, 0), green = BandRows(shot, 0, 224, 0),
                         blue = BandRows(shot, 0, 0, 224);
  ASSERT_GE(red.size(), 8u) << after;
  ASSERT_GE(green.size(), 8u) << after;
  ASSERT_GE(blue.size(), 8u) << after;
  EXPECT_LT(red.back(), green.front()) << after;
  EXPECT_LT(green.back(), blue.front()) << after;
  EXPECT_GT(red.front(), shot.height / 2) << "the bands are the screen's last lines: " << after;
}

}  // namespace
}  // namespace drelk
