// The built program's frame loop and its callbacks as a user meets them, driven by user plug-ins:
// the window title follows the workspace folders, an exclusive screen takes the whole window
// while it is active, "Open" on a saved screenshot says why a file it cannot open did not open,
// the self-test report counts the frames of an index pass, a topic published late in the tick
// draws a frame, panel captures and a failing drafts save are reported, --no-plugins keeps the
// drafts but no layout, a missing icon file refuses colour changes, and the console chord
// brings a maximised main area back, and an iconified window ticks but draws nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

std::string Replace(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

void WriteUserPlugin(const test::TempDir& root, const std::string& name, const std::string& code) {
  const fs::path plugin = root / ("config/drelk/plugins/" + name + "/plugin.lua");
  fs::create_directories(plugin.parent_path());
  test::WriteFile(plugin, code);
}

// The program on a display of the test's own, a user plug-in and the commands the test gives
// it through marker files in `signals`.
class OwnDisplayRun {
 public:
  explicit OwnDisplayRun(const test::TempDir& root) : root_(root) {
    fs::create_directories(root / "ws");
    fs::create_directories(signals());
    env_ = test::IsolatedEnv(root);
    env_["DISPLAY"] = server_.display();
  }
  ~OwnDisplayRun() {
    if (pid_ > 0) test::StopProgram(pid_);
    for (int peer : peers_) test::StopProgram(peer);
  }
  bool ready() const { return !server_.display().empty(); }
  fs::path signals() const { return root_ / "signals"; }
  fs::path log() const { return root_ / "config/drelk/drelk.log"; }
  void StartPeer(const std::vector<std::string>& argv) {
    peers_.push_back(test::SpawnProgram(argv, {{"DISPLAY", server_.display()}}, root_.str()));
  }
  void Start(std::map<std::string, std::string> extraEnv = {}, std::vector<std::string> options = {}) {
    auto env = env_;
    env.insert(extraEnv.begin(), extraEnv.end());
    options.insert(options.begin(), DRELK_BINARY);
    options.push_back((root_ / "ws").string());
    pid_ = test::SpawnProgram(options, env, root_.str());
  }
  // Whether the program ended, with status 0, within `seconds`.
  bool EndsCleanly(int seconds) {
    int status = -1;
    if (!test::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds)) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  void Terminate() const { ::kill(pid_, SIGTERM); }
  void Signal(const std::string& name) const { test::WriteFile(signals() / name, ""); }
  test::ProgramResult Xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::RunProgram(args, {{"DISPLAY", server_.display()}}, root_.str(), 30);
  }
  // The name the X server holds for the program's window.
  std::string WindowName() const {
    const test::ProgramResult found = Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid_)});
    const std::string id = found.out.substr(0, found.out.find('\n'));
    if (id.empty()) return "(no window)";
    const std::string name = Xdo({"getwindowname", id}).out;
    return name.substr(0, name.find('\n'));
  }
  // Waits for the name to become `expected`; the last name seen.
  std::string WaitForWindowName(const std::string& expected) const {
    std::string name;
    for (int i = 0; i < 100 && (name = WindowName()) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return name;
  }
  const std::string& display() const { return server_.display(); }

 private:
  const test::TempDir& root_;
  test::OwnXServer server_;
  std::map<std::string, std::string> env_;
  int pid_ = -1;
  std::vector<int> peers_;
};

