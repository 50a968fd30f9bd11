// The real program gives its workspace index the per-user folder of the external index: it
// exists, private to the user, after a run; without a usable data folder none is made. What
// one run stores, the next one loads: a second run takes its records from the stored
// snapshot, a file written while the program runs reaches the index through the directory
// watcher, and compile commands lead it to headers outside the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

TEST(WorkspaceIndexProgram, ExternalIndexFolderIsPrivateToTheUser) {
  test::TempDir root;
  const auto r = test::RunProgram({DRELK_BINARY, "--selftest"}, test::IsolatedEnv(root), root.str(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(::lstat((root / "data/drelk/index").c_str(), &st), 0) << r.err;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WorkspaceIndexProgram, NoDataFolderMeansNoExternalIndex) {
  test::TempDir root;
  auto env = test::IsolatedEnv(root);
  env["XDG_DATA_HOME"] = "";
  env["HOME"] = "";
  fs::create_directories(root / "run");
  const auto r = test::RunProgram({DRELK_BINARY, "--selftest"}, env, (root / "run").string(), 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(root / "run/drelk-data/index"));
}

// Logs the status of the first pass the run completes, then quits.
constexpr const char* kFirstPassPlugin = R"lua(
return {
  manifest = { display_name = "First pass", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      drelk.editor.register_language(key, { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "struct", "namespace" } })
    end
    local done = false
    drelk.events.on("drelk.tick", function()
      local s = drelk.index.status()
      if done or not s.ready or s.scanning then return end
      done = true
      drelk.log.info(string.format("firstpass revision=%d files=%d analyzed=%d reused=%d", s.revision, s.files,
                                   s.analyzed, s.reused))
      drelk.quit()
    end)
  end,
}
)lua";

// A source that reopens, through a header's macro and by name, a namespace the header declares
// far into its text: the record stored for the source holds its own symbols only, so the next
// run loads the stored index and its first pass analyses nothing again.
TEST(WorkspaceIndexProgram, TheNextRunReusesWhatARunStored) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  for (const fs::path& folder : {ws / "inc", ws / "src", root / "config/drelk/plugins/firstpass"}) {
    fs::create_directories(folder);
  }
  std::string header;
  for (int i = 0; i < 40; ++i) header += "// " + std::string(70, 'x') + "\n";
  header += "#define APP_BEGIN namespace app {\n#define APP_END }\nnamespace app { struct Base { int v; }; }\n";
  test::WriteFile(ws / "inc/ns.h", header);
  test::WriteFile(ws / "src/a.cpp", "#include \"ns.h\"\nAPP_BEGIN struct A {}; APP_END\nnamespace app { struct B {}; }\n");
  test::WriteFile(root / "config/drelk/plugins/firstpass/plugin.lua", kFirstPassPlugin);
  std::string lines[2];
  for (std::string& line : lines) {
    const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 120);
    const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
    ASSERT_EQ(r.exitCode, 0) << log;
    const size_t at = log.rfind("firstpass ");
    ASSERT_NE(at, std::string::npos) << log;
    line = log.substr(at, log.find('\n', at) - at);
  }
  EXPECT_TRUE(lines[0].starts_with("firstpass revision=1 files=2 ")) << lines[0];
  // Read from disk (revision 1), then changed by the include configuration the pass learns.
  EXPECT_EQ(lines[1], "firstpass revision=2 files=2 analyzed=0 reused=2");
}

// Opens the workspace's a.cpp once the index is ready, lets the editor log how it colours
// it (with the index's include configuration), then quits.
constexpr const char* kToolchainPlugin = R"lua(
return {
  manifest = { display_name = "Toolchain", version = "1.0.0" },
  activate = function()
    drelk.editor.register_language("cpp", { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "return" } })
    local doc, ticks = nil, 0
    drelk.events.on("drelk.tick", function()
      local s = drelk.index.status()
      if not s.ready or s.scanning then return end
      doc = doc or drelk.editor.open(drelk.workspace() .. "/a.cpp")
      if not doc or not drelk.editor.syntax_info(doc).ready then return end
      ticks = ticks + 1
      if ticks == 40 then drelk.quit() end
    end)
  end,
}
)lua";

