/*
 * Tests fetch, pull and push between a bare remote and two clones of it. One clone receives the
 * built-in requests, while the other plays a second user who moves the remote with the git command
 * line. Afterwards plain git reads the refs, files and object store, so success is judged by what
 * Git sees as well as by the reply text. The remote is a local folder except in the last test,
 * which serves a copy over HTTP and uses a second server to watch where credentials go.
 */
#include "services/git/GitFetchPullPush.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitNetworkTestSupport.h"
#include "support/GitHttpServer.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

// A bare remote with main (a.txt) and a clone of it with origin set up as the git CLI does.
class GitNetworkBase : public ::testing::Test {
 protected:
  // The three aliases below name this one fixture, so each suite starts with the same layout.
  // Every test gets new repositories, and a remote rewritten in one test is not seen by the next.
  test::GitFixture git;
  fs::path bare, clone, other;
  void SetUp() override {
    bare = git / "remote.git";
    test::MakeBareRemote(git, bare);
    clone = git / "clone";
    other = git / "other";
    git.Git(git.root(), {"clone", "-q", bare.string(), clone.string()});
    git.Git(git.root(), {"clone", "-q", bare.string(), other.string()});
  }
  // Someone else pushes a commit to the remote's main.
  std::string PushFromOther(const std::string& file, const std::string& content) {
    // The push is not forced, so this clone's main must already contain the remote's main. That
    // holds in the pull tests because nothing else pushes there.
    const std::string id = git.Commit(other, file, content, "other " + file);
    git.Git(other, {"push", "-q", "origin", "main"});
    return id;
  }
  // Drops the newline that rev-parse prints, so the id can be compared with other ids or placed
  // inside an expected message.
  std::string Rev(const fs::path& repo, const std::string& revision) {
    std::string text = git.Git(repo, {"rev-parse", revision});
    text.pop_back();
    return text;
  }
  // Status must be empty, which also rules out untracked leftovers; the diff confirms that tracked
  // files match HEAD; fsck then checks the stored objects. A pull that moved the branch but not
  // the files would fail the first two.
  void ExpectClean(const fs::path& repo) {
    EXPECT_EQ(git.Git(repo, {"status", "--porcelain"}), "");
    EXPECT_EQ(git.TryGit(repo, {"diff", "--quiet", "HEAD"}).exitCode, 0);
    test::ExpectFsckClean(git, repo);
  }
};

using GitFetch = GitNetworkBase;
using GitPull = GitNetworkBase;
using GitPush = GitNetworkBase;

TEST_F(GitFetch, PruneAndForcedBranchFetch) {
  // The branch is created, fetched once and then deleted on the remote, which leaves the clone
  // with a stale origin/gone. A plain fetch must keep that ref, and only the pruning fetch may
  // remove it.
  git.Git(other, {"push", "-q", "origin", "main:gone"});
  git.Git(clone, {"fetch", "-q"});
  git.Git(other, {"push", "-q", "origin", ":gone"});
  EXPECT_EQ(GitRequestIn(clone, {"fetch"}).output, "Fetched origin\n");
  EXPECT_EQ(git.TryGit(clone, {"rev-parse", "--verify", "-q", "origin/gone"}).exitCode, 0);
  EXPECT_EQ(GitRequestIn(clone, {"fetch", "--prune"}).output, "Fetched origin\n");
  EXPECT_NE(git.TryGit(clone, {"rev-parse", "--verify", "-q", "origin/gone"}).exitCode, 0);

  // The remote's main is rewritten: a named branch fetch still moves the tracking ref.
  git.Git(other, {"commit", "-q", "--amend", "-m", "rewritten"});
  // After the amend the new main does not descend from the old one, so this push needs force and
  // the clone's tracking ref has to move in a way that is not a fast-forward.
  git.Git(other, {"push", "-q", "-f", "origin", "main"});
  ASSERT_EQ(GitErrorIn(clone, {"fetch", "origin", "main"}), "");
  EXPECT_EQ(Rev(clone, "origin/main"), Rev(other, "HEAD"));
  // A detached HEAD still fetches, from the only remote.
  git.Git(clone, {"checkout", "-q", "--detach"});
  EXPECT_EQ(GitRequestIn(clone, {"fetch"}).output, "Fetched origin\n");
  test::ExpectFsckClean(git, clone);
  EXPECT_EQ(GitErrorIn(clone, {"fetch", "--ff-only"}),
            "Unsupported network option. Force push and rebase are not enabled here.");
  EXPECT_EQ(GitErrorIn(clone, {"fetch", "a", "b", "c"}), "Specify a remote and optionally one branch");
  EXPECT_EQ(GitErrorIn(clone, {"fetch", "."}), "Choose a named remote for fetch or push");
}

