// A user's session with the example plug-ins installed side by side, driven with real clicks and
// keys on a display of the test's own, and checked against the files on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ExampleRun.h"
#include "support/ProgramCopy.h"
#include "support/TestSupport.h"
#include "ui/images/ImageDecode.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::ExampleRun;
using test::OwnDisplay;
using test::ProbeOn;

// The probe logs the centre of each file's row in the files example's tree, and from then on
// every change of the active document, the selected tab and the number of documents ("probe
// state ..."), and again once the window shows it ("probe shown ..."): the state logged on a
// tick is drawn by the frames after it, and a click or a key sent before lands on the window as
// it was. An overlay that draws nothing counts the frames.
const char* const kWatchSetup = R"(local told, lastState, frames, changedAt, showing = false, "", 0, 0, false
    drelk.overlays.add(function() frames = frames + 1 end)
    -- The active document's text was drawn by the last frame (none: nothing to draw).
    local function activeDrawn()
      local id = drelk.editor.active()
      return not id or drelk.editor.scroll(id).available
    end
    local function state()
      local active, untitled = "none", ""
      for _, doc in ipairs(drelk.editor.list()) do
        if doc.active then
          active = (doc.path ~= "" and fs.base(doc.path) or "untitled") .. (doc.dirty and "*" or "")
        end
        if doc.path == "" then untitled = " untitled=" .. drelk.editor.get_text(doc.id) end
      end
      local selected = {}
      for _, tab in ipairs(drelk.views.documents()) do
        if tab.selected then selected[#selected + 1] = tab.title end
      end
      return string.format("active=%s tabs=%s documents=%d%s", active, table.concat(selected, ","),
                           #drelk.editor.list(), untitled)
    end)";
const char* const kWatchBody = R"(
        local files = drelk.use("files")
        if not files or #files.rows() == 0 then return false end
        if not told then
          for _, row in ipairs(files.rows()) do
            drelk.log.info(string.format("probe row %s: %d %d", fs.base(row.path), (row.x1 + row.x2) / 2,
                                         (row.y1 + row.y2) / 2))
            drelk.log.info(string.format("probe text at: %d %d", row.x2 + 300, row.y1 + 200))
          end
          told = true
        end
        local now = state()
        if now ~= lastState then
          lastState, changedAt, showing = now, frames, true
          drelk.log.info("probe state " .. now)
        end
        -- A tab brought forward shows on the frame after the one that selected it.
        if showing then
          if frames >= changedAt + 2 and activeDrawn() then
            showing = false
            drelk.log.info("probe shown " .. lastState)
          else
            drelk.request_frame()
          end
        end
        return false)";

// Logs each message a view draws with ui.text_wrapped_colored or ui.tooltip once ("probe drew
// TEXT", then "probe placed TEXT: X Y", the view's drawing position then), and declares the
// `listed` of kListedWatch.
const char* const kDrawnMessagesSetup = R"(
    local drawn, plain, tooltip, listed = {}, ui.text_wrapped_colored, ui.tooltip, nil
    local function log(text)
      if type(text) == "string" and not drawn[text] then
        drawn[text] = true
        drelk.log.info("probe drew " .. text)
        local x, y = ui.get_cursor_screen_pos()
        drelk.log.info(string.format("probe placed %s: %d %d", text, x, y))
      end
    end
    ui.text_wrapped_colored = function(color, text, ...)
      log(text)
      return plain(color, text, ...)
    end
    ui.tooltip = function(text, ...)
      log(text)
      return tooltip(text, ...)
    end)";

// A watch that logs the names of the tree's rows each time they change ("probe listed a,b");
// its setup declares `listed`.
const char* const kListedWatch = R"(
        local rows = drelk.use("files") and drelk.use("files").rows() or {}
        if #rows > 0 then
          local names = {}
          for _, row in ipairs(rows) do names[#names + 1] = fs.base(row.path) end
          local now = table.concat(names, ",")
          if now ~= listed then
            listed = now
            drelk.log.info("probe listed " .. now)
          end
        end)";

struct Session {
  OwnDisplay display;
  ExampleRun run;
  int pid = -1;
  std::string window;

  // `watch` runs on every tick before the common body (its locals are declared in `setup`).
  void Start(const std::string& setup = "", const std::string& watch = "") {
    for (const char* example : {"files", "languages", "tabs", "git", "palette", "terminal"}) run.Install(example);
    run.Probe(ProbeOn(kWatchSetup + setup, watch + kWatchBody));
    pid = test::SpawnProgram({DRELK_BINARY, run.ws.string()}, display.Env(run), run.root.str());
    if (run.WaitForLog("probe text at: ")) window = display.Window(pid);
  }
  ~Session() {
    if (pid > 0) test::StopProgram(pid);
  }
  // A click at the place the probe logged last after `tag`.
  void Click(const std::string& tag) const {
    const std::string log = run.Log();
    const std::size_t at = log.rfind(tag);
    const auto place = test::NumbersAfter<2>(at == std::string::npos ? log : log.substr(at), tag);
    ClickAt(place[0], place[1]);
  }
  void ClickAt(int x, int y) const {
    test::Xdotool(display.x.display(), {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    test::Xdotool(display.x.display(), {"click", "1"});
  }
  void Type(const std::string& text) const {
    test::Xdotool(display.x.display(), {"type", "--delay", "40", text});
  }
  void Chord(const std::string& chord) const { test::Xdotool(display.x.display(), {"key", "--clearmodifiers", chord}); }
  // Whether the window showed `state` within `seconds`.
  bool Saw(const std::string& state, int seconds = 20) const { return run.WaitForLog("probe shown " + state, seconds); }
  // Opens each of `names` from the tree in turn; each comes forward as the active document.
  void OpenEach(const std::vector<std::string>& names) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      Click("probe row " + names[i] + ": ");
      ASSERT_TRUE(Saw("active=" + names[i] + " tabs=" + names[i] + " documents=" + std::to_string(i + 1)))
          << run.Log();
    }
  }
  // Starts on a workspace whose `notes` file holds `text`, opens it from the tree and puts the
  // caret at its end.
  void StartWithNotesOpenAtTheEnd(const fs::path& notes, const std::string& text = "int notes;\n") {
    test::WriteFile(notes, text);
    Start();
    ASSERT_FALSE(window.empty()) << run.Log();
    const std::string name = notes.filename().string();
    Click("probe row " + name + ": ");
    ASSERT_TRUE(Saw("active=" + name + " tabs=" + name + " documents=1")) << run.Log();
    Click("probe text at: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Chord("ctrl+End");
  }
};

// A screenshot of the program's window, also kept in DRELK_TEST_SHOT_DIR when that is set.
fs::path Screenshot(const Session& s, const std::string& name) {
  const fs::path shot = s.run.root / (name + ".png");
  test::RunProgram({"/usr/bin/import", "-window", s.window, shot.string()}, {{"DISPLAY", s.display.x.display()}});
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
  }
  return shot;
}

