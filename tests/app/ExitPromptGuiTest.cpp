// The built program in a normal run: unsaved buffers from the recovery file keep the window
// open behind the exit prompt, and a second window on the same workspace leaves the first's
// recovery file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TestSupport.h"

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
  fs::create_directories(ws / ".drelk");
  const fs::path session = ws / ".drelk/editor-session.json";
  test::WriteFile(session, R"({"active":0,"buffers":[{"dirty":true,"name":"Untitled-1","path":"",)"
                           R"("text":"draft"}],"nextUntitled":2,"version":1})");
  ::chmod(session.c_str(), 0600);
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
  EXPECT_NE(log.find("Editor recovery could not be loaded; existing cache preserved."), std::string::npos) << log;
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace drelk
