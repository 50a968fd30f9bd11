// The end of a session on the real program: a termination signal goes through the ordered
// shutdown (plug-ins deactivated, children ended, unsaved work in the recovery file, status
// 0), a second signal during that shutdown ends it at once, and the children of a program
// killed outright do not outlive it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// A plug-in with an unsaved untitled buffer and a child that writes its pid and sleeps;
// `deactivate` is the body of its deactivation.
std::string SessionPlugin(const fs::path& folder, const std::string& deactivate) {
  return R"(local FOLDER = ")" + folder.string() + R"("
return {
  manifest = { display_name = "Session", version = "1.0.0" },
  activate = function()
    local id = drelk.editor.new()
    drelk.editor.set_text(id, "draft kept at the end of the session")
    local client = assert(drelk.process.bind())
    assert(client.start({ executable = "sh", args = { "-c", "echo $$ > " .. FOLDER .. "/child.pid.part; mv "
      .. FOLDER .. "/child.pid.part " .. FOLDER .. "/child.pid; exec sleep 300" } }))
  end,
  deactivate = function()
    )" + deactivate + R"(
  end,
})";
}

struct SessionRun {
  test::TempDir root;
  fs::path ws = root / "ws";
  fs::path cwd = root / "cwd";
  fs::path log = root / "config/drelk/drelk.log";
  int pid = -1;
  int child = -1;

  explicit SessionRun(const std::string& deactivate) {
    fs::create_directories(ws);
    fs::create_directories(cwd);
    const fs::path plugin = root / "config/drelk/plugins/session";
    fs::create_directories(plugin);
    test::WriteFile(plugin / "plugin.lua", SessionPlugin(root.path(), deactivate));
    pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root), cwd.string());
    test::WaitFor([&] { return fs::exists(root / "child.pid"); }, 90);
    child = std::atoi(test::ReadFile(root / "child.pid").c_str());
  }
  ~SessionRun() {
    if (pid > 0) test::StopProgram(pid);
    if (child > 0) ::kill(child, SIGKILL);
  }

  // The program's exit status within `seconds` (128 + signal), or -1 when it still runs.
  int WaitForExit(int seconds) {
    int status = 0;
    const bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Gone, or a zombie nobody has reaped yet.
bool ProcessGone(int pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

int GroupOf(int pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  int parent = 0;
  int group = 0;
  char state = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3)
    return -1;
  return group;
}

TEST(SessionEndProgram, EachTerminationSignalShutsDownInOrderAndKeepsTheDraft) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    SessionRun run("drelk.log.info('SESSION deactivated')");
    ASSERT_GT(run.child, 0) << test::ReadFile(run.log);
    ASSERT_FALSE(ProcessGone(run.child));
    ASSERT_EQ(::kill(run.pid, signal), 0);
    EXPECT_EQ(run.WaitForExit(60), 0) << test::ReadFile(run.log);
    const std::string log = test::ReadFile(run.log);
    EXPECT_NE(log.find("Termination signal " + std::to_string(signal) + " received; shutting down."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SESSION deactivated"), std::string::npos) << log;
    EXPECT_TRUE(test::WaitFor([&] { return ProcessGone(run.child); }, 10)) << "the child outlived the shutdown";
    const std::string session = test::ReadFile(run.ws / ".drelk/editor-session.json");
    EXPECT_NE(session.find("draft kept at the end of the session"), std::string::npos) << session;
    // Nothing of the run lands in the folder it was started from.
    EXPECT_TRUE(fs::is_empty(run.cwd)) << fs::directory_iterator(run.cwd)->path();
  }
}

TEST(SessionEndProgram, ASecondSignalDuringTheShutdownEndsTheProgramAtOnce) {
  // Deactivation that would hold the shutdown for a minute.
  SessionRun run(R"(drelk.log.info('SESSION deactivating')
    local stop = os.time() + 60
    while os.time() < stop do end)");
  ASSERT_GT(run.child, 0) << test::ReadFile(run.log);
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  ASSERT_TRUE(test::WaitFor([&] { return test::ReadFile(run.log).find("SESSION deactivating") != std::string::npos; },
                            60));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  EXPECT_EQ(run.WaitForExit(30), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(30));
}

TEST(SessionEndProgram, ChildrenEndWithAProgramKilledOutright) {
  SessionRun run("");
  ASSERT_GT(run.child, 0) << test::ReadFile(run.log);
  ASSERT_FALSE(ProcessGone(run.child));
  ASSERT_EQ(::kill(run.pid, SIGKILL), 0);  // the program alone: the child leads a group of its own
  EXPECT_EQ(run.WaitForExit(30), 128 + SIGKILL);
  EXPECT_TRUE(test::WaitFor([&] { return ProcessGone(run.child); }, 10)) << "the child outlived the program";
}

// Every process below a program killed outright ends with it: a child's background job, a
// terminal's shell and the job it put in a process group of its own, and whatever else the
// program started.
TEST(SessionEndProgram, NoDescendantOutlivesAProgramKilledOutright) {
  test::TempDir root;
  const fs::path ws = root / "ws";
  fs::create_directories(ws);
  const fs::path plugin = root / "config/drelk/plugins/tree";
  fs::create_directories(plugin);
  const std::string f = root.str();
  auto record = [&](const std::string& name, const std::string& value) {
    return "echo " + value + " > " + f + "/" + name + ".part; mv " + f + "/" + name + ".part " + f + "/" + name + "; ";
  };
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Tree", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.process.bind())
    assert(client.start({ executable = "sh", args = { "-c", ")" + std::string("sleep 60 & ") + record("job", "$!") +
                                                  record("shell", "$$") + R"(sleep 60" } }))
    local terminal = assert(drelk.terminal.bind())
    assert(terminal.create({ executable = "bash", args = { "--norc", "--noprofile", "-c", ")" +
                                                  "set -m; sleep 60 & " + record("tjob", "$!") +
                                                  record("tshell", "$$") + R"(sleep 60" } }))
  end,
})");
  const int pid = test::SpawnProgram({DRELK_BINARY, ws.string()}, test::IsolatedEnv(root));
  const std::vector<std::string> names{"job", "shell", "tjob", "tshell"};
  const bool started = test::WaitFor([&] {
    for (const auto& name : names)
      if (!fs::exists(root / name)) return false;
    return true;
  }, 90);
  std::map<std::string, int> pids;
  for (const auto& name : names) pids[name] = std::atoi(test::ReadFile(root / name).c_str());
  const std::set<int> below = test::ProcessDescendants(pid);
  if (!started) test::StopProgram(pid);
  ASSERT_TRUE(started) << test::ReadFile(root / "config/drelk/drelk.log");
  for (const auto& [name, child] : pids) EXPECT_TRUE(below.count(child)) << name << " " << child;
  EXPECT_NE(GroupOf(pids["tjob"]), GroupOf(pids["tshell"])) << "the terminal's job has a group of its own";

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<int> alive;
  for (const int child : below)
    if (!ProcessGone(child)) alive.push_back(child);
  EXPECT_TRUE(alive.empty()) << alive.size() << " of " << below.size() << " outlived the program, the first "
                             << (alive.empty() ? 0 : alive[0]);
  for (const int child : alive) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace drelk
