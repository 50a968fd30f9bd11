// The built program's drafts of unsaved work: a paste of another program's bytes that are not
// UTF-8 (through the real X clipboard, typed Ctrl+V into the drawn editor) leaves the document
// UTF-8 and the other documents' drafts kept; two windows on one folder, ended by SIGTERM and
// SIGKILL, both get their unsaved texts back at the next start; a window that keeps no drafts
// says so, and so does one whose drafts cannot be written for a full disk; a file deleted since
// comes back in a buffer of a fresh name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramCopy.h"
#include "support/SmallTmpfs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A user plug-in `name` in `root` that runs `body` on every tick of the frame loop, with
// `ticks` counting them (each asks for another frame); `prelude` runs once at load.
void InstallPlugin(const test::TempDir& root, const std::string& name, const std::string& prelude,
                   const std::string& body) {
  const fs::path folder = root / "config/drelk/plugins" / name;
  fs::create_directories(folder);
  test::WriteFile(folder / "plugin.lua", prelude + R"(
local ticks = 0
return {
  manifest = { display_name = ")" + name + R"(", version = "1.0.0" },
  activate = function()
    drelk.events.on("drelk.tick", function()
      ticks = ticks + 1
      drelk.request_frame()
)" + body + R"(
    end)
  end,
})");
}

// Writes one line per open document, sorted: file name (or "untitled"), dirty, text.
constexpr const char* kDumper = R"(
      if ticks ~= 5 then return end
      local lines = {}
      for _, d in ipairs(drelk.editor.list()) do
        local label = d.path ~= "" and d.path:match("[^/]+$") or "untitled"
        lines[#lines + 1] = label .. "|" .. tostring(d.dirty) .. "|" .. drelk.editor.get_text(d.id)
      end
      table.sort(lines)
      local out = os.getenv("DUMP_FILE")
      local f = io.open(out .. ".part", "w")
      f:write(table.concat(lines, "\n"), "\n")
      f:close()
      os.rename(out .. ".part", out))";

// An untitled buffer drawn in the main area with the keyboard, and the file OTHER_FILE open.
// Once something was pasted into the buffer it notes the text, then edits the other document
// three times and notes "edited".
constexpr const char* kPasterPrelude = R"(local state, other_path = os.getenv("STATE_FILE"), os.getenv("OTHER_FILE")
local id, other, pasted, edits = nil, nil, nil, 0
local function note(line)
  local f = io.open(state, "a")
  f:write(line, "\n")
  f:close()
end)";
constexpr const char* kPaster = R"(
      if ticks == 5 then
        other = drelk.editor.open(other_path)
        id = drelk.editor.new()
        local view = drelk.views.register({ title = "paste here", region = "main", mode = "document",
                                            render = function() drelk.editor.render(id) end })
        view.focus()
        drelk.editor.focus()
      end
      if ticks == 30 then note("ready") end
      if not id then return end
      local text = drelk.editor.get_text(id)
      if not pasted and text ~= "" then
        pasted = text
        note("pasted " .. text)
      end
      if pasted and edits < 3 and ticks % 10 == 0 then
        edits = edits + 1
        drelk.editor.set_text(other, "other edit " .. edits)
        if edits == 3 then note("edited") end
      end)";

// A window's unsaved work: an untitled buffer and an edit of its own file DRAFT_TAG.txt.
constexpr const char* kDrafter = R"(
      if ticks ~= 5 then return end
      local tag = os.getenv("DRAFT_TAG")
      drelk.editor.set_text(drelk.editor.new(), tag .. " untitled")
      drelk.editor.set_text(drelk.editor.open(drelk.workspace() .. "/" .. tag .. ".txt"), tag .. " edited")
      local f = io.open(os.getenv("STATE_FILE"), "w")
      f:write("ready\n")
      f:close())";

std::string LogOf(const test::TempDir& root) { return test::ReadFile(root / "config/drelk/drelk.log"); }

// Ends a window as a desktop session does (SIGTERM) and waits; true when it exited by itself.
bool EndWindow(int pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!ended) test::StopProgram(pid);
  return ended;
}

