// The title bar against a real window manager: on an X server of its own with openbox, the
// real mouse (xdotool) drags the bar to move the window and double-clicks it to maximise and
// restore. The window side runs in a fresh process of this program (the child test below,
// started with the display in its environment), so no other test's display or GLFW state is
// touched.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "LayoutTestWindow.h"
#include "support/TestSupport.h"
#include "ui/layout/Layout.h"
#include "ui/workbench/PanelRegistry.h"

// Last: its None macro clashes with GoogleTest.
#include <X11/Xlib.h>
#undef None

namespace drelk {
namespace {

bool WindowManagerRunning(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const Atom selection = XInternAtom(x, "WM_S0", False);
  const bool running = XGetSelectionOwner(x, selection) != 0;
  XCloseDisplay(x);
  return running;
}

class WmSession {
 public:
  WmSession(const std::string& display, test::TempDir& home) : display_(display) {
    env_ = test::IsolatedEnv(home);
    env_["DISPLAY"] = display;
    openbox_ = test::SpawnProgram({"/usr/bin/openbox"}, env_);
    for (int i = 0; i < 100 && !WindowManagerRunning(display); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~WmSession() {
    if (openbox_ > 0) test::StopProgram(openbox_);
  }
  bool ok() const { return WindowManagerRunning(display_); }
  void Mouse(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunProgram(argv, env_, {}, 20);
  }

 private:
  std::string display_;
  std::map<std::string, std::string> env_;
  int openbox_ = -1;
};

// The window side; runs only when the test below starts it.
TEST(TitleBarWindowManagerChild, Run) {
  const char* reportPath = std::getenv("DRELK_TITLEBAR_WM_REPORT");
  if (!reportPath) GTEST_SKIP() << "started by TitleBarWindowManager only";
  const std::string report = reportPath;
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  test::TempDir home;
  const int status = [&] {
    WmSession wm(display, home);
    if (!wm.ok()) return 10;
    std::string log;
    auto finish = [&](int code) {
      test::WriteFile(report, log);
      return code;
    };
    test::LayoutTestWindow window(800, 600, true, true);
    if (!window) return finish(11);
    PanelRegistry registry;
    Layout layout;
    layout.BindServices(nullptr, &registry, nullptr);
    auto run = [&](int milliseconds) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      while (std::chrono::steady_clock::now() < end) {
        glfwPollEvents();
        window.Frame([&] { layout.Render(window.window()); });
      }
    };
    glfwSetWindowPos(window.window(), 100, 120);
    run(800);
    int x0 = 0, y0 = 0;
    glfwGetWindowPos(window.window(), &x0, &y0);
    log += "start " + std::to_string(x0) + "," + std::to_string(y0) + "\n";

    // Grab the empty bar between the menus and the title, drag by (100, 60) in steps.
    const int gx = x0 + 250, gy = y0 + 15;
    wm.Mouse({"mousemove", std::to_string(gx), std::to_string(gy)});
    run(200);
    wm.Mouse({"mousedown", "1"});
    run(200);
    for (int step = 1; step <= 5; ++step) {
      wm.Mouse({"mousemove", std::to_string(gx + 20 * step), std::to_string(gy + 12 * step)});
      run(150);
    }
    wm.Mouse({"mouseup", "1"});
    run(400);
    int x1 = 0, y1 = 0;
    glfwGetWindowPos(window.window(), &x1, &y1);
    log += "moved " + std::to_string(x1) + "," + std::to_string(y1) + "\n";
    if (std::abs(x1 - (x0 + 100)) > 3 || std::abs(y1 - (y0 + 60)) > 3) return finish(12);
    if (layout.dragging) return finish(13);

    // Double-click the empty bar: maximised; again: restored to the old size.
    wm.Mouse({"click", "--repeat", "2", "--delay", "60", "1"});
    run(1000);
    int w = 0, h = 0;
    glfwGetWindowSize(window.window(), &w, &h);
    log += "maximised " + std::to_string(glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED)) + " " +
           std::to_string(w) + "x" + std::to_string(h) + "\n";
    if (!glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED) || w != 1280) return finish(14);
    wm.Mouse({"mousemove", "250", "15"});
    run(200);
    wm.Mouse({"click", "--repeat", "2", "--delay", "60", "1"});
    run(1000);
    glfwGetWindowSize(window.window(), &w, &h);
    log += "restored " + std::to_string(glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED)) + " " +
           std::to_string(w) + "x" + std::to_string(h) + "\n";
    if (glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED) || w != 800 || h != 600) return finish(15);
    if (layout.restoredWidth != 800) return finish(16);

    // Dragging the bar of a maximised window grabbed at a quarter of its width restores it
    // with the cursor at a quarter of the restored width.
    glfwMaximizeWindow(window.window());
    run(800);
    if (!glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED)) return finish(17);
    wm.Mouse({"mousemove", "320", "15"});
    run(200);
    wm.Mouse({"mousedown", "1"});
    run(200);
    for (int step = 1; step <= 4; ++step) {
      wm.Mouse({"mousemove", std::to_string(320 + 10 * step), std::to_string(15 + 25 * step)});
      run(200);
    }
    wm.Mouse({"mouseup", "1"});
    run(600);
    int x2 = 0, y2 = 0;
    glfwGetWindowPos(window.window(), &x2, &y2);
    glfwGetWindowSize(window.window(), &w, &h);
    log += "dragged out " + std::to_string(glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED)) + " at " +
           std::to_string(x2) + "," + std::to_string(y2) + " " + std::to_string(w) + "x" + std::to_string(h) + "\n";
    if (glfwGetWindowAttrib(window.window(), GLFW_MAXIMIZED) || w != 800) return finish(18);
    // Where the restored window lands depends on how many pointer steps reached the loop
    // before the drag began, which a loaded machine changes: only its restored size is
    // checked here.
    return finish(0);
  }();
  EXPECT_EQ(status, 0) << test::ReadFile(report);
}

TEST(TitleBarWindowManager, DragMovesTheWindowAndDoubleClickMaximisesAndRestores) {
  if (std::system("test -x /usr/bin/openbox && test -x /usr/bin/xdotool") != 0)
    GTEST_SKIP() << "openbox or xdotool is not installed";
  test::OwnXServer server("1280x1024x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir dir;
  const std::string report = (dir / "report.txt").string();
  const test::ProgramResult result =
      test::RunProgram({"/proc/self/exe", "--gtest_filter=TitleBarWindowManagerChild.Run"},
                       {{"DISPLAY", server.display()}, {"DRELK_TITLEBAR_WM_REPORT", report}}, {}, 120);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace drelk
