// The built program with the stub as its browser helper and a user plug-in that opens a tab,
// draws it in a view, saves that view as a PNG once the page is running, and quits.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/browser/BrowserTestSupport.h"
#include "ui/images/ImageDecode.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The render function runs each time the view is drawn. It counts the draws in which the page
// reports that it is running and asks for the capture at the fifth; `asked` keeps later draws from
// asking again while the answer is pending. The answer quits the program on success and on failure
// alike, so a failed capture ends the run with a reason in the log.
constexpr const char* kProbe = R"lua(return {
  manifest = { display_name = "Browser probe", version = "1.0.0" },
  activate = function()
    drelk.log.info("browserprobe available " .. tostring(drelk.browser.available()))
    local tab = assert(drelk.browser.bind():create("about:blank"))
    local capture = drelk.capture.bind()
    local running, asked = 0, false
    local view = drelk.views.register({ title = "Browser probe", render = function()
      tab:render(800, 300)
      if tab:snapshot().running then running = running + 1 end
      if running >= 5 and not asked then
        asked = true
        capture.read("panel_save", { panel = "Browser probe" }, function(r)
          if r.ok then
            drelk.log.info("browserprobe saved " .. r.result.path)
          else
            drelk.log.error("browserprobe capture failed " .. tostring(r.error and r.error.message))
          end
          drelk.quit()
        end)
      end
    end })
    view.focus()
  end,
})lua";

// The bounding box and number of the pixels added. The starting values make the first pixel set
// all four edges; until then the edges mean nothing, so check `count` before working out a width
// or height.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, count = 0;
  void Add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    ++count;
  }
};

TEST(browser_program, APluginDrawsTheHelpersFrameInAView) {
  test::TempDir root;
  // The stub is installed beside the executable, so the test runs a copy in its own directory.
  const fs::path binary = test::ProgramCopy(root, {{"plugins/README.txt", "built-in plug-ins\n"}});
  const std::string helper = test::InstallBrowserStub(binary.parent_path(), "ready\nframe 1600 1200 1 ff0000 0000ff\n");
  fs::create_directories(root / "config/drelk/plugins/browserprobe");
  test::WriteFile(root / "config/drelk/plugins/browserprobe/plugin.lua", kProbe);
  fs::create_directories(root / "ws");
  const test::ProgramResult r =
      test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(log.find("[browser] runtime ready; helper=" + helper), std::string::npos) << log;
  EXPECT_NE(log.find("browserprobe available true"), std::string::npos) << log;
  const std::string tag = "browserprobe saved ";
  const std::size_t at = log.find(tag);
  ASSERT_NE(at, std::string::npos) << log;
  // The path runs from the end of the tag to the end of its line. The tag has 19 characters: found
  // at 100 with the line break at 150, the path starts at 119 and has 31 characters.
  const std::string path = log.substr(at + tag.size(), log.find('\n', at) - at - tag.size());

  // The helper was asked for the page, then for the drawn size.
  const std::vector<json> sent = test::HostMessages(helper);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], json({{"op", "navigate"}, {"url", "about:blank"}}));
  EXPECT_EQ(sent[1], json({{"op", "resize"}, {"width", 800}, {"height", 300}}));

  const DecodedImage image = DecodeImageFile(path, 4096, 1 << 24);
  ASSERT_TRUE(image.error.empty()) << image.error << " " << path;
  std::printf("screenshot: %s\n", path.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / "browser-program.png", fs::copy_options::overwrite_existing);
  }
  Box red, blue;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Four bytes a pixel, rows one after another: in an image 1280 wide, x = 10, y = 2 is pixel
      // 2570, at byte 10280.
      const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      // The limits forgive a slight change of colour but leave out the mixed pixels where the
      // halves blend.
      if (p[0] > 240 && p[1] < 15 && p[2] < 15) red.Add(x, y);
      if (p[0] < 15 && p[1] < 15 && p[2] > 240) blue.Add(x, y);
    }
  // An 800 x 300 region whose target is its own size: the 1600 x 1200 frame stretched into it,
  // the left half red and the right half blue, side by side.
  ASSERT_GT(red.count, 0);
  ASSERT_GT(blue.count, 0);
  // Both edges belong to the box, hence the + 1; the tolerance of 3 covers blended pixels at the
  // borders.
  EXPECT_NEAR(red.right - red.left + 1, 400, 3);
  EXPECT_NEAR(blue.right - blue.left + 1, 400, 3);
  EXPECT_NEAR(red.bottom - red.top + 1, 300, 3);
  EXPECT_NEAR(blue.bottom - blue.top + 1, 300, 3);
  EXPECT_NEAR(blue.left, red.right + 1, 3);
  EXPECT_EQ(blue.top, red.top);
  // A box keeps its size even when its inside is covered or empty, so the count must also exceed
  // 114000 of the 120000 pixels.
  EXPECT_GT(red.count, 400 * 300 * 95 / 100);
}

}  // namespace
}  // namespace drelk
