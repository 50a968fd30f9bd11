// The built program with the built helper beside it, run normally: a user plug-in opens the
// red fixture page in a view, saves the view as a PNG once the page is shown, and quits; no
// process of the browser outlives the program. On a display of its own, a click into a page's
// text field and a typed key reach the page, and the helper lives on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/ProcessTree.h"
#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const char* const kPlugin = R"LUA(
return {
  manifest = { display_name = "Web", version = "1.0.0" },
  activate = function()
    drelk.log.info("AVAILABLE " .. tostring(drelk.browser.available()))
    local capture = assert(drelk.capture.bind())
    local client = assert(drelk.browser.bind())
    local tab = assert(client:create(URL))
    local shown, saving = 0, false
    local view
    view = drelk.views.register({ title = "Web", render = function()
      tab:render(800, 300)
      local s = tab:snapshot()
      if s.running and s.navigation_result == "complete" and not s.loading then shown = shown + 1 end
      drelk.request_frame()
      if shown >= 30 and not saving then
        saving = true
        drelk.log.info("PAGE SHOWN")
        capture.read("panel_save", { panel = "Web" }, function(r)
          drelk.log.info("SAVED " .. tostring(r.ok and r.result.path))
          drelk.quit()
        end)
      end
    end })
    view.focus()
  end,
}
)LUA";

// The user plug-in `name` with `code`, its URL the browser fixture `page`.
void InstallPlugin(const test::TempDir& root, const std::string& name, std::string code, const std::string& page) {
  const std::string url = "file://" + (fs::path(DRELK_TEST_FIXTURES) / "browser_helper/fixtures" / page).string();
  code.replace(code.find("URL"), 3, "'" + url + "'");
  const fs::path folder = root / "config/drelk/plugins" / name;
  fs::create_directories(folder);
  test::WriteFile(folder / "plugin.lua", code);
}

TEST(browser_helper_program, RedPageInAViewAndNothingLeftAfterExit) {
  test::TempDir root;
  InstallPlugin(root, "web", kPlugin, "red.html");
  fs::create_directories(root / "ws");

  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  std::set<int> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (test::ProcessAlive(pid) && std::chrono::steady_clock::now() < deadline) {
    if (test::ReadFile(log).find("PAGE SHOWN") != std::string::npos)
      for (int child : test::ProcessDescendants(pid)) seen.insert(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool exited = !test::ProcessAlive(pid);
  const int status = test::StopProgram(pid);
  ASSERT_TRUE(exited) << test::ReadFile(log);
  EXPECT_EQ(status, 0) << test::ReadFile(log);

  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("[browser] runtime ready; helper="), std::string::npos) << text;
  EXPECT_NE(text.find("AVAILABLE true"), std::string::npos) << text;
  const std::size_t saved = text.find("SAVED ");
  ASSERT_NE(saved, std::string::npos) << text;
  const std::string png = text.substr(saved + 6, text.find('\n', saved) - saved - 6);
  const DecodedImage image = DecodeImageFile(png, 16384, int64_t{1} << 28);
  ASSERT_GT(image.width, 0) << png << " " << image.error;
  // The 800 x 300 region at the view's top left shows the page: red, the blue box in its corner.
  int red = 0, blue = 0;
  for (int y = 0; y < std::min(image.height, 320); ++y)
    for (int x = 0; x < std::min(image.width, 820); ++x) {
      const uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
      if (p[0] > 200 && p[1] < 60 && p[2] < 60) ++red;
      if (p[0] < 60 && p[1] < 60 && p[2] > 200) ++blue;
    }
  EXPECT_GT(red, 800 * 300 * 8 / 10) << png;
  EXPECT_GT(blue, 100 * 100 * 8 / 10) << png;

  EXPECT_GE(seen.size(), 3u);  // the helper and the engine's processes
  std::this_thread::sleep_for(std::chrono::seconds(10));
  for (int child : seen) EXPECT_FALSE(test::ProcessAlive(child)) << child << " " << test::ReadFile("/proc/" + std::to_string(child) + "/cmdline");
}

// The view's place on the screen once the page is shown, every title the page takes, and the
// end of the helper should it end.
const char* const kTypingPlugin = R"LUA(
return {
  manifest = { display_name = "Typing", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.browser.bind())
    local tab = assert(client:create(URL))
    local told, title, stopped = false, nil, false
    local view = drelk.views.register({ title = "Typing", render = function()
      local x, y = ui.get_cursor_screen_pos()
      tab:render(800, 300)
      local s = tab:snapshot()
      drelk.request_frame()
      if not told and s.running and s.navigation_result == "complete" and not s.loading then
        told = true
        drelk.log.info(string.format("probe page at %d %d", x, y))
      end
      if s.title ~= title then
        title = s.title
        drelk.log.info("probe title " .. tostring(title))
      end
      if told and not s.running and not stopped then
        stopped = true
        drelk.log.info("probe helper stopped: " .. tostring(s.error))
      end
    end })
    view.focus()
  end,
}
)LUA";

// The helper of this run: the program's descendant whose command line names a frame file.
int HelperOf(int program) {
  for (int pid : test::ProcessDescendants(program))
    if (test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("--drelk-frame=") != std::string::npos)
      return pid;
  return 0;
}

TEST(browser_helper_program, ClickIntoAFieldAndTypeKeepsTheHelper) {
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir root;
  InstallPlugin(root, "typing", kTypingPlugin, "typing.html");
  const int pid = test::SpawnOnDisplay(root, server.display());
  const fs::path log = root / "config/drelk/drelk.log";
  auto waitForLog = [&](const std::string& text, int seconds) {
    return test::WaitFor([&] { return test::ReadFile(log).find(text) != std::string::npos; }, seconds);
  };
  const bool shown = waitForLog("probe page at ", 90);
  int helper = 0;
  bool focused = false, typed = false;
  if (shown) {
    helper = HelperOf(pid);
    const auto at = test::NumbersAfter<2>(test::ReadFile(log), "probe page at ");
    const std::string window = test::FocusWindowOf(server.display(), pid);
    test::Xdotool(server.display(), {"mousemove", "--window", window, std::to_string(at[0] + 100),
                                     std::to_string(at[1] + 40)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::Xdotool(server.display(), {"click", "1"});
    // The click reaches the page through the helper: the field has the keyboard once the page
    // says so in its title.
    focused = waitForLog("probe title focused\n", 20);
    if (focused) test::Xdotool(server.display(), {"type", "--delay", "50", "a"});
    typed = focused && waitForLog("probe title typed a\n", 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // what typing might have ended
  }
  const bool alive = helper != 0 && test::ProcessAlive(helper);
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(shown) << text;
  ASSERT_NE(helper, 0) << text;
  EXPECT_TRUE(focused) << "the click into the field did not reach the page\n" << text;
  EXPECT_TRUE(typed) << text;
  EXPECT_TRUE(alive) << text;
  EXPECT_EQ(text.find("probe helper stopped"), std::string::npos) << text;
  EXPECT_EQ(text.find("probe title typed aa"), std::string::npos) << text;  // the key and its text insert once
}

}  // namespace
}  // namespace drelk
