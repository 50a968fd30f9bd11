// The built program in a normal run: unsaved buffers from the recovery file keep the window
// open behind the exit prompt, and a second window on the same workspace leaves the first's
// recovery file alone.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ExampleRun.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

const char* kQuitPlugin = R"(return {
  manifest = { display_name = "Quitter", version = "1.0.0" },
  activate = function()
    drelk.events.once("drelk.tick", function() drelk.quit() end)
  end,
})";

void InstallQuitPlugin(const test::TempDir& root) {
  const fs::path folder = root / "config/drelk/plugins/quitter";
  fs::create_directories(folder);
  test::WriteFile(folder / "plugin.lua", kQuitPlugin);
}

// A recovery file in `ws` holding one unsaved untitled buffer; its path.
fs::path WriteDraftSession(const fs::path& ws) {
  fs::create_directories(ws / ".drelk");
  const fs::path session = ws / ".drelk/editor-session.json";
  test::WriteFile(session, R"({"active":0,"buffers":[{"dirty":true,"name":"Untitled-1","path":"",)"
                           R"("text":"draft"}],"nextUntitled":2,"version":1})");
  ::chmod(session.c_str(), 0600);
  return session;
}

std::string WaitForLogLine(const fs::path& log, const std::string& start, int seconds) {
  std::string found;
  test::WaitFor(
      [&] {
        const std::string text = test::ReadFile(log);
        const std::size_t at = text.find(start);
        if (at == std::string::npos) return false;
        found = text.substr(at + start.size(), text.find('\n', at) - at - start.size());
        return true;
      },
      seconds);
  return found;
}

TEST(ExitPromptProgram, UnsavedRecoveredWorkKeepsTheWindowOpenBehindThePrompt) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  const fs::path session = WriteDraftSession(ws);
  InstallQuitPlugin(root);
  const int pid = test::SpawnProgram({DRELK_BINARY, "--shot-delay", "2500", ws.string()}, test::IsolatedEnv(root),
                                     root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  const std::string shot = WaitForLogLine(log, "window screenshot saved: ", 60);
  const int status = test::StopProgram(pid);
  ASSERT_FALSE(shot.empty()) << test::ReadFile(log);
  EXPECT_NE(status, 0) << "the program must still run when stopped";
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(test::ReadPngSize(shot, width, height)) << shot;
  if (const char* keep = std::getenv("DRELK_KEEP_SHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  const std::string text = test::ReadFile(log);
  EXPECT_EQ(text.find("Editor recovery could not be loaded"), std::string::npos) << text;
}

// The colour of `window` at the prompt's Cancel button and, above the prompt, in the same
// column of the editor area, from a screenshot at `shot`; empty when none was taken.
std::pair<std::string, std::string> CancelAndAbove(const std::string& display, const std::string& window,
                                                   const fs::path& shot) {
  test::RunProgram({"/usr/bin/import", "-window", window, shot.string()}, {{"DISPLAY", display}});
  const DecodedImage image = DecodeImageFile(shot.string(), 4096, 4096 * 4096);
  if (image.width != 1280 || image.height < 422) return {};
  auto at = [&](int y) {
    const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + 836) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
  };
  return {at(421), at(300)};
}

// Whether the prompt is drawn: its Cancel button covers the background that the column shows
// above it. A window not drawn yet shows one colour in both places. A frame drawn with the
// prompt has laid out its buttons, so a click from then on lands on them.
bool PromptDrawn(const std::string& display, const std::string& window, const fs::path& shot) {
  const auto [cancel, above] = CancelAndAbove(display, window, shot);
  return !cancel.empty() && cancel != above;
}

// A window on `ws` with the quit plug-in of `root`, once the frame loop has rewritten `session`
// in its own form (it runs, and the plug-in's quit has been answered with the prompt) and the
// prompt is drawn: the quit comes on the first tick, before any frame, and the prompt shows a
// frame or two later, which a loaded machine can delay past any fixed pause.
struct PromptRun {
  const test::OwnXServer& server;
  int pid = -1;
  std::string window;

  PromptRun(const test::OwnXServer& x, const test::TempDir& root, const fs::path& ws, const fs::path& session)
      : server(x) {
    auto env = test::IsolatedEnv(root);
    env["DISPLAY"] = server.display();
    pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
    const auto found = Xdotool({"search", "--sync", "--pid", std::to_string(pid)});
    window = found.out.substr(0, found.out.find('\n'));
    EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(session).find("languageMode") != std::string::npos; }, 60));
    EXPECT_TRUE(test::WaitFor([&] { return PromptDrawn(server.display(), window, root / "prompt.png"); }, 60))
        << "no prompt drawn; screenshot in " << root.str();
  }
  test::ProgramResult Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::RunProgram(args, {{"DISPLAY", server.display()}}, {}, 30);
  }
  // Whether the program exited within `seconds`, and its status; a program still running is
  // stopped.
  std::pair<bool, int> Exit(int seconds) const {
    int status = 0;
    const bool exited = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!exited) test::StopProgram(pid);
    return {exited, status};
  }
};

