// The real program gives its workspace index the per-user folder of the external index: it
// exists, private to the user, after a run; without a usable data folder none is made. What
// one run stores, the next one loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace drelk
