/*
 * Branch, switch and merge requests run here on real repositories, and the git command line is
 * used both to set up the history and to judge the result. A successful request must leave index,
 * files and HEAD in agreement. A refused, failed or cancelled one must leave HEAD, index and work
 * tree as they were, and the tests cause such failures before, during and after the writing of
 * files. A merge conflict is the exception: it reports an error but leaves the merge open until it
 * is aborted.
 */
#include "services/git/GitBranches.h"
#include "services/git/GitMerge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

constexpr const char* kDirty =
    "Commit or stash tracked changes before switching, pulling or merging. Local changes were preserved.";

// Each test starts on main with a single commit of a.txt. The hash in base has no line break,
// while the output of Git() keeps its own, which is why comparisons add "\n" to base. The three
// suites below are aliases of this class, so they differ in name only.
class GitBranchBase : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;
  std::string base;
  void SetUp() override {
    repo = git.Init("r");
    base = git.Commit(repo, "a.txt", "base\n", "base");
  }
  // The working tree and index equal HEAD's commit: the check that a dry-run checkout fails.
  void ExpectTreeIsHead() {
    // Untracked files also appear in this output, so a test has to delete its own before calling
    // this helper.
    EXPECT_EQ(git.Git(repo, {"status", "--porcelain"}), "");
    // With "--quiet" git reports a difference through its exit code, hence TryGit, which hands
    // that code back.
    EXPECT_EQ(git.TryGit(repo, {"diff", "--quiet", "HEAD"}).exitCode, 0);
    EXPECT_NO_THROW(git.Git(repo, {"fsck", "--strict", "--no-progress"}));
  }
  std::string Head() { return git.Git(repo, {"rev-parse", "HEAD"}); }
  std::string SymbolicHead() { return git.Git(repo, {"symbolic-ref", "HEAD"}); }
};

using GitBranch = GitBranchBase;
using GitSwitch = GitBranchBase;
using GitMerge = GitBranchBase;

TEST_F(GitBranch, ListCreateDelete) {
  const auto origin = git.Init("origin");
  git.Commit(origin, "o.txt", "o\n", "o");
  git.Git(repo, {"remote", "add", "origin", origin.string()});
  git.Git(repo, {"fetch", "-q", "origin"});
  // This creates the symbolic ref origin/HEAD. The "-a" listing below must leave it out.
  git.Git(repo, {"remote", "set-head", "origin", "main"});
  ASSERT_EQ(GitRequestIn(repo, {"branch", "feature"}).output, "Created feature\n");
  ASSERT_EQ(GitRequestIn(repo, {"branch", "old", base}).output, "Created old\n");
  EXPECT_EQ(GitRequestIn(repo, {"branch"}).output, git.Git(repo, {"branch"}));
  EXPECT_EQ(GitRequestIn(repo, {"branch", "-a"}).output, "  feature\n* main\n  old\n  remotes/origin/main\n");
  using namespace std::string_literals;
  // Each branch is three fields, name, kind and a 1 for the current one, each ended by NUL. The
  // literals are split after "\0" because a digit right behind it would be read as part of the
  // octal escape, and the s suffix keeps the embedded NULs.
  EXPECT_EQ(GitRequestIn(repo, {"branch", "-z"}).output,
            "feature\0local\0" "0\0main\0local\0" "1\0old\0local\0" "0\0origin/main\0remote\0" "0\0"s);

  git.Git(repo, {"checkout", "-q", "feature"});
  // This commit is not reachable from main, so deleting feature would lose it and is refused. The
  // branch old points at base, which main contains, and can go.
  git.Commit(repo, "f.txt", "f\n", "feature work");
  git.Git(repo, {"checkout", "-q", "main"});
  EXPECT_EQ(GitErrorIn(repo, {"branch", "-d", "feature"}), "Branch has unmerged commits; deletion refused");
  EXPECT_EQ(GitErrorIn(repo, {"branch", "-d", "main"}), "Cannot delete a checked-out branch");
  EXPECT_EQ(GitRequestIn(repo, {"branch", "-d", "old"}).output, "Deleted branch.\n");
  // The unknown option is taken as a branch name, and a name may not begin with a dash.
  EXPECT_EQ(GitErrorIn(repo, {"branch", "-x"}), "Invalid branch name");
  EXPECT_EQ(GitErrorIn(repo, {"branch", "a", "b", "c"}),
            "Usage: git branch <name> [start] | branch -d <name> | switch [-c] <branch> [start]");
  EXPECT_NE(GitErrorIn(repo, {"branch", "feature"}), "");  // exists: the library's message
  EXPECT_EQ(git.Git(repo, {"branch", "--format=%(refname:short)"}), "feature\nmain\n");
}