// Ctrl+Alt+E held as a person holds it: the modifiers are down before the letter is pressed.
void PressCtrlAltE(const OwnDisplayRun& run) {
  run.Xdo({"keydown", "ctrl+alt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.Xdo({"key", "e"});
  run.Xdo({"keyup", "ctrl+alt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Whether a client of the display took the selection (a tray's, a window manager's) within 20 s.
bool SelectionTaken(const OwnDisplayRun& run, const char* name) {
  Display* display = XOpenDisplay(run.display().c_str());
  if (display == nullptr) return false;
  const Atom selection = XInternAtom(display, name, False);
  bool taken = false;
  for (int i = 0; i < 200 && !(taken = XGetSelectionOwner(display, selection) != None); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XCloseDisplay(display);
  return taken;
}

constexpr const char* kExists = R"(local function exists(path)
  local f = io.open(path, "r")
  if f then f:close() return true end
  return false
end
)";

// A plug-in adds a folder and removes the first: the X window's title names the new first
// folder; with every folder closed it is "drelk".
TEST(FrameLoopProgram, WindowTitleFollowsTheWorkspaceFolders) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  fs::create_directories(root / "second");
  WriteUserPlugin(root, "titler", Replace(std::string(kExists) + R"(local SIGNALS, SECOND = "@SIGNALS@", "@SECOND@"
local step = 0
return {
  manifest = { display_name = "Titler", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      if step == 0 and exists(SIGNALS .. "/swap") then
        step = 1
        local first = drelk.workspace_folders()[1]
        assert(drelk.add_workspace_folder(SECOND))
        assert(drelk.remove_workspace_folder(first))
        drelk.log.info("TITLER swapped " .. table.concat(drelk.workspace_folders(), ","))
      elseif step == 1 and exists(SIGNALS .. "/close") then
        step = 2
        assert(drelk.close_workspace())
        drelk.log.info("TITLER closed " .. #drelk.workspace_folders())
      end
    end)
    drelk.log.info("TITLER ready")
  end,
})",
                                                       {{"@SIGNALS@", run.signals().string()},
                                                        {"@SECOND@", (root / "second").string()}}));
  run.Start();
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  ASSERT_TRUE(test::WaitForLog(run.log(), "TITLER ready")) << test::ReadFile(run.log());
  std::size_t from = 0;
  EXPECT_EQ(run.WaitForWindowName("ws - drelk"), "ws - drelk");

  run.Signal("swap");
  EXPECT_EQ(test::WaitForLogLine(run.log(), "TITLER swapped ", from), (root / "second").string());
  EXPECT_EQ(run.WaitForWindowName("second - drelk"), "second - drelk");

  run.Signal("close");
  EXPECT_EQ(test::WaitForLogLine(run.log(), "TITLER closed ", from), "0");
  EXPECT_EQ(run.WaitForWindowName("drelk"), "drelk");
}

struct Shot {
  DecodedImage image;
  uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4;
    return uint32_t(image.pixels[i]) << 16 | uint32_t(image.pixels[i + 1]) << 8 | image.pixels[i + 2];
  }
  // Pixels outside the box [x0, x1) x [y0, y1) that differ from the top-left one.
  uint64_t DifferingOutside(int x0, int y0, int x1, int y1) const {
    uint64_t differing = 0;
    const uint32_t ground = At(0, 0);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if ((x < x0 || x >= x1 || y < y0 || y >= y1) && At(x, y) != ground) ++differing;
    return differing;
  }
  // Pixels of the band where the console's tab and tool bar sit that differ from the empty
  // editor area above it: many while the console shows, none once it is hidden.
  uint64_t ConsoleBand() const {
    uint64_t differing = 0;
    const uint32_t editor = At(640, 300);
    for (int y = 476; y < 516; ++y)
      for (int x = 60; x < 1270; ++x)
        if (At(x, y) != editor) ++differing;
    return differing;
  }
};

// F9 in the program's window; the screenshot it saved (also kept in DRELK_TEST_SHOT_DIR).
Shot TakeShot(const OwnDisplayRun& run, std::size_t& from, const std::string& name) {
  run.Xdo({"key", "F9"});
  const std::string path = test::WaitForLogLine(run.log(), "window screenshot saved: ", from);
  Shot shot;
  EXPECT_FALSE(path.empty()) << name << "\n" << test::ReadFile(run.log());
  if (path.empty()) return shot;
  shot.image = DecodeImageFile(path, kImageMaxSide, kImageMaxPixels);
  EXPECT_TRUE(shot.image.error.empty()) << shot.image.error;
  std::printf("screenshot %s: %s\n", name.c_str(), path.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
  }
  return shot;
}

// Two active screens: only the first registered is drawn, over the whole window, with nothing
// of the workbench (title bar, console, status bar) around it; Ctrl+Alt+E does nothing while
// it is up; switched off, the workbench is back as it was.
TEST(FrameLoopProgram, ActiveExclusiveScreenReplacesTheWorkbench) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  WriteUserPlugin(root, "locker", Replace(std::string(kExists) + R"(local SIGNALS = "@SIGNALS@"
local first, second
local drawn, phase = 0, "open"
return {
  manifest = { display_name = "Locker", version = "1.0.0" },
  activate = function()
    first = drelk.screens.register(function()
      ui.dl_rect_filled(100, 100, 400, 400, '#ff00ff')
      ui.set_cursor_screen_pos(120, 120)
      ui.text("Locked by the locker")
      drawn = drawn + 1
      if drawn == 1 then drelk.log.info("LOCKER drawn") end
    end)
    second = drelk.screens.register(function()
      ui.dl_rect_filled(500, 500, 700, 700, '#00ff00')
      drelk.log.info("LOCKER second drawn")
    end)
    drelk.events.on("drelk.tick", function()
      if phase == "open" and exists(SIGNALS .. "/lock") then
        phase = "locked"
        second.set_active(true)
        first.set_active(true)
      elseif phase == "locked" and exists(SIGNALS .. "/unlock") then
        phase = "done"
        first.set_active(false)
        second.set_active(false)
        drelk.log.info("LOCKER unlocked after " .. drawn)
      end
    end)
    drelk.log.info("LOCKER ready")
  end,
})",
                                                       {{"@SIGNALS@", run.signals().string()}}));
  run.Start();
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  ASSERT_TRUE(test::WaitForLog(run.log(), "LOCKER ready")) << test::ReadFile(run.log());
  std::size_t from = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Shot before = TakeShot(run, from, "exclusive-before");

  run.Signal("lock");
  ASSERT_TRUE(test::WaitForLog(run.log(), "LOCKER drawn")) << test::ReadFile(run.log());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Shot locked = TakeShot(run, from, "exclusive-locked");
  PressCtrlAltE(run);
  const Shot lockedAfterKeys = TakeShot(run, from, "exclusive-locked-keys");

  run.Signal("unlock");
  ASSERT_FALSE(test::WaitForLogLine(run.log(), "LOCKER unlocked after ", from).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Shot after = TakeShot(run, from, "exclusive-after");
  // The chord works again once the screen is gone: the console it hides shows what it changes.
  PressCtrlAltE(run);
  const Shot hidden = TakeShot(run, from, "exclusive-console-hidden");

  const std::string log = test::ReadFile(run.log());
  EXPECT_EQ(log.find("LOCKER second drawn"), std::string::npos) << log;
  for (const Shot* shot : {&locked, &lockedAfterKeys}) {
    ASSERT_GT(shot->image.width, 700);
    ASSERT_GT(shot->image.height, 700);
    EXPECT_EQ(shot->At(250, 350), 0xff00ffu);
    EXPECT_NE(shot->At(600, 600), 0x00ff00u);
    // Everything but the screen's own drawing is the screen window's background.
    EXPECT_EQ(shot->DifferingOutside(100, 100, 400, 400), 0u);
  }
  for (const Shot* shot : {&before, &after}) {
    ASSERT_GT(shot->image.width, 700);
    EXPECT_NE(shot->At(250, 350), 0xff00ffu);
    EXPECT_GT(shot->DifferingOutside(100, 100, 400, 400), 1000u);  // the workbench
  }
  // The console stayed as it was through the locked chord, and the chord after hid it.
  ASSERT_GT(hidden.image.width, 1270);
  EXPECT_GT(before.ConsoleBand(), 500u);
  EXPECT_GT(after.ConsoleBand(), 500u);
  EXPECT_EQ(hidden.ConsoleBand(), 0u);
}

// "Open" on the notice of a saved screenshot: with the file gone, an error notice says why and
// the notice stays; with the file back, the hex view takes the PNG and the notice goes.
TEST(FrameLoopProgram, OpenOnASavedScreenshotSaysWhyItCannotOpen) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  WriteUserPlugin(root, "opener", R"(local done = false
local function listing()
  local t = {}
  for _, n in ipairs(drelk.notifications.list(true)) do t[#t + 1] = n.message .. "|" .. (n.detail or "") end
  return table.concat(t, ";")
end
return {
  manifest = { display_name = "Opener", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      if done then return end
      for _, n in ipairs(drelk.notifications.list(true)) do
        if n.message == "Screenshot saved" then
          done = true
          local f = assert(io.open(n.detail, "rb"))
          local bytes = f:read("*a")
          f:close()
          assert(os.remove(n.detail))
          drelk.log.info("NOTICE gone " .. tostring(drelk.notifications.act(n.id, 1)) .. " " .. listing())
          f = assert(io.open(n.detail, "wb"))
          f:write(bytes)
          f:close()
          drelk.log.info("NOTICE back " .. tostring(drelk.notifications.act(n.id, 1)) .. " " .. listing())
          drelk.quit()
          return
        end
      end
    end)
  end,
})");
  const test::ProgramResult r = test::RunProgram({DRELK_BINARY, "--shot-delay", "300", (root / "ws").string()},
                                                 test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const fs::path log = root / "config/drelk/drelk.log";
  std::size_t from = 0;
  const std::string gone = test::WaitForLogLine(log, "NOTICE gone ", from);
  const std::string back = test::WaitForLogLine(log, "NOTICE back ", from);
  ASSERT_FALSE(gone.empty()) << test::ReadFile(log);
  EXPECT_EQ(gone.rfind("false Cannot open captured file|", 0), 0u) << gone;
  // The editor's reason, then the first notice, still there for another try.
  EXPECT_NE(gone.substr(0, gone.find(';')), "false Cannot open captured file|") << gone;
  EXPECT_NE(gone.find(";Screenshot saved|" + (root / "ws").string() + "/"), std::string::npos) << gone;
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.rfind("true ", 0), 0u) << back;
  EXPECT_EQ(back.find("Screenshot saved"), std::string::npos) << back;
}

// While the index works through a workspace of many sources, the self-test iterations are
// counted and timed apart in its report.
TEST(FrameLoopProgram, SelftestReportCountsTheIterationsOfAnIndexPass) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root);
  fs::create_directories(root / "program/plugins");
  fs::copy(fs::path(DRELK_TEST_FIXTURES) / "../examples/plugins/languages", root / "program/plugins/languages",
           fs::copy_options::recursive);
  for (int folder = 0; folder < 40; ++folder) {
    const fs::path dir = root / "ws" / ("part" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 50; ++file) {
      std::string text = "#include <stdio.h>\n";
      for (int fn = 0; fn < 20; ++fn)
        text += "static int f" + std::to_string(fn) + "_" + std::to_string(file) + "(int a) { return a * " +
                std::to_string(fn) + "; }\n";
      test::WriteFile(dir / ("unit" + std::to_string(file) + ".c"), text);
    }
  }
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "40";
  const test::ProgramResult r = test::RunProgram({binary.string(), "--selftest", (root / "ws").string()}, env,
                                                 root.str(), 180);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::size_t at = log.find("selftest frames=");
  ASSERT_NE(at, std::string::npos) << log;
  int frames = -1, indexing = -1;
  double average = -1, indexingAverage = -1;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "selftest frames=%d average_ms=%lf indexing_frames=%d indexing_average_ms=%lf",
                        &frames, &average, &indexing, &indexingAverage),
            4)
      << log.substr(at, 200);
  EXPECT_EQ(frames, 40);
  EXPECT_GT(indexing, 0) << log.substr(at, 200);
  EXPECT_LE(indexing, frames);
  EXPECT_GT(indexingAverage, 0.0);
}