// The documents a new window on `ws` starts with, as the dumper writes them. With `log`, the
// window is ended cleanly and its log kept there.
std::vector<std::string> StartAndList(const fs::path& ws, const std::string& display, std::string* log = nullptr) {
  test::TempDir root;
  InstallPlugin(root, "dumper", "", kDumper);
  const fs::path dump = root / "dump.txt";
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = display;
  env["DUMP_FILE"] = dump.string();
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  const bool dumped = test::WaitFor([&] { return fs::exists(dump); }, 90);
  if (log == nullptr) {
    test::StopProgram(pid);
  } else {
    EXPECT_TRUE(EndWindow(pid));
    *log = LogOf(root);
  }
  EXPECT_TRUE(dumped) << LogOf(root);
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(dump));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EditorDraftsProgram, APasteOfLatin1BytesStaysUtf8AndTheOtherDocumentsLastEditSurvives) {
  test::OwnXServer x("1280x1024x24");
  ASSERT_FALSE(x.display().empty());
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "other.txt", "other on disk\n");
  InstallPlugin(root, "paster", kPasterPrelude, kPaster);
  const fs::path state = root / "state.txt";
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  env["STATE_FILE"] = state.string();
  env["OTHER_FILE"] = (ws / "other.txt").string();
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  auto noted = [&](const std::string& line) { return test::ReadFile(state).find(line) != std::string::npos; };
  const bool ready = test::WaitFor([&] { return noted("ready\n"); }, 90);
  if (!ready) test::StopProgram(pid);
  ASSERT_TRUE(ready) << LogOf(root);

  // What a Latin-1 terminal puts on the clipboard; xclip serves it until the test ends.
  const std::map<std::string, std::string> display{{"DISPLAY", x.display()}};
  test::WriteFile(root / "offer.bin", "caf\xE9 bad\xFF\xFE");
  const int offer = test::SpawnProgram(
      {"/usr/bin/xclip", "-i", "-quiet", "-selection", "clipboard", (root / "offer.bin").string()}, display);
  const bool offered = test::WaitFor(
      [&] {
        return test::RunProgram({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, display, {}, 20).out ==
               "caf\xE9 bad\xFF\xFE";
      },
      30);
  const std::string window = test::FocusWindowOf(x.display(), pid);
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  test::Xdotool(x.display(), {"mousemove", "--window", window, "640", "400"});
  pause();
  test::Xdotool(x.display(), {"click", "1"});
  pause();
  test::Xdotool(x.display(), {"keydown", "ctrl"});
  pause();
  test::Xdotool(x.display(), {"key", "v"});
  pause();
  test::Xdotool(x.display(), {"keyup", "ctrl"});
  const bool pasted = test::WaitFor([&] { return noted("pasted "); }, 30);
  const bool edited = test::WaitFor([&] { return noted("edited\n"); }, 60);
  // A write of the drafts happens every half second; SIGTERM writes them once more.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const bool ended = EndWindow(pid);
  test::StopProgram(offer);
  ASSERT_TRUE(offered);
  ASSERT_TRUE(pasted) << LogOf(root);
  EXPECT_TRUE(edited) << LogOf(root);
  EXPECT_TRUE(ended);
  const std::string notes = test::ReadFile(state);
  EXPECT_NE(notes.find("pasted caf\xEF\xBF\xBD bad\xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos) << notes;

  const std::vector<std::string> documents = StartAndList(ws, x.display());
  const std::vector<std::string> expected = {"other.txt|true|other edit 3",
                                             "untitled|true|caf\xEF\xBF\xBD bad\xEF\xBF\xBD\xEF\xBF\xBD"};
  EXPECT_EQ(documents, expected);
}

// The locks of drafts files in `ws` whose file is gone.
std::vector<std::string> DraftLocksWithoutFiles(const fs::path& ws) {
  std::vector<std::string> orphans;
  for (const auto& entry : fs::directory_iterator(ws / ".drelk")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("editor-session") && name.ends_with(".lock") &&
        !fs::exists(fs::symlink_status(ws / ".drelk" / name.substr(0, name.size() - 5))))
      orphans.push_back(name);
  }
  return orphans;
}

// Two windows on a fresh folder `ws` with unsaved work (the drafter's, tagged "first" and
// "second"), started one after the other, so that the first holds the folder's first recovery
// file.
struct TwoDrafters {
  struct Window {
    test::TempDir root;
    int pid = -1;
  };
  test::TempDir shared;
  fs::path ws = shared / "ws";
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  Window windows[2];
  bool ready = false;

  TwoDrafters() {
    if (display.empty()) return;
    fs::create_directories(ws);
    test::WriteFile(ws / "first.txt", "first on disk\n");
    test::WriteFile(ws / "second.txt", "second on disk\n");
    const char* tags[2] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
      InstallPlugin(windows[i].root, "drafter", "", kDrafter);
      auto env = test::IsolatedEnv(windows[i].root);
      env["DISPLAY"] = display;
      env["DRAFT_TAG"] = tags[i];
      env["STATE_FILE"] = (windows[i].root / "state.txt").string();
      windows[i].pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, windows[i].root.str());
      if (!test::WaitFor([&] { return fs::exists(windows[i].root / "state.txt"); }, 90)) {
        ADD_FAILURE() << tags[i] << " not ready\n" << LogOf(windows[i].root);
        return;
      }
    }
    // A write of the drafts happens every half second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ready = true;
  }
  ~TwoDrafters() {
    for (const Window& w : windows)
      if (w.pid > 0) test::StopProgram(w.pid);
  }
  // Killed with everything it started.
  void Kill(int i) {
    ::kill(-windows[i].pid, SIGKILL);
    ::waitpid(windows[i].pid, nullptr, 0);
    windows[i].pid = -1;
  }
};

