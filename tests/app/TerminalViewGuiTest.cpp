// The built program on a display of its own, with a user plug-in that opens a shell in a
// pseudo terminal and draws it in a bottom-region view: a window screenshot shows the prompt,
// keys typed into the focused view reach the shell, the size the shell sees is the one the
// plug-in reads, and a plug-in command bound to a shortcut interrupts a running command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlugin = R"(local FOLDER = "@FOLDER@"
return {
  manifest = { display_name = "Shell view", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.terminal.bind())
    local h = assert(client.create({ executable = "/bin/sh", cwd = FOLDER, env = { PS1 = "shellview$ " } }))
    client.focus(h)
    drelk.commands.register({ id = "shellview.interrupt", title = "Interrupt the shell", shortcut = "Ctrl+Alt+I",
      callback = function()
        drelk.log.info("interrupt sent " .. tostring(client.interrupt(h)))
      end })
    local drawn, last = false, ""
    local view = drelk.views.register({ title = "Shell", region = "bottom", render = function()
      h._draw(0, 0)
      if not drawn then drawn = true; drelk.log.info("terminal view drawn") end
      local s = client.status(h)
      local line = string.format("terminal status rows=%d columns=%d fed=%d pending=%d queued=%d", s.rows, s.columns,
        s.diagnostics.output_fed_bytes, s.diagnostics.terminal_pending_bytes, s.diagnostics.output_queued_bytes)
      if line ~= last then last = line; drelk.log.info(line) end
    end })
    view.focus()
  end,
}
)";