TEST_F(GitPull, FastForwardAndRefusals) {
  const std::string pushed = PushFromOther("b.txt", "b\n");
  ASSERT_EQ(GitRequestIn(clone, {"pull"}).output, "Fast-forwarded main to " + pushed + "\n");
  EXPECT_EQ(test::ReadFile(clone / "b.txt"), "b\n");
  ExpectClean(clone);

  PushFromOther("c.txt", "c\n");
  // Each side now has a commit the other lacks. A fast-forward is impossible, and the refusal must
  // leave HEAD on the local commit.
  git.Commit(clone, "mine.txt", "mine\n", "mine");
  const std::string mine = Rev(clone, "HEAD");
  EXPECT_EQ(GitErrorIn(clone, {"pull", "--ff-only"}),
            "Branches have diverged; fast-forward-only pull cannot update this branch. Use merge pull to combine the "
            "histories.");
  EXPECT_EQ(Rev(clone, "HEAD"), mine);
  const std::string rebase =
      "This repository is configured to rebase on pull. Choose Merge explicitly or use an external Git client for "
      "rebase.";
  // The general key blocks the pull, and the branch's own key overrides it only when its value is
  // exactly "false"; "False" is still refused. Since the histories have diverged, the pull that
  // gets through has to create a merge commit.
  git.Git(clone, {"config", "pull.rebase", "true"});
  EXPECT_EQ(GitErrorIn(clone, {"pull"}), rebase);
  git.Git(clone, {"config", "branch.main.rebase", "False"});
  EXPECT_EQ(GitErrorIn(clone, {"pull"}), rebase);  // compared exactly
  git.Git(clone, {"config", "branch.main.rebase", "false"});
  const auto merged = GitRequestIn(clone, {"pull"});
  ASSERT_EQ(merged.error, "");
  EXPECT_EQ(merged.output.rfind("Created commit ", 0), 0u);
  EXPECT_EQ(test::ReadFile(clone / "c.txt"), "c\n");
  ExpectClean(clone);
  // Without the branch key the general setting counts again, so the same pull is refused. The
  // --no-rebase option overrides the setting for a single request and leaves the configuration
  // alone.
  git.Git(clone, {"config", "--unset", "branch.main.rebase"});
  PushFromOther("d.txt", "d\n");
  EXPECT_EQ(GitErrorIn(clone, {"pull"}), rebase);
  EXPECT_EQ(GitErrorIn(clone, {"pull", "--no-rebase"}), "");
  EXPECT_EQ(test::ReadFile(clone / "d.txt"), "d\n");
  ExpectClean(clone);
  // Pruning is accepted by fetch but not by pull.
  EXPECT_EQ(GitErrorIn(clone, {"pull", "--prune"}),
            "Unsupported network option. Force push and rebase are not enabled here.");
}

TEST_F(GitPull, FromTheRepositoryItself) {
  // The source is another local branch, so "." works for pull although fetch refuses it as a
  // remote name.
  git.Git(clone, {"checkout", "-q", "-b", "ahead"});
  const std::string ahead = git.Commit(clone, "x.txt", "x\n", "x");
  git.Git(clone, {"checkout", "-q", "main"});
  EXPECT_EQ(GitRequestIn(clone, {"pull", ".", "ahead"}).output, "Fast-forwarded main to " + ahead + "\n");
  EXPECT_EQ(test::ReadFile(clone / "x.txt"), "x\n");
  ExpectClean(clone);
}

TEST_F(GitPush, SetUpstreamAndLocalRefusals) {
  const fs::path fresh = git / "fresh";
  git.Git(git.root(), {"init", "-q", "-b", "main", fresh.string()});
  git.Commit(fresh, "n.txt", "n\n", "n");
  const fs::path empty = git / "empty.git";
  git.Git(git.root(), {"init", "-q", "--bare", empty.string()});
  git.Git(fresh, {"remote", "add", "origin", empty.string()});
  // The fresh repository was not cloned, so it has no upstream settings until -u writes them. The
  // reply is JSON here, hence the search for the sentence inside it and not a comparison of the
  // whole text.
  const auto result =
      test::RunProgram({DRELK_GIT_REQUEST, "--cwd", fresh.string(), "--", "push", "-u", "origin", "main"});
  EXPECT_NE(result.out.find("Pushed main to origin/main"), std::string::npos) << result.out;
  EXPECT_EQ(Rev(empty, "main"), Rev(fresh, "HEAD"));
  EXPECT_EQ(git.Git(fresh, {"config", "branch.main.remote"}), "origin\n");
  EXPECT_EQ(git.Git(fresh, {"config", "branch.main.merge"}), "refs/heads/main\n");
  // This resolves only if the push also recorded origin/main locally; the two configuration keys
  // alone would not be enough.
  EXPECT_EQ(Rev(fresh, "@{upstream}"), Rev(fresh, "HEAD"));
  test::ExpectFsckClean(git, empty);

  git.Commit(clone, "p.txt", "p\n", "p");
  // Taken before the refused pushes and compared after them, this id proves that none of them
  // reached the remote.
  const std::string before = Rev(bare, "main");
  // The script would do nothing if run, yet its presence must stop the push. It is deleted before
  // the next step so that the signing refusal can show.
  test::WriteFile(clone / ".git" / "hooks" / "pre-push", "#!/bin/sh\n");
  EXPECT_EQ(GitErrorIn(clone, {"push"}), "A pre-push hook requires external Git; built-in Git will not bypass it");
  fs::remove(clone / ".git" / "hooks" / "pre-push");
  git.Git(clone, {"config", "push.gpgsign", "true"});
  EXPECT_EQ(GitErrorIn(clone, {"push"}), "Signed push is not supported; push.gpgsign is enabled");
  git.Git(clone, {"config", "--unset", "push.gpgsign"});
  EXPECT_EQ(GitErrorIn(clone, {"push", "-f"}), "Unsupported network option. Force push and rebase are not enabled here.");
  EXPECT_EQ(GitErrorIn(clone, {"push", "origin", ":main"}), "Invalid branch name");
  EXPECT_EQ(Rev(bare, "main"), before);
  // HEAD is turned into the name of the current branch, so the remote's main is updated and the
  // message names main.
  EXPECT_EQ(GitRequestIn(clone, {"push", "origin", "HEAD"}).output, "Pushed main to origin/main\n");
  EXPECT_EQ(Rev(bare, "main"), Rev(clone, "HEAD"));
  test::ExpectFsckClean(git, bare);
}

