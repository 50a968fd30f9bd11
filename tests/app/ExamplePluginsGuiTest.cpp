// The plug-ins of examples/plugins, installed as a user would copy them, in normal starts of
// the built program; a probe plug-in drives each run and ends it with drelk.quit().
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/ExampleRun.h"
#include "support/LibraryPaths.h"
#include "support/ProgramCopy.h"
#include "support/ReadmeBlocks.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::ExampleRun;
using test::OwnDisplay;
using test::ProbeOn;

// The window screenshot the run logged; kept in DRELK_TEST_SHOT_DIR when that is set.
std::string LoggedShot(const std::string& log, const std::string& name) {
  const std::string saved = "window screenshot saved: ";
  const std::size_t at = log.find(saved);
  if (at == std::string::npos) return {};
  const std::string path = log.substr(at + saved.size(), log.find('\n', at) - at - saved.size());
  if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(path, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing);
  }
  return path;
}

TEST(ExamplePlugins, LanguagesResolveALibvtermCallToItsDefinitionWithoutUnresolvedMarks) {
  const fs::path vterm = test::VtermSourceFolder();
  ASSERT_TRUE(fs::is_regular_file(vterm / "src/state.c")) << vterm;
  ExampleRun run;
  fs::copy(vterm / "src", run.ws / "src", fs::copy_options::recursive);
  fs::copy(vterm / "include", run.ws / "include", fs::copy_options::recursive);
  run.Install("languages");
  run.Install("tabs");
  // Once the index is ready: the caret on the call in screen.c (line 886, column 3 counted
  // from 1), go to definition, log where it lands; then state.c's unresolved marks that fall
  // on names of functions state.c defines.
  run.Probe(ProbeOn(R"(local screen = drelk.workspace() .. "/src/screen.c"
    local stage, landed = "wait", nil)",
                    R"(
        if stage == "wait" then
          if not drelk.index.status().ready then return false end
          local id = assert(drelk.editor.open(screen))
          assert(drelk.editor.reveal_location({ buffer = id, path = screen, line = 885, column = 2 }))
          stage = "jump"
          return false
        end
        if stage == "jump" then
          -- A request made before screen.c was analysed may land on a later tick: asking again
          -- from the definition would move on from it.
          local here = drelk.editor.location()
          local ok, err = true, nil
          if not (here and here.path:match("state%.c$")) then
            ok, err = drelk.editor.goto_definition()
            here = drelk.editor.location()
          end
          if ok and here and here.path:match("state%.c$") then
            drelk.log.info(string.format("probe landed: %s line %d", here.path:match("[^/]+$"), here.line))
            landed = here.buffer
            stage = "marks"
          elseif ticks % 50 == 0 then
            drelk.log.info("probe jump not yet: " .. tostring(err))
          end
          return false
        end
        local info = drelk.editor.syntax_info(landed)
        if not info.ready then return false end
        local text = drelk.editor.get_text(landed)
        local defined, functions = {}, 0
        for _, symbol in ipairs(info.symbols) do
          if symbol.kind == "function" and symbol.file:match("state%.c$") then
            if not defined[symbol.name] then functions = functions + 1 end
            defined[symbol.name] = true
          end
        end
        local wrong, unresolved = {}, 0
        for _, mark in ipairs(drelk.editor.diagnostics(landed)) do
          if mark.message:match("^Unresolved") then
            unresolved = unresolved + 1
            local word = text:sub(mark.begin + 1, mark["end"])
            -- A field of the same name (callbacks->erase) is not the function.
            local before = text:sub(1, mark.begin):match("(%S)%s*$")
            if defined[word] and before ~= "." and before ~= ">" then wrong[#wrong + 1] = word end
          end
        end
        local indexed = {}
        local found, limited = drelk.index.symbols("vterm_")
        if limited then drelk.log.warn("probe: the index list was cut") end
        for _, symbol in ipairs(found) do
          if symbol.kind == "function" then indexed[symbol.name] = true end
        end
        local count = 0
        for _ in pairs(indexed) do count = count + 1 end
        drelk.log.info("probe indexed functions: " .. count)
        drelk.log.info("probe functions: " .. functions .. " unresolved: " .. unresolved ..
                       " on defined functions: " .. #wrong .. " " .. table.concat(wrong, ","))
        return true)"));
  const auto r = test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 240);
  const std::string log = run.Log();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(log.find("probe landed: state.c line 2143"), std::string::npos) << log;
  EXPECT_NE(log.find(" on defined functions: 0 "), std::string::npos) << log;
  // libvterm's sources define 86 distinct vterm_ functions; its headers declare a few more.
  const std::size_t at = log.find("probe indexed functions: ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GE(std::stoi(log.substr(at + 25)), 86) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}


// The tabs example and README's document-view example: both show restored documents.
class RestoredTabs : public testing::TestWithParam<const char*> {};

TEST_P(RestoredTabs, ShowARestoredDocumentAfterAKillAndSaveItOnCtrlS) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty());
  ExampleRun run;
  const fs::path file = run.ws / "notes.c";
  test::WriteFile(file, "int a;\n");
  if (std::string(GetParam()) == "readme") {
    const std::string docview = test::ReadmeLuaBlock("plugin-guide-docview");
    ASSERT_FALSE(docview.empty()) << "README.md lost its docview markers";
    fs::create_directories(run.root / "config/drelk/plugins/docview");
    test::WriteFile(run.root / "config/drelk/plugins/docview/plugin.lua", docview);
  } else {
    run.Install("tabs");
  }
  // First run: the opened file gets a tab and an unsaved change; the run is then killed.
  run.Probe(ProbeOn("", R"(
        for _, doc in ipairs(drelk.views.documents()) do
          if doc.title == "notes.c" and ticks > 5 then
            local entry = drelk.editor.list()[1]
            drelk.editor.set_text(entry.id, "int a;\nint b;\n")
            drelk.log.info("probe changed " .. entry.id)
            return false
          end
        end
        return false)"));
  int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", file.string()}, display.Env(run), run.root.str());
  ASSERT_TRUE(run.WaitForLog("probe changed ")) << run.Log();
  // The recovery file is rewritten twice a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::StopProgram(pid);
  fs::remove(run.log);
  EXPECT_EQ(test::ReadFile(file), "int a;\n");

  // Second run, without --open: the restored document has its tab, marked unsaved, and
  // Ctrl+S writes it.
  run.Probe(ProbeOn(R"(local told = false
    drelk.events.on("file.saved", function(file) drelk.log.info("probe saved " .. file.path) end))", R"(
        if told then return false end
        local rows = {}
        for _, doc in ipairs(drelk.views.documents()) do rows[#rows + 1] = doc.title end
        if #rows == 0 then return false end
        local entry = drelk.editor.list()[1]
        -- The keys typed next need its text drawn, which is when it takes the keyboard.
        if not drelk.editor.scroll(entry.id).available then return false end
        drelk.log.info("probe tabs: " .. table.concat(rows, ",") .. " dirty=" .. tostring(entry.dirty))
        told = true
        return false)"));
  pid = test::SpawnProgram({DRELK_BINARY, run.ws.string()}, display.Env(run), run.root.str());
  const bool shown = run.WaitForLog("probe tabs: ");
  if (shown) {
    // Typed text reaches the restored document's editor, drawn by now; Ctrl+S then writes it.
    display.Keys(pid, "End");
    test::Xdotool(display.x.display(), {"type", "--delay", "60", "xy"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // A chord can reach an idle window between frames and go unseen; it is sent again then.
  bool saved = false;
  for (int attempt = 0; shown && !saved && attempt < 4; ++attempt) {
    test::Xdotool(display.x.display(), {"key", "--delay", "80", "--clearmodifiers", "ctrl+s"});
    saved = run.WaitForLog("probe saved " + file.string(), 5);
  }
  test::StopProgram(pid);
  const std::string log = run.Log();
  ASSERT_TRUE(shown) << log;
  EXPECT_NE(log.find("probe tabs: notes.c dirty=true"), std::string::npos) << log;
  EXPECT_TRUE(saved) << log;
  const std::string saved_text = test::ReadFile(file);
  EXPECT_NE(saved_text.find("int b;"), std::string::npos) << saved_text;
  EXPECT_NE(saved_text.find("xy"), std::string::npos) << saved_text;
  EXPECT_EQ(saved_text.size(), std::string("int a;\nint b;\nxy").size()) << saved_text;
}

INSTANTIATE_TEST_SUITE_P(ExamplePlugins, RestoredTabs, testing::Values("tabs", "readme"));


TEST(ExamplePlugins, FilesListTheWorkspaceFollowARenameAndOpenAFileOnAClick) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty());
  ExampleRun run;
  fs::create_directories(run.ws / "sub");
  test::WriteFile(run.ws / "sub/inner.txt", "inner\n");
  test::WriteFile(run.ws / "a.txt", "a\n");
  test::WriteFile(run.ws / "b.c", "int b;\n");
  run.Install("files");
  // The tree's rows once drawn; then a rename the tree must follow; then the centre of b.c's
  // row for the click, and the document the click opened.
  run.Probe(ProbeOn(R"(local stage = 0
    local function names()
      local out = {}
      for _, row in ipairs(drelk.use("files").rows()) do out[#out + 1] = fs.base(row.path) end
      return table.concat(out, ",")
    end)", R"(
        local files = drelk.use("files")
        if not files or #files.rows() == 0 then return false end
        if stage == 0 then
          drelk.log.info("probe rows: " .. names())
          local narrowest = math.huge
          for _, row in ipairs(files.rows()) do narrowest = math.min(narrowest, row.x2 - row.x1) end
          drelk.log.info("probe narrowest row: " .. narrowest)
          assert(drelk.editor.rename_path(drelk.workspace() .. "/a.txt", drelk.workspace() .. "/z.txt"))
          stage = 1
        elseif stage == 1 and names():match("z%.txt") then
          drelk.log.info("probe renamed rows: " .. names())
          for _, row in ipairs(files.rows()) do
            if fs.base(row.path) == "b.c" then
              drelk.log.info(string.format("probe click: %d %d", (row.x1 + row.x2) / 2, (row.y1 + row.y2) / 2))
            end
          end
          stage = 2
        elseif stage == 2 then
          for _, doc in ipairs(drelk.editor.list()) do
            if doc.path:match("b%.c$") then
              drelk.log.info("probe opened " .. doc.path)
              return true
            end
          end
        end
        return false)"));
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string()}, display.Env(run), run.root.str());
  const bool ready = run.WaitForLog("probe click: ");
  if (ready) {
    const auto at = test::NumbersAfter<2>(run.Log(), "probe click: ");
    const std::string window = display.Window(pid);
    test::Xdotool(display.x.display(), {"mousemove", "--window", window, std::to_string(at[0]), std::to_string(at[1])});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    test::Xdotool(display.x.display(), {"click", "1"});
  }
  const bool opened = ready && run.WaitForLog("probe opened ", 20);
  test::StopProgram(pid);
  const std::string log = run.Log();
  ASSERT_TRUE(ready) << log;
  EXPECT_NE(log.find("probe rows: sub,a.txt,b.c"), std::string::npos) << log;
  // Folder rows span the view like file rows (a zero width would hide their labels).
  EXPECT_GT(test::NumbersAfter<1>(log, "probe narrowest row: ")[0], 100) << log;
  EXPECT_NE(log.find("probe renamed rows: sub,b.c,z.txt"), std::string::npos) << log;
  EXPECT_TRUE(opened) << log;
  EXPECT_NE(log.find("probe opened " + (run.ws / "b.c").string()), std::string::npos) << log;
}


TEST(ExamplePlugins, TerminalShowsTheOutputOfAnEchoInTheBottomPanel) {
  ExampleRun run;
  run.Install("terminal");
  // The shell computes the text, so it is the shell's output that reaches out.txt and the
  // screen, not the typed line.
  run.Probe(ProbeOn("local sent = false", R"(
        if ticks < 20 then return false end
        if not sent then
          sent = drelk.use("terminal").run("echo drelk-$((6*7)) | tee out.txt")
          drelk.log.info("probe sent " .. tostring(sent))
        end
        return false)"));
  auto env = test::IsolatedEnv(run.root);
  env["SHELL"] = "/bin/sh";
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--shot-delay", "4000"}, env, run.root.str());
  const bool shot = run.WaitForLog("window screenshot saved: ");
  // The shell runs the line in its own time, which a loaded machine can put after the shot.
  test::WaitFor([&] { return test::ReadFile(run.ws / "out.txt") == "drelk-42\n"; }, 60);
  test::StopProgram(pid);
  const std::string log = run.Log();
  EXPECT_NE(log.find("probe sent true"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(run.ws / "out.txt"), "drelk-42\n") << log;
  ASSERT_TRUE(shot) << log;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(test::ReadPngSize(LoggedShot(log, "terminal"), width, height)) << log;
}


// The shells of the program `pid`'s tree running `name`.
int ShellsNamed(int pid, const std::string& name) {
  auto parent = [](const std::string& p) {
    const std::string stat = test::ReadFile("/proc/" + p + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 4);
  };
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string p = entry.path().filename().string();
    if (p.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = test::ReadFile(entry.path() / "comm");
    if (comm.substr(0, comm.find('\n')) != name) continue;
    for (int up = std::atoi(p.c_str()), hops = 0; up > 1 && hops < 64; up = parent(std::to_string(up)), ++hops) {
      if (up == pid) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The six examples together through 40 reloads of the plug-ins: the terminal example takes up
// its running shell each time, so one shell runs at the end and no session is refused.
TEST(ExamplePlugins, TheTerminalKeepsOneShellThroughReloads) {
  ExampleRun run;
  for (const char* example : {"languages", "tabs", "files", "terminal", "git", "palette"}) run.Install(example);
  run.Probe(ProbeOn("", R"(
        if ticks > 5 and fs.exists(drelk.workspace() .. "/reload") then
          fs.remove_file(drelk.workspace() .. "/reload")
          drelk.log.info("probe reloads")
          drelk.plugins.reload()
        end
        return false)"));
  // A shell of a name of its own, so its processes can be counted.
  const std::string name = "keysh" + std::to_string(getpid() % 100000);
  const fs::path shell = run.root / name;
  fs::copy_file("/bin/sh", shell);
  fs::permissions(shell, fs::perms::owner_all);
  auto env = test::IsolatedEnv(run.root);
  env["SHELL"] = shell.string();
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string()}, env, run.root.str());
  ASSERT_TRUE(test::WaitFor([&] { return ShellsNamed(pid, name) == 1; }, 60)) << run.Log();
  int reloads = 0;
  for (; reloads < 40; ++reloads) {
    const std::size_t from = run.Log().size();
    test::WriteFile(run.ws / "reload", "");
    if (!test::WaitFor([&] { return run.Log().find("probe reloads", from) != std::string::npos; }, 30)) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int shells = ShellsNamed(pid, name);
  test::StopProgram(pid);
  const std::string log = run.Log();
  EXPECT_EQ(reloads, 40) << log;
  EXPECT_EQ(shells, 1) << log;
  EXPECT_EQ(log.find("session limit"), std::string::npos) << log;
}

std::string GitCli(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/git", "-c", "user.name=Drelk Test", "-c", "user.email=test@example.invalid"});
  return test::RunProgram(args, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", cwd.string()}}, cwd.string()).out;
}

// Runs the program with the git example and `probe` on the workspace; the log of the run.
std::string RunGitExample(const ExampleRun& run, const std::string& probe) {
  run.Install("git");
  run.Probe(probe);
  const auto r = test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return run.Log();
}

TEST(ExamplePlugins, GitStagesAndCommitsInARepositoryMadeWithTheGitCli) {
  ExampleRun run;
  GitCli(run.ws, {"init", "-q", "-b", "main"});
  GitCli(run.ws, {"config", "user.name", "Drelk Test"});
  GitCli(run.ws, {"config", "user.email", "test@example.invalid"});
  test::WriteFile(run.ws / ".gitignore", ".drelk/\n");
  test::WriteFile(run.ws / "a.txt", "one\n");
  GitCli(run.ws, {"add", "."});
  GitCli(run.ws, {"commit", "-q", "-m", "First"});
  test::WriteFile(run.ws / "a.txt", "two\n");
  test::WriteFile(run.ws / "new.txt", "new\n");
  const std::string log = RunGitExample(run, ProbeOn("local stage = 0", R"(
        local git = drelk.use("git")
        local entries = git.entries()
        local function line()
          local out = {}
          for _, e in ipairs(entries) do out[#out + 1] = e.code .. " " .. e.path end
          return table.concat(out, "|")
        end
        if stage == 0 and #entries == 2 then
          drelk.log.info("probe status: " .. line())
          git.stage("a.txt")
          git.stage("new.txt")
          stage = 1
        elseif stage == 1 and #entries == 2 and entries[1].staged and entries[2].staged then
          drelk.log.info("probe staged: " .. line())
          git.commit("Second")
          stage = 2
        elseif stage == 2 and #entries == 0 then
          drelk.log.info("probe committed")
          return true
        end
        return false)"));
  EXPECT_NE(log.find("probe status:  M a.txt|?? new.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("probe staged: M  a.txt|A  new.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("probe committed"), std::string::npos) << log;
  EXPECT_EQ(GitCli(run.ws, {"log", "--format=%s"}), "Second\nFirst\n");
  EXPECT_EQ(GitCli(run.ws, {"status", "--porcelain"}), "");
}


// A repository whose user has never told Git a name: the commit fails, and the view keeps saying
// why after it has listed the changes again.
TEST(ExamplePlugins, GitKeepsShowingWhyACommitFailed) {
  ExampleRun run;
  GitCli(run.ws, {"init", "-q", "-b", "main"});
  // Otherwise Git makes up an identity from the user and host names, and on a host whose name
  // has a domain the commit goes through.
  GitCli(run.ws, {"config", "user.useConfigOnly", "true"});
  test::WriteFile(run.ws / ".gitignore", ".drelk/\n");
  test::WriteFile(run.ws / "a.txt", "one\n");
  const std::string log = RunGitExample(run, ProbeOn("local stage, seen = 0, 0", R"(
        local git = drelk.use("git")
        local entries = git.entries()
        local staged = false
        for _, e in ipairs(entries) do staged = staged or (e.path == "a.txt" and e.staged) end
        if stage == 0 and #entries == 2 then
          git.stage("a.txt")
          stage = 1
        elseif stage == 1 and staged then
          git.commit("First")
          stage = 2
        elseif stage == 2 and git.problem() ~= "" then
          seen = seen + 1
          -- Long after the list came back.
          if seen == 100 then
            drelk.log.info("probe problem: " .. git.problem() .. " entries=" .. #git.entries())
            return true
          end
        elseif stage == 2 and seen > 0 then
          drelk.log.info("probe problem cleared after " .. seen .. " ticks")
          return true
        end
        return false)"));
  EXPECT_NE(log.find("probe problem: Commit failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("user.name"), std::string::npos) << log;
  EXPECT_NE(log.find(" entries=2"), std::string::npos) << log;
  EXPECT_EQ(GitCli(run.ws, {"rev-list", "--all"}), "");
}

TEST(ExamplePlugins, PaletteRunsACommandPickedByItsFilterWithTheKeyboard) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty());
  ExampleRun run;
  run.Install("palette");
  run.Probe(R"(return {
  manifest = { display_name = "Probe", version = "1.0.0" },
  activate = function()
    drelk.commands.register({ id = "probe.wave", title = "Probe: Wave", callback = function()
      drelk.log.info("probe waved")
      drelk.quit()
    end })
    drelk.commands.register({ id = "probe.other", title = "Probe: Other", callback = function()
      drelk.log.info("probe other ran")
    end })
    drelk.events.once("drelk.tick", function() drelk.log.info("probe ready") end)
  end,
})");
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--shot-delay", "2500"}, display.Env(run),
                                     run.root.str());
  const bool ready = run.WaitForLog("probe ready");
  bool waved = false;
  // A busy machine can let the chord or the typing arrive before the window takes them: the
  // whole gesture is tried again (after Escape) until the command has run.
  for (int attempt = 0; ready && !waved && attempt < 4; ++attempt) {
    display.Keys(pid, "ctrl+shift+p");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    test::Xdotool(display.x.display(), {"type", "--delay", "60", "wave"});
    // The screenshot of the open dialog is taken 2.5 s after start.
    if (attempt == 0) run.WaitForLog("window screenshot saved: ", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    test::Xdotool(display.x.display(), {"key", "Return"});
    waved = run.WaitForLog("probe waved", attempt == 3 ? 20 : 6);
    if (!waved) test::Xdotool(display.x.display(), {"key", "Escape"});
  }
  test::StopProgram(pid);
  const std::string log = run.Log();
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(waved) << log;
  EXPECT_EQ(log.find("probe other ran"), std::string::npos) << log;
  LoggedShot(log, "palette");
}


TEST(ExamplePlugins, TabsKeepATabWithUnsavedChangesOpenBehindAPrompt) {
  ExampleRun run;
  const fs::path file = run.ws / "draft.c";
  test::WriteFile(file, "int draft;\n");
  run.Install("tabs");
  // Closing the tab as the user would, once it holds a change: the tab and the document stay.
  run.Probe(ProbeOn("local asked = false", R"(
        if asked or ticks < 5 then return false end
        local doc = drelk.editor.list()[1]
        if not doc then return false end
        drelk.editor.set_text(doc.id, "int draft = 1;\n")
        local tab = drelk.views.documents()[1]
        local closed = drelk.views.close_document(tab.id)
        drelk.log.info(string.format("probe closed=%s documents=%d tabs=%d", tostring(closed),
                                     #drelk.editor.list(), #drelk.views.documents()))
        asked = true
        return false)"));
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", file.string(), "--shot-delay", "2500"},
                                     test::IsolatedEnv(run.root), run.root.str());
  const bool shot = run.WaitForLog("window screenshot saved: ");
  test::StopProgram(pid);
  const std::string log = run.Log();
  EXPECT_NE(log.find("probe closed=false documents=1 tabs=1"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(file), "int draft;\n");
  ASSERT_TRUE(shot) << log;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(test::ReadPngSize(LoggedShot(log, "tabs-prompt"), width, height)) << log;
}

// No ignore rule of the user's: the program's own folder must keep itself out of Git's view,
// whatever it holds after a run (recovery file and its lock, settings, index).
TEST(ExamplePlugins, GitListsNothingOfTheProgramsOwnFolderAfterARun) {
  ExampleRun run;
  GitCli(run.ws, {"init", "-q", "-b", "main"});
  test::WriteFile(run.ws / "main.c", "int main(void) { return 0; }\n");
  for (const char* example : {"git", "files", "languages"}) run.Install(example);
  run.Probe(ProbeOn(R"(local ws = drelk.workspace()
    drelk.settings.set("editor.font_size", 15)
    local stage, before = 0, nil)", R"(
        drelk.request_frame()
        local git = drelk.use("git")
        if stage == 0 then
          drelk.editor.open(ws .. "/main.c")
          stage = 2
        elseif stage == 2 and #git.entries() > 0 and fs.exists(ws .. "/.drelk/editor-session.json") and
               fs.exists(ws .. "/.drelk/settings.json") then
          -- The status asked for at activation has answered (it lists main.c) and the program's
          -- own files are there: the next answer is of a status that sees them. Each answer
          -- comes as a new list.
          before = git.entries()
          git.refresh()
          stage = 3
        elseif stage == 3 and git.entries() ~= before then
          local out = {}
          for _, e in ipairs(git.entries()) do out[#out + 1] = e.code .. " " .. e.path end
          drelk.log.info("probe entries: " .. table.concat(out, "|"))
          return true
        end
        return false)"));
  const auto r = test::RunProgram({DRELK_BINARY, run.ws.string()}, test::IsolatedEnv(run.root), run.root.str(), 120);
  const std::string log = run.Log();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(log.find("probe entries: ?? main.c\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(run.ws / ".drelk/editor-session.json")) << log;
  EXPECT_TRUE(fs::exists(run.ws / ".drelk/settings.json")) << log;
  EXPECT_EQ(test::ReadFile(run.ws / ".drelk/.gitignore"), "*\n");
  EXPECT_EQ(GitCli(run.ws, {"status", "--porcelain", "--untracked-files=all"}), "?? main.c\n");
}


// The navigation keys of the palette example, with the six examples installed as the README
// says: F12 on a call lands on the function's definition, Ctrl+G goes to a typed line, Ctrl+F
// finds in the file and Ctrl+Shift+F in the workspace, where Enter again opens the first match;
// the languages example has the index take a function that returns _Bool.
TEST(ExamplePlugins, PaletteNavigatesWithF12CtrlGCtrlFAndCtrlShiftF) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty());
  ExampleRun run;
  std::string text = "int helper(void) { return 1; }\n\nint main(void) {\n  return helper();\n}\n";
  for (int i = 6; i <= 40; ++i) text += "/* line " + std::to_string(i) + " */\n";
  test::WriteFile(run.ws / "nav.c", text);
  test::WriteFile(run.ws / "other.c", "/* nothing */\nint needle_word;\n_Bool is_ready(void) { return 1; }\n");
  for (const char* example : {"languages", "tabs", "files", "terminal", "git", "palette"}) run.Install(example);
  // Once the analysis knows the file: the caret on the call of helper (line 4, column 10
  // counted from 1), then every change of place or of the find count is logged. Keys typed
  // while a chord went unseen land in the document; its text is put back, so that a retried
  // gesture finds the file as before.
  run.Probe(ProbeOn(R"(local path = drelk.workspace() .. "/nav.c"
    local stage, last, counted, doc, original = "wait", "", "", nil, nil)", R"(
        if stage == "wait" then
          local id = drelk.editor.active()
          if not id or not drelk.index.status().ready or not drelk.editor.syntax_info(id).ready then return false end
          doc, original = id, drelk.editor.get_text(id)
          drelk.editor.reveal_location({ buffer = id, path = path, line = 3, column = 9 })
          stage = "watch"
          -- A function returning _Bool is indexed like any other.
          for _, symbol in ipairs(drelk.index.symbols("is_ready")) do
            drelk.log.info("probe indexed " .. symbol.kind .. " " .. symbol.name)
          end
          drelk.log.info("probe ready")
          return false
        end
        if drelk.editor.get_text(doc) ~= original then
          drelk.editor.set_text(doc, original)
          drelk.log.info("probe put the text back")
        end
        local here = drelk.editor.location()
        local at = here and string.format("%s %d %d", here.path:match("[^/]+$"), here.line, here.column) or "none"
        if at ~= last then drelk.log.info("probe at " .. at) end
        last = at
        local found = drelk.editor.search_status()
        local count = string.format("%d of %d", found.current, found.total)
        if count ~= counted and found.total > 0 then drelk.log.info("probe found " .. count) end
        counted = count
        return false)"));
  const fs::path file = run.ws / "nav.c";
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", file.string()}, display.Env(run),
                                     run.root.str());
  const bool ready = run.WaitForLog("probe ready", 90);
  // A key can reach a busy window before it takes keys: each gesture is tried again (after
  // Escape) until its effect is logged.
  auto gesture = [&](const std::string& chord, const std::string& typed, const std::string& expect, int enters = 1) {
    for (int attempt = 0; ready && attempt < 4; ++attempt) {
      display.Window(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      test::Xdotool(display.x.display(), {"key", "--delay", "80", "--clearmodifiers", chord});
      if (!typed.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        test::Xdotool(display.x.display(), {"type", "--delay", "60", typed});
        for (int enter = 0; enter < enters; ++enter) {
          std::this_thread::sleep_for(std::chrono::milliseconds(enter == 0 ? 300 : 1500));
          test::Xdotool(display.x.display(), {"key", "Return"});
        }
      }
      if (run.WaitForLog(expect, 8)) return true;
      test::Xdotool(display.x.display(), {"key", "Escape"});
    }
    return false;
  };
  const bool definition = gesture("F12", "", "probe at nav.c 0 ");
  const bool line = gesture("ctrl+g", "20", "probe at nav.c 19 0");
  // From line 20 the next match wraps round to the definition's: the first of the two.
  const bool found = gesture("ctrl+f", "helper", "probe found 1 of 2");
  test::Xdotool(display.x.display(), {"key", "Escape"});
  const bool opened = gesture("ctrl+shift+f", "needle_word", "probe at other.c 1 ", 2);
  test::StopProgram(pid);
  const std::string log = run.Log();
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(definition) << log;
  EXPECT_TRUE(line) << log;
  EXPECT_TRUE(found) << log;
  EXPECT_TRUE(opened) << log;
  EXPECT_NE(log.find("probe indexed function is_ready"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// F12 where nothing resolves: the palette example says why in a notification, which the tabs
// example draws in the window's corner, instead of only writing it to the log.
TEST(ExamplePlugins, PaletteShowsWhyGoToDefinitionFoundNothing) {
  OwnDisplay display;
  ASSERT_FALSE(display.x.display().empty());
  ExampleRun run;
  test::WriteFile(run.ws / "nav.c", "int helper(void) { return 1; }\n\n/* nothing to find here */\n");
  for (const char* example : {"languages", "tabs", "palette"}) run.Install(example);
  // The caret in the comment once the analysis is ready; then every notification and every
  // coloured text drawn is logged once.
  run.Probe(ProbeOn(R"(local stage, seen, drawn, plain = "wait", {}, {}, ui.text_wrapped_colored
    ui.text_wrapped_colored = function(color, text, ...)
      if type(text) == "string" and not drawn[text] then
        drawn[text] = true
        drelk.log.info("probe drew " .. text)
      end
      return plain(color, text, ...)
    end)", R"(
        if stage == "wait" then
          local id = drelk.editor.active()
          if not id or not drelk.index.status().ready or not drelk.editor.syntax_info(id).ready then return false end
          drelk.editor.reveal_location({ buffer = id, path = drelk.workspace() .. "/nav.c", line = 2, column = 5 })
          stage = "watch"
          drelk.log.info("probe ready")
        end
        for _, note in ipairs(drelk.notifications.list()) do
          if not seen[note.id] then
            seen[note.id] = true
            drelk.log.info("probe note " .. note.severity .. " " .. note.message)
          end
        end
        return false)"));
  const fs::path file = run.ws / "nav.c";
  const int pid = test::SpawnProgram({DRELK_BINARY, run.ws.string(), "--open", file.string()}, display.Env(run),
                                     run.root.str());
  const bool ready = run.WaitForLog("probe ready", 90);
  bool drawn = false;
  // A key can reach a busy window before it takes keys: tried again until the note is drawn.
  for (int attempt = 0; ready && !drawn && attempt < 4; ++attempt) {
    display.Keys(pid, "F12");
    drawn = run.WaitForLog("probe drew Go to Definition: ", 8);
  }
  fs::path shot;
  if (drawn) {
    shot = run.root / "definition-note.png";
    test::RunProgram({"/usr/bin/import", "-window", display.Window(pid), shot.string()},
                     {{"DISPLAY", display.x.display()}});
    if (const char* keep = std::getenv("DRELK_TEST_SHOT_DIR")) {
      fs::create_directories(keep);
      fs::copy_file(shot, fs::path(keep) / "definition-note.png", fs::copy_options::overwrite_existing);
    }
  }
  test::StopProgram(pid);
  const std::string log = run.Log();
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(drawn) << log;
  EXPECT_NE(log.find("probe note warning Go to Definition: "), std::string::npos) << log;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(test::ReadPngSize(shot, width, height)) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
