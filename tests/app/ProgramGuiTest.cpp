// The real program: option errors, the self-test and the one-shot screenshot.
#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "app/InstanceColors.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

struct OptionCase {
  std::vector<std::string> args;
  int exitCode;
  std::string message;  // the last line of standard error for exit code 2
};

TEST(Program, OptionErrorsExitWithCode2AndNoLog) {
  const std::vector<OptionCase> cases = {
      {{"--api-port", "65536"}, 2, "--api-port requires 0..65535"},
      {{"--api-port", "8o80"}, 2, "--api-port requires 0..65535"},
      {{"--plugins", "a,,b"}, 2, "--plugins requires comma-separated plugin directory names (not paths)"},
      {{"--plugins", "a", "--no-plugins"}, 2, "--plugins cannot be combined with --no-plugins"},
      {{"--no-plugins", "--plugins", "a"}, 2, "--plugins cannot be combined with --no-plugins"},
      {{"--compare", "one"}, 2, "--compare requires two paths"},
      {{"--plugin"}, 2, "--plugins requires name[,name...]"},
      {{"--open", "bad\xfe"}, 2, "command-line argument 2 is not valid UTF-8"},
      {{"--shot-size", "0x100", "--unknown", "--selftest"}, 0, ""},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    std::vector<std::string> argv = {DRELK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = test::RunProgram(argv, test::IsolatedEnv(root), root.str());
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    EXPECT_EQ(r.exitCode, c.exitCode) << joined << "\n" << r.err;
    const fs::path log = root / "config/drelk/drelk.log";
    if (c.exitCode == 2) {
      std::string err = r.err;
      while (!err.empty() && err.back() == '\n') err.pop_back();
      EXPECT_EQ(err.substr(err.rfind('\n') + 1), c.message) << joined;
      EXPECT_FALSE(fs::exists(log)) << joined;
    } else {
      EXPECT_TRUE(fs::exists(log)) << joined;
    }
  }
}

TEST(Program, SelftestRunsItsFramesAndReports) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "7";
  auto r = test::RunProgram({DRELK_BINARY, "--selftest", root.str()}, env, root.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("selftest: layout nodes sidebar="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-> OK\n"), std::string::npos) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[info] selftest frames=7 average_ms="), std::string::npos) << log;
  EXPECT_NE(log.find("Application::run logger initialized"), std::string::npos);
  EXPECT_NE(log.find("geometry: window=1280x800"), std::string::npos) << log;
  EXPECT_NE(log.find("decorated=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;  // every service, the editor's too, started cleanly
  EXPECT_EQ(log.find("main entry"), std::string::npos);  // written before the log was open
  EXPECT_NE(r.err.find("[http-diag] native-http-v2 main entry"), std::string::npos);
}

// The start reads only the font pages its first frame uses: fallback collections (tens of
// megabytes) are mapped, not read, until a glyph needs them.
TEST(Program, FirstFrameReadsOnlyTheFontPagesItUses) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "1";
  auto r = test::RunProgram({DRELK_BINARY, "--selftest", "--no-plugins", root.str()}, env, root.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  const std::regex figures("first frame: font_files=(\\d+) font_bytes_mapped=(\\d+) font_bytes_read=(\\d+) peak_rss_kib=(\\d+)");
  ASSERT_TRUE(std::regex_search(r.err, m, figures)) << r.err;
  const uint64_t files = std::stoull(m[1]), mapped = std::stoull(m[2]), read = std::stoull(m[3]);
  EXPECT_GT(files, 0u);
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, mapped / 4) << "most of the mapped font bytes stay unread";
  EXPECT_LT(read, 16u * 1024 * 1024);
  EXPECT_EQ(r.err.find("[fonts] skipped"), std::string::npos) << r.err;
}

// The self-test's frame count: a positive number replaces the default of 3, anything else
// leaves it.
TEST(Program, SelftestFrameCountComesFromTheEnvironment) {
  const std::pair<const char*, int> cases[] = {{"0", 3}, {"-2", 3}, {"abc", 3}, {"10", 10}};
  for (const auto& [value, frames] : cases) {
    test::TempDir root;
    auto env = test::IsolatedEnv(root);
    env["DRELK_SELFTEST_FRAMES"] = value;
    auto r = test::RunProgram({DRELK_BINARY, "--selftest", "--no-plugins", root.str()}, env, root.str());
    EXPECT_EQ(r.exitCode, 0) << value << "\n" << r.err;
    const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
    EXPECT_NE(log.find("selftest frames=" + std::to_string(frames) + " average_ms="), std::string::npos)
        << value << "\n" << log;
  }
}

// --shot-delay takes one window screenshot into the workspace once its time has passed.
TEST(Program, ShotDelayTakesOneWindowScreenshot) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const int pid = test::SpawnProgram({DRELK_BINARY, "--shot-delay", "300", "--no-plugins", (root / "ws").string()},
                                     test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  const std::string saved = "window screenshot saved: ";
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    seen = test::ReadFile(log).find(saved) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time for a second one, which must not come
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(seen) << text;
  const std::size_t at = text.find(saved);
  EXPECT_EQ(text.find(saved, at + 1), std::string::npos) << "one screenshot only";
  const fs::path path = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
  EXPECT_EQ(path.string().rfind((root / "ws").string(), 0), 0u) << path;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(test::ReadPngSize(path, width, height)) << path;
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 800u);
}