// A tray entry's enabled check, run late in every tick, publishes a topic: each such tick draws
// a frame, where the same window draws next to none while the check publishes nothing.
TEST(FrameLoopProgram, TopicPublishedLateInTheTickDrawsAFrame) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  WriteUserPlugin(root, "pulse", R"(local renders, phase, since, base, pulse = 0, 0, nil, 0, false
return {
  manifest = { display_name = "Pulse", version = "1.0.0" },
  menus = {
    { menu = "tray", label = "Pulse", callback = function() end,
      enabled = function()
        if pulse then drelk.events.emit("pulse.beat", 1) end
        return true
      end },
  },
  activate = function()
    local view = drelk.views.register({ title = "Pulse", region = "sidebar", render = function()
      renders = renders + 1
      ui.text("pulse")
    end })
    view.focus()
    drelk.events.on("drelk.tick", function()
      local now = drelk.now()
      since = since or now
      if phase == 0 and now - since > 2 then
        phase, since, base = 1, now, renders
      elseif phase == 1 and now - since > 3 then
        drelk.log.info("PULSE quiet " .. (renders - base))
        phase, since, base, pulse = 2, now, renders, true
      elseif phase == 2 and now - since > 3 then
        drelk.log.info("PULSE beating " .. (renders - base))
        phase = 3
        drelk.quit()
      end
    end)
  end,
})");
  // The tray the program's icon docks into, so that the tray entries are built every tick.
  run.StartPeer({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"});
  ASSERT_TRUE(SelectionTaken(run, "_NET_SYSTEM_TRAY_S0")) << "trayer runs";
  run.Start();
  std::size_t from = 0;
  const std::string quiet = test::WaitForLogLine(run.log(), "PULSE quiet ", from);
  const std::string beating = test::WaitForLogLine(run.log(), "PULSE beating ", from);
  const std::string log = test::ReadFile(run.log());
  ASSERT_NE(log.find("tray icon installed"), std::string::npos) << log;
  ASSERT_FALSE(quiet.empty()) << log;
  ASSERT_FALSE(beating.empty()) << log;
  EXPECT_GE(std::stoi(beating), 20) << log;
  EXPECT_LT(std::stoi(quiet) * 2, std::stoi(beating)) << log;
}

// A plug-in's panel captures report through the host's notices: one that cannot be saved (a
// file stands where the captures folder goes) gives the error notice with the reason and no
// action; a saved one names the panel and its file, and its "Open" takes the file and goes.
TEST(FrameLoopProgram, PanelCapturesAreReportedAsNotices) {
  test::TempDir root;
  fs::create_directories(root / "ws/.drelk");
  const fs::path blocker = root / "ws/.drelk/captures";
  test::WriteFile(blocker, "not a folder");
  WriteUserPlugin(root, "shooter", Replace(R"(local capture, phase, busy = nil, "fail", false
local function listing()
  local t = {}
  for _, n in ipairs(drelk.notifications.list(true)) do
    t[#t + 1] = n.severity .. "|" .. n.message .. "|" .. (n.detail or "") .. "|" .. #(n.actions or {})
  end
  return table.concat(t, ";")
end
local function save(next_phase, label)
  busy = true
  capture.read("panel_save", { panel = "Status Bar" }, function(answer)
    drelk.log.info("SHOOTER " .. label .. " " .. tostring(answer.ok) .. " " .. listing())
    if label == "failed" then assert(os.remove("@BLOCKER@")) end
    phase, busy = next_phase, false
  end)
end
return {
  manifest = { display_name = "Shooter", version = "1.0.0" },
  activate = function()
    capture = assert(drelk.capture.bind())
    drelk.events.on("drelk.tick", function()
      if busy then return end
      if phase == "fail" then
        save("save", "failed")
      elseif phase == "save" then
        save("open", "saved")
      elseif phase == "open" then
        phase = "done"
        for _, n in ipairs(drelk.notifications.list(true)) do
          if n.message == "Panel captured: Status Bar" then
            drelk.log.info("SHOOTER opened " .. tostring(drelk.notifications.act(n.id, 1)) .. " " .. listing())
          end
        end
        drelk.quit()
      end
    end)
  end,
})",
                                                          {{"@BLOCKER@", blocker.string()}}));
  const test::ProgramResult r =
      test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const fs::path log = root / "config/drelk/drelk.log";
  std::size_t from = 0;
  const std::string failed = test::WaitForLogLine(log, "SHOOTER failed ", from);
  const std::string saved = test::WaitForLogLine(log, "SHOOTER saved ", from);
  const std::string opened = test::WaitForLogLine(log, "SHOOTER opened ", from);
  const std::string failure = "error|Panel capture failed|Could not save panel PNG.|0";
  EXPECT_EQ(failed, "false " + failure) << test::ReadFile(log);
  // Newest first: the saved panel's notice with its one action, above the failure.
  const std::string prefix = "true info|Panel captured: Status Bar|" + (root / "ws/.drelk/captures/panels/").string();
  EXPECT_EQ(saved.rfind(prefix, 0), 0u) << saved;
  EXPECT_NE(saved.find(".png|1;" + failure), std::string::npos) << saved;
  EXPECT_EQ(saved.substr(saved.size() - failure.size() - 1), ";" + failure) << saved;
  EXPECT_EQ(opened, "true " + failure) << test::ReadFile(log);
}

// The drafts file cannot be written while a folder stands in its place: the warning is logged
// once for a series of failed saves, not on every save, and again for a failure after a save
// that succeeded.
TEST(FrameLoopProgram, AFailingDraftsSaveIsLoggedOncePerSeries) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  test::WriteFile(root / "ws/a.c", "int main(void) { return 0; }\n");
  const fs::path drafts = root / "ws/.drelk/editor-session.json";
  WriteUserPlugin(root, "drafter", Replace(R"(local DRAFTS, FILE = "@DRAFTS@", "@FILE@"
local id, phase, since = nil, 0, nil
local function block() os.remove(DRAFTS) os.execute("mkdir '" .. DRAFTS .. "'") end
local function unblock() os.execute("rmdir '" .. DRAFTS .. "'") end
local steps = {
  function() id = drelk.editor.open(FILE) end,
  function() block() end,
  function() end,
  function() unblock() end,
  function() block() end,
  function() unblock() end,
}
return {
  manifest = { display_name = "Drafter", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      local now = drelk.now()
      if phase >= #steps or (since and now - since < 1.5) then return end
      since, phase = now, phase + 1
      steps[phase]()
      drelk.editor.set_text(id, "edit " .. phase)
      drelk.log.info("DRAFTER phase " .. phase)
    end)
  end,
})",
                                                          {{"@DRAFTS@", drafts.string()},
                                                           {"@FILE@", (root / "ws/a.c").string()}}));
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  const bool ended = test::WaitForLog(log, "DRAFTER phase 6", 900);
  // Give the last edit its save before the program goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::StopProgram(pid);
  ASSERT_TRUE(ended) << test::ReadFile(log);
  // The phases and the warnings in the order the log has them.
  std::string order;
  std::istringstream lines(test::ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (const std::size_t at = line.find("DRAFTER phase "); at != std::string::npos) order += line.substr(at + 14);
    if (line.find("[warn] Editor recovery cache could not be written.") != std::string::npos) order += "W";
  }
  EXPECT_EQ(order, "12W345W6");
  EXPECT_TRUE(fs::is_regular_file(drafts));
}

