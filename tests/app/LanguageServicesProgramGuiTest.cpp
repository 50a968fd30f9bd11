// The real program starts the workspace index on its workspace folder: the pass writes the
// workspace's snapshot file with its sources; an include setting of the workspace file naming an
// environment variable is reported among the index's issues (the highlight log of an open
// document shows them) and never brings the variable's value into a file the program writes.
// A compiler client changing clangd's arguments while old servers are still stopping sees
// "Restarting clangd", and clangd starts again once they have stopped. A failed go to
// definition with the caret inside a comment logs no identifier at the caret.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/ProgramCopy.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

std::string AllWrittenText(const fs::path& folder) {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) all += test::ReadFile(entry.path());
  return all;
}

TEST(LanguageServicesProgram, TheIndexStartsOnTheWorkspaceFolder) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws / "src");
  fs::create_directories(ws / ".drelk");
  fs::create_directories(root / "config/drelk/plugins/cpplang");
  test::WriteFile(ws / "src/main.cpp", "#include \"util.h\"\nint main() { return twice(2); }\n");
  test::WriteFile(ws / "src/util.h", "inline int twice(int v) { return v * 2; }\n");
  test::WriteFile(ws / ".drelk/settings.json",
                  R"({"editor": {"extraIncludeDirectories": ["${SECRET_TOKEN}/inc"], "highlightLog": "on"}})");
  // C and C++ come from plug-ins: a user plug-in registers the two kinds of file the index reads,
  // and opens main.cpp so that its highlight log lines carry the index status.
  test::WriteFile(root / "config/drelk/plugins/cpplang/plugin.lua",
                  "local MAIN = " + nlohmann::json((ws / "src/main.cpp").string()).dump() + R"(
return {
  manifest = { display_name = "C++ files", version = "1.0.0" },
  activate = function()
    for _, key in ipairs({ "cpp", "h" }) do
      drelk.editor.register_language(key, { name = "C++", lexer = "c_like", line_comment = "//",
                                            keywords = { "int", "return", "inline" } })
    end
    drelk.editor.open(MAIN)
  end,
}
)");
  auto env = test::IsolatedEnv(root);
  const std::string secret = "nq7Secret-Value-81";
  env["SECRET_TOKEN"] = secret;
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, env, root.str());
  const fs::path snapshot = ws / ".drelk/index/snapshot.json";
  const fs::path logFile = root / "config/drelk/drelk.log";
  // The first pass may store its file before the walk's records are in; wait for both sources,
  // and for a highlight log line holding the snapshot's issue counts.
  bool written = false;
  bool reported = false;
  for (int i = 0; i < 600 && !(written && reported); ++i) {
    const std::string text = fs::exists(snapshot) ? test::ReadFile(snapshot) : std::string();
    written = text.find("src/main.cpp") != std::string::npos && text.find("src/util.h") != std::string::npos;
    reported = fs::exists(logFile) && test::ReadFile(logFile).find(R"("invalid_or_unset_extra_include_directory":1)") !=
                                          std::string::npos;
    if (!(written && reported)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  test::StopProgram(pid);
  const std::string log = test::ReadFile(logFile);
  EXPECT_TRUE(reported) << log;
  // The sample names the setting, not the expanded or unexpanded entry.
  EXPECT_NE(log.find(R"({"file":"editor.extraIncludeDirectories","include":"","reason":"invalid_or_unset_extra_include_directory"})"),
            std::string::npos);
  ASSERT_TRUE(written) << log << (fs::exists(snapshot) ? test::ReadFile(snapshot) : std::string("no snapshot"));
  const nlohmann::json stored = nlohmann::json::parse(test::ReadFile(snapshot), nullptr, false);
  ASSERT_FALSE(stored.is_discarded()) << test::ReadFile(snapshot);
  EXPECT_EQ(stored.value("root", ""), ws.string());
  ASSERT_TRUE(stored["files"].is_array());
  EXPECT_EQ(stored["files"].size(), 2u);
  EXPECT_EQ(AllWrittenText(root.path()).find(secret), std::string::npos);
}

// Each step runs on a frame tick once the one before it is done, and logs "rs " lines.
constexpr const char* kRestartProbe = R"lua(
local function log(text) drelk.log.info("rs " .. text) end
local function starts()
  local file = io.open(MARK)
  if not file then return 0 end
  local count = 0
  for _ in file:lines() do count = count + 1 end
  file:close()
  return count
end
local compiler, step
local function configure(argument)
  local ok, why = compiler.configure({ backend = "clangd", executable = SERVER, database = WORKSPACE,
                                       arguments = { argument } })
  log("configure " .. argument .. " " .. tostring(ok) .. " [" .. why .. "]")
end
local function restarting()
  for _, item in ipairs(drelk.editor.progress()) do
    if item.id == "clangd-start" and item.title == "Restarting clangd" then return true end
  end
  return false
end
local steps = {}
-- The first server runs: new arguments stop it and start a second one.
function steps.first() if starts() >= 1 then configure("b"); step = "second" end end
-- New arguments again on the next tick, while the first is still stopping.
function steps.second() configure("c"); step = "third" end
-- Back to the second's arguments while the program waits for old servers to stop.
function steps.third()
  if not restarting() then return end
  log("restarting [" .. drelk.editor.analysis_status() .. "]")
  configure("b")
  step = "settle"
end
function steps.settle()
  if drelk.editor.analysis_status() == "clangd: starting" and starts() >= 3 then
    log("started again " .. starts())
    step = "done"
  end
end
return {
  manifest = { display_name = "Restart probe", version = "1.0.0" },
  activate = function()
    assert(drelk.editor.register_language("cpp", { name = "C++", lexer = "c_like" }))
    compiler = drelk.editor.bind_compiler()
    configure("a")
    drelk.editor.open(MAIN)
    step = "first"
    drelk.events.on("drelk.tick", function() if steps[step] then steps[step]() end end)
  end,
}
)lua";