TEST(Program, ShotWritesOneWindowSizedPng) {
  test::TempDir root;
  const fs::path shots = root / "shots";
  auto r = test::RunProgram({DRELK_BINARY, "--shot", shots.string(), root.str()}, test::IsolatedEnv(root), root.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(shots)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.size() == 25 && name.rfind("drelk-", 0) == 0 && name.substr(21) == ".png") << name;
  EXPECT_NE(r.err.find("shot: " + files[0].string() + "\n"), std::string::npos) << r.err;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(test::ReadPngSize(files[0], width, height));
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 800u);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, ControlTokensLeaveTheEnvironment) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "100000";
  env["DRELK_API_TOKEN"] = "sEcReT-read";
  env["DRELK_API_EDIT_TOKEN"] = "sEcReT-edit";
  env["DRELK_API_TELEMETRY_TOKEN"] = "sEcReT-tele";
  const int pid = test::SpawnProgram({DRELK_BINARY, "--selftest", root.str()}, env, root.str());
  // Wait until the run has opened its log: by then main has long taken the tokens.
  const fs::path log = root / "config/drelk/drelk.log";
  for (int i = 0; i < 200 && test::ReadFile(log).find("first frame shown") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string environ = test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
  test::StopProgram(pid);
  ASSERT_NE(environ.find("XDG_CONFIG_HOME="), std::string::npos);  // we did read the block
  EXPECT_EQ(environ.find("sEcReT"), std::string::npos);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, RunningWindowNoticesSettingsFileChanges) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "100000";
  fs::create_directories(root / "ws/.drelk");
  test::WriteFile(root / "ws/.drelk/settings.json", "{}\n");
  const int pid = test::SpawnProgram({DRELK_BINARY, "--selftest", (root / "ws").string()}, env, root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (test::ReadFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(waitFor("first frame shown"));
  test::WriteFile(root / "ws/.drelk/settings.json", "{ broken");
  const bool reported = waitFor("[error] settings: ");
  test::StopProgram(pid);
  EXPECT_TRUE(reported) << test::ReadFile(log);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Idle, the loop wakes every 50 ms and draws only the frames the caret-blink deadline asks
// for (one every 0.4 s while no item is active).
TEST(Program, IdleWindowWakesEvery50msAndDrawsOnlyBlinkFrames) {
  // A display of its own: another test's pointer or windows would be input for this one.
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = server.display();
  env["DRELK_FRAME_DEBUG"] = "1";
  const fs::path errFile = root / "stderr.txt";
  // The program's standard error goes to a file so its statistics lines can be read.
  const int pid = test::SpawnProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", DRELK_BINARY, root.str(),
                                      errFile.string()},
                                     env, root.str());
  std::vector<std::string> lines;
  for (int i = 0; i < 400 && lines.size() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines.clear();
    std::istringstream in(test::ReadFile(errFile));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("frame scheduler: ", 0) == 0) lines.push_back(line);
  }
  test::StopProgram(pid);
  ASSERT_GE(lines.size(), 7u);
  // The first seconds hold the start-up frames, and a loaded machine delivers the window's
  // first expose and configure events late: the last three seconds are judged. The wake rate
  // is taken over them together, so one stalled second can't decide it.
  int total = 0;
  for (size_t i = lines.size() - 3; i < lines.size(); ++i) {
    int rendered = -1, scheduled = -1, iterations = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "frame scheduler: rendered=%d scheduled=%d iterations=%d/s", &rendered,
                          &scheduled, &iterations),
              3)
        << lines[i];
    EXPECT_LE(rendered, 4) << lines[i];
    EXPECT_LE(iterations, 40) << lines[i];
    total += iterations;
  }
  EXPECT_GE(total, 15);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