TEST(ExampleSession, TheTabShownIsTheDocumentThatTakesTheTypingAndCtrlS) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "first.c", "int first;\n");
  test::WriteFile(s.run.ws / "second.c", "int second;\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();

  // Each file opened from the tree comes forward as the active document.
  s.Click("probe row first.c: ");
  EXPECT_TRUE(s.Saw("active=first.c tabs=first.c documents=1")) << s.run.Log();
  s.Click("probe row second.c: ");
  EXPECT_TRUE(s.Saw("active=second.c tabs=second.c documents=2")) << s.run.Log();
  // Back to the first through the tree, a click into its text, typing and Ctrl+S.
  s.Click("probe row first.c: ");
  EXPECT_TRUE(s.Saw("active=first.c tabs=first.c documents=2")) << s.run.Log();
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+End");
  s.Type("typed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "first.c") == "int first;\ntyped"; }, 10))
      << test::ReadFile(s.run.ws / "first.c") << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "second.c"), "int second;\n");

  // A new untitled document comes forward and takes what is typed.
  s.Chord("ctrl+n");
  EXPECT_TRUE(s.Saw("active=untitled tabs=Untitled-1 documents=3 untitled=")) << s.run.Log();
  s.Type("fresh");
  EXPECT_TRUE(s.Saw("active=untitled* tabs=Untitled-1 documents=3 untitled=fresh")) << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "first.c"), "int first;\ntyped");
  // A click into the text of the shown tab keeps its document the active one.
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string log = s.run.Log();
  EXPECT_EQ(log.rfind("probe state "), log.rfind("probe state active=untitled")) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// Each chord is sent once, as short as xdotool makes it: every press must count.
TEST(ExampleSession, EveryShortCtrlSAfterTypingSaves) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  const fs::path file = s.run.ws / "notes.c";
  ASSERT_NO_FATAL_FAILURE(s.StartWithNotesOpenAtTheEnd(file));
  std::string expected = "int notes;\n";
  int saved = 0;
  for (int round = 1; round <= 5; ++round) {
    const std::string word = "w" + std::to_string(round);
    s.Type(word);
    expected += word;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::Xdotool(s.display.x.display(), {"key", "ctrl+s"});
    if (test::WaitFor([&] { return test::ReadFile(file) == expected; }, 5)) ++saved;
  }
  EXPECT_EQ(saved, 5) << test::ReadFile(file) << s.run.Log();
}

// The caret keys move the caret only: the view follows it when it leaves the shown rows, not
// before, and never runs off to the end of the text.
TEST(ExampleSession, CaretKeysScrollTheTextOnlyAsFarAsTheCaretNeeds) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  std::string lines;
  for (int i = 1; i <= 300; ++i) lines += "line " + std::to_string(i) + "\n";
  test::WriteFile(s.run.ws / "long.txt", lines);
  s.Start("\n    local scrolled, caret = nil, nil", R"(
        for _, doc in ipairs(drelk.editor.list()) do
          local view = doc.active and drelk.editor.scroll(doc.id)
          if view and view.available then
            local y = math.floor(view.ratio * view.maximum + 0.5)
            if y ~= scrolled then
              scrolled = y
              drelk.log.info(string.format("probe scroll %d %d", y, drelk.editor.location().line))
            end
            if drelk.editor.location().line ~= caret then
              caret = drelk.editor.location().line
              drelk.log.info("probe caret " .. caret)
            end
          end
        end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  s.Click("probe row long.txt: ");
  ASSERT_TRUE(s.Saw("active=long.txt tabs=long.txt documents=1")) << s.run.Log();
  ASSERT_TRUE(s.run.WaitForLog("probe scroll 0 0\n")) << s.run.Log();
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+Home");
  std::vector<const char*> keys(10, "Down");
  keys.insert(keys.end(), {"End", "Home", "Right", "Up"});
  for (const char* key : keys) {
    s.Chord(key);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(s.run.WaitForLog("probe caret 9\n", 10)) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string log = s.run.Log();
  EXPECT_EQ(log.find("probe scroll "), log.rfind("probe scroll ")) << "the view moved\n" << log;
  // Paging down past the shown rows scrolls, and only so far that the caret stays in view.
  for (int page = 0; page < 3; ++page) {
    s.Chord("Next");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(test::WaitFor([&] { return s.run.Log().find("probe scroll ", s.run.Log().find("probe caret 9\n")) !=
                                         std::string::npos; }, 10))
      << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  log = s.run.Log();
  const auto shown = test::NumbersAfter<2>(log.substr(log.rfind("probe scroll ")), "probe scroll ");
  EXPECT_GT(shown[0], 0) << log;
  EXPECT_LT(shown[0], shown[1] * 40) << "the view ran past the caret\n" << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// What the workspace search reports: one match, in one of the files it searched.
TEST(ExampleSession, FindInWorkspaceCountsTheMatchesAndTheFilesSearched) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "first.c", "int needle;\n");
  for (const char* name : {"second.c", "third.c"}) test::WriteFile(s.run.ws / name, "int other;\n");
  // The palette's dialog draws its status line with ui.text_disabled: the probe notes each one.
  s.Start(R"(
    local drawn, plain = {}, ui.text_disabled
    ui.text_disabled = function(text, ...)
      if type(text) == "string" and text:find("searched") and not drawn[text] then
        drawn[text] = true
        drelk.log.info("probe drew " .. text)
      end
      return plain(text, ...)
    end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  bool reported = false;
  for (int attempt = 0; attempt < 3 && !reported; ++attempt) {
    s.Chord("Escape");
    s.Chord("ctrl+shift+f");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    s.Type("needle");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Chord("Return");
    reported = s.run.WaitForLog("probe drew ", 10);
  }
  const std::string log = s.run.Log();
  EXPECT_NE(log.find("probe drew 1 match, 3 files searched\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// A file removed outside the program while the tree still lists it: a click says why nothing
// opened, and the tree lists the folder again without it.
TEST(ExampleSession, AClickOnAFileThatWentAwaySaysSoAndTheTreeDropsIt) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "gone.txt", "soon gone\n");
  test::WriteFile(s.run.ws / "kept.txt", "kept\n");
  s.Start(kDrawnMessagesSetup, kListedWatch);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_TRUE(s.run.WaitForLog("probe listed gone.txt,kept.txt\n")) << s.run.Log();
  // The pointer rests on the row first: the tree lists its folders again now and then, but
  // not under the pointer, so the click still finds the row of the file that went away.
  const auto at = test::NumbersAfter<2>(s.run.Log(), "probe row gone.txt: ");
  test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string(at[0]), std::to_string(at[1])});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  fs::remove(s.run.ws / "gone.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  test::Xdotool(s.display.x.display(), {"click", "1"});
  EXPECT_TRUE(s.run.WaitForLog("probe drew gone.txt: ", 10)) << s.run.Log();
  EXPECT_TRUE(s.run.WaitForLog("probe listed kept.txt\n", 10)) << s.run.Log();
  EXPECT_TRUE(s.Saw("active=none tabs= documents=0")) << s.run.Log();
}

// A log file and a binary file go to viewers that none of the examples provides: a click says
// so instead of doing nothing, beside the row clicked also at the end of a long tree, and no
// document opens.
TEST(ExampleSession, AClickOnAFileForAViewerSaysWhichViewerShowsIt) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "app.log", "started\nstopped\n");
  test::WriteFile(s.run.ws / "data.bin", std::string("\x7f" "ELF\0\0\1", 7));
  // Rows enough to fill the side bar: a note below the last one would be out of sight.
  for (int i = 0; i < 40; ++i) test::WriteFile(s.run.ws / ("z" + std::to_string(100 + i) + ".txt"), "z\n");
  s.Start(kDrawnMessagesSetup, kListedWatch);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_TRUE(s.run.WaitForLog("probe listed app.log,data.bin,z100.txt")) << s.run.Log();
  for (const char* said : {"app.log opens in a log viewer, which a plug-in provides",
                           "data.bin opens in a hex editor, which a plug-in provides"}) {
    const std::string name = std::string(said).substr(0, std::string(said).find(' '));
    const auto at = test::NumbersAfter<2>(s.run.Log(), "probe row " + name + ": ");
    test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string(at[0]), std::to_string(at[1])});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::Xdotool(s.display.x.display(), {"click", "1"});
    EXPECT_TRUE(s.run.WaitForLog("probe drew " + std::string(said) + "\n", 10)) << name << s.run.Log();
    // Just below the pointer, not below the tree's last row.
    const auto placed = test::NumbersAfter<2>(s.run.Log(), "probe placed " + std::string(said) + ": ");
    EXPECT_GE(placed[1], at[1]) << name;
    EXPECT_LT(placed[1], at[1] + 60) << name << s.run.Log();
  }
  Screenshot(s, "viewer-note");  // kept in DRELK_TEST_SHOT_DIR to be looked at
  EXPECT_TRUE(s.Saw("active=none tabs= documents=0")) << s.run.Log();
}