// A workspace whose recovery file holds one draft, the quit plug-in installed, and an X server
// of its own.
struct DraftWorkspace {
  test::OwnXServer server;
  test::TempDir root;
  fs::path ws = root / "ws";
  fs::path session = WriteDraftSession(ws);
  DraftWorkspace() { InstallQuitPlugin(root); }
};

// Clicks the prompt's button at `x`: whether the program exited within `seconds`, and its status.
std::pair<bool, int> AnswerPrompt(const test::OwnXServer& server, const test::TempDir& root, const fs::path& ws,
                                  const fs::path& session, int x, int seconds) {
  PromptRun run(server, root, ws, session);
  run.Xdotool({"mousemove", "--window", run.window, std::to_string(x), "421"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.Xdotool({"click", "1"});
  return run.Exit(seconds);
}

// Each answer of the prompt, clicked on a server of the test's own: the program's exit and
// what the recovery file then holds.
TEST(ExitPromptProgram, EachAnswerEndsTheRunAsItSays) {
  struct Case {
    std::string button;
    int x;               // the button's centre in the 1280 x 800 window, as the prompt lays it out
    bool exits;
    std::string kept;    // text the recovery file holds afterwards
  };
  const std::vector<Case> cases = {
      {"Keep Drafts & Exit", 735, true, "\"text\":\"draft\""},
      {"Discard and exit", 601, true, "\"buffers\":[]"},
      {"Cancel", 836, false, "\"text\":\"draft\""},
  };
  for (const Case& c : cases) {
    DraftWorkspace d;
    ASSERT_FALSE(d.server.display().empty()) << "Xvfb did not start";
    const auto [exited, status] = AnswerPrompt(d.server, d.root, d.ws, d.session, c.x, c.exits ? 30 : 3);
    EXPECT_EQ(exited, c.exits) << c.button << "\n" << test::ReadFile(d.root / "config/drelk/drelk.log");
    if (exited) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.button;
    }
    EXPECT_NE(test::ReadFile(d.session).find(c.kept), std::string::npos) << c.button << ": " << test::ReadFile(d.session);
  }
}

// Escape answers the prompt as its Cancel button does: the prompt goes (its Cancel button is no
// longer drawn where it was), the program runs on and the drafts stay.
TEST(ExitPromptProgram, EscapeAnswersCancel) {
  DraftWorkspace d;
  ASSERT_FALSE(d.server.display().empty()) << "Xvfb did not start";
  const test::OwnXServer& server = d.server;
  const test::TempDir& root = d.root;
  const fs::path& session = d.session;
  PromptRun run(server, root, d.ws, session);
  ASSERT_TRUE(PromptDrawn(server.display(), run.window, root / "before.png")) << root.str();
  run.Xdotool({"key", "Escape"});
  // The next frame drawn leaves the prompt out: the button's place shows the background again.
  EXPECT_TRUE(test::WaitFor([&] {
    const auto [cancel, above] = CancelAndAbove(server.display(), run.window, root / "after.png");
    return !cancel.empty() && cancel == above;
  }, 10)) << "the prompt is still drawn; screenshots in " << root.str();
  const auto [exited, status] = run.Exit(3);
  EXPECT_FALSE(exited) << test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(test::ReadFile(session).find("\"text\":\"draft\""), std::string::npos) << test::ReadFile(session);
}

// A second window on a folder whose first window runs: its drafts (left by an earlier second
// window) come back, and its prompt keeps them as the first window's does.
TEST(ExitPromptProgram, ASecondWindowKeepsItsDraftsOnExit) {
  test::OwnXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  test::TempDir first;
  const fs::path ws = first / "ws";
  fs::create_directories(ws);
  auto env = test::IsolatedEnv(first);
  env["DISPLAY"] = server.display();
  const int firstPid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, first.str());
  const bool running = test::WaitFor([&] { return fs::exists(ws / ".drelk/editor-session.json"); }, 60);
  if (!running) test::StopProgram(firstPid);
  ASSERT_TRUE(running) << test::ReadFile(first / "config/drelk/drelk.log");
  const fs::path own = ws / ".drelk/editor-session-2.json";
  fs::rename(WriteDraftSession(ws / "earlier"), own);

  test::TempDir second;
  InstallQuitPlugin(second);
  const auto [exited, status] = AnswerPrompt(server, second, ws, own, 735, 30);
  test::StopProgram(firstPid);
  EXPECT_TRUE(exited) << test::ReadFile(second / "config/drelk/drelk.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(test::ReadFile(own).find("\"text\":\"draft\""), std::string::npos) << test::ReadFile(own);
  EXPECT_EQ(test::ReadFile(ws / ".drelk/editor-session.json").find("draft"), std::string::npos);
}