TEST(Program, RequestedPluginThatIsMissingEndsWithCode2) {
  test::TempDir root;
  auto r = test::RunProgram({DRELK_BINARY, "--selftest", "--plugins", "nosuch", root.str()}, test::IsolatedEnv(root),
                            root.str());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("--plugins nosuch: plugin directory not found\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("selftest: layout nodes"), std::string::npos);
}

// A requested plug-in that is there but fails to start ends the run with 2 and its error, after
// the shutdown has deactivated the requested plug-in that did start.
TEST(Program, RequestedPluginThatFailsToStartEndsWithCode2AfterTheShutdown) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  const fs::path plugins = root / "config/drelk/plugins";
  fs::create_directories(plugins / "fine");
  fs::create_directories(plugins / "broken");
  test::WriteFile(plugins / "fine/plugin.lua", R"(return {
  manifest = { display_name = "Fine", version = "1.0.0" },
  activate = function() drelk.log.info("FINE active") end,
  deactivate = function() drelk.log.info("FINE deactivated") end,
})");
  test::WriteFile(plugins / "broken/plugin.lua", R"(return {
  manifest = { display_name = "Broken", version = "1.0.0" },
  activate = function() error("the broken one cannot start") end,
})");
  auto r = test::RunProgram({DRELK_BINARY, "--plugins", "fine,broken", (root / "ws").string()},
                            test::IsolatedEnv(root), root.str());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("\n--plugins broken: activate() failed (see log)\n"), std::string::npos) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  const std::size_t failed = log.find("[error] --plugins broken: activate() failed (see log)");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_NE(log.find("the broken one cannot start"), std::string::npos) << log;
  EXPECT_LT(log.find("FINE active"), failed) << log;
  EXPECT_NE(log.find("FINE deactivated", failed), std::string::npos) << log;
  EXPECT_EQ(log.find("first frame shown"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A program folder of the test's own: the binary (linked or copied) beside the delivered Lua
// files (core/) and the fixture files given by their paths inside the folder.
fs::path MakeProgramFolder(const test::TempDir& root, const std::map<std::string, std::string>& files) {
  const fs::path program = root / "program";
  fs::create_directories(program);
  std::error_code ec;
  fs::create_hard_link(DRELK_BINARY, program / "drelk", ec);
  if (ec) fs::copy_file(DRELK_BINARY, program / "drelk");
  fs::copy(fs::path(DRELK_BINARY).parent_path() / "core", program / "core", fs::copy_options::recursive);
  for (const auto& [path, text] : files) {
    fs::create_directories((program / path).parent_path());
    test::WriteFile(program / path, text);
  }
  return program / "drelk";
}

// Ctrl+Alt+F9 anywhere on the display captures the whole screen into the workspace; a key
// another client holds already is reported and the program goes on.
TEST(Program, GlobalHotkeyCapturesTheScreen) {
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  const fs::path log = root / "config/drelk/drelk.log";
  auto waitFor = [&](const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (test::ReadFile(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The server's default keymap gives Ctrl+Alt+F9 the console-switch action, which the
  // server keeps for itself; the key gets the plain F9 here, as a desktop without console
  // switching has it.
  Display* control = XOpenDisplay(x.display().c_str());
  ASSERT_NE(control, nullptr);
  const KeyCode f9 = XKeysymToKeycode(control, XK_F9);
  KeySym plain = XK_F9;
  XChangeKeyboardMapping(control, f9, 1, &plain, 1);
  XSync(control, False);
  const int pid = test::SpawnProgram({DRELK_BINARY, "--no-plugins", (root / "ws").string()}, env, root.str());
  ASSERT_TRUE(waitFor("global hotkey registered: id=1", 30)) << test::ReadFile(log);
  ASSERT_TRUE(waitFor("first frame shown", 30));
  // Another window has the focus when the key is pressed.
  test::ProgramResult other = test::RunProgram({"/usr/bin/xdotool", "search", "--sync", "--name", ".", "windowfocus"},
                                               {{"DISPLAY", x.display()}}, root.str(), 10);
  (void)other;
  test::ProgramResult press = test::RunProgram({"/usr/bin/xdotool", "key", "ctrl+alt+F9"}, {{"DISPLAY", x.display()}}, root.str(), 10);
  EXPECT_EQ(press.exitCode, 0) << press.err;
  EXPECT_TRUE(waitFor("fullscreen screenshot saved: ", 20)) << test::ReadFile(log);
  test::StopProgram(pid);
  int shots = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "ws")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("screen-", 0) == 0 && entry.path().extension() == ".png") ++shots;
  }
  EXPECT_EQ(shots, 1);

  // The key held by a client of the test: the warning names id 1 and the window still opens.
  Display* holder = control;
  XGrabKey(holder, f9, ControlMask | Mod1Mask, DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync);
  XSync(holder, False);
  test::TempDir second;
  fs::create_directories(second / "ws");
  auto env2 = test::IsolatedEnv(second);
  env2["DISPLAY"] = x.display();
  const fs::path log2 = second / "config/drelk/drelk.log";
  const int pid2 = test::SpawnProgram({DRELK_BINARY, "--no-plugins", (second / "ws").string()}, env2, second.str());
  bool shown = false;
  for (int i = 0; i < 600 && !shown; ++i) {
    shown = test::ReadFile(log2).find("first frame shown") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  test::StopProgram(pid2);
  XCloseDisplay(holder);
  const std::string text = test::ReadFile(log2);
  EXPECT_TRUE(shown) << text;
  EXPECT_NE(text.find("[warn] global hotkey registration failed (id=1, already taken?)"), std::string::npos) << text;
}

// Editing a built-in plug-in's source while the program runs reloads the plug-ins once and
// runs the new code; editing a file its manifest lists as live reloads nothing.
TEST(Program, EditedPluginSourceReloadsThePlugins) {
  test::TempDir root;
  const auto source = [](int version) {
    return "return {\n  manifest = { display_name = \"Watched\", version = \"1.0.0\", live_files = { \"live.lua\" } },\n"
           "  activate = function() drelk.log.info(\"watched version " + std::to_string(version) + "\") end,\n}\n";
  };
  const fs::path binary =
      MakeProgramFolder(root, {{"plugins/watched/plugin.lua", source(1)}, {"plugins/watched/live.lua", "return 1\n"}});
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["DRELK_SELFTEST_FRAMES"] = "100000000";
  const int pid = test::SpawnProgram({binary.string(), "--selftest", (root / "ws").string()}, env, root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  auto count = [&](const std::string& text) {
    const std::string all = test::ReadFile(log);
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  auto waitFor = [&](const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20 && count(text) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count(text) > 0;
  };
  ASSERT_TRUE(waitFor("watched version 1", 30)) << test::ReadFile(log);
  // The watcher takes its baseline on the loop's first tick, which comes before the first frame:
  // a change made earlier would be part of it.
  ASSERT_TRUE(waitFor("plugin startup: first frame shown", 60)) << test::ReadFile(log);
  test::WriteFile(root / "program/plugins/watched/live.lua", "return 22\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(count("plugins change detected on disk, reloading"), 0) << "a live file";
  test::WriteFile(root / "program/plugins/watched/plugin.lua", source(2));
  EXPECT_TRUE(waitFor("watched version 2", 20)) << test::ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::StopProgram(pid);
  EXPECT_EQ(count("plugins change detected on disk, reloading"), 1) << test::ReadFile(log);
}

TEST(Program, QuitFromAPluginEndsTheRunWithCode0) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"plugins/quitter/plugin.lua", R"(return {
  manifest = { display_name = "Quitter", version = "1.0.0" },
  activate = function() drelk.quit() end,
})"}});
  fs::create_directories(root / "ws");
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("Application after plugin startup"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// The harness reaches views only through the "view" module; this one stands in for the
// plug-ins' module so each run can name what it shoots. Before the first shot the in-memory
// log is filled past its limit, so a warning raised later is only found by its sequence.
constexpr const char* kShotViewModule = R"(local M = {}
local renders = {
  clean = function() end,
  raiser = function() error("boom") end,
  warner = function()
    if not warned then warned = true; drelk.log.warn("warner saw something") end
  end,
  ['q"b\\s'] = function() end,
}
function M.shots()
  if os.getenv("DRELK_TEST_NO_SHOTS") then error("no list here") end
  for i = 1, 2001 do drelk.log.info("filler " .. i) end
  return { "clean", "raiser", "warner", 'q"b\\s' }
end
function M.shot_render(name) return renders[name] end
return M
)";

struct ShotRun {
  test::ProgramResult result;
  std::string index;
};

ShotRun RunShots(const test::TempDir& root, const fs::path& binary, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extraEnv = {}) {
  std::vector<std::string> argv{binary.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = test::IsolatedEnv(root);
  env.insert(extraEnv.begin(), extraEnv.end());
  ShotRun run{test::RunProgram(argv, env, root.str(), 120), {}};
  run.index = test::ReadFile(root / "out" / "index.txt");
  return run;
}

TEST(PluginShots, WritesPngLogAndIndexPerRequestedName) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"core/lib/view.lua", kShotViewModule}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  ShotRun run = RunShots(root, binary,
                         {"--shot-plugin", R"(clean,,raiser,Clean,clean,warner,q"b\s,nosuch)", out.string(),
                          "--shot-size", "300x200", (root / "ws").string()});
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  // Unknown names are reported while the list is read, the shots follow in selection order.
  ASSERT_EQ(run.index.substr(0, run.index.find("raiser")),
            "Clean UNKNOWN PNG FAIL LOG lines=0 FAIL\n"
            "nosuch UNKNOWN PNG FAIL LOG lines=0 FAIL\n"
            "clean PNG OK LOG lines=0 PASS\n")
      << run.index;
  EXPECT_NE(run.index.find("\nraiser PNG OK LOG lines="), std::string::npos);
  EXPECT_EQ(run.index.find("raiser PNG OK LOG lines=0"), std::string::npos) << run.index;
  EXPECT_NE(run.index.find("\nwarner PNG OK LOG lines=1 FAIL\nq\"b\\s PNG OK LOG lines=0 PASS\n"), std::string::npos)
      << run.index;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(test::ReadPngSize(out / "plugin-clean.png", width, height));
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 200u);
  EXPECT_TRUE(fs::exists(out / "plugin-q\"b\\s.png"));
  EXPECT_EQ(test::ReadFile(out / "plugin-clean.log"), "");
  const std::string warnerLog = test::ReadFile(out / "plugin-warner.log");
  EXPECT_EQ(warnerLog.rfind("[warn]", 0), 0u) << warnerLog;
  EXPECT_NE(warnerLog.find(" warner saw something\n"), std::string::npos) << warnerLog;
  EXPECT_NE(test::ReadFile(out / "plugin-raiser.log").find("boom"), std::string::npos);
  EXPECT_NE(run.result.err.find("shot-plugin: clean " + (out / "plugin-clean.png").string() + "\n"),
            std::string::npos);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[error] shot-plugin: no mounted plugin named 'nosuch'"), std::string::npos);
  EXPECT_EQ(log.find("fetching render"), std::string::npos) << "the quoted name must reach shot_render intact";

  // A second run replaces the files; one clean name passes.
  run = RunShots(root, binary, {"--shot-plugin", "clean", out.string(), (root / "ws").string()});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.index, "clean PNG OK LOG lines=0 PASS\n");
  ASSERT_TRUE(test::ReadPngSize(out / "plugin-clean.png", width, height));
  EXPECT_EQ(width, 420u);
  EXPECT_EQ(height, 640u);
  EXPECT_FALSE(fs::exists(out / "plugin-clean-2.png"));
}