// `--no-plugins` scans no plug-in and keeps no UI layout file, but restores the drafts a
// normal run left: the window's close button then asks about the unsaved document instead
// of ending the program.
TEST(FrameLoopProgram, NoPluginsRestoresTheDraftsAndWritesNoLayoutFile) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  test::WriteFile(root / "ws/a.c", "int a;\n");
  WriteUserPlugin(root, "drafter", Replace(R"(return {
  manifest = { display_name = "Drafter", version = "1.0.0" },
  activate = function()
    drelk.editor.set_text(drelk.editor.open("@FILE@"), "int draft;\n")
    drelk.log.info("DRAFTER active")
  end,
})",
                                                          {{"@FILE@", (root / "ws/a.c").string()}}));
  const fs::path layoutFile = root / "config/drelk/imgui.ini";
  run.Start();
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  ASSERT_NE(test::ReadFile(run.log()).find("DRAFTER active"), std::string::npos);
  run.Terminate();  // the session ends: the drafts stay for the next window
  ASSERT_TRUE(run.EndsCleanly(60)) << test::ReadFile(run.log());
  ASSERT_TRUE(fs::exists(layoutFile)) << "a normal run keeps its layout";
  fs::remove(layoutFile);
  fs::remove(run.log());

  run.Start({}, {"--no-plugins"});
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Xdo({"mousemove", "1257", "12", "click", "1"});  // the title bar's close button
  EXPECT_FALSE(run.EndsCleanly(3)) << "the exit prompt holds the unsaved draft";
  std::size_t from = 0;
  const Shot prompt = TakeShot(run, from, "no-plugins-exit-prompt");
  run.Terminate();
  EXPECT_TRUE(run.EndsCleanly(60)) << test::ReadFile(run.log());
  const std::string log = test::ReadFile(run.log());
  EXPECT_EQ(log.find("DRAFTER"), std::string::npos) << log;
  EXPECT_EQ(log.find("plugin scan"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(layoutFile));
  ASSERT_GT(prompt.image.width, 700);
}