// Documents the recovery file brings back open before the languages plug-in registers their
// languages (C for clangd or the basic analysis, Lua for the basic analysis alone); they take
// them up all the same, the one behind too, and their analysis finds their functions.
TEST(ExampleSession, RestoredCDocumentsTakeTheLanguageRegisteredAfterThem) {
  ExampleRun run;
  fs::create_directories(run.ws / "src");
  test::WriteFile(run.ws / "src/one.lua", "local function one() return 1 end\nfunction uno() return one() end\n");
  test::WriteFile(run.ws / "src/two.c", "int two(int x) { return x * 2; }\n");
  for (const char* example : {"files", "languages", "tabs", "git", "palette", "terminal"}) run.Install(example);
  // First run: both files open, then a clean quit once the recovery file holds them.
  run.Probe(ProbeOn("", R"(
        if ticks == 5 then
          assert(drelk.editor.open(drelk.workspace() .. "/src/one.lua"))
          assert(drelk.editor.open(drelk.workspace() .. "/src/two.c"))
        end
        return ticks > 200)"));
  auto r = test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 120);
  ASSERT_EQ(r.exitCode, 0) << r.err << run.Log();
  fs::remove(run.log);

  // Second run: each restored document reports C and, once active, its own functions.
  run.Probe(ProbeOn(R"(local order, at = nil, 1
    local found = {})", R"(
        if not order then
          -- What each editor colours by, the shown one and the one behind it alike.
          local docs = drelk.editor.list()
          if #docs < 2 or ticks < 30 then return ticks > 300 end
          order = {}
          for _, doc in ipairs(docs) do
            order[#order + 1] = doc
            drelk.log.info("probe restored " .. fs.base(doc.path) .. " " .. drelk.editor.syntax_info(doc.id).language)
          end
        end
        local doc = order[at]
        if not doc then
          drelk.log.info("probe symbols " .. table.concat(found, ","))
          return true
        end
        drelk.editor.set_active(doc.id)
        local info = drelk.editor.syntax_info(doc.id)
        if not info.ready then return false end
        local names = {}
        for _, symbol in ipairs(info.symbols) do
          if symbol.kind == "function" and fs.base(symbol.file) == fs.base(doc.path) then names[#names + 1] = symbol.name end
        end
        if #names == 0 and ticks < 2000 then return false end
        table.sort(names)
        found[#found + 1] = fs.base(doc.path) .. ":" .. table.concat(names, "+")
        at = at + 1
        return false)"));
  r = test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 120);
  const std::string log = run.Log();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(log.find("probe restored one.lua Lua"), std::string::npos) << log;
  EXPECT_NE(log.find("probe restored two.c C"), std::string::npos) << log;
  EXPECT_NE(log.find("probe symbols one.lua:one+uno,two.c:two"), std::string::npos) << log;
}

// The saved places of the docked windows (ids and their order in their nodes).
std::string SavedTabOrder(const ExampleRun& run) {
  const std::string ini = test::ReadFile(run.root / "config/drelk/imgui.ini");
  std::string lines;
  for (std::size_t at = ini.find("\nWindow ID="); at != std::string::npos; at = ini.find("\nWindow ID=", at + 1))
    lines += ini.substr(at + 1, ini.find('\n', at + 1) - at);
  return lines;
}

// Starts the program with the six examples; the probe logs whether the side bar shows once every
// plug-in is active and again each time that changes, and ends the run when the test leaves a
// file named "quit" in the workspace.
int StartWatchingTheSideBar(Session& s) {
  s.run.Probe(ProbeOn("local told = nil", R"(
        if ticks < 40 then return false end
        local visible = tostring(drelk.sidebar.is_visible())
        if visible ~= told then
          told = visible
          drelk.log.info("probe side bar visible=" .. visible)
        end
        return fs.exists(drelk.workspace() .. "/quit"))"));
  fs::remove(s.run.ws / "quit");
  fs::remove(s.run.log);
  s.pid = test::SpawnProgram({DRELK_BINARY, s.run.ws.string()}, s.display.Env(s.run), s.run.root.str());
  if (s.run.WaitForLog("probe side bar visible=")) s.window = s.display.Window(s.pid);
  return s.pid;
}

void EndRun(Session& s) {
  test::WriteFile(s.run.ws / "quit", "");
  // A clean quit: the layout file is written as the program ends.
  int status = 0;
  if (!test::WaitFor([&] { return waitpid(s.pid, &status, WNOHANG) == s.pid; }, 30)) test::StopProgram(s.pid);
  s.pid = -1;
}

// The activity bar's entries of the files and git examples (their order 1 and 3) in the
// program's 1280 x 800 window.
constexpr int kIconX = 24, kFilesIconY = 68, kGitIconY = 115;

TEST(ExampleSession, SideBarTabsKeepTheirOrderAndASideBarHiddenByItsIconStaysHidden) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* example : {"files", "languages", "tabs", "git", "palette", "terminal"}) s.run.Install(example);
  // First start: the Git view joins the Files view in the side bar.
  StartWatchingTheSideBar(s);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  s.ClickAt(kIconX, kGitIconY);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  s.ClickAt(kIconX, kFilesIconY);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EndRun(s);
  const std::string first = SavedTabOrder(s.run);
  ASSERT_FALSE(first.empty());
  // Two more starts keep the same places for every tab.
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    StartWatchingTheSideBar(s);
    EXPECT_NE(s.run.Log().find("probe side bar visible=true"), std::string::npos) << s.run.Log();
    EndRun(s);
    EXPECT_EQ(SavedTabOrder(s.run), first);
  }
  // A click on the icon of the side bar's current view hides the side bar; it stays hidden at
  // the next start although the files example focuses its view while it activates.
  StartWatchingTheSideBar(s);
  s.ClickAt(kIconX, kFilesIconY);
  EXPECT_TRUE(s.run.WaitForLog("probe side bar visible=false", 20)) << s.run.Log();
  EndRun(s);
  const std::string settings = test::ReadFile(s.run.root / "config/drelk/settings.json");
  EXPECT_NE(settings.find("\"sidebarVisible\": false"), std::string::npos) << settings;
  StartWatchingTheSideBar(s);
  EXPECT_NE(s.run.Log().find("probe side bar visible=false"), std::string::npos) << s.run.Log();
  EndRun(s);
  // Shown again with the icon, it is shown at the next start too.
  StartWatchingTheSideBar(s);
  s.ClickAt(kIconX, kFilesIconY);
  EXPECT_TRUE(s.run.WaitForLog("probe side bar visible=true", 20)) << s.run.Log();
  EndRun(s);
  StartWatchingTheSideBar(s);
  EXPECT_NE(s.run.Log().find("probe side bar visible=true"), std::string::npos) << s.run.Log();
  EndRun(s);
}

// Brings the terminal forward with the keyboard and runs `echo WORD > FILE` in it; whether FILE
// then holds WORD. Ctrl+` hides the bottom panel and shows it again with the terminal in front,
// taking the keys (the console may be the panel's front tab at first); a press that came too
// early is retried.
bool EchoInTheTerminal(const Session& s, const std::string& word, const std::string& file) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (int press = 0; press < 2; ++press) {
      s.Chord("ctrl+grave");
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    s.Type("echo " + word + " > " + file);
    s.Chord("Return");
    if (test::WaitFor([&] { return test::ReadFile(s.run.ws / file) == word + "\n"; }, 5)) return true;
  }
  return false;
}