TEST(PluginShots, AllFailsWhenTheViewModuleCannotList) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"core/lib/view.lua", kShotViewModule}});
  ShotRun run = RunShots(root, binary, {"--shot-plugin", "all", (root / "out").string(), root.str()},
                         {{"DRELK_TEST_NO_SHOTS", "1"}});
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_EQ(run.index, "");
  EXPECT_TRUE(fs::exists(root / "out" / "index.txt"));
  EXPECT_NE(test::ReadFile(root / "config/drelk/drelk.log").find("[error] shot-plugin: cannot query view.shots(): "),
            std::string::npos);
}

// The delivered view module over real plug-ins: only those with a view are listed, each is
// shot alone, and a view that raises fails its plug-in.
TEST(PluginShots, AllShootsEveryPluginWithAViewThroughTheDeliveredModule) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(
      root, {{"plugins/painter/plugin.lua", R"(return {
  manifest = { display_name = "Painter", version = "1.0.0" },
  activate = function()
    drelk.views.register({ title = "Palette", region = "sidebar", render = function() end })
    drelk.views.register({ title = "Canvas", render = function() end })
  end,
})"},
             {"plugins/breaker/plugin.lua", R"(return {
  manifest = { display_name = "Breaker", version = "1.0.0" },
  activate = function()
    drelk.views.register({ title = "Broken", region = "bottom", render = function() error("cracked view") end })
  end,
})"},
             {"plugins/silent/plugin.lua", R"(return {
  manifest = { display_name = "Silent", version = "1.0.0" },
  activate = function() end,
})"}});
  fs::create_directories(root / "ws");
  const fs::path out = root / "out";
  ShotRun run = RunShots(root, binary, {"--shot-plugin", "all", out.string(), (root / "ws").string()});
  EXPECT_EQ(run.result.exitCode, 1) << run.result.err;
  EXPECT_NE(run.index.find("painter PNG OK LOG lines=0 PASS\n"), std::string::npos) << run.index;
  EXPECT_NE(run.index.find("breaker PNG OK LOG lines="), std::string::npos) << run.index;
  EXPECT_NE(run.index.find(" FAIL\n"), std::string::npos) << run.index;
  EXPECT_EQ(run.index.find("silent"), std::string::npos) << run.index;
  EXPECT_TRUE(fs::exists(out / "plugin-painter.png"));
  EXPECT_TRUE(fs::exists(out / "plugin-breaker.png"));
  EXPECT_NE(test::ReadFile(out / "plugin-breaker.log").find("cracked view"), std::string::npos);
  EXPECT_EQ(test::ReadFile(out / "plugin-painter.log"), "");
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