// A program whose icon file is gone starts with the default icon and says why; the project
// icon colour still answers, and every change is refused with the reason, also "random".
TEST(FrameLoopProgram, AMissingIconFileRefusesIconColourChanges) {
  test::TempDir root;
  const fs::path binary = test::ProgramCopy(root);
  fs::create_directories(binary.parent_path() / "plugins");  // the built-in root, empty
  fs::remove(binary.parent_path() / "resources/file-icons/drelk.png");
  fs::create_directories(root / "ws");
  WriteUserPlugin(root, "painter", R"(return {
  manifest = { display_name = "Painter", version = "1.0.0" },
  activate = function()
    local before = drelk.window.icon_color()
    local answers = {}
    for _, color in ipairs({ "#00ff00", "random" }) do
      local ok, message = drelk.window.set_icon_color(color)
      answers[#answers + 1] = tostring(ok) .. " " .. tostring(message)
    end
    drelk.log.info("PAINTER " .. before .. " " .. table.concat(answers, "; ") .. " " .. drelk.window.icon_color())
    drelk.quit()
  end,
})");
  const test::ProgramResult r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root),
                                                 root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const fs::path log = root / "config/drelk/drelk.log";
  std::size_t from = 0;
  const std::string painted = test::WaitForLogLine(log, "PAINTER ", from);
  const std::string refused = "false The application icon could not be loaded.";
  ASSERT_EQ(painted.size(), 7 + 1 + 2 * refused.size() + 2 + 1 + 7) << painted;
  EXPECT_EQ(painted.substr(8, painted.size() - 16), refused + "; " + refused) << painted;
  EXPECT_EQ(painted.substr(0, 7), painted.substr(painted.size() - 7)) << "the colour held stays";
  EXPECT_EQ(painted[0], '#');
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("[warn] Instance icon: "), std::string::npos) << text;
  EXPECT_EQ(test::ReadFile(root / "ws/.drelk/settings.json").find("#00FF00"), std::string::npos);
}