TEST(ExitPromptProgram, WithoutUnsavedWorkTheSameRunQuits) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  InstallQuitPlugin(root);
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The run kept its (empty) recovery file, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((root / "ws/.drelk/editor-session.json").c_str(), &st), 0) << test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ExitPromptProgram, ASecondWindowOnTheWorkspaceLeavesTheFirstsRecoveryAlone) {
  test::TempDir first;
  const fs::path ws = first / "ws";
  fs::create_directories(ws);
  const fs::path session = ws / ".drelk/editor-session.json";
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(first), first.str());
  const bool written = test::WaitFor([&] { return fs::exists(session); }, 60);
  const std::string before = test::ReadFile(session);

  test::TempDir second;
  InstallQuitPlugin(second);
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(second), second.str(), 120);
  const std::string after = test::ReadFile(session);
  test::StopProgram(pid);
  ASSERT_TRUE(written) << test::ReadFile(first / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(second / "config/drelk/drelk.log");
  EXPECT_EQ(log.find("Editor recovery could not be loaded"), std::string::npos) << log;
  EXPECT_EQ(after, before);
  // It kept its drafts (none) in a file of its own, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((ws / ".drelk/editor-session-2.json").c_str(), &st), 0) << log;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The frames drawn in each second the program's frame statistics in `text` report.
std::vector<int> RenderedPerSecond(const std::string& text) {
  std::vector<int> rendered;
  const std::string key = "frame scheduler: rendered=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    rendered.push_back(std::atoi(text.c_str() + at + key.size()));
  return rendered;
}

// While the prompt waits for an answer the loop idles as an empty window does: a few frames a
// second (the caret and the idle wake), not one per iteration.
TEST(ExitPromptProgram, AnOpenPromptWaitsLikeAnIdleWindow) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  WriteDraftSession(ws);
  InstallQuitPlugin(root);
  auto env = test::IsolatedEnv(root);
  env["DRELK_FRAME_DEBUG"] = "1";
  // Killed after the time-out, its output kept: a line a second says how many frames were drawn.
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, env, root.str(), 15);
  const std::vector<int> rendered = RenderedPerSecond(r.err);
  ASSERT_GE(rendered.size(), 6u) << r.err;
  EXPECT_NE(test::ReadFile(ws / ".drelk/editor-session.json").find("draft"), std::string::npos);
  // The first seconds start the window and open the prompt; the rest is the prompt alone.
  for (std::size_t k = 3; k < rendered.size(); ++k) EXPECT_LE(rendered[k], 15) << "second " << k << "\n" << r.err;
}

bool WindowManagerRuns(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const bool runs = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None;
  XCloseDisplay(x);
  return runs;
}

// Alt+F4 under a window manager (openbox on the test's own server) on a workspace with a draft:
// the manager takes the chord and keeps the keyboard until the keys are up, so the window saw
// Alt go down and never up. The program's frame statistics go to `err`.
struct AltF4Run {
  DraftWorkspace d;
  std::map<std::string, std::string> xenv = {{"DISPLAY", d.server.display()}};
  fs::path err = d.root / "err.txt";
  int manager = -1, pid = -1;
  std::string window;
  bool managed = false, running = false, prompted = false;