// The terminal's hold on the keyboard: the shell's own `exit` ends the session the panel shows,
// and the shell that takes its place gets what the user types next without another click; one
// click on a file of the tree then opens it (the terminal lets go without swallowing the click).
TEST(ExampleSession, TheTerminalKeepsTheKeyboardAcrossExitAndGivesItUpOnOneClickElsewhere) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "first.c", "int first;\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  // The files the shell writes sort below first.c, so its row stays where the probe saw it.
  ASSERT_TRUE(EchoInTheTerminal(s, "before", "z-before.txt")) << s.run.Log();
  // The shell that ends, then the one the panel starts in its place.
  const auto shells = [&] {
    const std::string log = s.run.Log();
    const std::string tag = "process started id=";
    int n = 0;
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++n;
    return n;
  };
  const int before = shells();
  s.Type("exit");
  s.Chord("Return");
  ASSERT_TRUE(test::WaitFor([&] { return shells() > before; }, 10)) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  s.Type("echo again-$((6*7)) > z-after.txt");
  s.Chord("Return");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "z-after.txt") == "again-42\n"; }, 10)) << s.run.Log();
  s.Click("probe row first.c: ");
  EXPECT_TRUE(s.Saw("active=first.c tabs=first.c documents=1", 5)) << s.run.Log();
}

// The pointer moves onto the terminal and out of the window between two frames, and comes
// back to the spot it left at: a click there keeps the keyboard with the terminal, which then
// runs what is typed.
TEST(ExampleSession, AClickWhereThePointerCameBackIntoTheWindowKeepsTheTerminalsKeyboard) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "first.c", "int first;\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  s.Click("probe row first.c: ");
  ASSERT_TRUE(s.Saw("active=first.c tabs=first.c documents=1")) << s.run.Log();
  ASSERT_TRUE(EchoInTheTerminal(s, "before", "z-before.txt")) << s.run.Log();
  const std::string& d = s.display.x.display();
  // Over the editor first, then onto the terminal and out below the window in one go.
  test::Xdotool(d, {"mousemove", "--window", s.window, "700", "200"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::Xdotool(d, {"mousemove", "--window", s.window, "700", "620", "mousemove", "700", "990"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s.ClickAt(700, 620);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Type("echo after > z-after.txt");
  s.Chord("Return");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "z-after.txt") == "after\n"; }, 10)) << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "first.c"), "int first;\n");
}

// The tab drawn unlike the others in row y of `image` between x0 and x1: of the runs of one
// colour at least `least` and below 400 pixels long (the strip's empty rest is longer), the only
// one of its colour while another colour makes `others` or more. Its left and right ends, or
// {-1, -1}.
std::pair<int, int> OddTabIn(const DecodedImage& image, int y, int x0, int x1, int least, std::size_t others = 3) {
  std::map<uint32_t, std::vector<std::pair<int, int>>> runs;
  auto colour = [&](int x) {
    const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };
  for (int x = x0, start = x0; x <= x1; ++x) {
    if (x < x1 && colour(x) == colour(start)) continue;
    if (x - start >= least && x - start < 400) runs[colour(start)].push_back({start, x - 1});
    start = x;
  }
  std::size_t most = 0;
  for (const auto& [rgb, list] : runs) most = std::max(most, list.size());
  for (const auto& [rgb, list] : runs)
    if (list.size() == 1 && most >= others) return list.front();
  return {-1, -1};
}

// More tabs than the editor's strip holds, even shrunk: the tab of the document just opened is
// drawn in the strip (in a colour of its own, as the shown tab is), and a middle click there
// closes that document.
TEST(ExampleSession, TheTabOfTheDocumentJustOpenedStaysInTheStripWhenTabsOverflow) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  std::vector<std::string> names;
  for (int i = 1; i <= 14; ++i) {
    names.push_back((i < 10 ? "a0" : "a") + std::to_string(i) + ".txt");
    test::WriteFile(s.run.ws / names.back(), "file " + std::to_string(i) + "\n");
  }
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach(names));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const fs::path shot = Screenshot(s, "overflowing-tabs");
  const DecodedImage image = DecodeImageFile(shot.string(), 4096, 4096 * 4096);
  ASSERT_EQ(image.width, 1280) << image.error;
  // The strip: the top rows of the editor area, right of the side bar (x 290), left of its two
  // buttons.
  std::pair<int, int> tab{-1, -1};
  int row = 28;
  for (; row < 52; ++row) {
    tab = OddTabIn(image, row, 300, image.width - 60, 40);
    if (tab.first >= 0) break;
  }
  ASSERT_GE(tab.first, 0) << "no shown tab in the strip; screenshot " << shot;
  test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string((tab.first + tab.second) / 2),
                                        std::to_string(row + 6)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  test::Xdotool(s.display.x.display(), {"click", "2"});
  EXPECT_TRUE(s.Saw("active=a13.txt tabs=a13.txt documents=13")) << s.run.Log();
}