// Ctrl+Alt+E from a maximised main area brings the area back with the console open, though
// the console was open before; pressed again, it hides the console.
TEST(FrameLoopProgram, ConsoleChordRestoresAMaximisedMainArea) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  WriteUserPlugin(root, "maximiser", Replace(std::string(kExists) + R"(local SIGNALS, done = "@SIGNALS@", {}
local function once(name, action)
  if not done[name] and exists(SIGNALS .. "/" .. name) then
    done[name] = true
    action()
  end
end
return {
  manifest = { display_name = "Maximiser", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      once("maximise", function()
        drelk.panels.set_presentation("main")
        drelk.log.info("MAXIMISER maximised " .. drelk.panels.presentation())
      end)
      once("ask", function() drelk.log.info("MAXIMISER now " .. drelk.panels.presentation()) end)
    end)
    drelk.log.info("MAXIMISER ready")
  end,
})",
                                                            {{"@SIGNALS@", run.signals().string()}}));
  run.Start();
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  ASSERT_TRUE(test::WaitForLog(run.log(), "MAXIMISER ready")) << test::ReadFile(run.log());
  std::size_t from = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Shot before = TakeShot(run, from, "maximised-before");
  run.Signal("maximise");
  EXPECT_EQ(test::WaitForLogLine(run.log(), "MAXIMISER maximised ", from), "main");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Shot maximised = TakeShot(run, from, "maximised");
  PressCtrlAltE(run);
  run.Signal("ask");
  EXPECT_EQ(test::WaitForLogLine(run.log(), "MAXIMISER now ", from), "normal");
  const Shot restored = TakeShot(run, from, "maximised-restored");
  PressCtrlAltE(run);
  const Shot hidden = TakeShot(run, from, "maximised-console-hidden");
  for (const Shot* shot : {&before, &maximised, &restored, &hidden}) ASSERT_GT(shot->image.width, 1270);
  EXPECT_GT(before.ConsoleBand(), 500u);
  EXPECT_EQ(maximised.ConsoleBand(), 0u);
  EXPECT_GT(restored.ConsoleBand(), 500u);
  EXPECT_EQ(hidden.ConsoleBand(), 0u);
}