TEST(EditorDraftsProgram, TwoWindowsOnOneFolderBothGetTheirDraftsBackAfterSigtermAndSigkill) {
  TwoDrafters drafters;
  ASSERT_TRUE(drafters.ready);
  const fs::path& ws = drafters.ws;
  const bool ended = EndWindow(drafters.windows[0].pid);
  drafters.windows[0].pid = -1;
  // The second window alone for a while, then killed with everything it started.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  drafters.Kill(1);
  EXPECT_TRUE(ended);
  const std::string secondLog = LogOf(drafters.windows[1].root);
  EXPECT_EQ(secondLog.find("Editor recovery could not be loaded"), std::string::npos) << secondLog;

  const std::vector<std::string> documents = StartAndList(ws, drafters.display);
  const std::vector<std::string> expected = {"first.txt|true|first edited", "second.txt|true|second edited",
                                             "untitled|true|first untitled", "untitled|true|second untitled"};
  EXPECT_EQ(documents, expected);
  // The second window's drafts are in the first file now: neither its file nor its lock stays.
  EXPECT_FALSE(fs::exists(ws / ".drelk/editor-session-2.json"));
  EXPECT_EQ(DraftLocksWithoutFiles(ws), std::vector<std::string>{});
}

// Both windows killed, and the first one's drafts file then cut short: the next start gets the
// second window's drafts back, leaves the cut file as it is and says so in its log, and once
// it has ended no drafts lock stays without its file.
TEST(EditorDraftsProgram, AnUnreadableFirstFileHidesNoOtherWindowsDrafts) {
  TwoDrafters drafters;
  ASSERT_TRUE(drafters.ready);
  const fs::path& ws = drafters.ws;
  drafters.Kill(0);
  drafters.Kill(1);
  const fs::path session = ws / ".drelk/editor-session.json";
  ASSERT_TRUE(fs::exists(ws / ".drelk/editor-session-2.json"));
  fs::resize_file(session, fs::file_size(session) / 2);
  const std::string cut = test::ReadFile(session);

  std::string log;
  const std::vector<std::string> documents = StartAndList(ws, drafters.display, &log);
  const std::vector<std::string> expected = {"second.txt|true|second edited", "untitled|true|second untitled"};
  EXPECT_EQ(documents, expected) << log;
  EXPECT_NE(log.find(session.string() + " could not be loaded and is left as it is"), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(session), cut);
  EXPECT_EQ(DraftLocksWithoutFiles(ws), std::vector<std::string>{});
}

// A recovery file the window may not use (readable by others, as a checkout leaves it) is left
// alone and the window keeps its drafts in another; a window that keeps no drafts at all (its
// recovery folder is a file) says so. Both where the user sees it, not only in the log.
TEST(EditorDraftsProgram, AWindowThatKeepsNoDraftsSaysSo) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / ".drelk");
  const fs::path session = ws / ".drelk/editor-session.json";
  const std::string planted = R"({"active":0,"buffers":[],"nextUntitled":1,"version":1})";
  test::WriteFile(session, planted);
  fs::permissions(session, fs::perms(0644));
  const fs::path off = root / "off";
  fs::create_directories(off);
  test::WriteFile(off / ".drelk", "not a folder");
  InstallPlugin(root, "teller", "", R"(
      if ticks ~= 5 then return end
      for _, n in ipairs(drelk.notifications.list(false)) do
        drelk.log.info("teller " .. n.severity .. ": " .. n.message)
      end
      drelk.log.info("teller done"))");
  const std::string kept = "teller warning: Drafts in " + session.string() + " could not be restored.";
  const std::string none = "teller warning: Unsaved work in this window is not kept as drafts.";
  const struct {
    fs::path folder;
    std::string told, untold;
  } starts[] = {{ws, kept, none}, {off, none, kept}};
  for (const auto& start : starts) {
    fs::remove(root / "config/drelk/drelk.log");
    auto env = test::IsolatedEnv(root);
    env["DISPLAY"] = std::getenv("DISPLAY");
    const int pid = test::SpawnProgram({DRELK_BINARY, start.folder.string()}, env, root.str());
    const bool told = test::WaitForLog(root / "config/drelk/drelk.log", "teller done");
    test::StopProgram(pid);
    const std::string log = LogOf(root);
    ASSERT_TRUE(told) << log;
    EXPECT_NE(log.find(start.told), std::string::npos) << log;
    EXPECT_EQ(log.find(start.untold), std::string::npos) << log;
  }
  EXPECT_EQ(test::ReadFile(session), planted);
  EXPECT_EQ(test::ReadFile(off / ".drelk"), "not a folder");
}