bool WaitForLog(const fs::path& log, const std::string& text, std::size_t from = 0) {
  for (int i = 0; i < 400; ++i) {
    const std::string content = test::ReadFile(log);
    if (content.size() > from && content.find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The program on a display of its own with the plug-in above, its shell in `folder`, started
// and given time to draw the view and print the prompt.
struct ShellViewProgram {
  test::OwnXServer server;
  test::TempDir root;
  fs::path folder = root / "shell";
  fs::path log = root / "config/drelk/drelk.log";
  std::map<std::string, std::string> extraEnv;
  int pid = -1;
  bool drawn = false;

  void Start() {
    fs::create_directories(folder);
    const fs::path plugin = root / "config/drelk/plugins/shellview/plugin.lua";
    fs::create_directories(plugin.parent_path());
    std::string code = kPlugin;
    code.replace(code.find("@FOLDER@"), 8, folder.string());
    test::WriteFile(plugin, code);
    fs::create_directories(root / "ws");
    auto env = test::IsolatedEnv(root);
    env["DISPLAY"] = server.display();
    for (const auto& [name, value] : extraEnv) env[name] = value;
    pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str());
    drawn = WaitForLog(log, "terminal view drawn");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the shell prints its prompt
  }
  test::ProgramResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::RunProgram(args, {{"DISPLAY", server.display()}}, {}, 30);
  }
  // A chord "MODIFIERS+KEY" as a person presses it: the modifiers go down a while before the
  // key (on a busy machine a chord sent in one go may reach the program with its modifiers
  // already up).
  void Key(const std::string& chord) {
    const std::size_t plus = chord.rfind('+');
    if (plus != std::string::npos) {
      Xdotool({"keydown", chord.substr(0, plus)});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Xdotool({"key", chord.substr(plus == std::string::npos ? 0 : plus + 1)});
    if (plus != std::string::npos) Xdotool({"keyup", chord.substr(0, plus)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void Type(const std::string& text) { Xdotool({"type", "--delay", "40", text}); }
  // `file` in the shell's folder exists and, unless `content` is empty, holds it.
  bool WaitFor(const std::string& file, const std::string& content = {}) {
    for (int i = 0; i < 300; ++i) {
      if (fs::exists(folder / file) && (content.empty() || test::ReadFile(folder / file) == content)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A reader in raw mode: "logger.sh" writes the first `bytes` bytes it gets, in hex, to
  // keys.txt; it stops early after 5 s without one. Written before Start.
  void WriteKeyLogger(int bytes) {
    fs::create_directories(folder);
    test::WriteFile(folder / "logger.sh", "stty raw -echo min 0 time 50; touch ready; dd bs=1 count=" +
                                              std::to_string(bytes) +
                                              " 2>/dev/null | od -An -tx1 -w32 > keys.tmp; mv keys.tmp keys.txt; "
                                              "stty sane\n");
  }
  // A reader in raw mode that writes every byte it gets, in hex, to keys.txt in `dir`, once
  // 5 s pass without one.
  static void WriteIdleKeyLogger(const fs::path& dir) {
    fs::create_directories(dir);
    test::WriteFile(dir / "logger.sh", "stty raw -echo min 0 time 50; touch ready; dd bs=1 2>/dev/null | "
                                       "od -An -tx1 -v > keys.tmp; mv keys.tmp keys.txt; stty sane\n");
  }
  // Gives the window of `pid` the keyboard; false when it has none.
  bool Focus(int of) {
    for (int i = 0; i < 100; ++i) {
      const test::ProgramResult found = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(of)});
      const std::string id = found.out.substr(0, found.out.find('\n'));
      if (found.exitCode == 0 && !id.empty()) return Xdotool({"windowfocus", "--sync", id}).exitCode == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Starts the logger and gives it the chords; false when it did not start or end.
  bool LogKeys(const std::vector<std::string>& chords) {
    Type("sh logger.sh");
    Key("Return");
    if (!WaitFor("ready")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::string& chord : chords) Key(chord);
    return WaitFor("keys.txt");
  }
};

TEST(TerminalViewGui, AShellInAPluginViewShowsItsPromptAndTakesKeys) {
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  program.Start();
  const fs::path& folder = program.folder;
  const fs::path& log = program.log;
  const int pid = program.pid;
  const bool drawn = program.drawn;
  auto xdotool = [&](std::vector<std::string> args) { return program.Xdotool(std::move(args)); };
  xdotool({"key", "F9"});
  const std::string saved = "window screenshot saved: ";
  const bool shot = WaitForLog(log, saved);
  auto type = [&](const std::string& line) {
    xdotool({"type", "--delay", "30", line});
    xdotool({"key", "Return"});
  };
  auto waitForFile = [&](const fs::path& file) {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(file) && !test::ReadFile(file).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  type("echo typed > typed.txt");
  const bool typed = waitForFile(folder / "typed.txt");
  type("stty size > size.txt");
  const bool sized = waitForFile(folder / "size.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string statusBeforeSleep = test::ReadFile(log);
  type("sleep 100");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Held as a person holds them: the modifiers are down before the letter.
  xdotool({"keydown", "ctrl+alt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"key", "i"});
  xdotool({"keyup", "ctrl+alt"});
  const bool interrupted = WaitForLog(log, "interrupt sent true");
  type("echo ok > ok.txt");
  const bool ok = waitForFile(folder / "ok.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::StopProgram(pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(drawn) << text;
  ASSERT_TRUE(shot) << text;
  const std::size_t at = text.find(saved);
  const fs::path png = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(test::ReadPngSize(png, width, height)) << png;
  std::printf("screenshot: %s\n", png.c_str());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(png, fs::path(keep) / "terminal-view-program.png", fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(typed) << "keys typed into the focused view did not reach the shell";
  EXPECT_EQ(test::ReadFile(folder / "typed.txt"), "typed\n");
  ASSERT_TRUE(sized) << text;
  // The last status the plug-in logged before the sleep is the size the shell saw.
  const std::string status = "terminal status ";
  const std::size_t last = statusBeforeSleep.rfind(status);
  ASSERT_NE(last, std::string::npos) << text;
  int rows = 0, columns = 0;
  long long fedThen = 0, pending = -1;
  ASSERT_EQ(std::sscanf(statusBeforeSleep.c_str() + last, "terminal status rows=%d columns=%d fed=%lld pending=%lld",
                        &rows, &columns, &fedThen, &pending),
            4);
  EXPECT_EQ(test::ReadFile(folder / "size.txt"), std::to_string(rows) + " " + std::to_string(columns) + "\n");
  EXPECT_TRUE(interrupted) << text;
  EXPECT_TRUE(ok) << "the prompt did not come back after the interrupt";
  // The output fed to the screen grew with the later commands, and nothing is left to send.
  const std::size_t final = text.rfind(status);
  long long fedNow = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + final, "terminal status rows=%d columns=%d fed=%lld pending=%lld", &rows,
                        &columns, &fedNow, &pending),
            4);
  EXPECT_GT(fedNow, fedThen);
  EXPECT_EQ(pending, 0);
}

// Real X key events into the program's terminal: vim takes Ctrl+[ as Escape and saves what was
// typed, and a reader in raw mode gets Alt, Ctrl+Alt and function-key chords as xterm sends them.
TEST(TerminalViewGui, ChordsReachVimAndARawReaderAsXtermSendsThem) {
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  const fs::path& folder = program.folder;
  // 18 bytes: Alt+b, F10, Ctrl+Alt+a, keypad Enter, Shift+F1, Ctrl+Backspace, Ctrl+?.
  program.WriteKeyLogger(18);
  program.Start();
  program.Type("vim -u NONE f.txt");
  program.Key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // vim starts and asks the terminal about itself
  program.Key("i");
  program.Type("abc");
  program.Key("ctrl+bracketleft");
  program.Type(":wq");
  program.Key("Return");
  const bool saved = program.WaitFor("f.txt", "abc\n");
  const bool logged =
      program.LogKeys({"alt+b", "F10", "ctrl+alt+a", "KP_Enter", "shift+F1", "ctrl+BackSpace", "ctrl+question"});
  test::StopProgram(program.pid);
  ASSERT_TRUE(program.drawn) << test::ReadFile(program.log);
  EXPECT_TRUE(saved) << "f.txt holds: " << test::ReadFile(folder / "f.txt");
  ASSERT_TRUE(logged) << "the logger did not start or end";
  EXPECT_EQ(test::ReadFile(folder / "keys.txt"), " 1b 62 1b 5b 32 31 7e 1b 01 0d 1b 5b 31 3b 32 50 08 7f\n");
}

// A German layout under the same reader: AltGr (keycode 108, the third level) with q and 7
// types the layout's @ and { alone, where a true Alt still sends ESC and the key; the keypad
// with NumLock off, Menu and Ctrl with digits go out as xterm sends them.
TEST(TerminalViewGui, AGermanLayoutTypesItsThirdLevelAndKeepsAltAsMeta) {
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  // 21 bytes: @ { Alt+b, keypad Home, Up and Delete, Menu, Ctrl+3, Ctrl+8.
  program.WriteKeyLogger(21);
  program.Start();
  // Once the program is connected: the server resets its keymap when its last client leaves.
  const test::ProgramResult layout =
      test::RunProgram({"/usr/bin/setxkbmap", "de"}, {{"DISPLAY", program.server.display()}}, {}, 30);
  ASSERT_EQ(layout.exitCode, 0) << layout.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 108 is the AltGr key's keycode.
  const bool logged = program.LogKeys(
      {"108+q", "108+7", "Alt_L+b", "KP_Home", "KP_Up", "KP_Delete", "Menu", "Control_L+3", "Control_L+8"});
  test::StopProgram(program.pid);
  ASSERT_TRUE(program.drawn) << test::ReadFile(program.log);
  ASSERT_TRUE(logged) << "the logger did not start or end";
  EXPECT_EQ(test::ReadFile(program.folder / "keys.txt"),
            " 40 7b 1b 62 1b 5b 48 1b 5b 41 1b 5b 33 7e 1b 5b 32 39 7e 1b 7f\n");
}

// The last output fed to the view's screen, as the plug-in logged it.
long long LastFed(const fs::path& log) {
  const std::string text = test::ReadFile(log);
  const std::size_t at = text.rfind("terminal status ");
  int rows = 0, columns = 0;
  long long fed = -1, pending = 0;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "terminal status rows=%d columns=%d fed=%lld pending=%lld", &rows, &columns,
                  &fed, &pending) != 4)
    return -1;
  return fed;
}

// `yes` floods the view; after Ctrl+C little more output reaches the screen (what the session
// read ahead and what the kernel holds), then the prompt, and nothing after that. The amount, not
// the time, is checked here: the screen's pace depends on the machine (the service's test
// bounds the time).
TEST(TerminalViewGui, AFloodEndsOnScreenSoonAfterCtrlC) {
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  program.Start();
  const fs::path& log = program.log;
  auto xdotool = [&](std::vector<std::string> args) { return program.Xdotool(std::move(args)); };
  xdotool({"type", "--delay", "40", "yes"});
  xdotool({"key", "Return"});
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // Ctrl is held before the C, as a person holds it (see the chord test above).
  xdotool({"keydown", "ctrl"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"key", "c"});
  const long long interrupted = LastFed(log);
  xdotool({"keyup", "ctrl"});
  // Wait for the output to settle: unchanged for two seconds.
  long long settled = LastFed(log);
  for (int quiet = 0, i = 0; quiet < 20 && i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long now = LastFed(log);
    quiet = now == settled ? quiet + 1 : 0;
    settled = now;
  }
  // Only the program's own processes: other tests on the machine may run a `yes` of their own.
  std::string flooder;
  for (const int pid : test::ProcessDescendants(program.pid)) {
    std::string comm = test::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (comm == "yes\n" && test::ProcessAlive(pid)) flooder += std::to_string(pid) + " yes\n";
  }
  xdotool({"key", "F9"});
  const bool shot = WaitForLog(log, "window screenshot saved: ");
  test::StopProgram(program.pid);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(program.drawn) << text;
  EXPECT_GT(interrupted, 1000) << "the flood did not reach the view";
  EXPECT_TRUE(flooder.empty()) << "yes still runs: " << flooder;
  EXPECT_LT(settled - interrupted, 256 * 1024) << "fed after Ctrl+C";
  if (shot) {
    const std::string saved = "window screenshot saved: ";
    const std::size_t at = text.find(saved);
    const fs::path png = text.substr(at + saved.size(), text.find('\n', at) - at - saved.size());
    if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
      fs::create_directories(keep);
      fs::copy_file(png, fs::path(keep) / "terminal-flood-interrupted.png", fs::copy_options::overwrite_existing);
    }
    std::printf("screenshot: %s\n", png.c_str());
  }
}

// Real XTest keys on a layout, given first to a real xterm and then to the program's terminal,
// each running the same raw reader: the bytes must be xterm's, byte for byte. Dead keys
// compose, Ctrl and Alt chords take the character the layout gives the key.
struct LayoutKeys {
  std::vector<std::string> layout;  // setxkbmap's arguments
  std::vector<std::string> keys;    // chords as ShellViewProgram::Key takes them
};

class TerminalKeysAsXterm : public ::testing::TestWithParam<LayoutKeys> {};

TEST_P(TerminalKeysAsXterm, ByteForByte) {
  const LayoutKeys& table = GetParam();
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  program.extraEnv = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  ShellViewProgram::WriteIdleKeyLogger(program.folder);
  const fs::path xdir = program.root / "xterm";
  ShellViewProgram::WriteIdleKeyLogger(xdir);
  program.Start();
  ASSERT_TRUE(program.drawn) << test::ReadFile(program.log);
  std::vector<std::string> setxkbmap = {"/usr/bin/setxkbmap"};
  setxkbmap.insert(setxkbmap.end(), table.layout.begin(), table.layout.end());
  const test::ProgramResult layout = test::RunProgram(setxkbmap, {{"DISPLAY", program.server.display()}}, {}, 30);
  ASSERT_EQ(layout.exitCode, 0) << layout.err;
  std::map<std::string, std::string> xenv = program.extraEnv;
  xenv["DISPLAY"] = program.server.display();
  const int xterm = test::SpawnProgram({"/usr/bin/xterm", "-xrm", "XTerm*metaSendsEscape: true", "-e", "sh", "logger.sh"},
                                       xenv, xdir.string());
  bool xready = false;
  for (int i = 0; i < 300 && !xready; ++i) {
    xready = fs::exists(xdir / "ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(xready) << "xterm's reader did not start";
  ASSERT_TRUE(program.Focus(xterm));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& key : table.keys) program.Key(key);
  bool xdone = false;
  for (int i = 0; i < 400 && !xdone; ++i) {
    xdone = fs::exists(xdir / "keys.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  test::StopProgram(xterm);
  ASSERT_TRUE(xdone) << "xterm's reader did not end";
  ASSERT_TRUE(program.Focus(program.pid));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  program.Type("sh logger.sh");
  program.Key("Return");
  const bool ready = program.WaitFor("ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string& key : table.keys) program.Key(key);
  const bool done = ready && program.WaitFor("keys.txt");
  test::StopProgram(program.pid);
  ASSERT_TRUE(done) << "the program's reader did not start or end";
  const std::string expected = test::ReadFile(xdir / "keys.txt");
  EXPECT_NE(expected.find_first_not_of(" \n"), std::string::npos) << "xterm got no key";
  EXPECT_EQ(test::ReadFile(program.folder / "keys.txt"), expected);
}

// 108 is the AltGr key's keycode on each of these layouts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TerminalKeysAsXterm,
    ::testing::Values(
        LayoutKeys{{"de"},
                   {"Control_L+numbersign", "Control_L+plus", "Control_L+odiaeresis", "Control_L+Shift_L+7",
                    "Control_L+Shift_L+ssharp", "Control_L+108+q", "Control_L+108+8", "Alt_L+odiaeresis",
                    "Alt_L+adiaeresis", "Alt_L+Shift_L+period", "108+udiaeresis", "o", "dead_circumflex", "a",
                    "108+q", "Control_L+z", "Control_L+3", "Alt_L+b"}},
        LayoutKeys{{"fr"},
                   {"Control_L+underscore", "Control_L+parenright", "Alt_L+eacute", "dead_circumflex", "e",
                    "Control_L+a", "Alt_L+agrave", "108+0"}},
        LayoutKeys{{"us", "-variant", "altgr-intl"},
                   {"108+apostrophe", "e", "Alt_L+108+q", "Control_L+108+q", "108+q", "Control_L+bracketleft",
                    "Control_L+Shift_L+2", "Alt_L+period"}}),
    [](const ::testing::TestParamInfo<LayoutKeys>& info) {
      return std::string(info.index == 0 ? "German" : info.index == 1 ? "French" : "UsAltGrIntl");
    });

// vim in the terminal on the international US layout: AltGr+' then e types é, and the file
// holds what was typed.
TEST(TerminalViewGui, VimSavesAWordTypedWithADeadKey) {
  ShellViewProgram program;
  ASSERT_FALSE(program.server.display().empty()) << "Xvfb did not start";
  program.extraEnv = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  program.Start();
  ASSERT_TRUE(program.drawn) << test::ReadFile(program.log);
  const test::ProgramResult layout = test::RunProgram({"/usr/bin/setxkbmap", "us", "-variant", "altgr-intl"},
                                                      {{"DISPLAY", program.server.display()}}, {}, 30);
  ASSERT_EQ(layout.exitCode, 0) << layout.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  program.Type("vim -u NONE f.txt");
  program.Key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (const char* key : {"i", "c", "a", "f", "108+apostrophe", "e", "space", "o", "k", "Escape"}) program.Key(key);
  program.Type(":wq");
  program.Key("Return");
  const bool saved = program.WaitFor("f.txt", "caf\xc3\xa9 ok\n");
  test::StopProgram(program.pid);
  EXPECT_TRUE(saved) << "f.txt holds: " << test::ReadFile(program.folder / "f.txt");
}

}  // namespace
}  // namespace drelk