// A Windows SDK version folder is found through a link as well: the highest version wins
// wherever its folder lies.
TEST(WorkspaceIndexProgram, AnSdkVersionFolderReachedThroughALinkCounts) {
  test::TempDir root;
  const fs::path include = root / "programs/Windows Kits/10/Include";
  fs::create_directories(include / "10.0.19041.0");
  fs::create_directories(root / "elsewhere/10.0.99999.0");
  fs::create_directory_symlink(root / "elsewhere/10.0.99999.0", include / "10.0.99999.0");
  fs::create_directories(root / "ws");
  fs::create_directories(root / "config/drelk/plugins/toolchain");
  test::WriteFile(root / "ws/a.cpp", "int main() { return 0; }\n");
  test::WriteFile(root / "config/drelk/settings.json", R"({"editor": {"highlightLog": "on"}})");
  test::WriteFile(root / "config/drelk/plugins/toolchain/plugin.lua", kToolchainPlugin);
  auto env = test::IsolatedEnv(root);
  env["ProgramFiles"] = (root / "programs").string();
  for (const char* name : {"ProgramFiles(x86)", "WindowsSdkDir", "WindowsSDKVersion"}) env[name] = "";
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  ASSERT_EQ(r.exitCode, 0) << log;
  const size_t at = log.rfind("\"toolchain_discovery\":[");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string notes = log.substr(at, log.find(']', at) - at);
  EXPECT_NE(notes.find("\"" + include.string() + "/10.0.99999.0\""), std::string::npos) << notes;
  EXPECT_EQ(notes.find("10.0.19041.0"), std::string::npos) << notes;
}

// Logs the first "Indexing workspace" message that counts out of a known total, then quits
// once the index is ready.
constexpr const char* kProgressPlugin = R"lua(
return {
  manifest = { display_name = "Progress", version = "1.0.0" },
  activate = function()
    local first, registered
    drelk.events.on("drelk.tick", function()
      -- Registered once the loop runs, so that the whole pass happens under its eyes.
      if not registered then
        registered = true
        drelk.editor.register_language("cpp", { name = "C++", lexer = "c_like", line_comment = "//",
                                                keywords = { "int", "return" } })
        return
      end
      for _, item in ipairs(drelk.editor.progress()) do
        if item.title == "Indexing workspace" and not first and not item.message:match("/0 files$") then
          first = item.message
          drelk.log.info("progressprobe first " .. first)
        end
      end
      local s = drelk.index.status()
      if s.ready and not s.scanning then
        drelk.log.info("progressprobe files " .. s.files)
        drelk.quit()
      end
    end)
  end,
}
)lua";

// A user plug-in that registers C++ and, once a pass has published, logs the index status as
// "iprobe" lines; STEP picks what it does next (set by the test before the plug-in's text).
constexpr const char* kIndexProbe = R"lua(
local function log(text) drelk.log.info("iprobe " .. text) end
local function line(status)
  return "files=" .. status.files .. " analyzed=" .. status.analyzed .. " reused=" .. status.reused ..
         " errors=" .. status.errors .. " scans=" .. status.scans .. " cache_error=" .. tostring(status.cache_error)