// The shown tab of the editor's strip in a screenshot of the window: its left and right ends
// and a row through it, or {-1, -1, -1}.
struct TabSpan {
  int left = -1, right = -1, row = -1;
};
TabSpan ShownTab(const Session& s, const std::string& name, int from = 300, std::size_t others = 2) {
  const DecodedImage image = DecodeImageFile(Screenshot(s, name).string(), 4096, 4096 * 4096);
  if (image.width != 1280) return {};
  for (int row = 28; row < 52; ++row) {
    const auto tab = OddTabIn(image, row, from, image.width - 60, 20, others);
    if (tab.first >= 0) return {tab.first, tab.second, row + 5};
  }
  return {};
}

// Closes the tab `tab` with a click on its close button, which shows while the pointer is over
// the tab.
void ClickClose(const Session& s, const TabSpan& tab) {
  test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string((tab.left + tab.right) / 2),
                                        std::to_string(tab.row)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.ClickAt(tab.right - 11, tab.row);
}

// Logs the prompt's question once it is drawn ("probe drew Save the changes to NAME?") and the
// centre of each Discard and Dismiss button once it has stayed in one place for five frames
// ("probe button Dismiss: X Y").
const char* const kPromptSetup = R"(
    local asked, placed, plain, button = false, {}, ui.text, ui.button
    ui.text = function(text, ...)
      if type(text) == "string" and text:find("^Save the changes to") and not asked then
        asked = true
        drelk.log.info("probe drew " .. text)
      end
      return plain(text, ...)
    end
    ui.button = function(label, ...)
      local pressed = button(label, ...)
      if label == "Discard" or label == "Dismiss" then
        local x1, y1, x2, y2 = ui.item_rect()
        local key = string.format("%s: %d %d", label, (x1 + x2) / 2, (y1 + y2) / 2)
        placed[key] = (placed[key] or 0) + 1
        if placed[key] == 5 then drelk.log.info("probe button " .. key) end
      end
      return pressed
    end)";

