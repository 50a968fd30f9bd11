// The built program on a display of its own with real desktop peers: a system tray
// (trayer) that docks its icon, names it in a tooltip and whose menu runs a plug-in's entry,
// greys, marks and nests entries clear of the screen's edges and quits, and resizing
// from the window's border with a window manager (openbox) and without one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "support/TestSupport.h"
// Xlib's macros (None, Bool, Status) last: they clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace drelk {
namespace {

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Found {
  Window window = 0;
  int depth = 0;  // 1: a child of the root
};

// Windows named `name` anywhere in the tree, with their depth below the root.
void FindNamed(Display* d, Window w, const std::string& name, int depth, std::vector<Found>& out) {
  char* title = nullptr;
  if (depth > 0 && XFetchName(d, w, &title) && title) {
    if (name == title) out.push_back({w, depth});
    XFree(title);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) FindNamed(d, children[i], name, depth + 1, out);
  if (children) XFree(children);
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

Rect ScreenRect(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  Rect r{0, 0, a.width, a.height};
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
  return r;
}

void SaveScreen(Display* d, const fs::path& path) {
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
    }
  XDestroyImage(image);
  EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3));
}

// Pixels of `window` (its inside) whose colour is `rgb`, in the band of rows [top, bottom)
// and the columns [left, right).
int PixelsOf(Display* d, Window window, unsigned long rgb, int left, int top, int right, int bottom) {
  XImage* image = XGetImage(d, window, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (!image) return -1;
  int n = 0;
  for (int y = 0; y < bottom - top; ++y)
    for (int x = 0; x < right - left; ++x) n += (XGetPixel(image, x, y) & 0xffffff) == rgb;
  XDestroyImage(image);
  return n;
}

class WindowIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty());
    display_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(display_, nullptr);
    fs::create_directories(root_ / "ws");
    env_ = test::IsolatedEnv(root_);
    env_["DISPLAY"] = x_.display();
  }
  void TearDown() override {
    if (program_ > 0) test::StopProgram(program_);
    for (int pid : peers_) test::StopProgram(pid);
    if (display_) XCloseDisplay(display_);
  }

  std::string Log() const { return test::ReadFile(root_ / "config/drelk/drelk.log"); }
  // The window the root's _NET_SUPPORTING_WM_CHECK names, 0 without one.
  Window ManagerCheck() {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType, &type, &format, &n,
                       &after, &data);
    const Window window = data && n > 0 && format == 32 ? *reinterpret_cast<Window*>(data) : 0;
    if (data) XFree(data);
    return window;
  }
  bool WaitForLog(const std::string& text, int seconds = 30) {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, seconds);
  }
  void StartPeer(const std::vector<std::string>& argv) {
    peers_.push_back(test::SpawnProgram(argv, {{"DISPLAY", x_.display()}}, root_.str()));
  }
  void StartProgram() {
    program_ = test::SpawnProgram({DRELK_BINARY, (root_ / "ws").string()}, env_, root_.str());
    ASSERT_TRUE(WaitForLog("first frame shown")) << Log();
  }
  void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::ProgramResult r = test::RunProgram(argv, {{"DISPLAY", x_.display()}}, root_.str(), 20);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // The main window, titled by its workspace folder.
  Window MainWindow() {
    std::vector<Found> found;
    FindNamed(display_, DefaultRootWindow(display_), "ws - drelk", 0, found);
    Window best = 0;
    int depth = 1 << 20;
    for (const Found& f : found)
      if (Viewable(display_, f.window) && f.depth < depth) best = f.window, depth = f.depth;
    return best;
  }
  Rect Geometry(Window w) {
    // xdotool reports what the window manager placed, frame included.
    const test::ProgramResult r = test::RunProgram(
        {"/usr/bin/xdotool", "getwindowgeometry", "--shell", std::to_string(w)}, {{"DISPLAY", x_.display()}},
        root_.str(), 20);
    Rect rect;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") rect.x = value;
      if (key == "Y") rect.y = value;
      if (key == "WIDTH") rect.width = value;
      if (key == "HEIGHT") rect.height = value;
    }
    return rect;
  }
  // The tray alone, in the screen's bottom-right corner, once it takes icons.
  void StartTray() {
    StartPeer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"});
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(WaitUntil([&] { return XGetSelectionOwner(display_, selection) != None; }, 20)) << "trayer runs";
  }
  // A tray in the screen's bottom-right corner (where it sits below the program's window, which
  // has no window manager to stack it), then the program; `icon` is where its icon docked.
  void StartWithTray(Rect& icon) {
    ASSERT_NO_FATAL_FAILURE(StartTray());
    StartProgram();
    ASSERT_TRUE(WaitForLog("tray icon installed")) << Log();
    const Window window = TrayIconWindow();
    ASSERT_NE(window, 0u);
    icon = ScreenRect(display_, window);
  }
  // The tray icon's window inside the tray, 0 when none is shown.
  Window TrayIconWindow() {
    Window icon = 0;
    WaitUntil([&] {
      std::vector<Found> found;
      FindNamed(display_, DefaultRootWindow(display_), "drelk", 0, found);
      for (const Found& f : found)
        if (f.depth >= 2 && Viewable(display_, f.window)) icon = f.window;
      return icon != 0;
    }, 20);
    return icon;
  }
  // The open tray menus, the top one first (a submenu opens after its parent).
  std::vector<Window> TrayMenus() {
    std::vector<Found> found;
    FindNamed(display_, DefaultRootWindow(display_), "drelk tray menu", 0, found);
    std::vector<Window> menus;
    for (const Found& f : found)
      if (Viewable(display_, f.window)) menus.push_back(f.window);
    return menus;
  }
  // Right-clicks the icon at (x, y) and waits for its menu to be drawn.
  Rect OpenTrayMenu(const std::string& x, const std::string& y, Window* window = nullptr) {
    Xdo({"mousemove", x, y, "click", "3"});
    Window menu = 0;
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<Window> menus = TrayMenus();
      menu = menus.empty() ? 0 : menus.front();
      return menu != 0;
    }, 10));
    // Drawn on its first exposure, which a loaded machine may deliver late: its first row's
    // text is there then.
    if (menu) {
      const Rect shown = ScreenRect(display_, menu);
      EXPECT_TRUE(WaitUntil([&] { return PixelsOf(display_, menu, 0xf0f0f0, 0, 0, shown.width, shown.height) > 10; }, 10))
          << "the menu is not drawn";
    }
    if (window) *window = menu;
    return menu ? ScreenRect(display_, menu) : Rect{};
  }
  void Drag(int x, int y, int dx, int dy) {
    Xdo({"mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo({"mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int step = 1; step <= 4; ++step) {
      Xdo({"mousemove", std::to_string(x + dx * step / 4), std::to_string(y + dy * step / 4)});
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    Xdo({"mouseup", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }

  test::OwnXServer x_{"1920x1200x24"};  // room right of the window for a drag
  test::TempDir root_;
  Display* display_ = nullptr;
  std::map<std::string, std::string> env_;
  std::vector<int> peers_;
  int program_ = -1;
};

// The icon docks into the tray; its right-click menu shows the plug-in's entry, which runs
// its callback when chosen, and "Quit drelk" ends the program with exit 0.
TEST_F(WindowIntegration, TrayIconDocksAndItsMenuRunsEntries) {
  const fs::path plugin = root_ / "config/drelk/plugins/trayprobe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Tray Probe", version = "1.0.0" },
  menus = {
    { menu = "tray", label = "Probe Entry", callback = function() drelk.log.info("tray probe chosen") end },
  },
  activate = function() end,
})");
  Rect at;
  ASSERT_NO_FATAL_FAILURE(StartWithTray(at));

  // The icon window sits inside the tray's window, the main window beside it at the root.
  const test::ProgramResult tree =
      test::RunProgram({"/usr/bin/xwininfo", "-root", "-tree"}, {{"DISPLAY", x_.display()}}, root_.str(), 20);
  EXPECT_EQ(Count(tree.out, "\"drelk\":"), 1) << tree.out;
  const std::string ix = std::to_string(at.x + at.width / 2), iy = std::to_string(at.y + at.height / 2);

  auto openMenu = [&] { return OpenTrayMenu(ix, iy); };
  // Rows: "Show drelk", separator (7 px), the entry, separator, "Quit drelk".
  const Rect menu = openMenu();
  ASSERT_GT(menu.height, 14);
  const int row = (menu.height - 14) / 3;
  SaveScreen(display_, fs::current_path() / "tray-menu.png");
  // On a loaded machine the first click can reach the menu before it takes input: open it
  // again then, a few times at most.
  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    const Rect shown = attempt == 0 ? menu : openMenu();
    Xdo({"mousemove", std::to_string(shown.x + shown.width / 2), std::to_string(shown.y + row + 7 + row / 2),
         "click", "1"});
    chosen = WaitForLog("tray probe chosen", 10);
  }
  EXPECT_TRUE(chosen) << Log();

  const Rect again = openMenu();
  Xdo({"mousemove", std::to_string(again.x + again.width / 2), std::to_string(again.y + again.height - row / 2),
       "click", "1"});
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(program_, &status, WNOHANG) == program_; }, 30)) << Log();
  program_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