  explicit AltF4Run(const std::vector<std::string>& examples = {}) {
    manager = test::SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, xenv, d.root.str());
    managed = test::WaitFor([&] { return WindowManagerRuns(d.server.display()); }, 30);
    // Without the quit plug-in: the prompt is the window manager's doing.
    fs::remove_all(d.root / "config/drelk/plugins/quitter");
    for (const std::string& example : examples)
      fs::copy(test::kExamples / example, d.root / "config/drelk/plugins" / example, fs::copy_options::recursive);
    auto env = test::IsolatedEnv(d.root);
    env["DISPLAY"] = d.server.display();
    env["DRELK_FRAME_DEBUG"] = "1";
    pid = test::SpawnProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"", DRELK_BINARY, d.ws.string(), err.string()},
                             env, d.root.str());
    const std::string found = Xdotool({"search", "--sync", "--pid", std::to_string(pid)}).out;
    window = found.substr(0, found.find('\n'));
    running = test::WaitFor([&] { return test::ReadFile(d.session).find("languageMode") != std::string::npos; }, 60);
    // The window drawn without a prompt first, so that the prompt's own frame tells it came.
    running = running && test::WaitFor([&] { return Log().find("first frame shown") != std::string::npos; }, 60);
    running = running && !PromptDrawn(d.server.display(), window, d.root / "before.png");
    // On a loaded machine the manager may not yet give the window the keyboard: the chord
    // then closes nothing, and is made again.
    for (int attempt = 0; running && attempt < 3 && !prompted; ++attempt) {
      Xdotool({"windowactivate", "--sync", window});
      Xdotool({"key", "alt+F4"});
      prompted = test::WaitFor([&] { return PromptDrawn(d.server.display(), window, d.root / "after.png"); }, 10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ~AltF4Run() {
    if (pid > 0) Stop();
    test::StopProgram(manager);
  }
  test::ProgramResult Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return test::RunProgram(args, xenv, {}, 30);
  }
  // Ends the program as a session's end would; whether it still ran.
  bool Stop() {
    const bool alive = ::waitpid(pid, nullptr, WNOHANG) == 0;
    ::kill(pid, SIGTERM);
    if (!test::WaitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 30)) test::StopProgram(pid);
    pid = -1;
    return alive;
  }
  std::string Log() const { return test::ReadFile(d.root / "config/drelk/drelk.log"); }
};

// The prompt Alt+F4 opened waits as an idle window does, Alt held or not.
TEST(ExitPromptProgram, APromptOpenedByTheWindowManagersAltF4WaitsLikeAnIdleWindow) {
  AltF4Run run;
  ASSERT_FALSE(run.d.server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(run.managed) << "openbox did not take the display";
  ASSERT_TRUE(run.running) << run.Log();
  ASSERT_TRUE(run.prompted) << "no prompt came; screenshots in " << run.d.root.str();
  const std::size_t seen = RenderedPerSecond(test::ReadFile(run.err)).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  ASSERT_TRUE(run.Stop()) << run.Log();
  const std::string text = test::ReadFile(run.err);
  const std::vector<int> rendered = RenderedPerSecond(text);
  // The second in which the prompt opened is left out; four or five whole seconds follow.
  ASSERT_GE(rendered.size(), seen + 4) << text;
  for (std::size_t k = seen + 1; k < rendered.size(); ++k) EXPECT_LE(rendered[k], 15) << "second " << k << "\n" << text;
}

// Once the prompt is answered the keyboard's chords are the user's own: Ctrl+N makes a new
// document, rather than arriving as Ctrl+Alt+N.
TEST(ExitPromptProgram, AfterTheWindowManagersAltF4ChordsCarryNoAlt) {
  AltF4Run run({"tabs"});
  ASSERT_FALSE(run.d.server.display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(run.managed) << "openbox did not take the display";
  ASSERT_TRUE(run.running) << run.Log();
  ASSERT_TRUE(run.prompted) << "no prompt came; screenshots in " << run.d.root.str();
  run.Xdotool({"key", "Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto made = [&] {
    const std::string log = run.Log();
    std::size_t n = 0;
    for (std::size_t at = log.find("editor new untitled buffer"); at != std::string::npos;
         at = log.find("editor new untitled buffer", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = made();
  run.Xdotool({"key", "ctrl+n"});
  EXPECT_TRUE(test::WaitFor([&] { return made() > before; }, 10)) << run.Log();
  EXPECT_TRUE(run.Stop()) << run.Log();
}

}  // namespace
}  // namespace drelk