// Whatever closes a tab (its close button on a tab behind, on the shown one of an untitled
// document, Discard at the prompt, a reload of the plug-ins), the document whose tab is shown
// is the active one and takes the keys typed next and Ctrl+S.
TEST(ExampleSession, AfterATabClosesTheShownDocumentTakesTheTypingAndCtrlS) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* name : {"a.c", "b.c", "c.c"}) test::WriteFile(s.run.ws / name, std::string("int ") + name[0] + ";\n");
  s.Start(kPromptSetup, R"(
        if fs.exists(drelk.workspace() .. "/reload") then
          fs.remove_file(drelk.workspace() .. "/reload")
          drelk.log.info("probe reloads")
          drelk.plugins.reload()
        end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach({"a.c", "b.c", "c.c"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan third = ShownTab(s, "three-tabs");
  ASSERT_GE(third.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  // A state the probe logged after the log held `from` bytes.
  auto sawSince = [&](std::size_t from, const std::string& state) {
    return test::WaitFor([&] { return s.run.Log().find("probe shown " + state, from) != std::string::npos; }, 20);
  };
  // Typing and Ctrl+S: whether b.c gets the text.
  std::string b = "int b;\n";
  auto typeAndSave = [&](const std::string& word) {
    s.Type(word);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Chord("ctrl+s");
    b += word;
    return test::WaitFor([&] { return test::ReadFile(s.run.ws / "b.c") == b; }, 10);
  };

  // The second typed in, the third closed by its close button while it is behind.
  s.Click("probe row b.c: ");
  ASSERT_TRUE(s.Saw("active=b.c tabs=b.c documents=3")) << s.run.Log();
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+End");
  s.Type("one");
  b += "one";
  ASSERT_TRUE(s.Saw("active=b.c* tabs=b.c documents=3")) << s.run.Log();
  ClickClose(s, third);
  ASSERT_TRUE(s.Saw("active=b.c* tabs=b.c documents=2")) << s.run.Log();
  EXPECT_TRUE(typeAndSave(",two")) << test::ReadFile(s.run.ws / "b.c") << s.run.Log();

  // A new untitled document, shown and active, closed by its close button.
  s.Chord("ctrl+n");
  ASSERT_TRUE(s.Saw("active=untitled tabs=Untitled-1 documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan untitled = ShownTab(s, "untitled-tab");
  ASSERT_GE(untitled.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  std::size_t from = s.run.Log().size();
  ClickClose(s, untitled);
  EXPECT_TRUE(sawSince(from, "active=b.c tabs=b.c documents=2")) << s.run.Log().substr(from);
  EXPECT_TRUE(typeAndSave(",three")) << test::ReadFile(s.run.ws / "b.c") << s.run.Log();

  // The third again, changed, closed with Discard at the prompt.
  s.Click("probe row c.c: ");
  ASSERT_TRUE(s.Saw("active=c.c tabs=c.c documents=3")) << s.run.Log();
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Type("lost");
  ASSERT_TRUE(s.Saw("active=c.c* tabs=c.c documents=3")) << s.run.Log();
  ClickClose(s, third);
  ASSERT_TRUE(s.run.WaitForLog("probe button Discard: ", 20)) << s.run.Log();
  EXPECT_TRUE(s.run.WaitForLog("probe drew Save the changes to c.c?", 5)) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  from = s.run.Log().size();
  s.Click("probe button Discard: ");
  EXPECT_TRUE(sawSince(from, "active=b.c tabs=b.c documents=2")) << s.run.Log().substr(from);
  EXPECT_TRUE(typeAndSave(",four")) << test::ReadFile(s.run.ws / "b.c") << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "c.c"), "int c;\n");

  // Every plug-in restarted: the tabs come back with the active document's in front.
  s.Click("probe row a.c: ");
  ASSERT_TRUE(s.Saw("active=a.c tabs=a.c documents=2")) << s.run.Log();
  from = s.run.Log().size();
  s.Click("probe row b.c: ");
  ASSERT_TRUE(sawSince(from, "active=b.c tabs=b.c documents=2")) << s.run.Log().substr(from);
  test::WriteFile(s.run.ws / "reload", "");
  ASSERT_TRUE(s.run.WaitForLog("probe reloads")) << s.run.Log();
  from = s.run.Log().size();
  EXPECT_TRUE(sawSince(from, "active=b.c tabs=b.c documents=2")) << s.run.Log().substr(from);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(typeAndSave(",five")) << test::ReadFile(s.run.ws / "b.c") << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "a.c"), "int a;\n");
  const std::string log = s.run.Log();
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// Drags the shown tab `tab` onto the right edge of the editor area, making a split of it.
void DragToTheRight(const Session& s, const TabSpan& tab) {
  const std::string& d = s.display.x.display();
  test::Xdotool(d, {"mousemove", "--window", s.window, std::to_string((tab.left + tab.right) / 2),
                    std::to_string(tab.row)});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  test::Xdotool(d, {"mousedown", "1"});
  for (int x = 500; x <= 1240; x += 148) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::Xdotool(d, {"mousemove", "--window", s.window, std::to_string(x), "250"});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  test::Xdotool(d, {"mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The active document in a split of its own when the window closes is the active one, in front
// and taking the keys, at the next start (the recovery file reopens the documents in their
// order: another one's editor drawn first must not take its place).
TEST(ExampleSession, TheDocumentActiveInASplitAtExitIsActiveAtTheNextStart) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* name : {"a.c", "b.c", "c.c"}) test::WriteFile(s.run.ws / name, std::string("int ") + name[0] + ";\n");
  const std::string quit = R"(
        if fs.exists(drelk.workspace() .. "/quit") then drelk.quit() end)";
  s.Start("", quit);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach({"a.c", "b.c", "c.c"}));
  s.Click("probe row b.c: ");
  ASSERT_TRUE(s.Saw("active=b.c tabs=b.c documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan second = ShownTab(s, "before-split");
  ASSERT_GE(second.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  // b.c's tab dragged onto the right edge of the editor area, then a click into its text.
  DragToTheRight(s, second);
  s.ClickAt(1000, 200);
  ASSERT_TRUE(s.Saw("active=b.c tabs=a.c,b.c documents=3")) << s.run.Log();
  Screenshot(s, "split-at-exit");

  test::WriteFile(s.run.ws / "quit", "");
  int status = 0;
  ASSERT_TRUE(test::WaitFor([&] { return waitpid(s.pid, &status, WNOHANG) == s.pid; }, 30)) << s.run.Log();
  fs::remove(s.run.ws / "quit");
  fs::remove(s.run.log);
  s.pid = test::SpawnProgram({DRELK_BINARY, s.run.ws.string()}, s.display.Env(s.run), s.run.root.str());
  ASSERT_TRUE(s.run.WaitForLog("probe text at: ")) << s.run.Log();
  s.window = s.display.Window(s.pid);
  EXPECT_TRUE(s.Saw("active=b.c tabs=b.c documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::string log = s.run.Log();
  EXPECT_EQ(log.rfind("probe state "), log.rfind("probe state active=b.c tabs=b.c")) << log;
  s.Type("typed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "b.c").find("typed") != std::string::npos; }, 10))
      << test::ReadFile(s.run.ws / "b.c") << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "a.c"), "int a;\n");
}

// Two splits made by dragging a tab: a file clicked in the tree opens in the split that has the
// keyboard, and closing the shown tab there brings forward the tab behind it in the same split,
// whose document is then active and takes the keys, while the other split keeps what it shows.
TEST(ExampleSession, ClosingTheShownTabOfASplitKeepsTheOtherSplitAsItWas) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* name : {"a.c", "b.c", "c.c", "d.c"})
    test::WriteFile(s.run.ws / name, std::string("int ") + name[0] + ";\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach({"a.c", "b.c", "c.c"}));
  s.Click("probe row b.c: ");
  ASSERT_TRUE(s.Saw("active=b.c tabs=b.c documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan second = ShownTab(s, "split-before");
  ASSERT_GE(second.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  DragToTheRight(s, second);
  s.ClickAt(1000, 200);
  ASSERT_TRUE(s.Saw("active=b.c tabs=a.c,b.c documents=3")) << s.run.Log();
  // Left a.c (c.c behind), right b.c with the keyboard: d.c from the tree opens on the right.
  s.Click("probe row d.c: ");
  ASSERT_TRUE(s.Saw("active=d.c tabs=a.c,d.c documents=4")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan right = ShownTab(s, "split-right", 800, 1);
  ASSERT_GE(right.left, 800) << "no shown tab in the right strip; screenshot in " << s.run.root.str();
  ClickClose(s, right);
  ASSERT_TRUE(s.Saw("active=b.c tabs=a.c,b.c documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::string log = s.run.Log();
  EXPECT_EQ(log.rfind("probe state "), log.rfind("probe state active=b.c tabs=a.c,b.c")) << log;
  Screenshot(s, "split-after-close");
  s.Type("typed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "b.c").find("typed") != std::string::npos; }, 10))
      << test::ReadFile(s.run.ws / "b.c") << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "c.c"), "int c;\n");
  EXPECT_EQ(test::ReadFile(s.run.ws / "a.c"), "int a;\n");
}

// The terminal has the keyboard and a click closes a document tab: what is typed next still
// reaches the shell.
TEST(ExampleSession, ATabClosedWhileTheTerminalHasTheKeyboardLeavesItTheKeyboard) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* name : {"a.c", "b.c", "c.c"})
    test::WriteFile(s.run.ws / name, std::string("int ") + name[0] + ";\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach({"a.c", "b.c", "c.c"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const TabSpan shown = ShownTab(s, "tab-to-close");
  ASSERT_GE(shown.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  ASSERT_TRUE(EchoInTheTerminal(s, "before", "z-before.txt")) << s.run.Log();
  ClickClose(s, shown);
  ASSERT_TRUE(s.Saw("active=b.c tabs=b.c documents=2")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  s.Type("echo after > z-after.txt");
  s.Chord("Return");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "z-after.txt") == "after\n"; }, 10))
      << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "b.c"), "int b;\n");
}

// 200 Down presses, 5 ms apart, into a document: the caret arrives at line 201 in fewer frames
// than there were presses, as every key queued before a frame is handled in that frame (taken
// one a frame, they took 200). (Presses closer together than a millisecond the X layer of GLFW
// drops as duplicates of its input method.)
TEST(ExampleSession, ABurstOfKeyPressesMovesTheCaretWithinAFewFrames) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "int line" + std::to_string(i) + ";\n";
  test::WriteFile(s.run.ws / "long.c", text);
  s.Start("\n    local caret = -1", R"(
        local here = drelk.editor.location()
        if here and here.line ~= caret then
          caret = here.line
          drelk.log.info(string.format("probe caret %d frame %d", caret, ui.frame_count()))
        end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  s.Click("probe row long.c: ");
  ASSERT_TRUE(s.Saw("active=long.c tabs=long.c documents=1")) << s.run.Log();
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+Home");
  ASSERT_TRUE(s.run.WaitForLog("probe caret 0 frame ", 20)) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t from = s.run.Log().size();
  std::vector<std::string> keys = {"key", "--delay", "5"};
  for (int i = 0; i < 200; ++i) keys.push_back("Down");
  test::Xdotool(s.display.x.display(), keys);
  ASSERT_TRUE(s.run.WaitForLog("probe caret 200 frame ", 60)) << s.run.Log().substr(from);
  const std::string log = s.run.Log().substr(from);
  const std::size_t first = log.find("probe caret ");
  ASSERT_NE(first, std::string::npos);
  int line = 0, start = 0, end = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + first, "probe caret %d frame %d", &line, &start), 2);
  ASSERT_EQ(std::sscanf(log.c_str() + log.find("probe caret 200 frame "), "probe caret %d frame %d", &line, &end), 2);
  EXPECT_LT(end - start, 150) << log;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string after = s.run.Log();
  EXPECT_EQ(after.rfind("probe caret "), after.rfind("probe caret 200 frame ")) << "the caret went past line 201";
}

// Three side-bar views in the default side bar: a screenshot of its strip shows every tab in it
// (none scrolled off at its left end) and the shown one, the third, whole and wider than the
// others, which shrank to their icons.
TEST(ExampleSession, ThreeSideBarViewsAllShowInTheStripWithTheShownOneWhole) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "a.c", "int a;\n");
  s.Start(R"(
    local todo = drelk.views.register({ title = "TODO", region = "sidebar", icon = "checklist",
                                        render = function() ui.text("todo") end })
    local outline = drelk.views.register({ title = "Outline", region = "sidebar", icon = "list-tree",
                                           render = function() ui.text("outline") end })
    local step = 0)", R"(
        step = step + 1
        if step == 30 then todo.focus() end
        if step == 60 then outline.focus() end
        if step == 90 then drelk.log.info("probe side bar ready") end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_TRUE(s.run.WaitForLog("probe side bar ready")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const fs::path shot = Screenshot(s, "side-bar-tabs");
  const DecodedImage image = DecodeImageFile(shot.string(), 4096, 4096 * 4096);
  ASSERT_EQ(image.width, 1280) << image.error;
  // The strip runs from the activity bar (x 48) to its two buttons (about x 230).
  std::pair<int, int> shown{-1, -1};
  int row = 28;
  for (; row < 52 && shown.first < 0; ++row) shown = OddTabIn(image, row, 49, 226, 20, 2);
  ASSERT_GE(shown.first, 0) << "no shown tab among two others; screenshot " << shot;
  EXPECT_GE(shown.second - shown.first, 70) << "the shown tab is cut; screenshot " << shot;
  EXPECT_LT(shown.first, 200) << shot;
}

// The program's notifications through the tabs example: drafts that could not be restored (a
// recovery file unreadable) and a refused save show in the corner, the lasting one until it is
// dismissed, and the bell of the status bar lists the one it covered until that is dismissed.
TEST(ExampleSession, NotificationsShowUntilTheyAreDismissed) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "b.c", "int b;\n");
  fs::create_directories(s.run.ws / ".drelk");
  test::WriteFile(s.run.ws / ".drelk/editor-session.json", "{broken");
  fs::permissions(s.run.ws / ".drelk/editor-session.json", fs::perms::owner_read | fs::perms::owner_write);
  s.Start(std::string(kDrawnMessagesSetup) + kPromptSetup + R"(
    local noted = nil)", R"lua(
        local shown = {}
        for _, note in ipairs(drelk.notifications.list()) do
          shown[#shown + 1] = note.message .. (note.severity == "error" and " (" .. note.detail .. ")" or "")
        end
        local now = "shown=" .. table.concat(shown, "|") .. " all=" .. drelk.notifications.count()
        if now ~= noted then
          noted = now
          drelk.log.info("probe notes " .. now)
        end)lua");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  // The window keeps its drafts in the next file and says that this one was left as it is.
  const std::string drafts = "Drafts in " + (s.run.ws / ".drelk/editor-session.json").string() + " could not be restored.";
  EXPECT_TRUE(s.run.WaitForLog("probe drew " + drafts + "\n", 20)) << s.run.Log();

  // Ctrl+S on a file another program changed since it was opened is refused.
  s.Click("probe row b.c: ");
  ASSERT_TRUE(s.Saw("active=b.c tabs=b.c documents=1")) << s.run.Log();
  test::WriteFile(s.run.ws / "b.c", "int changed;\n");
  s.Chord("ctrl+s");
  const std::string changed = (s.run.ws / "b.c").string() + " changed on disk";
  const std::string refused = "probe notes shown=" + changed + " all=2";
  ASSERT_TRUE(s.run.WaitForLog(refused, 20)) << s.run.Log();
  EXPECT_TRUE(s.run.WaitForLog("probe drew " + changed + "\n", 10)) << s.run.Log();
  EXPECT_EQ(test::ReadFile(s.run.ws / "b.c"), "int changed;\n");
  // The notice stays past the ten seconds an information goes after.
  std::this_thread::sleep_for(std::chrono::milliseconds(11000));
  s.ClickAt(700, 300);  // a frame now
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string log = s.run.Log();
  EXPECT_EQ(log.rfind("probe notes "), log.rfind(refused)) << log;
  Screenshot(s, "notification");

  std::size_t from = log.size();
  s.Click("probe button Dismiss: ");
  EXPECT_TRUE(test::WaitFor([&] { return s.run.Log().find("probe notes shown= all=1", from) != std::string::npos; }, 10))
      << s.run.Log().substr(from);
  // The one it covered is in the bell's list until it is dismissed there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  from = s.run.Log().size();
  s.ClickAt(1128, 775);
  ASSERT_TRUE(test::WaitFor([&] { return s.run.Log().find("probe button Dismiss: ", from) != std::string::npos; }, 10))
      << "no list above the bell" << s.run.Log().substr(from);
  Screenshot(s, "notification-list");
  s.Click("probe button Dismiss: ");
  EXPECT_TRUE(test::WaitFor([&] { return s.run.Log().find("probe notes shown= all=0", from) != std::string::npos; }, 10))
      << s.run.Log().substr(from);
  log = s.run.Log();
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// Closing the tab of a changed document asks first; Escape answers Cancel, as the button does:
// the prompt goes and the document keeps its changes and the keyboard.
TEST(ExampleSession, EscapeAtTheUnsavedChangesPromptKeepsTheTabAndItsChanges) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(s.run.ws / name, std::string(1, name[0]) + "\n");
  s.Start(kPromptSetup);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_NO_FATAL_FAILURE(s.OpenEach({"a.txt", "b.txt", "c.txt"}));
  s.Click("probe text at: ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+End");
  s.Type("x");
  ASSERT_TRUE(s.Saw("active=c.txt* tabs=c.txt documents=3")) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const TabSpan tab = ShownTab(s, "tabs");
  ASSERT_GE(tab.left, 0) << "no shown tab in the strip; screenshot in " << s.run.root.str();
  test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string((tab.left + tab.right) / 2),
                                        std::to_string(tab.row)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  test::Xdotool(s.display.x.display(), {"click", "2"});
  ASSERT_TRUE(s.run.WaitForLog("probe drew Save the changes to c.txt?", 20)) << s.run.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  s.Chord("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  s.Type("z");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "c.txt") == "c\nxz"; }, 20))
      << test::ReadFile(s.run.ws / "c.txt") << "\n" << s.run.Log();
  EXPECT_TRUE(s.Saw("active=c.txt tabs=c.txt documents=3")) << s.run.Log();
}

// Ctrl+End goes to the end of the text also when its last line holds text (a file without a
// final line break): what is typed then comes after that line's text.
TEST(ExampleSession, CtrlEndGoesPastTheTextOfTheLastLine) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  ASSERT_NO_FATAL_FAILURE(s.StartWithNotesOpenAtTheEnd(s.run.ws / "open.txt", "first\nlast"));
  s.Chord("ctrl+Home");
  s.Chord("ctrl+End");
  s.Type("!");
  ASSERT_TRUE(s.Saw("active=open.txt* tabs=open.txt documents=1")) << s.run.Log();
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(s.run.ws / "open.txt") == "first\nlast!"; }, 20))
      << test::ReadFile(s.run.ws / "open.txt");
}