bool WaitForLog(const fs::path& log, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (test::ReadFile(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<uint32_t> CardinalsAfter(const std::string& text, const std::string& name) {
  std::vector<uint32_t> values;
  std::size_t at = text.find(name + " = ");
  if (at == std::string::npos) return values;
  std::istringstream in(text.substr(at + name.size() + 3));
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 0)));
  return values;
}

// What the X server holds for the window: its size, no decorations, and the program icon
// recoloured with the workspace's icon colour.
TEST(ProgramWindow, IsUndecoratedAndShowsTheTintedIcon) {
  test::TempDir root;
  fs::create_directories(root / "iconws/.drelk");
  test::WriteFile(root / "iconws/.drelk/settings.json", R"({"window": {"iconColor": "#3366CC"}})");
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "iconws").string()}, test::IsolatedEnv(root), root.str());
  const bool shown = WaitForLog(root / "config/drelk/drelk.log", "first frame shown");
  // Other tests' windows share this display: look the window up by its process. A window of
  // another test that goes away while the search walks the tree fails that search (BadWindow),
  // so it is tried again.
  test::ProgramResult found;
  std::string id;
  for (int attempt = 0; attempt < 6 && id.empty(); ++attempt) {
    found = test::RunProgram({"/usr/bin/xdotool", "search", "--all", "--pid", std::to_string(pid), "--name",
                              "^iconws - drelk$"},
                             {}, {}, 15);
    id = found.out.substr(0, found.out.find('\n'));
  }
  auto info = test::RunProgram({"/usr/bin/xwininfo", "-id", id});
  auto props = test::RunProgram({"/usr/bin/xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c",
                                 "_MOTIF_WM_HINTS", "_NET_WM_ICON"});
  test::StopProgram(pid);
  ASSERT_TRUE(shown);
  ASSERT_FALSE(id.empty()) << found.err;
  EXPECT_NE(info.out.find("Width: 1280\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Height: 800\n"), std::string::npos) << info.out;
  const std::vector<uint32_t> hints = CardinalsAfter(props.out, "_MOTIF_WM_HINTS");
  ASSERT_GE(hints.size(), 3u) << props.out;
  EXPECT_TRUE(hints[0] & 2u) << "decorations field in use";
  EXPECT_EQ(hints[2], 0u) << "no decorations";

  DecodedImage icon = DecodeImageFile(fs::path(DRELK_BINARY).parent_path().string() + "/resources/file-icons/drelk.png",
                                      kImageMaxSide, kImageMaxPixels);
  ASSERT_TRUE(icon.error.empty()) << icon.error;
  TintIconPixels(icon.pixels, RgbColor{0x3366CC});
  const std::vector<uint32_t> shownIcon = CardinalsAfter(props.out, "_NET_WM_ICON");
  ASSERT_EQ(shownIcon.size(), 2u + size_t(icon.width) * size_t(icon.height));
  EXPECT_EQ(shownIcon[0], uint32_t(icon.width));
  EXPECT_EQ(shownIcon[1], uint32_t(icon.height));
  size_t differing = 0;
  for (size_t i = 0; i + 2 < shownIcon.size(); ++i) {
    const uint8_t* p = &icon.pixels[i * 4];
    const uint32_t argb = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    if (shownIcon[i + 2] != argb) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

// Two windows started together on two new workspaces hold two colours, and each workspace
// records its window's colour; a third window on the first workspace shows that one again.
TEST(ProgramWindow, WindowsStartedTogetherHoldDistinctColours) {
  test::TempDir root;
  fs::create_directories(root / "ws1");
  fs::create_directories(root / "ws2");
  const fs::path log = root / "config/drelk/drelk.log";
  const auto colours = [&] {
    std::vector<std::string> found;
    const std::string text = test::ReadFile(log);
    for (std::size_t at = text.find("Instance icon color="); at != std::string::npos;
         at = text.find("Instance icon color=", at + 1))
      found.push_back(text.substr(at + 20, text.find('\n', at) - at - 20));
    return found;
  };
  const auto stored = [&](const char* ws) {
    const std::string text = test::ReadFile(root / ws / ".drelk/settings.json");
    const std::size_t at = text.find("\"iconColor\": \"#");
    return at == std::string::npos ? std::string() : text.substr(at + 15, 6);
  };
  const auto hex = [](const std::string& decimal) {
    char text[8];
    std::snprintf(text, sizeof text, "%06lX", std::stoul(decimal));
    return std::string(text);
  };
  const int first = test::SpawnProgram({DRELK_BINARY, "--no-plugins", (root / "ws1").string()}, test::IsolatedEnv(root),
                                       root.str());
  const int second = test::SpawnProgram({DRELK_BINARY, "--no-plugins", (root / "ws2").string()}, test::IsolatedEnv(root),
                                        root.str());
  const bool both = test::WaitFor([&] { return colours().size() == 2 && !stored("ws1").empty() && !stored("ws2").empty(); }, 60);
  const std::vector<std::string> held = colours();
  ASSERT_TRUE(both) << test::ReadFile(log);
  EXPECT_NE(held[0], held[1]);
  std::vector<std::string> recorded = {stored("ws1"), stored("ws2")}, shown = {hex(held[0]), hex(held[1])};
  std::sort(recorded.begin(), recorded.end());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(recorded, shown);
  const int third = test::SpawnProgram({DRELK_BINARY, "--no-plugins", (root / "ws1").string()}, test::IsolatedEnv(root),
                                       root.str());
  EXPECT_TRUE(test::WaitFor([&] { return colours().size() == 3; }, 60)) << test::ReadFile(log);
  for (int pid : {first, second, third}) test::StopProgram(pid);
  const std::vector<std::string> all = colours();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(hex(all[2]), stored("ws1"));
}

// The restarted window is our own program again, given only the workspace, with nothing of
// the old process's descriptors. It outlives its parent, so this test adopts orphans to find it.
TEST(Program, RestartStartsTheProgramAgainForTheWorkspace) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"plugins/restarter/plugin.lua", R"(return {
  manifest = { display_name = "Restarter", version = "1.0.0" },
  activate = function()
    local marker = os.getenv("HOME") .. "/restarted"
    local seen = io.open(marker, "r")
    if seen then seen:close(); return end
    io.open(marker, "w"):close()
    drelk.restart()
  end,
})"}});
  fs::create_directories(root / "ws");
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  pid_t restarted = -1;
  for (int i = 0; i < 200 && restarted < 0; ++i) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = test::ReadFile(entry.path() / "stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      long ppid = 0;
      fields >> state >> ppid;
      if (ppid == getpid() && fs::equivalent(fs::read_symlink(entry.path() / "exe"), binary))
        restarted = static_cast<pid_t>(std::stol(name));
    }
    if (restarted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(restarted, 0) << "no restarted program found";
  const fs::path proc = "/proc/" + std::to_string(restarted);
  std::string cmdline = test::ReadFile(proc / "cmdline");
  // The standard streams point at /dev/null, not at the pipes the first run wrote to; every
  // other descriptor the new program holds it opened itself (the launch closes the rest).
  std::vector<std::string> streams;
  for (const char* fd : {"fd/0", "fd/1", "fd/2"}) streams.push_back(fs::read_symlink(proc / fd).string());
  kill(restarted, SIGKILL);
  waitpid(restarted, nullptr, 0);
  EXPECT_EQ(cmdline, binary.string() + '\0' + fs::absolute(root / "ws").string() + '\0');
  EXPECT_EQ(streams, std::vector<std::string>(3, "/dev/null"));
}

