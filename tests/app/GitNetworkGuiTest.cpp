// The built program gives a user plug-in the network side of the built-in Git: it clones from
// a smart-HTTP server, creates a branch in the clone and pushes it back with its upstream,
// one job after the other while the frame loop polls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/GitFixture.h"
#include "support/GitHttpServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Three jobs are chained because each needs the one before: "switch" and "push" run inside the
// "out" folder that the clone creates. Local repositories and the HTTP server are set up first,
// then the program runs to its end, and only afterwards are its log and both repositories
// examined.
TEST(GitNetworkProbe, AUserPluginClonesSwitchesAndPushes) {
  test::GitFixture git;
  const fs::path source = git.Init("source");
  git.Commit(source, "a.txt", "hello\n", "first");
  // The server comes from Shared() and not from this test's own fixture, so the repository put
  // under its root is removed by hand in the last statement.
  auto& server = test::GitHttpServer::Shared();
  const fs::path bare = server.root() / "net.git";
  git.Git(git.root(), {"clone", "-q", "--bare", source.string(), bare.string()});
  // Git's HTTP backend refuses anonymous pushes by default; without this setting step 3 would
  // fail.
  git.Git(bare, {"config", "http.receivepack", "true"});
  const fs::path workspace = git / "workspace";
  fs::create_directories(workspace);

  test::TempDir root;
  const fs::path plugin = root / "config/drelk/plugins/gitnet";
  fs::create_directories(plugin);
  // `at` is the step in progress and `job` its handle. An event with no `event` field and the
  // job's id ends the step. An error, or passing the third step, clears `job` and quits, so a
  // failed clone ends the run early instead of leaving it polling.
  test::WriteFile(plugin / "plugin.lua", R"(return {
  manifest = { display_name = "Git network probe", version = "1.0.0" },
  activate = function()
    local client = assert(drelk.git.bind())
    local out = drelk.workspace() .. "/out"
    local steps = {
      { args = { "clone", ")" + server.Url("net.git") + R"(", "out" }, cwd = drelk.workspace() },
      { args = { "switch", "-c", "topic" }, cwd = out },
      { args = { "push", "-u", "origin", "topic" }, cwd = out },
    }
    local at, job = 1, nil
    job = assert(client.start(steps[1]))
    drelk.events.on("drelk.tick", function()
      if not job then return end
      for _, event in ipairs(client.poll(true)) do
        if event.event == nil and event.id == job.id then
          drelk.log.info("gitnet step " .. at .. ": " .. event.output:gsub("\n", "|") .. " error=" .. event.error)
          at = at + 1
          if event.error ~= "" or at > #steps then
            job = nil
            drelk.quit()
          else
            job = assert(client.start(steps[at]))
          end
        end
      end
    end)
  end,
})");
  const auto r = test::RunProgram({DRELK_BINARY, workspace.string()}, test::IsolatedEnv(root), root.str(), 120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string log = test::ReadFile(root / "config/drelk/drelk.log");
  EXPECT_NE(log.find("gitnet step 1: Cloned into " + (workspace / "out").string() + "| error="), std::string::npos)
      << log;
  // A later step starts only after an empty error, so this line also shows that the clone
  // succeeded.
  EXPECT_NE(log.find("gitnet step 2: Switched to topic| error="), std::string::npos) << log;
  EXPECT_NE(log.find("gitnet step 3: Pushed topic to origin/topic| error="), std::string::npos) << log;
  EXPECT_EQ(test::ReadFile(workspace / "out" / "a.txt"), "hello\n");
  // No commit is made on topic, so the pushed branch must name the very commit the source's HEAD
  // has.
  EXPECT_EQ(git.Git(bare, {"rev-parse", "topic"}), git.Git(source, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git.Git(workspace / "out", {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic\n");
  EXPECT_NO_THROW(git.Git(bare, {"fsck", "--strict", "--no-progress"}));
  fs::remove_all(bare);
}

}  // namespace
}  // namespace drelk