// Files and folders made or removed outside the program (here by the test, as a shell or a
// build would) reach the tree without a click.
TEST(ExampleSession, TheTreeFollowsFilesMadeAndRemovedOutsideTheProgram) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "kept.txt", "kept\n");
  test::WriteFile(s.run.ws / "gone.txt", "gone\n");
  s.Start("\n    local listed = nil", kListedWatch);
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_TRUE(s.run.WaitForLog("probe listed gone.txt,kept.txt\n")) << s.run.Log();
  fs::create_directories(s.run.ws / "made");
  test::WriteFile(s.run.ws / "new.txt", "new\n");
  fs::remove(s.run.ws / "gone.txt");
  EXPECT_TRUE(s.run.WaitForLog("probe listed made,kept.txt,new.txt\n", 20)) << s.run.Log();
}

// What git in a shell changes while the program runs (a file staged there) shows in the Git
// view without its Refresh button, once the user looks at it again; so does a repository that
// breaks (its index overwritten) and is mended again: the status's error goes with it.
TEST(ExampleSession, TheGitViewShowsWhatGitChangedInAShell) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  auto git = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/git", "-C", s.run.ws.string()};
    command.insert(command.end(), args.begin(), args.end());
    return test::RunProgram(command, {}, {}, 30).exitCode;
  };
  ASSERT_EQ(git({"init", "-q", "-b", "main"}), 0);
  test::WriteFile(s.run.ws / ".gitignore", ".drelk/\n");
  test::WriteFile(s.run.ws / "a.txt", "one\n");
  s.Start("\n    local told_git, told_problem = nil, nil", R"(
        local git = drelk.use("git")
        if git then
          local out = {}
          for _, e in ipairs(git.entries()) do out[#out + 1] = e.code .. " " .. e.path end
          local now = table.concat(out, "|")
          if now ~= told_git then
            told_git = now
            drelk.log.info("probe git " .. now)
          end
          if git.problem() ~= told_problem then
            told_problem = git.problem()
            drelk.log.info("probe git problem [" .. told_problem .. "]")
          end
        end)");
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  s.ClickAt(kIconX, kGitIconY);
  ASSERT_TRUE(s.run.WaitForLog("probe git ?? .gitignore|?? a.txt\n")) << s.run.Log();
  // The pointer moves over the window now and then, as the user looks back at the view.
  int step = 0;
  // Whether the log comes to hold `text` after its first `from` bytes.
  auto seen = [&](const std::string& text, std::size_t from = 0) {
    return test::WaitFor([&] {
      test::Xdotool(s.display.x.display(), {"mousemove", "--window", s.window, std::to_string(600 + 40 * (++step % 2)), "300"});
      return s.run.Log().find(text, from) != std::string::npos;
    }, 30);
  };
  ASSERT_EQ(git({"add", "a.txt"}), 0);
  EXPECT_TRUE(seen("probe git A  a.txt|?? .gitignore\n")) << s.run.Log();
  const std::size_t broken = s.run.Log().size();
  test::WriteFile(s.run.ws / ".git/index", "not an index\n");
  ASSERT_TRUE(seen("probe git problem [", broken)) << s.run.Log();
  ASSERT_EQ(s.run.Log().find("probe git problem []", broken), std::string::npos) << s.run.Log();
  const std::size_t mended = s.run.Log().size();
  fs::remove(s.run.ws / ".git/index");
  EXPECT_TRUE(seen("probe git problem []\n", mended)) << s.run.Log();
}