TEST_F(GitSwitch, WritesTheFilesOfTheTarget) {
  git.Git(repo, {"checkout", "-q", "-b", "other"});
  git.Commit(repo, "a.txt", "other\n", "other a");
  git.Commit(repo, "dir/new.txt", "new\n", "other new");
  git.Git(repo, {"checkout", "-q", "main"});
  // This switch runs in a separate program. Its output is searched rather than compared, so other
  // text around the message does no harm.
  const auto result = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "switch", "other"});
  EXPECT_NE(result.out.find("Switched to other"), std::string::npos) << result.out;
  EXPECT_EQ(SymbolicHead(), "refs/heads/other\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "other\n");
  EXPECT_EQ(test::ReadFile(repo / "dir" / "new.txt"), "new\n");
  ExpectTreeIsHead();
  // Without "-c" the extra operand is ignored, not refused. Going back must also remove
  // dir/new.txt, which only the other branch tracks.
  ASSERT_EQ(GitRequestIn(repo, {"checkout", "main", "ignored-start"}).output, "Switched to main\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "base\n");
  EXPECT_FALSE(fs::exists(repo / "dir" / "new.txt"));
  ExpectTreeIsHead();
  ASSERT_EQ(GitRequestIn(repo, {"switch", "-c", "topic", "other"}).output, "Switched to topic\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "other\n");
  ExpectTreeIsHead();
  const std::string before = Head();
  // The name exists, so creating it is refused even though no start point is given.
  EXPECT_NE(GitErrorIn(repo, {"switch", "-b", "other"}), "");  // exists
  EXPECT_EQ(Head(), before);
}

// A name already taken is refused before the checkout: not a file of the work tree is written,
// not even to be put back.
TEST_F(GitSwitch, CreatingATakenNameWritesNoFile) {
  git.Git(repo, {"branch", "taken"});
  git.Git(repo, {"checkout", "-q", "-b", "other"});
  git.Commit(repo, "a.txt", "other\n", "other a");
  git.Git(repo, {"checkout", "-q", "main"});
  // The file is dated a day back because its content alone proves too little: writing the other
  // version and then restoring "base" would leave equal text but a new time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(repo / "a.txt", old);
  // Also the local branch a remote-tracking one would give: origin/taken gives taken.
  git.Git(repo, {"update-ref", "refs/remotes/origin/taken", "other"});
  const std::vector<std::vector<std::string>> switches = {
      {"switch", "-c", "taken", "other"}, {"switch", "-b", "taken", "other"}, {"switch", "origin/taken"}};
  for (const auto& request : switches) {
    const std::string error = GitErrorIn(repo, request);
    EXPECT_NE(error.find("already exists"), std::string::npos) << request.back() << ": " << error;
    EXPECT_EQ(test::ReadFile(repo / "a.txt"), "base\n");
    EXPECT_EQ(fs::last_write_time(repo / "a.txt"), old) << request[1];
  }
  EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
  // The existing branch must not have been moved to the commit of other either.
  EXPECT_EQ(git.Git(repo, {"rev-parse", "taken"}), base + "\n");
  ExpectTreeIsHead();
}

TEST_F(GitSwitch, FromARemoteTrackingBranch) {
  const auto origin = git.Init("origin");
  git.Commit(origin, "a.txt", "origin\n", "o");
  git.Git(origin, {"checkout", "-q", "-b", "feature"});
  git.Commit(origin, "feature.txt", "feature\n", "f");
  const fs::path clone = git / "clone";
  git.Git(git.root(), {"clone", "-q", origin.string(), clone.string()});
  // The origin had feature checked out when it was cloned, so the clone starts on a local feature.
  // It is left and deleted to leave only origin/feature; "-D" is needed because main does not
  // contain its commit.
  git.Git(clone, {"checkout", "-q", "main"});
  git.Git(clone, {"branch", "-D", "feature"});
  // Naming the remote-tracking branch creates a local one without the "origin/" part and sets its
  // upstream, instead of detaching HEAD.
  ASSERT_EQ(GitRequestIn(clone, {"switch", "origin/feature"}).output, "Switched to feature\n");
  EXPECT_EQ(git.Git(clone, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature\n");
  EXPECT_EQ(test::ReadFile(clone / "feature.txt"), "feature\n");
  EXPECT_EQ(git.Git(clone, {"status", "--porcelain"}), "");
  EXPECT_NE(GitErrorIn(clone, {"switch", "nothing"}), "");
}

TEST_F(GitSwitch, RefusalsLeaveHeadAlone) {
  git.Git(repo, {"checkout", "-q", "-b", "other"});
  git.Commit(repo, "b.txt", "from other\n", "b");
  git.Git(repo, {"checkout", "-q", "main"});
  const std::string head = Head();
  // The other branch tracks b.txt, so a checkout would overwrite this untracked file. The refusal
  // has to keep its content.
  test::WriteFile(repo / "b.txt", "untracked in the way\n");
  EXPECT_NE(GitErrorIn(repo, {"switch", "other"}), "");
  EXPECT_EQ(test::ReadFile(repo / "b.txt"), "untracked in the way\n");
  EXPECT_EQ(Head(), head);
  EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
  fs::remove(repo / "b.txt");

  // This time a tracked file is changed, which is refused with its own message. Each obstacle is
  // cleared before the next, so that every refusal has a single cause.
  test::WriteFile(repo / "a.txt", "changed\n");
  EXPECT_EQ(GitErrorIn(repo, {"switch", "other"}), kDirty);
  git.Git(repo, {"checkout", "--", "a.txt"});
  // The presence of the hook is enough to refuse the switch, because the built-in code would
  // otherwise skip it silently.
  test::WriteFile(repo / ".git" / "hooks" / "post-checkout", "#!/bin/sh\n");
  EXPECT_EQ(GitErrorIn(repo, {"switch", "other"}),
            "post-checkout hook requires external Git; built-in Git will not bypass it");
  fs::remove(repo / ".git" / "hooks" / "post-checkout");
  EXPECT_EQ(GitErrorIn(repo, {"switch"}),
            "Usage: git branch <name> [start] | branch -d <name> | switch [-c] <branch> [start]");
  EXPECT_EQ(GitErrorIn(repo, {"switch", "-c", "-x"}), "Invalid branch name");
  EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
}

// A switch that cannot move HEAD is refused before a file is written: index, files and HEAD stay
// as they were, and nothing of the other branch is left staged for the next commit.
TEST_F(GitSwitch, RefusedBeforeCheckoutByAWorktreeOrAHeadLock) {
  git.Git(repo, {"checkout", "-q", "-b", "other"});
  git.Commit(repo, "a.txt", "other\n", "other a");
  git.Commit(repo, "b.txt", "b\n", "other b");
  git.Commit(repo, "dir/c.txt", "c\n", "other c");
  git.Git(repo, {"checkout", "-q", "main"});
  test::WriteFile(repo / "untracked.txt", "mine\n");
  // This snapshot is compared after each refusal, so anything staged or written by the attempt
  // would show.
  const std::string before = test::CliView(git, repo);
  const fs::path lock = repo / ".git" / "HEAD.lock";
  // arrange puts one obstacle in place and undo takes it away, so each case starts from the same
  // repository. The message is matched only as a prefix, since the library may add its own text
  // after it.
  struct Case {
    std::string name;
    std::function<void()> arrange, undo;
    std::string message;
  };
  const fs::path linked = git / "linked";
  const Case cases[] = {
      {"checked out in a linked worktree",
       [&] { git.Git(repo, {"worktree", "add", "-q", linked.string(), "other"}); },
       [&] { git.Git(repo, {"worktree", "remove", "--force", linked.string()}); },
       "Branch other is already checked out in another worktree"},
      {"a leftover HEAD.lock", [&] { test::WriteFile(lock, "ref: refs/heads/elsewhere\n"); },
       [&] { fs::remove(lock); }, "failed to lock file '" + lock.string() + "' for writing"},  // a prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string error = GitErrorIn(repo, {"switch", "other"});
    EXPECT_NE(error, "");
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    EXPECT_EQ(test::CliView(git, repo), before);
    EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
    EXPECT_EQ(test::ReadFile(repo / "a.txt"), "base\n");
    EXPECT_FALSE(fs::exists(repo / "b.txt"));
    c.undo();
    test::ExpectFsckClean(git, repo);
  }
  // The lock was someone else's: the refusal left it in place.
  test::WriteFile(lock, "x");
  EXPECT_NE(GitErrorIn(repo, {"switch", "other"}), "");
  EXPECT_EQ(test::ReadFile(lock), "x");
  fs::remove(lock);
  // Switching to the branch HEAD is on is no refusal, and the switch itself still works.
  fs::remove(repo / "untracked.txt");
  EXPECT_EQ(GitRequestIn(repo, {"switch", "main"}).output, "Switched to main\n");
  EXPECT_EQ(GitRequestIn(repo, {"switch", "other"}).output, "Switched to other\n");
  EXPECT_EQ(SymbolicHead(), "refs/heads/other\n");
  EXPECT_FALSE(fs::exists(lock));
  ExpectTreeIsHead();
  // The entry follows git's own wording, which git reads back to resolve names such as "@{-1}".
  EXPECT_NE(git.Git(repo, {"reflog", "-1", "--format=%gs"}).find("checkout: moving from main to other"),
            std::string::npos);
}

// HEAD's reflog entry is written before HEAD itself moves: with that log unwritable the update
// fails after the other branch's files were checked out, and the switch puts them back.
TEST_F(GitSwitch, AHeadUpdateThatFailsAfterTheCheckoutPutsTheFilesBack) {
  git.Git(repo, {"checkout", "-q", "-b", "other"});
  git.Commit(repo, "a.txt", "other\n", "other a");
  git.Commit(repo, "dir/c.txt", "c\n", "other c");
  git.Git(repo, {"checkout", "-q", "main"});
  test::WriteFile(repo / "untracked.txt", "mine\n");
  // The snapshot is taken before the log is replaced and compared while the obstacle is still
  // there, so the files must have been put back without any help from the log.
  const std::string before = test::CliView(git, repo);
  const fs::path headLog = repo / ".git" / "logs" / "HEAD";
  fs::remove(headLog);
  // Not empty: an empty folder in a log's place would be taken away.
  fs::create_directory(headLog);
  test::WriteFile(headLog / "in-the-way", "");

  EXPECT_NE(GitErrorIn(repo, {"switch", "other"}), "");
  EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "base\n");
  EXPECT_FALSE(fs::exists(repo / "dir" / "c.txt"));
  EXPECT_EQ(test::ReadFile(repo / "untracked.txt"), "mine\n");
  EXPECT_EQ(test::CliView(git, repo), before);
  EXPECT_FALSE(fs::exists(repo / ".git" / "HEAD.lock"));

  // With the log folder gone the same switch succeeds, which shows that the failed attempt left
  // nothing behind to block it.
  fs::remove_all(headLog);
  EXPECT_EQ(GitRequestIn(repo, {"switch", "other"}).output, "Switched to other\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "other\n");
  test::ExpectFsckClean(git, repo);
}

TEST_F(GitMerge, UpToDateFastForwardAndMergeCommit) {
  git.Git(repo, {"checkout", "-q", "-b", "ahead"});
  const std::string ahead = git.Commit(repo, "a.txt", "ahead\n", "ahead");
  git.Git(repo, {"checkout", "-q", "main"});
  // Merging a branch into itself brings no new commit, so nothing is written.
  EXPECT_EQ(GitRequestIn(repo, {"merge", "main"}).output, "Already up to date.\n");
  // main has no commit that ahead lacks, so the branch just moves to that commit and no merge
  // commit is made.
  ASSERT_EQ(GitRequestIn(repo, {"merge", "ahead"}).output, "Fast-forwarded main to " + ahead + "\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "ahead\n");
  EXPECT_EQ(git.Git(repo, {"reflog", "-1", "--format=%gs", "main"}), "pull: fast-forward\n");
  ExpectTreeIsHead();

  // Now both sides get a commit, each to a file of its own. The histories diverge but the contents
  // do not clash, so a merge commit is made without conflict.
  git.Git(repo, {"checkout", "-q", "-b", "side"});
  git.Commit(repo, "side.txt", "side\n", "side");
  git.Git(repo, {"checkout", "-q", "main"});
  git.Commit(repo, "main.txt", "main\n", "main");
  const auto merged = GitRequestIn(repo, {"merge", "side"});
  ASSERT_EQ(merged.error, "");
  EXPECT_EQ(merged.output.rfind("Created commit ", 0), 0u);
  // Two hashes of 40 digits, the space between them and the line break make 82 characters.
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%P"}).size(), 82u);  // two parents
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%s"}), "Merge side\n");
  EXPECT_EQ(test::ReadFile(repo / "side.txt"), "side\n");
  EXPECT_EQ(git.Git(repo, {"rev-parse", "--git-path", "MERGE_HEAD"}).empty(), false);
  // A finished merge has to clear this marker, or the next commit would be taken as the conclusion
  // of a merge.
  EXPECT_FALSE(fs::exists(repo / ".git" / "MERGE_HEAD"));
  ExpectTreeIsHead();
}

TEST_F(GitMerge, ConflictThenAbortAndRefusals) {
  git.Git(repo, {"checkout", "-q", "-b", "side"});
  // Both branches change the same line of a.txt, which guarantees a conflict once the merge is
  // allowed to run.
  git.Commit(repo, "a.txt", "side\n", "side");
  git.Git(repo, {"checkout", "-q", "main"});
  git.Commit(repo, "a.txt", "main\n", "main");
  const std::string head = Head();

  // The configuration and then the hook each stop the merge before it starts. Both are undone, and
  // the request for an abort then confirms that no merge was left open.
  git.Git(repo, {"config", "merge.ff", "only"});
  EXPECT_EQ(GitErrorIn(repo, {"merge", "side"}),
            "Branches have diverged; fast-forward-only pull cannot update this branch. Use merge pull to combine the "
            "histories.");
  git.Git(repo, {"config", "--unset", "merge.ff"});
  test::WriteFile(repo / ".git" / "hooks" / "post-merge", "#!/bin/sh\n");
  EXPECT_EQ(GitErrorIn(repo, {"merge", "side"}), "post-merge hook requires external Git; built-in Git will not bypass it");
  fs::remove(repo / ".git" / "hooks" / "post-merge");
  EXPECT_EQ(GitErrorIn(repo, {"merge", "--abort"}), "No merge is in progress");
  EXPECT_EQ(GitErrorIn(repo, {"merge"}), "Usage: git merge <branch> | --abort");

  // The conflict is reported as an error, yet the state stays for the user to resolve: MERGE_HEAD
  // exists and a.txt contains the markers.
  EXPECT_EQ(GitErrorIn(repo, {"merge", "side"}),
            "Merge conflicts: open the conflicted files, resolve the markers, stage each resolution, then commit. Use "
            "Abort merge to return to the pre-merge state.");
  EXPECT_TRUE(fs::exists(repo / ".git" / "MERGE_HEAD"));
  EXPECT_NE(test::ReadFile(repo / "a.txt").find("<<<<<<<"), std::string::npos);
  EXPECT_NE(GitErrorIn(repo, {"merge", "side"}), "");  // a merge is in progress
  EXPECT_EQ(GitRequestIn(repo, {"merge", "--abort"}).output, "Merge aborted.\n");
  // The explicit length 2 keeps the NUL in the expected text; without it the comparison would be
  // with "0" alone.
  EXPECT_EQ(GitRequestIn(repo, {"drelk-state"}).output.substr(0, 2), std::string("0\0", 2));
  EXPECT_FALSE(fs::exists(repo / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "main\n");
  // The abort restores the files and leaves HEAD on main's own commit.
  EXPECT_EQ(Head(), head);
  ExpectTreeIsHead();
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A cancel that comes while a switch writes its files (at the 100th of 20,000) puts what was
// written back: HEAD stays, the work tree and the index are as they were, and the caller hears
// of the cancel.
TEST_F(GitSwitch, ACancelDuringTheFileWritesPutsTheWorkTreeBack) {
  git.Git(repo, {"checkout", "-q", "-b", "wide"});
  // One hundred folders of 200 files give 20,000. Each file holds its own number, so the last one,
  // f199 in d99, holds 99 * 200 + 199 = 19999.
  for (int folder = 0; folder < 100; ++folder) {
    const fs::path dir = repo / ("d" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 200; ++file)
      test::WriteFile(dir / ("f" + std::to_string(file) + ".txt"), std::to_string(folder * 200 + file) + "\n");
  }
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "wide"});
  git.Git(repo, {"checkout", "-q", "main"});
  test::WriteFile(repo / "untracked.txt", "mine\n");
  const std::string before = test::CliView(git, repo);

  std::atomic<bool> cancel{false};
  std::string last;
  // The progress callback sets the flag in the middle of the writes. The slash in the text it
  // looks for keeps "1000/" from matching.
  const git::Result result =
      GitCommandRunner({"switch", "wide"}, repo.string(), &cancel, nullptr, [&](const std::string& text) {
        last = text;
        if (text.rfind("Checking out files 100/", 0) == 0) cancel = true;
      });
  // This proves that the progress text was seen and the cancel really came during the writes. If
  // it never came, the last text received is printed.
  EXPECT_TRUE(cancel.load()) << last;
  EXPECT_EQ(result.error, kGitCancelledMessage);
  EXPECT_EQ(SymbolicHead(), "refs/heads/main\n");
  EXPECT_TRUE(test::CliView(git, repo) == before);  // 20,000 lines when not
  // The folder itself must be gone, not just the files in it.
  EXPECT_FALSE(fs::exists(repo / "d0"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));

  // The same switch then runs to its end, so the cancelled one left no lock or half-written file
  // in the way.
  EXPECT_EQ(GitRequestIn(repo, {"switch", "wide"}).output, "Switched to wide\n");
  EXPECT_EQ(test::ReadFile(repo / "d99" / "f199.txt"), "19999\n");
}

}  // namespace
}  // namespace drelk