TEST(LanguageServicesProgram, NewCompilerArgumentsWhileOldServersStopRestartClangdOnceTheyHave) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "main.cpp", "int main() { return 0; }\n");
  test::WriteFile(ws / "compile_commands.json", "[]");
  // A server that ignores the stop signal (it is killed after a grace period) and notes each start.
  const fs::path server = root / "stubborn-clangd.sh";
  const fs::path mark = root / "starts.log";
  test::WriteFile(server, "#!/bin/sh\ntrap '' TERM HUP\necho started >> '" + mark.string() +
                              "'\ni=0; while [ $i -lt 60 ]; do sleep 1; i=$((i + 1)); done\n");
  fs::permissions(server, fs::perms::owner_all);
  const fs::path plugin = root / "config/drelk/plugins/restart-probe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", "WORKSPACE = " + nlohmann::json(ws.string()).dump() +
                                             "\nSERVER = " + nlohmann::json(server.string()).dump() +
                                             "\nMARK = " + nlohmann::json(mark.string()).dump() +
                                             "\nMAIN = " + nlohmann::json((ws / "main.cpp").string()).dump() +
                                             kRestartProbe);
  const fs::path log = root / "config/drelk/drelk.log";
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), root.str());
  const bool restarted = test::WaitForLog(log, "rs started again", 600);
  test::StopProgram(pid);
  const std::string text = fs::exists(log) ? test::ReadFile(log) : std::string();
  EXPECT_NE(text.find("rs configure a true []"), std::string::npos) << text;
  EXPECT_NE(text.find("rs restarting [clangd: restarting]"), std::string::npos) << text;
  EXPECT_TRUE(restarted) << text;
  EXPECT_NE(text.find("rs started again 3"), std::string::npos) << text;
}

TEST(LanguageServicesProgram, AFailedNavigationFromACommentLogsNoIdentifierAtTheCaret) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  test::WriteFile(ws / "main.cpp", "int alpha = 1; // beta\nint main() { return alpha; }\n");
  const fs::path plugin = root / "config/drelk/plugins/navigate-probe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", R"lua(
local asked = false
return {
  manifest = { display_name = "Navigate probe", version = "1.0.0" },
  activate = function()
    assert(drelk.editor.register_language("cpp", { name = "C++", lexer = "c_like", line_comment = "//",
                                                   block_comment = { "/*", "*/" } }))
    drelk.events.on("drelk.tick", function()
      if asked or not drelk.editor.active() then return end
      asked = true
      drelk.editor.goto_definition()
    end)
  end,
}
)lua");
  const fs::path log = root / "config/drelk/drelk.log";
  // Line 0, column 19: inside the word "beta" of the comment.
  const int pid = test::SpawnProgram(
      {DRELK_BINARY, ws.string(), "--open", (ws / "main.cpp").string(), "--shot-caret", "0:19"},
      test::IsolatedEnv(root), root.str());
  const bool failed = test::WaitForLog(log, R"("state":"failed")", 600);
  test::StopProgram(pid);
  const std::string text = fs::exists(log) ? test::ReadFile(log) : std::string();
  ASSERT_TRUE(failed) << text;
  // The failed step's record: the line holding its state.
  const std::size_t state = text.find(R"("state":"failed")");
  const std::size_t begin = text.rfind("[symbol-navigation] ", state) + 20;
  const nlohmann::json record = nlohmann::json::parse(text.substr(begin, text.find('\n', begin) - begin), nullptr, false);
  ASSERT_TRUE(record.is_object()) << text;
  EXPECT_EQ(record["action"], "definition");
  EXPECT_EQ(record["symbol"], "") << text;
  EXPECT_EQ(record["lookup_stage"], "no_identifier_at_caret") << text;
  EXPECT_EQ(record["line"], 1);
  EXPECT_EQ(record["column"], 20);
}

}  // namespace
}  // namespace drelk