bool Inside(const Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// The tray sits in the screen's bottom-right corner, as trays do: the menu opens above and
// left of the pointer and a submenu left of its parent, so neither covers the pointer or the
// row that opened it (a second click where the pointer is would otherwise choose "Quit
// drelk"). A disabled entry is grey and choosing it runs nothing; a checked entry carries a
// check mark; a submenu's entry runs when chosen.
TEST_F(WindowIntegration, TrayMenuMarksItsEntriesAndOpensClearOfThePointer) {
  const fs::path plugin = root_ / "config/drelk/plugins/traymarks";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Tray Marks", version = "1.0.0" },
  menus = {
    { menu = "tray", label = "Off Entry", enabled = false, callback = function() drelk.log.info("off chosen") end },
    { menu = "tray", label = "Checked Entry", checked = true, callback = function() drelk.log.info("checked chosen") end },
    { menu = "tray", label = "More", children = function()
        return { { id = "a", label = "Child A", callback = function() drelk.log.info("child chosen") end } }
      end },
  },
  activate = function() end,
})");
  Rect at;
  ASSERT_NO_FATAL_FAILURE(StartWithTray(at));
  const int px = at.x + at.width / 2, py = at.y + at.height / 2;
  const std::string ix = std::to_string(px), iy = std::to_string(py);

  Window window = 0;
  const Rect menu = OpenTrayMenu(ix, iy, &window);
  ASSERT_NE(window, 0u);
  SaveScreen(display_, fs::current_path() / "tray-marks.png");
  EXPECT_FALSE(Inside(menu, px, py)) << "the menu covers the pointer at " << px << "," << py;
  EXPECT_LE(menu.x + menu.width, px) << "left of the pointer";
  EXPECT_LE(menu.y + menu.height, py) << "above the pointer";
  // Rows: "Show drelk", separator (7 px), three entries, separator, "Quit drelk".
  const int row = (menu.height - 14) / 5;
  ASSERT_GT(row, 8) << "menu of " << menu.height << " px; " << Log();
  const int offTop = row + 7, checkedTop = 2 * row + 7, moreTop = 3 * row + 7;
  constexpr unsigned long kText = 0xf0f0f0, kGreyText = 0x808080;
  EXPECT_EQ(PixelsOf(display_, window, kText, 0, offTop, menu.width, offTop + row), 0) << "the disabled entry is grey";
  EXPECT_GT(PixelsOf(display_, window, kGreyText, 20, offTop, menu.width, offTop + row), 10);
  EXPECT_GT(PixelsOf(display_, window, kText, 0, checkedTop, 18, checkedTop + row), 5) << "a check mark";
  EXPECT_EQ(PixelsOf(display_, window, kText, 0, moreTop, 18, moreTop + row), 0) << "no mark on an unchecked entry";

  // The disabled entry: nothing runs and the menu stays open.
  Xdo({"mousemove", std::to_string(menu.x + menu.width / 2), std::to_string(menu.y + offTop + row / 2), "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Log().find("off chosen"), std::string::npos);
  EXPECT_EQ(TrayMenus().size(), 1u) << "the menu is still open";

  // The submenu opens beside its row, on the side away from the screen's edge.
  Xdo({"mousemove", std::to_string(menu.x + menu.width / 2), std::to_string(menu.y + moreTop + row / 2)});
  std::vector<Window> menus;
  ASSERT_TRUE(WaitUntil([&] { return (menus = TrayMenus()).size() == 2; }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SaveScreen(display_, fs::current_path() / "tray-submenu.png");
  const Rect sub = ScreenRect(display_, menus.back());
  EXPECT_LE(sub.x + sub.width, menu.x) << "the submenu lies over its parent (" << sub.x << " + " << sub.width
                                       << " > " << menu.x << ")";
  EXPECT_LE(sub.y, menu.y + moreTop + row) << "it reaches the row that opened it";
  EXPECT_GE(sub.y + sub.height, menu.y + moreTop);
  // Into the submenu, then its entry. On a loaded machine a click can come before the menu took
  // the pointer's move: the choice is made again from a closed menu then.
  auto closeMenus = [&] {
    for (int k = 0; k < 3 && !TrayMenus().empty(); ++k) {
      Xdo({"key", "Escape"});
      WaitUntil([&] { return TrayMenus().empty(); }, 3);
    }
  };
  bool child = false;
  for (int attempt = 0; attempt < 3 && !child; ++attempt) {
    if (attempt > 0) {
      closeMenus();
      const Rect again = OpenTrayMenu(ix, iy);
      Xdo({"mousemove", std::to_string(again.x + again.width / 2), std::to_string(again.y + moreTop + row / 2)});
      if (!WaitUntil([&] { return (menus = TrayMenus()).size() == 2; }, 10)) continue;
    }
    const Rect into = ScreenRect(display_, menus.back());
    Xdo({"mousemove", std::to_string(into.x + into.width / 2), std::to_string(into.y + into.height / 2)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo({"click", "1"});
    child = WaitForLog("child chosen", 10);
  }
  EXPECT_TRUE(child) << Log();

  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    closeMenus();
    const Rect again = OpenTrayMenu(ix, iy);
    Xdo({"mousemove", std::to_string(again.x + again.width / 2), std::to_string(again.y + checkedTop + row / 2),
         "click", "1"});
    chosen = WaitForLog("checked chosen", 10);
  }
  EXPECT_TRUE(chosen) << Log();
  EXPECT_EQ(Log().find("off chosen"), std::string::npos);
}

// The icon takes clicks as soon as it docks, before the frame loop's first turn hands it the
// menu's entries anew: its first menu already holds the plug-ins' entries. The plug-in's first
// tick takes three seconds, so that the click surely comes before that turn ends.
TEST_F(WindowIntegration, TrayMenuHoldsThePluginEntriesFromTheMomentTheIconDocks) {
  const fs::path plugin = root_ / "config/drelk/plugins/trayearly";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Tray Early", version = "1.0.0" },
  menus = { { menu = "tray", label = "Early Entry", callback = function() end } },
  activate = function()
    local first = true
    drelk.events.on("drelk.tick", function()
      if not first then return end
      first = false
      drelk.log.info("slow tick begins")
      local start = os.clock()
      while os.clock() - start < 3 do end
      drelk.log.info("slow tick ends")
    end)
  end,
})");
  ASSERT_NO_FATAL_FAILURE(StartTray());
  program_ = test::SpawnProgram({DRELK_BINARY, (root_ / "ws").string()}, env_, root_.str());
  ASSERT_TRUE(WaitForLog("slow tick begins")) << Log();
  const Window icon = TrayIconWindow();
  ASSERT_NE(icon, 0u);
  const Rect at = ScreenRect(display_, icon);
  const std::string ix = std::to_string(at.x + at.width / 2), iy = std::to_string(at.y + at.height / 2);
  const Rect early = OpenTrayMenu(ix, iy);
  const bool beforeTheTurn = Log().find("slow tick ends") == std::string::npos;
  Xdo({"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] { return TrayMenus().empty(); }, 10));
  ASSERT_TRUE(WaitForLog("slow tick ends")) << Log();
  const Rect later = OpenTrayMenu(ix, iy);
  EXPECT_TRUE(beforeTheTurn) << "the first menu opened only after the slow tick";
  // "Show drelk", separator, the entry, separator, "Quit drelk"; without the entry two rows.
  EXPECT_EQ(early.height, later.height) << "the first menu lacks the plug-in's entry";
  EXPECT_GT(early.height, 3 * 14 + 14);
}

// Resting on the icon shows its name in a tooltip, clear of the pointer; leaving the icon or
// opening its menu takes the tooltip away.
TEST_F(WindowIntegration, TrayIconShowsItsNameWhileThePointerRestsOnIt) {
  Rect at;
  ASSERT_NO_FATAL_FAILURE(StartWithTray(at));
  const int px = at.x + at.width / 2, py = at.y + at.height / 2;
  auto tooltip = [&] {
    std::vector<Found> found;
    FindNamed(display_, DefaultRootWindow(display_), "drelk tray tooltip", 0, found);
    for (const Found& f : found)
      if (Viewable(display_, f.window)) return f.window;
    return Window(0);
  };
  EXPECT_EQ(tooltip(), 0u);

  Xdo({"mousemove", "100", "100"});
  Xdo({"mousemove", std::to_string(px), std::to_string(py)});
  Window shown = 0;
  ASSERT_TRUE(WaitUntil([&] { return (shown = tooltip()) != 0; }, 10)) << "no tooltip over the icon";
  const Rect tip = ScreenRect(display_, shown);
  EXPECT_FALSE(Inside(tip, px, py)) << "the tooltip covers the pointer";
  EXPECT_FALSE(Inside(tip, at.x, at.y) || Inside(tip, at.x + at.width - 1, at.y + at.height - 1)) << "or the icon";
  // Drawn on its first exposure, which a loaded machine may deliver late.
  EXPECT_TRUE(WaitUntil([&] { return PixelsOf(display_, shown, 0xf0f0f0, 0, 0, tip.width, tip.height) > 10; }, 10))
      << "the name is written";
  SaveScreen(display_, fs::current_path() / "tray-tooltip.png");

  Xdo({"mousemove", "100", "100"});
  EXPECT_TRUE(WaitUntil([&] { return tooltip() == 0; }, 10)) << "the tooltip stays after the pointer left";

  Xdo({"mousemove", std::to_string(px), std::to_string(py)});
  ASSERT_TRUE(WaitUntil([&] { return tooltip() != 0; }, 10));
  Window menu = 0;
  OpenTrayMenu(std::to_string(px), std::to_string(py), &menu);
  EXPECT_NE(menu, 0u);
  EXPECT_EQ(tooltip(), 0u) << "the tooltip stays over the open menu";
  Xdo({"key", "Escape"});
}

// Without a tray the warning is logged once and the window works.
TEST_F(WindowIntegration, WithoutATrayTheWindowStillOpens) {
  StartProgram();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[warn] tray: system tray dock request failed"), 1) << log;
  EXPECT_EQ(log.find("tray icon installed"), std::string::npos);
  EXPECT_NE(log.find("native resize installed"), std::string::npos) << log;
}

// A window manager killed with -9 leaves its check property on the root, naming a window that
// is gone: the program starts as on a display without a manager (the window library would
// abort on it), and the stale property is gone afterwards.
TEST_F(WindowIntegration, AManagerThatExitedLeavesNoAbortBehind) {
  StartPeer({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(WaitUntil([&] { return ManagerCheck() != 0; }, 20)) << "openbox runs";
  const Window gone = ManagerCheck();
  test::StopProgram(peers_.back());
  peers_.pop_back();
  // Its windows go with its connection; the root's property stays.
  ASSERT_TRUE(WaitUntil([&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    bool present = false;
    for (unsigned i = 0; i < count; ++i) present |= children[i] == gone;
    if (children) XFree(children);
    return !present;
  }, 20));
  ASSERT_EQ(ManagerCheck(), gone);
  auto start = [&] {
    return test::RunProgram({DRELK_BINARY, "--selftest", (root_ / "ws").string()}, env_, root_.str());
  };
  const test::ProgramResult first = start();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(Log().find("the window manager that marked the display has exited; starting without one"),
            std::string::npos) << Log();
  EXPECT_EQ(ManagerCheck(), 0u);
  const test::ProgramResult second = start();
  EXPECT_EQ(second.exitCode, 0) << second.err;
}

// A live window named by the root's check property that carries no property of its own (a
// manager still setting itself up) is not taken for a manager that exited: the start leaves
// the root's property as it is.
TEST_F(WindowIntegration, ALiveCheckWindowWithoutItsOwnPropertyIsLeftAlone) {
  const Window live = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display_, DefaultRootWindow(display_), check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&live), 1);
  XSync(display_, False);
  ASSERT_EQ(ManagerCheck(), live);
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, "--selftest", (root_ / "ws").string()}, env_, root_.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ManagerCheck(), live);
  EXPECT_EQ(Log().find("the window manager that marked the display has exited"), std::string::npos) << Log();
  XDestroyWindow(display_, live);
}

// Under a window manager a drag from 3 px inside the top-left corner moves that corner by
// the drag; without one a right-edge drag widens the window by the drag. Each drag is one
// enter and one exit of the resize loop.
TEST_F(WindowIntegration, DraggingTheBorderResizes) {
  StartPeer({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(WaitUntil([&] { return ManagerCheck() != 0; }, 20)) << "openbox runs";
  StartProgram();
  ASSERT_TRUE(WaitForLog("native resize installed")) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Window main = MainWindow();
  ASSERT_NE(main, 0u);
  const Rect before = Geometry(main);
  Drag(before.x + 3, before.y + 3, 100, 50);
  const Rect after = Geometry(main);
  EXPECT_NEAR(after.x, before.x + 100, 2);
  EXPECT_NEAR(after.y, before.y + 50, 2);
  EXPECT_NEAR(after.x + after.width, before.x + before.width, 2) << "the opposite corner stays";
  EXPECT_NEAR(after.y + after.height, before.y + before.height, 2);
  std::string log = Log();
  EXPECT_EQ(Count(log, "resize move loop enter"), 1) << log;
  EXPECT_TRUE(WaitUntil([&] { return Count(Log(), "resize move loop exit") == 1; }, 5)) << Log();

  // The window manager gone, the program resizes by itself.
  test::StopProgram(peers_.back());
  peers_.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Rect plain = ScreenRect(display_, main);
  Drag(plain.x + plain.width - 3, plain.y + plain.height / 2, 100, 0);
  const Rect wider = ScreenRect(display_, main);
  EXPECT_NEAR(wider.width, plain.width + 100, 2);
  EXPECT_EQ(wider.x, plain.x);
  log = Log();
  EXPECT_EQ(Count(log, "resize move loop enter"), 2) << log;
  EXPECT_EQ(Count(log, "resize move loop exit"), 2) << log;
}

}  // namespace
}  // namespace drelk
