// The built program, started normally on a repository, gives a user plug-in a Git client that
// runs "status" on a worker task while the frame loop polls it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/GitFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Starts the program on `repo` with a user plug-in whose Git client runs each one-word request
// on a worker and logs "gitprobe <request>: <output, lines joined by |> error=<error>", then
// quits when all have answered; returns the program's log.
std::string RunGitProbe(const fs::path& repo, const std::vector<std::string>& requests) {
  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/gitprobe";
  fs::create_directories(plugin);
  std::string list;
  for (const auto& request : requests) list += "\"" + request + "\", ";
  test::WriteFile(plugin / "plugin.lua", R"(local REQUESTS = { )" + list + R"(}
return {
  manifest = { display_name = "Git probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.git.bind())
    local jobs, left = {}, #REQUESTS
    for _, request in ipairs(REQUESTS) do
      jobs[assert(client.start({ args = { request }, cwd = drelk.workspace() })).id] = request
    end
    drelk.events.on("drelk.tick", function()
      for _, event in ipairs(client.poll(true)) do
        if event.event == nil and jobs[event.id] then
          drelk.log.info("gitprobe " .. jobs[event.id] .. ": " .. event.output:gsub("\n", "|") .. " error=" .. event.error)
          jobs[event.id] = nil
          left = left - 1
          if left == 0 then drelk.quit() end
        end
      end
    end)
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, repo.string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  return log;
}

TEST(GitProbe, AUserPluginRunsStatusOnTheWorkspaceRepository) {
  test::GitFixture git;
  const fs::path repo = git.Init("work");
  git.Commit(repo, "a.txt", "a\n", "first");
  test::WriteFile(repo / "a.txt", "changed\n");
  const std::string log = RunGitProbe(repo, {"status"});
  // The program keeps its workspace settings in the folder, so untracked files follow.
  EXPECT_NE(log.find("gitprobe status: ## main| M a.txt|"), std::string::npos) << log;
}

// The built program's Git answers "--version" with the libgit2 it was linked with, and reads the
// history of a shallow clone down to its boundary.
TEST(GitProbe, VersionAndLogOfAShallowClone) {
  test::GitFixture git;
  const fs::path full = git.Init("full");
  for (int i = 1; i <= 8; ++i) git.Commit(full, "n.txt", std::to_string(i) + "\n", "c" + std::to_string(i));
  const fs::path repo = git / "shallow";
  git.Git(git.root(), {"clone", "-q", "--depth", "5", "file://" + full.string(), repo.string()});
  std::string expected = git.Git(repo, {"log", "--format=%h %s"});
  std::replace(expected.begin(), expected.end(), '\n', '|');
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '|'), 5);

  const std::string log = RunGitProbe(repo, {"--version", "log"});
  EXPECT_NE(log.find("gitprobe --version: drelk built-in Git: libgit2 1.9."), std::string::npos) << log;
  EXPECT_NE(log.find("gitprobe log: " + expected + " error=\n"), std::string::npos) << log;
}

// A plug-in's diff meets a loose object cut short: the request fails at once naming it, leaves no
// index.lock, and the program then ends promptly on SIGTERM with status 0.
TEST(GitProbe, ATruncatedObjectFailsTheRequestAndTheProgramStillEndsOnSigterm) {
  test::GitFixture git;
  const fs::path repo = git.Init("work");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  git.Commit(repo, "f.txt", big, "big");
  test::WriteFile(repo / "f.txt", big + "edited\n");
  const std::string id = git.Git(repo, {"rev-parse", "HEAD:f.txt"}).substr(0, 40);
  const fs::path object = repo / ".git/objects" / id.substr(0, 2) / id.substr(2);
  fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
  fs::resize_file(object, 100);

  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/gitprobe";
  fs::create_directories(plugin);
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Git probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.git.bind())
    assert(client.start({ args = { "diff" }, cwd = drelk.workspace() }))
    drelk.events.on("drelk.tick", function()
      for _, event in ipairs(client.poll()) do
        drelk.log.info("gitprobe diff error=" .. event.error)
      end
    end)
  end,
})");
  int pid = test::SpawnProgram({DRELK_BINARY, repo.string()}, test::IsolatedEnv(root), root.str());
  const fs::path log = root / "config/drelk/drelk.log";
  const bool answered = test::WaitFor(
      [&] { return fs::exists(log) && test::ReadFile(log).find("gitprobe diff error=") != std::string::npos; }, 120);
  EXPECT_TRUE(answered);
  const std::string text = fs::exists(log) ? test::ReadFile(log) : std::string();
  EXPECT_NE(text.find("gitprobe diff error=loose object " + id + " (stored in "), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  const bool ended = test::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!ended) test::StopProgram(pid);
  ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace drelk