end
local wrote, done
return {
  manifest = { display_name = "Index probe", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      drelk.editor.register_language(key, { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "struct", "return" },
                                            symbols = { builtin_types = { "int" }, type_declarations = { "struct" } } })
    end
    drelk.events.on("drelk.tick", function()
      if done then return end
      local status = drelk.index.status()
      -- A pass before the languages were registered indexes nothing: wait for one after.
      if not status.ready or status.scanning or status.files == 0 then return end
      if STEP == "first" then
        done = true
        log("first " .. line(status))
        drelk.quit()
      elseif STEP == "list" then
        done = true
        local names = {}
        for _, symbol in ipairs(drelk.index.symbols("")) do names[#names + 1] = symbol.name .. "@" .. symbol.file end
        table.sort(names)
        log("list " .. line(status) .. " skipped=" .. status.skipped .. " limited=" .. tostring(status.limited) ..
            " [" .. table.concat(names, " ") .. "]")
        drelk.quit()
      elseif not wrote then
        -- Unchanged passes space the next timed one out (1, 2, 4, 8, then 16 seconds): after
        -- the fifth, only the watcher can bring a new file in within a few seconds.
        if status.scans < 5 then return end
        local file = assert(io.open(WORKSPACE .. "/src/fresh.cpp", "w"))
        file:write("int fresh_symbol_from_outside;\n")
        file:close()
        wrote = os.time()
        log("wrote " .. line(status))
      elseif #drelk.index.symbols("fresh_symbol_from_outside") > 0 then
        done = true
        log("found after " .. (os.time() - wrote) .. " s " .. line(status))
        drelk.quit()
      end
    end)
  end,
}
)lua";

// While the first pass indexes a workspace of many files, its progress counts out of all of
// them from the first file on.
TEST(WorkspaceIndexProgram, IndexingProgressCountsOutOfTheWholeWorkspace) {
  test::TempDir root;
  fs::create_directories(root / "ws");
  fs::create_directories(root / "config/drelk/plugins/progress");
  std::string body;
  for (int i = 0; i < 40; ++i) {
    body += "int function_" + std::to_string(i) + "(int x) {\n";
    for (int k = 0; k < 12; ++k) body += "  x = (x * " + std::to_string(k) + " + x / 3) % 1000;\n";
    body += "  return x;\n}\n";
  }
  for (int i = 0; i < 1500; ++i) test::WriteFile(root / "ws" / ("f" + std::to_string(i) + ".cpp"), body);
  test::WriteFile(root / "config/drelk/plugins/progress/plugin.lua", kProgressPlugin);
  const auto r = test::RunProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root), root.str(), 240);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  ASSERT_EQ(r.exitCode, 0) << log;
  EXPECT_NE(log.find("progressprobe files 1500"), std::string::npos) << log;
  const size_t at = log.find("progressprobe first ");
  ASSERT_NE(at, std::string::npos) << "no progress seen while indexing";
  const std::string message = log.substr(at + 20, log.find('\n', at) - at - 20);
  EXPECT_TRUE(message.ends_with("/1500 files")) << message;
}

void WriteIndexProbe(const test::TempDir& root, const fs::path& ws, const std::string& step) {
  fs::create_directories(root / "config/drelk/plugins/iprobe");
  test::WriteFile(root / "config/drelk/plugins/iprobe/plugin.lua",
                  "WORKSPACE = " + nlohmann::json(ws.string()).dump() + "\nSTEP = " + nlohmann::json(step).dump() +
                      "\n" + kIndexProbe);
}

// The probe's first line of `kind`, from "iprobe " on; empty when there is none.
std::string ProbeLine(const std::string& log, const std::string& kind) {
  const std::size_t at = log.find("iprobe " + kind);
  if (at == std::string::npos) return {};
  return log.substr(at, log.find('\n', at) - at);
}

