// The real program with a user plug-in that closes a terminal and cancels a process while the
// machine runs many more processes: neither call holds up the plug-in's (the frame loop's)
// thread, and both still end what they should.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Sleeping processes of the test's own, as on a busy machine; ended with the object.
class Crowd {
 public:
  explicit Crowd(int count) {
    char name[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {name, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~Crowd() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// On the file "go" the plug-in closes its terminal and cancels its process, timing each call.
std::string Plugin(const fs::path& folder, const std::string& mark) {
  return R"(local FOLDER = ")" + folder.string() + R"("
local MARK = ")" + mark + R"("
return {
  manifest = { display_name = "Ends", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    local terminal = assert(drelk.terminal.bind())
    local session = assert(terminal.create({ executable = "bash", args = { "--norc", "--noprofile", "-c",
      "sleep " .. MARK } }))
    local piped = assert(client.start({ executable = "sleep", args = { MARK } }))
    local cue = assert(client.start({ executable = "sh", args = { "-c",
      "while [ ! -e " .. FOLDER .. "/go ]; do sleep 0.05; done" } }))
    client.on_event(function(e)
      if e.event ~= "exit" then return end
      if e.id == cue.id then
        local start = drelk.now()
        assert(terminal.close(session))
        local closed = drelk.now()
        assert(client.cancel(piped, 3))
        local cancelled = drelk.now()
        drelk.log.info(string.format("ENDS close %.3f cancel %.3f", (closed - start) * 1000, (cancelled - closed) * 1000))
      elseif e.id == piped.id then
        drelk.log.info("ENDS cancelled " .. e.code)
      end
    end)
  end,
})";
}

TEST(TerminalCloseProgram, ACloseAndACancelDoNotWaitForTheMachinesProcesses) {
  test::TempDir root;
  const std::string mark = "300." + std::to_string(::getpid());
  const fs::path plugin = root / "config/drelk/plugins/ends";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", Plugin(root.path(), mark));
  fs::create_directories(root / "ws");
  const fs::path log = root / "config/drelk/drelk.log";
  const int pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, test::IsolatedEnv(root));
  // The two sleeps and their guards, which carry the program's arguments too.
  const bool started = test::WaitFor([&] { return test::ProcessesWith(mark).size() == 4; }, 90);
  if (!started) test::StopProgram(pid);
  ASSERT_TRUE(started) << test::ReadFile(log);

  Crowd crowd(2000);
  EXPECT_GE(crowd.size(), 1500u);
  test::WriteFile(root / "go", "");
  std::string text;
  const bool timed = test::WaitFor(
      [&] {
        text = test::ReadFile(log);
        return text.find("ENDS close") != std::string::npos;
      },
      60);
  double close = -1, cancel = -1;
  if (timed) std::sscanf(text.c_str() + text.find("ENDS close"), "ENDS close %lf cancel %lf", &close, &cancel);
  // Each only asks the process's own threads to act: a look at every process on the machine,
  // made on this thread, took 60 ms and more here.
  EXPECT_TRUE(timed) << text;
  EXPECT_GE(close, 0);
  EXPECT_LT(close, 30) << "ms for the close";
  EXPECT_GE(cancel, 0);
  EXPECT_LT(cancel, 30) << "ms for the cancel";
  EXPECT_TRUE(test::WaitFor([&] { return test::ProcessesWith(mark).empty(); }, 10))
      << testing::PrintToString(test::ProcessesWith(mark));
  EXPECT_TRUE(test::WaitFor([&] { return test::ReadFile(log).find("ENDS cancelled 3") != std::string::npos; }, 30));
  test::StopProgram(pid);
  for (const int left : test::ProcessesWith(mark)) ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace drelk
