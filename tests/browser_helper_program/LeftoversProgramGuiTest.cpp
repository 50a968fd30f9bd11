// The built program with the built helper, killed outright five times while a plug-in's
// browser tab runs and the program logs to its console: the next normal start removes the
// run folders and browser session folders those runs left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/ProcessTree.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

const char* const kPlugin = R"LUA(
return {
  manifest = { display_name = "Tab", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.browser.bind())
    local tab = assert(client:create(URL))
    local told = false
    local view = drelk.views.register({ title = "Tab", render = function()
      tab:render(400, 200)
      local s = tab:snapshot()
      if s.running and not told then
        told = true
        drelk.log.info("TAB RUNNING")
      end
      drelk.request_frame()
    end })
    view.focus()
  end,
}
)LUA";

std::set<std::string> Names(const fs::path& folder, const std::string& prefix) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) names.insert(entry.path().filename().string());
  return names;
}

TEST(browser_helper_program, FoldersOfKilledRunsAreSweptAtTheNextStart) {
  test::TempDir root;
  const std::string url = "file://" + (fs::path(DRELK_TEST_FIXTURES) / "browser_helper/fixtures/red.html").string();
  std::string plugin = kPlugin;
  plugin.replace(plugin.find("URL"), 3, "'" + url + "'");
  const fs::path folder = root / "config/drelk/plugins/tab";
  fs::create_directories(folder);
  test::WriteFile(folder / "plugin.lua", plugin);
  fs::create_directories(root / "ws");
  // A temporary folder of its own: the sweep must see only these runs' sessions.
  const fs::path temp = root / "tmp";
  fs::create_directories(temp);
  auto env = test::IsolatedEnv(root);
  env["TMPDIR"] = temp.string();
  const fs::path log = root / "config/drelk/drelk.log";
  const fs::path console = root / "data/drelk/data/console";

  // Starts a run and waits for its tab; the folders it made, or none when it never got there.
  auto run = [&](int& pid, std::set<std::string>& runs, std::set<std::string>& sessions) {
    fs::remove(log);
    const std::set<std::string> runsBefore = Names(console, "");
    const std::set<std::string> sessionsBefore = Names(temp, "drelk-browser-");
    pid = test::SpawnProgram({DRELK_BINARY, (root / "ws").string()}, env, root.str());
    const bool running =
        test::WaitFor([&] { return test::ReadFile(log).find("TAB RUNNING") != std::string::npos; }, 120);
    for (const auto& name : Names(console, ""))
      if (!runsBefore.count(name)) runs.insert(name);
    for (const auto& name : Names(temp, "drelk-browser-"))
      if (!sessionsBefore.count(name)) sessions.insert(name);
    return running;
  };

  std::set<std::string> killedRuns, killedSessions;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    int pid = -1;
    std::set<std::string> runs, sessions;
    const bool running = run(pid, runs, sessions);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    test::StopProgram(pid);
    ASSERT_TRUE(running) << test::ReadFile(log);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(sessions.size(), 1u);
    killedRuns.insert(runs.begin(), runs.end());
    killedSessions.insert(sessions.begin(), sessions.end());
  }
  EXPECT_EQ(killedRuns.size(), 5u);
  EXPECT_EQ(killedSessions.size(), 5u);

  // A normal start, ended by the ordered shutdown.
  int pid = -1;
  std::set<std::string> runs, sessions;
  const bool running = run(pid, runs, sessions);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  const bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!ended) test::StopProgram(pid);
  ASSERT_TRUE(running) << test::ReadFile(log);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFile(log);

  for (const auto& name : killedRuns) EXPECT_FALSE(fs::exists(console / name)) << name;
  for (const auto& name : killedSessions) EXPECT_FALSE(fs::exists(temp / name)) << name;
  // The normal run removed its own on the way out, so nothing at all is left.
  EXPECT_EQ(Names(console, ""), std::set<std::string>{});
  EXPECT_EQ(Names(temp, "drelk-browser-"), std::set<std::string>{});
}

}  // namespace
}  // namespace drelk