TEST_F(GitPush, OverHttpWithTheServerHook) {
  auto& server = test::GitHttpServer::Shared();
  server.Reset();
  const fs::path served = server.root() / "push.git";
  git.Git(git.root(), {"clone", "-q", "--bare", bare.string(), served.string()});
  // Git's HTTP backend refuses pushes from clients that have not logged in unless this is enabled.
  git.Git(served, {"config", "http.receivepack", "true"});
  git.Git(clone, {"remote", "set-url", "origin", server.Url("push.git")});
  git.Commit(clone, "h.txt", "h\n", "h");

  // User info in the remote URL: refused before any request.
  git.Git(clone, {"remote", "set-url", "origin",
                  "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/push.git"});
  EXPECT_EQ(GitErrorIn(clone, {"push"}), "Remove credentials from the remote URL and enter them separately.");
  EXPECT_EQ(server.requests(), 0);
  git.Git(clone, {"remote", "set-url", "origin", server.Url("push.git")});

  const std::string before = Rev(served, "main");
  test::WriteFile(served / "hooks" / "pre-receive", "#!/bin/sh\nexit 1\n");
  // Git skips a hook that is not executable, and without this the push would be accepted.
  fs::permissions(served / "hooks" / "pre-receive", fs::perms::owner_all);
  const auto refused = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", clone.string(), "--", "push"});
  EXPECT_NE(refused.out.find("Push rejected by server: "), std::string::npos) << refused.out;
  EXPECT_EQ(Rev(served, "main"), before);
  fs::remove(served / "hooks" / "pre-receive");
  EXPECT_EQ(GitRequestIn(clone, {"push"}).output, "Pushed main to origin/main\n");
  EXPECT_EQ(Rev(served, "main"), Rev(clone, "HEAD"));
  EXPECT_NO_THROW(git.Git(served, {"fsck", "--strict", "--no-progress"}));
  // Credentials without a url go to the remote's own server, never to a push URL elsewhere.
  auto& second = test::GitHttpServer::SharedSecond();
  second.Reset();
  second.RequireLogin("alice", "token");
  // Only the push address moves to the second server; the fetch address still names the first. The
  // credentials belong to the fetch address, so the request must fail before the second server
  // sees any traffic.
  git.Git(clone, {"remote", "set-url", "--push", "origin",
                  "http://127.0.0.1:" + std::to_string(second.port()) + "/push.git"});
  git.Commit(clone, "h2.txt", "h2\n", "h2");
  const auto elsewhere =
      test::GitNetworkRequest(clone, {"push"}, {GitCredentials{"alice", "token", ""}});
  EXPECT_EQ(elsewhere.error, "Remote URL changed. Retry with credentials for the current remote.");
  EXPECT_EQ(second.requests(), 0);
  second.Reset();
  // With the separate push address gone, pushes go to the first server again. The h2.txt commit is
  // still unpushed, so the next push has something to send.
  git.Git(clone, {"config", "--unset", "remote.origin.pushurl"});
  // With the server asking for a login, the same credentials are offered to the remote.
  server.RequireLogin("alice", "token");
  EXPECT_EQ(test::GitNetworkRequest(clone, {"push"}, {GitCredentials{"alice", "token", ""}}).error, "");
  EXPECT_EQ(Rev(served, "main"), Rev(clone, "HEAD"));
  server.Reset();
  // Fetch and pull over the same server.
  EXPECT_EQ(GitRequestIn(other, {"remote", "set-url", "origin", server.Url("push.git")}).error, "");
  // This clone has seen neither h.txt nor h2.txt, and its main is an ancestor of the served one,
  // so a single fast-forward brings in both commits.
  EXPECT_EQ(GitRequestIn(other, {"pull"}).output, "Fast-forwarded main to " + Rev(clone, "HEAD") + "\n");
  ExpectClean(other);
  // The server object is shared, so the repository placed under its root is removed here and not
  // left for other tests.
  fs::remove_all(served);
}

}  // namespace
}  // namespace drelk
