// The real program with a user plug-in whose children, on pipes and on terminals, leave
// descendants of every kind behind: a plain background job, one that left for a session of its
// own (setsid), a double-forked one and a nohup job. None of them outlives a cancel, a
// terminal's close, its program's or shell's exit, the program's quit, or the program killed
// outright.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The marks of a case's descendants (see test::DescendantMarks).
std::vector<std::string> Marks(int caseNumber) {
  return test::DescendantMarks(std::to_string(::getpid()) + "0" + std::to_string(caseNumber));
}

std::string Descendants(int caseNumber) { return test::LeaveDescendants(Marks(caseNumber)); }

std::vector<std::string> Alive(int caseNumber) { return test::RunningMarks(Marks(caseNumber)); }

bool AllRunning(int caseNumber) { return Alive(caseNumber).size() == 4; }

bool NoneRunning(int caseNumber) { return Alive(caseNumber).empty(); }

void KillLeftovers(const std::vector<int>& cases) {
  for (const int c : cases) test::KillMarked(Marks(c));
}

// A plug-in that starts, for each case, a shell that leaves the four descendants behind:
// 1 on pipes and cancelled, 2 on pipes and exiting, 3 on a terminal and closed, 4 a terminal
// whose shell exits. The cancel and the close come when the file "go" appears, the quit when
// "quit" does: a watcher child's exit is the plug-in's cue.
std::string Plugin(const fs::path& folder) {
  const std::string f = folder.string();
  return R"(local FOLDER = ")" + f + R"("
return {
  manifest = { display_name = "Tree", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    local terminal = assert(drelk.terminal.bind())
    local cues = {}
    local function on_file(name, action)
      local h = assert(client.start({ executable = "sh", args = { "-c",
        "while [ ! -e " .. FOLDER .. "/" .. name .. " ]; do sleep 0.05; done" } }))
      cues[h.id] = action
    end
    local cancelled
    client.on_event(function(e)
      if e.event ~= "exit" then return end
      if cancelled and e.id == cancelled.id then drelk.log.info("TREE cancelled " .. e.code) end
      local action = cues[e.id]
      cues[e.id] = nil
      if action then action() end
    end)
    cancelled = assert(client.start({ executable = "sh", args = { "-c", ")" + Descendants(1) + R"(sleep 300" } }))
    assert(client.start({ executable = "sh", args = { "-c", ")" + Descendants(2) + R"(exit 0" } }))
    local closed = assert(terminal.create({ executable = "bash", args = { "--norc", "--noprofile", "-c",
      ")" + Descendants(3) + R"(sleep 300" } }))
    assert(terminal.create({ executable = "bash", args = { "--norc", "--noprofile", "-c", ")" + Descendants(4) +
                       R"(exit 0" } }))
    on_file("go", function()
      assert(client.cancel(cancelled, 9))
      assert(terminal.close(closed))
      drelk.log.info("TREE go")
    end)
    on_file("quit", function() drelk.quit() end)
  end,
})";
}

// The workspace of a run whose one user plug-in is `code`.
fs::path PrepareRun(const test::TempDir& root, const std::string& code) {
  const fs::path plugin = root / "config/drelk/plugins/tree";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", code);
  fs::create_directories(root / "ws");
  return root / "ws";
}

TEST(ProcessTreeProgram, EscapedDescendantsEndWithTheirChild) {
  test::TempDir root;
  const fs::path ws = PrepareRun(root, Plugin(root.path()));
  const fs::path log = root / "config/drelk/drelk.log";
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root));
  const std::vector<int> cases{1, 2, 3, 4};
  // The running cases' descendants all start; the exiting cases' end with their shell, so
  // they are seen gone rather than seen running.
  const bool started = test::WaitFor([] { return AllRunning(1) && AllRunning(3); }, 90);
  if (!started) test::StopProgram(pid);
  ASSERT_TRUE(started) << test::ReadFile(log);
  EXPECT_TRUE(test::WaitFor([] { return NoneRunning(2) && NoneRunning(4); }, 10))
      << "after the program's exit: " << testing::PrintToString(Alive(2)) << "; after the shell's exit: "
      << testing::PrintToString(Alive(4));

  test::WriteFile(root / "go", "");
  const bool cued = test::WaitFor([&] { return test::ReadFile(log).find("TREE go") != std::string::npos; }, 60);
  EXPECT_TRUE(cued) << test::ReadFile(log);
  EXPECT_TRUE(test::WaitFor([] { return NoneRunning(1) && NoneRunning(3); }, 10))
      << "after the cancel: " << testing::PrintToString(Alive(1))
      << "; after the close: " << testing::PrintToString(Alive(3));
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(log).find("TREE cancelled 9") != std::string::npos; }, 30));

  test::WriteFile(root / "quit", "");
  int status = 0;
  const bool quit = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!quit) test::StopProgram(pid);
  EXPECT_TRUE(quit && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const int c : cases) EXPECT_TRUE(NoneRunning(c)) << c << " " << testing::PrintToString(Alive(c));
  KillLeftovers(cases);
}

// Killed outright while every child runs: cases 5 (pipes) and 6 (a terminal).
TEST(ProcessTreeProgram, EscapedDescendantsEndWithAProgramKilledOutright) {
  test::TempDir root;
  const fs::path ws = PrepareRun(root, R"(return {
  manifest = { display_name = "Tree", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    assert(client.start({ executable = "sh", args = { "-c", ")" + Descendants(5) + R"(sleep 300" } }))
    local terminal = assert(drelk.terminal.bind())
    assert(terminal.create({ executable = "bash", args = { "--norc", "--noprofile", "-c", ")" + Descendants(6) +
                                             R"(sleep 300" } }))
  end,
})");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root));
  const bool started = test::WaitFor([] { return AllRunning(5) && AllRunning(6); }, 90);
  if (!started) test::StopProgram(pid);
  ASSERT_TRUE(started) << test::ReadFile(root / "config/drelk/drelk.log");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(test::WaitFor([] { return NoneRunning(5) && NoneRunning(6); }, 10))
      << "on pipes: " << testing::PrintToString(Alive(5)) << "; on a terminal: " << testing::PrintToString(Alive(6));
  KillLeftovers({5, 6});
}

}  // namespace
}  // namespace drelk