// A restart whose new program cannot be started (its file was removed meanwhile) ends the run
// with status 1 and says so; the old window has already shut down in order.
TEST(Program, RestartThatCannotLaunchEndsWithStatus1) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"plugins/restarter/plugin.lua", R"(return {
  manifest = { display_name = "Restarter", version = "1.0.0" },
  activate = function()
    assert(os.remove(os.getenv("RESTARTER_BINARY")))
    drelk.restart()
  end,
})"}});
  fs::create_directories(root / "ws");
  auto env = test::IsolatedEnv(root);
  env["RESTARTER_BINARY"] = binary.string();
  auto r = test::RunProgram({binary.string(), (root / "ws").string()}, env, root.str(), 60);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(binary));
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("[error] Application restart failed; launch drelk again manually."), std::string::npos) << log;
}

// A self-test run ends on a restart request, prints its result and launches nothing: the
// plug-in, which a new window would start again, counts its activations.
TEST(Program, RestartInASelftestLaunchesNothing) {
  test::TempDir root;
  const fs::path binary = MakeProgramFolder(root, {{"plugins/restarter/plugin.lua", R"(return {
  manifest = { display_name = "Restarter", version = "1.0.0" },
  activate = function()
    local path = os.getenv("HOME") .. "/runs"
    local seen = io.open(path, "r")
    local runs = io.open(path, "a")
    runs:write(tostring(drelk.runtime_mode), "\n")
    runs:close()
    if seen then seen:close() drelk.quit() else drelk.restart() end
  end,
})"}});
  fs::create_directories(root / "ws");
  const auto r = test::RunProgram({binary.string(), "--selftest", (root / "ws").string()}, test::IsolatedEnv(root),
                                  root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("selftest: layout nodes "), std::string::npos) << r.err;
  // A window launched by the restart would have started the plug-in again by now.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string runs = test::ReadFile(root / "home/runs");
  EXPECT_EQ(runs, "selftest\n");
}

}  // namespace
}  // namespace drelk