TEST(WorkspaceIndexProgram, TheStoredSnapshotSparesTheNextRunItsAnalysis) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  test::WriteFile(ws / "src/shape.h", "struct Shape { int sides; };\n");
  test::WriteFile(ws / "src/main.cpp", "#include \"shape.h\"\nint main() { Shape s; return s.sides; }\n");
  test::WriteFile(ws / "src/other.cpp", "int other_value;\n");
  WriteIndexProbe(root, ws, "first");
  const fs::path logFile = root / "config/drelk/drelk.log";
  const auto run = [&] {
    if (fs::exists(logFile)) fs::remove(logFile);
    const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 120);
    const std::string log = fs::exists(logFile) ? test::ReadFile(logFile) : std::string();
    EXPECT_EQ(r.exitCode, 0) << r.err << log;
    const std::string line = ProbeLine(log, "first");
    EXPECT_FALSE(line.empty()) << log;
    return line;
  };
  const auto expect = [](const std::string& line, const std::string& want) {
    EXPECT_NE(line.find(want), std::string::npos) << line;
  };
  expect(run(), "files=3 analyzed=3 reused=0 errors=0");
  ASSERT_TRUE(fs::exists(ws / ".drelk/index/snapshot.json"));
  // Nothing changed: every record comes back from the stored snapshot, none is analysed.
  expect(run(), "files=3 analyzed=0 reused=3 errors=0");
  // A file rewritten with other bytes is analysed again; the others are still reused.
  test::WriteFile(ws / "src/other.cpp", "int other_value;\nint another_value;\n");
  expect(run(), "files=3 analyzed=1 reused=2 errors=0");

  // A file named .drelk leaves nowhere to store the records: the index still works from
  // memory, says the store failed, and the file is left as it was.
  fs::remove_all(ws / ".drelk");
  test::WriteFile(ws / ".drelk", "mine");
  expect(run(), "files=3 analyzed=3 reused=0 errors=0 scans=1 cache_error=true");
  EXPECT_EQ(test::ReadFile(ws / ".drelk"), "mine");
}

TEST(WorkspaceIndexProgram, AFileWrittenOutsideReachesTheIndexThroughTheWatcher) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  test::WriteFile(ws / "src/main.cpp", "int main() { return 0; }\n");
  WriteIndexProbe(root, ws, "watch");
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 180);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  ASSERT_FALSE(ProbeLine(log, "wrote").empty()) << log;
  const std::string found = ProbeLine(log, "found after ");
  ASSERT_FALSE(found.empty()) << log;
  // The next timed pass was 16 seconds away; the watcher's request comes at once.
  const int seconds = std::stoi(found.substr(std::string("iprobe found after ").size()));
  EXPECT_LE(seconds, 8) << log;
  EXPECT_NE(found.find("files=2"), std::string::npos) << log;
}

TEST(WorkspaceIndexProgram, CompileCommandFoldersExtensionsAndLimits) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  const fs::path ext = root / "ext/inc";
  fs::create_directories(ws / "src");
  fs::create_directories(ws / "build");
  fs::create_directories(ext);
  // The compile command's -I is taken from its "directory": a folder outside the workspace,
  // whose headers are indexed under their absolute paths, one without an extension as C++.
  test::WriteFile(ws / "compile_commands.json",
                  nlohmann::json::array({{{"directory", ws.string()},
                                          {"file", "src/main.cpp"},
                                          {"command", "c++ -I../ext/inc -c src/main.cpp"}}})
                      .dump());
  test::WriteFile(ws / "src/main.cpp", "#include \"ext.h\"\n#include <noext>\nint main_value;\n");
  test::WriteFile(ext / "ext.h", "struct ExtThing { int a; };\n");
  test::WriteFile(ext / "noext", "struct NoExtThing { int b; };\n");
  // An upper-case extension is looked up lower-cased; build output is never walked; a file
  // over 4 MiB is left out and the pass says it is limited.
  test::WriteFile(ws / "src/LOUD.CPP", "int loud_value;\n");
  test::WriteFile(ws / "build/gen.cpp", "int generated_value;\n");
  test::WriteFile(ws / "src/big.cpp", "int big_value;\n//" + std::string(4194304, 'x') + "\n");
  WriteIndexProbe(root, ws, "list");
  const auto r = test::RunProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str(), 120);
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  const std::string e = ext.string();
  EXPECT_EQ(ProbeLine(log, "list"), "iprobe list files=4 analyzed=4 reused=0 errors=0 scans=1 cache_error=false skipped=1 limited=true [ExtThing@" +
                                        e + "/ext.h NoExtThing@" + e + "/noext a@" + e + "/ext.h b@" + e +
                                        "/noext loud_value@src/LOUD.CPP main_value@src/main.cpp]")
      << log;
  const std::string shared = test::ReadFile(root / "data/drelk/index/external.json");
  EXPECT_NE(shared.find("\"" + e + "/noext\""), std::string::npos) << shared;
}

}  // namespace
}  // namespace drelk