// Ctrl+Tab, a chord users press to go through documents, must not hand the keyboard to one of
// the window's bars: typing goes on into the document after it.
TEST(ExampleSession, CtrlTabLeavesTheKeyboardWithTheDocument) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  const fs::path file = s.run.ws / "notes.c";
  ASSERT_NO_FATAL_FAILURE(s.StartWithNotesOpenAtTheEnd(file));
  s.Type("a");
  for (const char* chord : {"ctrl+Tab", "ctrl+shift+Tab", "ctrl+Tab"}) {
    s.Chord(chord);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Held down long enough for a window switcher to show.
  test::Xdotool(s.display.x.display(), {"keydown", "ctrl"});
  test::Xdotool(s.display.x.display(), {"key", "Tab"});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  test::Xdotool(s.display.x.display(), {"keyup", "ctrl"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Type("b");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("ctrl+s");
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(file) == "int notes;\nab"; }, 10))
      << test::ReadFile(file) << s.run.Log();
}

// "Commands" at the right end of the status bar opens the list of commands above it; typing
// narrows it and Enter runs the first.
TEST(ExampleSession, TheCommandsItemOfTheStatusBarListsAndRunsTheCommands) {
  Session s;
  ASSERT_FALSE(s.display.x.display().empty());
  test::WriteFile(s.run.ws / "notes.txt", "notes\n");
  s.Start();
  ASSERT_FALSE(s.window.empty()) << s.run.Log();
  ASSERT_TRUE(s.Saw("active=none")) << s.run.Log();
  const test::ProgramResult geometry =
      test::Xdotool(s.display.x.display(), {"getwindowgeometry", "--shell", s.window});
  const int width = test::NumbersAfter<1>(geometry.out, "WIDTH=")[0];
  const int height = test::NumbersAfter<1>(geometry.out, "HEIGHT=")[0];
  s.ClickAt(width - 45, height - 12);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  s.Type("new file");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.Chord("Return");
  EXPECT_TRUE(s.Saw("active=untitled")) << s.run.Log();
  EXPECT_EQ(s.run.Log().find("[error]"), std::string::npos) << s.run.Log();
}

}  // namespace
}  // namespace drelk