// A window iconified through the window manager draws no frame, though a plug-in asks for one
// on every tick, while the services go on ticking; shown again, it draws again.
TEST(FrameLoopProgram, AnIconifiedWindowTicksButDrawsNothing) {
  test::TempDir root;
  OwnDisplayRun run(root);
  ASSERT_TRUE(run.ready()) << "Xvfb did not start";
  run.StartPeer({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(SelectionTaken(run, "WM_S0")) << "openbox runs";
  WriteUserPlugin(root, "counter", Replace(std::string(kExists) + R"(local SIGNALS, renders, ticks, told = "@SIGNALS@", 0, 0, {}
return {
  manifest = { display_name = "Counter", version = "1.0.0" },
  activate = function()
    local view = drelk.views.register({ title = "Counter", region = "sidebar", render = function()
      renders = renders + 1
      ui.text("frames " .. renders)
    end })
    view.focus()
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
      for _, name in ipairs({ "a", "b", "c", "d", "e", "f" }) do
        if not told[name] and exists(SIGNALS .. "/" .. name) then
          told[name] = true
          drelk.log.info("COUNTER " .. name .. " " .. renders .. " " .. ticks)
        end
      end
    end)
    drelk.log.info("COUNTER ready")
  end,
})",
                                                          {{"@SIGNALS@", run.signals().string()}}));
  run.Start();
  ASSERT_TRUE(test::WaitForLog(run.log(), "first frame shown")) << test::ReadFile(run.log());
  ASSERT_TRUE(test::WaitForLog(run.log(), "COUNTER ready")) << test::ReadFile(run.log());
  std::size_t from = 0;
  std::map<std::string, std::pair<int, int>> counts;
  const auto count = [&](const std::string& name) {
    run.Signal(name);
    std::istringstream line(test::WaitForLogLine(run.log(), "COUNTER " + name + " ", from));
    line >> counts[name].first >> counts[name].second;
  };
  const test::ProgramResult found = run.Xdo({"search", "--sync", "--onlyvisible", "--name", "^ws - drelk$"});
  const std::string window = found.out.substr(0, found.out.find('\n'));
  ASSERT_FALSE(window.empty()) << found.err;
  count("a");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  count("b");
  run.Xdo({"windowminimize", "--sync", window});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  count("c");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  count("d");
  run.Xdo({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  count("e");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  count("f");
  const auto frames = [&](const char* a, const char* b) { return counts[b].first - counts[a].first; };
  const auto ticks = [&](const char* a, const char* b) { return counts[b].second - counts[a].second; };
  EXPECT_GE(frames("a", "b"), 3) << test::ReadFile(run.log());
  EXPECT_EQ(frames("c", "d"), 0) << test::ReadFile(run.log());
  EXPECT_GE(ticks("c", "d"), 10) << "at least every 50 ms, generously";
  EXPECT_GE(frames("e", "f"), 3) << test::ReadFile(run.log());
}

}  // namespace
}  // namespace drelk