// Drafts of a file deleted since, listed before an untitled buffer: the file's text comes back
// in a buffer named after the stored numbers, not as a second "Untitled-1".
TEST(EditorDraftsProgram, AFileThatIsGoneComesBackUnderAFreshUntitledName) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / ".drelk");
  const fs::path session = ws / ".drelk/editor-session.json";
  const nlohmann::json drafts = {
      {"version", 1},
      {"nextUntitled", 2},
      {"active", 0},
      {"buffers",
       {{{"path", (ws / "gone.txt").string()}, {"name", ""}, {"text", "kept"}, {"dirty", false}},
        {{"path", ""}, {"name", "Untitled-1"}, {"text", "draft"}, {"dirty", true}}}}};
  test::WriteFile(session, drafts.dump());
  fs::permissions(session, fs::perms(0600));
  InstallPlugin(root, "lister", "", R"(
      if ticks ~= 5 then return end
      for _, d in ipairs(drelk.editor.list()) do
        drelk.log.info("lister " .. d.name .. "|" .. tostring(d.dirty) .. "|" .. drelk.editor.get_text(d.id))
      end
      drelk.log.info("lister done"))");
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = std::getenv("DISPLAY");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  const bool listed = test::WaitForLog(root / "config/drelk/drelk.log", "lister done");
  test::StopProgram(pid);
  const std::string log = LogOf(root);
  ASSERT_TRUE(listed) << log;
  EXPECT_NE(log.find("lister Untitled-2|true|kept"), std::string::npos) << log;
  EXPECT_NE(log.find("lister Untitled-1|true|draft"), std::string::npos) << log;
  EXPECT_EQ(log.find("lister Untitled-1|true|kept"), std::string::npos) << log;
}

// The drafts folder on a small disk that fills up while the window runs (dd, as a build or a
// download would): a lasting warning names the drafts file and the cause, and it goes once
// space is made and the drafts are written again.
TEST(EditorDraftsProgram, AFullDiskIsToldUntilTheDraftsAreWrittenAgain) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  test::TempDir root;
  const fs::path ws = root / "ws";
  test::SmallTmpfs disk(ws / ".drelk", "2m,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root): " << std::strerror(errno);
  const fs::path session = ws / ".drelk/editor-session.json";
  const fs::path filler = ws / ".drelk/filler";
  InstallPlugin(root, "filler", R"(local session, filler = os.getenv("SESSION_FILE"), os.getenv("FILLER_FILE")
local phase, id = "typing", nil
local function warning(all)
  for _, n in ipairs(drelk.notifications.list(all)) do
    if n.message:find("Drafts could not be written", 1, true) then return n end
  end
end)", R"(
      if ticks == 5 then
        id = drelk.editor.new()
        drelk.editor.set_text(id, "kept before")
        phase = "written"
      elseif phase == "written" then
        local f = io.open(session, "rb")
        local text = f and f:read("*a") or ""
        if f then f:close() end
        if text:find("kept before", 1, true) then
          os.execute("dd if=/dev/zero of='" .. filler .. "' bs=4096 2>/dev/null")
          drelk.editor.set_text(id, "typed on a full disk")
          phase = "full"
        end
      elseif phase == "full" then
        local n = warning(false)
        if n then
          drelk.log.info("filler notice " .. n.severity .. ": " .. n.message)
          os.remove(filler)
          phase = "freed"
        end
      elseif phase == "freed" and not warning(true) then
        local f = io.open(session, "rb")
        local kept = f:read("*a"):find("typed on a full disk", 1, true) ~= nil
        f:close()
        drelk.log.info("filler cleared, drafts kept " .. tostring(kept))
        drelk.editor.request_close(id, true)  -- an unsaved buffer would hold the quit for a prompt
        drelk.quit()
      end)");
  auto env = test::IsolatedEnv(root);
  env["SESSION_FILE"] = session.string();
  env["FILLER_FILE"] = filler.string();
  const test::ProgramResult result = test::RunProgram({DRELK_BINARY, ws.string()}, env, root.str(), 120);
  const std::string log = LogOf(root);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(log.find("filler notice warning: Drafts could not be written to " + session.string() +
                     ": No space left on device"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("filler cleared, drafts kept true"), std::string::npos) << log;
}

}  // namespace
}  // namespace drelk
