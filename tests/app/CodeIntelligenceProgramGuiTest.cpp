// The built program on a small C++ git workspace, with a user plug-in that drives the code
// intelligence as a plug-in author would: it binds clangd, waits for "clangd: ready", finds
// the references at the caret the command line set and renames them; its search client finds
// text typed into an open document and on disk, and the editor's own search selects it; the
// symbol index answers name queries. The plug-in writes what it sees to the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/GitFixture.h"
#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

constexpr const char* kHeader = "#pragma once\nint add(int a, int b);\n";
constexpr const char* kSource = "#include \"math.h\"\nint add(int a, int b) { return a + b; }\n";
constexpr const char* kMain = "#include \"math.h\"\nint main() { return add(1, 2) + add(3, 4); }\n";
// A query for "Foo" has to find the namespace, the type inside it by its qualified name, and
// FooBar; the lower-case `foo` must stay out, so the match heeds case.
constexpr const char* kShapes = "#pragma once\nnamespace Foo { struct Thing {}; }\nstruct FooBar {};\nint foo();\n";

// Each step runs on a frame tick once the one before it is done, and logs "ci " lines.
constexpr const char* kProbe = R"lua(local W = WORKSPACE
local function log(text) drelk.log.info("ci " .. text) end
local function short(path) return path:sub(#W + 2) end
local compiler, finder, step = nil, nil, "status"
local main, refs, notes, generation, retry
local steps = {}

function steps.status()
  if drelk.editor.analysis_status() ~= "clangd: ready" then return end
  log("status " .. drelk.editor.analysis_status())
  main = drelk.editor.active()
  local symbol = drelk.editor.symbol_at()
  log("symbol " .. (symbol and symbol.name .. " " .. symbol.kind or "none"))
  step = "search"
end

function steps.search()
  if retry and os.time() < retry then return end
  refs = drelk.editor.find_references()
  if refs == 0 then return log("find_references 0") end
  step = "references"
end

-- clangd's background index fills while it runs: search again until the list reaches the
-- other two files.
function steps.references()
  local found = drelk.editor.references()
  if not found then return end
  local places, files = {}, {}
  for _, ref in ipairs(found.references) do
    places[#places + 1] = short(ref.file) .. ":" .. ref.line
    files[ref.file] = true
  end
  if not (files[W .. "/math.h"] and files[W .. "/math.cpp"]) then
    retry, step = os.time() + 1, "search"
    return
  end
  table.sort(places)
  log("references " .. tostring(found.request_id == refs) .. " " .. table.concat(places, " "))
  step = "preview"
end

local function describe(result)
  local files = {}
  for _, file in ipairs(result.files) do files[#files + 1] = short(file) end
  table.sort(files)
  return tostring(result.ok) .. " " .. result.occurrences .. " [" .. table.concat(files, " ") .. "] [" ..
         result.message .. "]"
end

function steps.preview()
  local result = drelk.editor.preview_rename(refs, "sum")
  if result.pending then return end
  log("preview " .. describe(result) .. " backup [" .. result.backup .. "]")
  step = "apply"
end

function steps.apply()
  local result = drelk.editor.apply_rename(refs, "sum")
  log("apply " .. describe(result) .. " backup " .. short(result.backup))
  -- The open document took the new text as an edit: saving writes it.
  local saved, why = drelk.editor.save(main)
  log("saved " .. tostring(saved) .. " [" .. why .. "]")
  notes = assert(drelk.editor.open(W .. "/notes.txt"))
  drelk.editor.focus()
  step = "focus"
end

-- The opened document takes the keyboard in the frame that first draws it (which leaves that
-- frame's keys alone): the typing is asked for once a frame has drawn it.
function steps.focus()
  if drelk.editor.active() ~= notes or not drelk.editor.scroll(notes).available then return end
  log("type now")
  step = "typing"
end

function steps.typing()
  if not drelk.editor.get_text(notes):find("zqxmark", 1, true) then return end
  log("client start " .. finder.start("zqxmark", true))
  step = "client"
end

function steps.client()
  local result = finder.result()
  if not result then return end
  local places = {}
  for _, match in ipairs(result.matches) do places[#places + 1] = short(match.path) .. ":" .. match.line end
  table.sort(places)
  log("client result " .. result.id .. " " .. table.concat(places, " ") .. " [" .. result.error .. "] files " .. result.files .. " skipped " .. result.skipped)
  generation = drelk.editor.search_workspace("zqxmark", true)
  step = "editor search"
end

steps["editor search"] = function()
  local result = drelk.editor.workspace_search_result()
  if not result then return end
  for i, match in ipairs(result.matches) do
    if short(match.path) == "notes.txt" then
      local opened = drelk.editor.open_workspace_match(generation, i)
      local snapshot = drelk.editor.edit_snapshot()
      local from, to = math.min(snapshot.anchor, snapshot.caret), math.max(snapshot.anchor, snapshot.caret)
      log("selected " .. tostring(opened) .. " [" .. snapshot.text:sub(from + 1, to) .. "] in " ..
          short(drelk.editor.location().path))
    end
  end
  step = "index"
end

-- The rename asked for a new scan; the answer waits for one over all five sources.
function steps.index()
  local status = drelk.index.status()
  if not status.ready or status.scanning or status.files < 5 then return end
  local found, limited = drelk.index.symbols("Foo")
  local names = {}
  for _, symbol in ipairs(found) do names[#names + 1] = symbol.qualified_name .. "/" .. symbol.kind end
  table.sort(names)
  log("index Foo " .. table.concat(names, " ") .. " " .. tostring(limited))
  local many, cut = drelk.index.symbols("Gen")
  log("index Gen " .. #many .. " " .. tostring(cut))
  step = "done"
end

return {
  manifest = { display_name = "Code intelligence probe", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      assert(drelk.editor.register_language(key, {
        name = "C++", lexer = "c_like", line_comment = "//", block_comment = { "/*", "*/" },
        keywords = { "int", "return", "inline", "struct", "namespace", "const", "void" },
        symbols = { builtin_types = { "int", "char", "void", "bool" },
                    type_declarations = { "class", "struct", "union", "enum" } } }))
    end
    compiler = drelk.editor.bind_compiler()
    local ok, message = compiler.configure({ backend = "clangd", executable = "clangd", database = W, arguments = {} })
    log("configure " .. tostring(ok) .. " [" .. message .. "]")
    local why
    finder, why = drelk.editor.bind_workspace_search()
    log("search client " .. tostring(finder ~= nil) .. " [" .. why .. "]")
    -- One view in the editor area shows whichever document is active.
    drelk.views.register({ title = "Editor", region = "main", mode = "document", render = function()
      local id = drelk.editor.active()
      if id then drelk.editor.render(id) end
    end })
    drelk.events.on("drelk.tick", function()
      if steps[step] then steps[step]() end
    end)
  end,
}
)lua";

// Puts the workspace path in front of the script, whose first line reads it. The JSON form
// supplies the quotes and escapes, which Lua reads the same way for an ordinary path. In the
// script, `step` names the function to run on the next tick. A function that is still waiting
// returns without changing it; "search" and "references" alternate, at least about a second apart,
// until clangd's list covers both other files.
std::string Probe(const fs::path& ws) {
  return "WORKSPACE = " + nlohmann::json(ws.string()).dump() + "\n" + kProbe;
}

// The workspace: a header, its source and a caller, notes and a disk file for the search,
// a header of named shapes and one generated header of 201 matching symbols.
fs::path MakeWorkspace(const test::GitFixture& git) {
  const fs::path ws = git.Init("W");
  test::WriteFile(ws / "math.h", kHeader);
  test::WriteFile(ws / "math.cpp", kSource);
  test::WriteFile(ws / "main.cpp", kMain);
  test::WriteFile(ws / "shapes.h", kShapes);
  std::string generated = "#pragma once\n";
  // One symbol more than the 200 an index query returns here, so the query for "Gen" has to report
  // that its list was cut.
  for (int i = 0; i < 201; ++i) generated += "int Gen" + std::to_string(i) + ";\n";
  test::WriteFile(ws / "gen.h", generated);
  test::WriteFile(ws / "notes.txt", "notes\n");
  // The index and clangd's background index keep their files in the workspace.
  test::WriteFile(ws / ".gitignore", ".drelk/\n.cache/\n");
  fs::create_directories(ws / "docs");
  test::WriteFile(ws / "docs/disk.txt", "on disk: zqxmark\n");
  nlohmann::json commands = nlohmann::json::array();
  // Only sources get an entry, with absolute paths. math.cpp needs one although it is never
  // opened: the probe waits until the references found through clangd's background index include
  // it.
  for (const char* file : {"main.cpp", "math.cpp"})
    commands.push_back({{"directory", ws.string()},
                        {"file", (ws / file).string()},
                        {"arguments", {"/usr/bin/clang++", "-xc++", "-c", file}}});
  test::WriteFile(ws / "compile_commands.json", commands.dump());
  // Committed after every file is written, so that this state is the baseline and a later `git
  // diff` shows just what the run changed on disk.
  git.Git(ws, {"add", "-A"});
  git.Git(ws, {"commit", "-q", "-m", "Sources"});
  return ws;
}

// The removed and added lines of `git diff -U0`, in order.
std::vector<std::string> ChangedLines(const test::GitFixture& git, const fs::path& ws) {
  std::istringstream diff(git.Git(ws, {"diff", "-U0"}));
  std::vector<std::string> lines;
  for (std::string line; std::getline(diff, line);) {
    // The file headers start with the same characters as changed lines, so they have to go first:
    // "--- a/math.h" is dropped here, while "-int add(int a, int b);" is kept below.
    if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) continue;
    // The "diff " line stays to show which file the changes belong to; hunk lines such as "@@ -2
    // +2 @@" match neither test and fall away.
    if (line.rfind("diff ", 0) == 0 || (!line.empty() && (line[0] == '-' || line[0] == '+'))) lines.push_back(line);
  }
  return lines;
}

// The test and the plug-in take turns through the log. The plug-in renames, saves, opens the notes
// and writes "type now"; the test then types into the window, and the plug-in carries on by itself
// once the document holds the text. All checks come after the program has stopped and rest on its
// log, the git diff and the backup directory.
TEST(CodeIntelligenceProgram, ClangdRenamesAtTheCaretAndSearchesFindTypedText) {
  test::GitFixture git;
  const fs::path ws = MakeWorkspace(git);
  // A display of its own keeps the typed keys and the focus change away from any other window.
  test::OwnXServer x;
  ASSERT_FALSE(x.display().empty());
  const int wm = test::SpawnProgram({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", x.display()}});
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/ci-probe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", Probe(ws));
  const fs::path log = root / "config/drelk/drelk.log";
  // The isolated environment is then pointed at the private display, the same one that the window
  // manager and the typing use.
  auto env = test::IsolatedEnv(root);
  env["DISPLAY"] = x.display();
  // Line 1, column 21: inside the first call of add.
  const int pid = test::SpawnProgram(
      {DRELK_BINARY, ws.string(), "--open", (ws / "main.cpp").string(), "--shot-caret", "1:21"}, env, root.str());
  // If the line never comes, the typing is skipped and the run goes straight to stopping the
  // processes, so that the log can still be shown.
  const bool typing = test::WaitForLog(log, "ci type now", 1200);
  bool done = false;
  if (typing) {
    test::FocusWindowOf(x.display(), pid);
    // Gives the focus change time to take effect before the first key; a lost key would leave the
    // document without the full word, and the plug-in would wait for it in vain.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test::Xdotool(x.display(), {"type", "--delay", "60", "zqxmark"});
    // This is the last line the plug-in logs, so once it is there the earlier steps are done as
    // well.
    done = test::WaitForLog(log, "ci index Gen", 1200);
  }
  // Both processes are stopped before the first ASSERT, which would otherwise leave the test early
  // with them still running.
  test::StopProgram(pid);
  test::StopProgram(wm);
  const std::string text = test::ReadFile(log);
  ASSERT_TRUE(typing) << text;
  EXPECT_TRUE(done) << text;
  // Looks for a part of the log, so an expected text may stop short of what varies between runs,
  // such as file counts or the name of a backup.
  auto has = [&](const std::string& line) { return text.find(line) != std::string::npos; };
  EXPECT_TRUE(has("ci configure true")) << text;
  EXPECT_TRUE(has("ci search client true []")) << text;
  EXPECT_TRUE(has("ci status clangd: ready")) << text;
  EXPECT_TRUE(has("ci symbol add function")) << text;
  // The leading "true" says that the answer carries the id of the request. main.cpp:1 appears
  // twice because both calls are on one line, which makes four places, the same number the rename
  // reports below.
  EXPECT_TRUE(has("ci references true main.cpp:1 main.cpp:1 math.cpp:1 math.h:1")) << text;
  // The open document takes the change in its buffer; the result says so until it is saved.
  const std::string main = (ws / "main.cpp").string();
  // A preview names the files and the count but makes no backup, so its brackets are empty.
  EXPECT_TRUE(has("ci preview true 4 [main.cpp math.cpp math.h] [1 open document would be changed in its buffer "
                  "and left unsaved: " + main + ".] backup []")) << text;
  EXPECT_TRUE(has("ci apply true 4 [main.cpp math.cpp math.h] [1 open document was changed in its buffer and left "
                  "unsaved: " + main + ".] backup .drelk/rename-backup/")) << text;
  // Without this save the new text of main.cpp would exist only in the editor, and the diff below
  // would lack that file.
  EXPECT_TRUE(has("ci saved true []")) << text;
  EXPECT_TRUE(has("ci client start 1")) << text;
  // Search results count lines from 1, unlike the references above. On disk notes.txt still reads
  // "notes", so its match can come only from the text typed into the open document.
  EXPECT_TRUE(has("ci client result 1 docs/disk.txt:1 notes.txt:1 [] files ")) << text;
  EXPECT_TRUE(has("ci selected true [zqxmark] in notes.txt")) << text;
  // The closing "false" says the list is complete.
  EXPECT_TRUE(has("ci index Foo Foo/namespace Foo::Thing/type FooBar/type false")) << text;
  // Of the 201 generated symbols 200 come back, and "true" marks the list as cut.
  EXPECT_TRUE(has("ci index Gen 200 true")) << text;

  // notes.txt is absent because the typed word was never saved. A file that the rename should have
  // left alone would show up as an extra entry.
  const std::vector<std::string> expected = {
      "diff --git a/main.cpp b/main.cpp",
      "-int main() { return add(1, 2) + add(3, 4); }",
      "+int main() { return sum(1, 2) + sum(3, 4); }",
      "diff --git a/math.cpp b/math.cpp",
      "-int add(int a, int b) { return a + b; }",
      "+int sum(int a, int b) { return a + b; }",
      "diff --git a/math.h b/math.h",
      "-int add(int a, int b);",
      "+int sum(int a, int b);",
  };
  // The whole list is compared in order, so an additional, missing or moved change fails.
  EXPECT_EQ(ChangedLines(git, ws), expected);
  // The backup holds the files the rename wrote, as they were; the open document's change went
  // through its editor.
  std::multiset<std::string> copies;
  const fs::path backups = ws / ".drelk/rename-backup";
  // Iterating a directory that does not exist would throw; with this guard a missing backup leaves
  // `copies` empty, and the comparison below reports it.
  if (fs::is_directory(backups))
    for (const auto& entry : fs::recursive_directory_iterator(backups))
      if (entry.is_regular_file() && entry.path().filename() != "manifest.json")
        copies.insert(test::ReadFile(entry.path()));
  // Compares contents without regard to names or the order of iteration. A multiset keeps
  // duplicates, so a file backed up twice fails too, as would a copy of main.cpp.
  EXPECT_EQ(copies, (std::multiset<std::string>{kHeader, kSource}));
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// The same plug-in as the program's own, for --shot (which reads only the built-in plug-in
// root): the notes already hold the text, so the run goes on to the selected match. The shot
// is taken at the 30th frame, wherever the plug-in has got to by then; DRELK_KEEP_SHOT names
// a file to keep the picture in.
TEST(CodeIntelligenceProgram, AShotShowsTheOpenedMatchSelected) {
  test::GitFixture git;
  const fs::path ws = MakeWorkspace(git);
  // Replaces the committed notes before the start. The plug-in's typing step then finds the word
  // at once, and nobody has to press a key.
  test::WriteFile(ws / "notes.txt", "notes: zqxmark\n");
  test::TempDir root;
  // The probe goes into the plug-in directory of a program copy, because a user plug-in in the
  // configuration directory would not be loaded in this mode.
  const fs::path program = test::ProgramCopy(root, {{"plugins/ci-probe/plugin.lua", Probe(ws)}});
  const fs::path shots = root / "shots";
  const test::ProgramResult run =
      test::RunProgram({program.string(), ws.string(), "--open", (ws / "main.cpp").string(), "--shot-caret", "1:21",
                        "--shot", shots.string(), "--shot-delay", "20000"},
                       test::IsolatedEnv(root), root.str(), 180);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(run.exitCode, 0) << run.err << log;
  // Shows that the plug-in was loaded and got as far as setting up clangd; the later steps are not
  // checked, since the picture may be taken before they finish.
  EXPECT_NE(log.find("ci configure true []"), std::string::npos) << log;
  // Has to hold before the loop, as iterating a missing directory throws.
  ASSERT_TRUE(fs::is_directory(shots)) << run.err;
  std::vector<fs::path> files;
  std::string names;
  for (const auto& entry : fs::directory_iterator(shots)) {
    files.push_back(entry.path());
    // The names are gathered only for the failure message, to show what was written when the count
    // is wrong.
    names += entry.path().filename().string() + " ";
  }
  // Exactly one picture is expected; the ASSERT also guards the uses of files[0] that follow.
  ASSERT_EQ(files.size(), 1u) << names;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(test::ReadPngSize(files[0], width, height));
  EXPECT_EQ(width, 1280u);
  // Overwriting lets repeated runs keep their picture under the same name; without it the copy
  // would throw when the file exists.
  if (const char* keep = std::getenv("DRELK_KEEP_SHOT")) fs::copy_file(files[0], keep, fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace drelk
