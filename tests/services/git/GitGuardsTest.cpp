/*
 * Checks the guard functions that the built-in Git operations rely on: path conversion, branch
 * names, clean files, hooks, branch summaries, checkout and the choice of a remote. A guard
 * reports a refusal by throwing, and ErrorOf turns that into text so that a test can compare
 * results in one line. Many tests open a repository once and then change it with the git command
 * line, which means a guard must notice changes made by another process while its handle stays
 * open.
 */
#include "services/git/GitGuards.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitTestSupport.h"
#include "services/git/GitHandles.h"
#include "services/git/GitRemoteChoice.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// An empty result means that nothing was thrown, so an exception with an empty message would look
// like success. Types not derived from std::exception pass through and fail the test.
std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

class GitGuards : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the library object outlives the
  // fixture below it. Repositories opened in a test body are locals and are released before both.
  test::GitLibrary library;
  test::GitFixture git;

  WorkingRepository Open(const fs::path& folder) { return OpenWorkingRepository(folder.string()); }
};

TEST_F(GitGuards, ToRepositoryPathsTable) {
  // The handles are null because the conversion is tested as pure text work: only the prefix
  // matters, and it ends with a slash.
  const WorkingRepository root{nullptr, ""};
  const WorkingRepository src{nullptr, "src/"};
  struct Case {
    const WorkingRepository* repository;
    std::vector<std::string> paths;
    std::vector<std::string> result;
    std::string error;
  };
  // Paths are joined to the prefix and tidied: "util/a.c" under src gives "src/util/a.c", and
  // "./x//y/" gives "x/y". A "." means the whole tree at the root, hence the empty list, but "src"
  // below it. Any ".." is refused, even in "a/./b/../c", which would end up inside the tree. One
  // bad path rejects the whole list. A colon is refused after a single leading letter, as in
  // "C:x", while "ab:c" passes.
  const std::vector<Case> cases = {
      {&src, {"util/a.c"}, {"src/util/a.c"}, ""},
      {&root, {"."}, {}, ""},
      {&src, {"."}, {"src"}, ""},
      {&root, {"ab:c", "./x//y/", "b"}, {"ab:c", "x/y", "b"}, ""},
      {&src, {"a/./b/../c"}, {}, "Path escapes the working tree"},
      {&root, {"../x"}, {}, "Path escapes the working tree"},
      {&src, {"ok", ".."}, {}, "Path escapes the working tree"},
      {&root, {"a/.git/x"}, {}, "Path escapes the working tree"},
      {&root, {".git"}, {}, "Path escapes the working tree"},
      {&root, {"C:\\x"}, {}, "Use a repository-relative path"},
      {&root, {"C:x"}, {}, "Use a repository-relative path"},
      {&root, {"C:/x"}, {}, "Use a repository-relative path"},
      {&root, {"a\\b"}, {}, "Use a repository-relative path"},
      {&root, {"/etc/passwd"}, {}, "Use a repository-relative path"},
      {&src, {"/x"}, {}, "Use a repository-relative path"},
      {&root, {"//server/share"}, {}, "Use a repository-relative path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths) + " under '" + c.repository->prefix + "'");
    std::vector<std::string> result;
    EXPECT_EQ(ErrorOf([&] { result = ToRepositoryPaths(*c.repository, c.paths); }), c.error);
    // On an error the list was never assigned, so only successful cases compare it.
    if (c.error.empty()) {
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST_F(GitGuards, StringArrayAndObjectId) {
  GitStringArray empty;
  EXPECT_EQ(empty.get()->count, 0u);
  GitStringArray two({"a", "refs/heads/main"});
  ASSERT_EQ(two.get()->count, 2u);
  EXPECT_STREQ(two.get()->strings[1], "refs/heads/main");

  const fs::path repo = git.Init("r");
  const std::string id = git.Commit(repo, "a.txt", "one\n", "first");
  git_oid oid;
  ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
  EXPECT_EQ(ObjectIdText(oid), id);
}

TEST_F(GitGuards, BranchNamesStateAndCleanFiles) {
  for (const std::string name : {"feature/x", "a-b"}) EXPECT_EQ(ErrorOf([&] { RequireValidBranchName(name); }), "");
  // A lone "-" is refused too, although the git command line reads it as the previously checked
  // out branch.
  for (const std::string name : {"", "-x", "a..b", "a b", "x.lock", "-"})
    EXPECT_EQ(ErrorOf([&] { RequireValidBranchName(name); }), "Invalid branch name") << name;

  const fs::path repo = git.Init("r");
  git.Commit(repo, "a.txt", "one\n", "first");
  // The same handle is used for all the checks below, so each one must read the current index and
  // files and not a state remembered from the opening.
  auto opened = Open(repo);
  EXPECT_EQ(ErrorOf([&] { RequireCleanTrackedFiles(opened.get()); }), "");
  test::WriteFile(repo / "untracked.txt", "new\n");
  EXPECT_EQ(ErrorOf([&] { RequireCleanTrackedFiles(opened.get()); }), "");
  const std::string dirty =
      "Commit or stash tracked changes before switching, pulling or merging. Local changes were preserved.";
  // The same file changes from ignored to blocking once it is staged, because it then differs from
  // HEAD in the index. The reset that follows makes it untracked again, so the next refusal comes
  // from a.txt alone.
  git.Git(repo, {"add", "untracked.txt"});
  EXPECT_EQ(ErrorOf([&] { RequireCleanTrackedFiles(opened.get()); }), dirty);
  git.Git(repo, {"reset", "-q"});
  test::WriteFile(repo / "a.txt", "changed\n");
  EXPECT_EQ(ErrorOf([&] { RequireCleanTrackedFiles(opened.get()); }), dirty);

  EXPECT_EQ(ErrorOf([&] { RequireNoOperationInProgress(opened.get()); }), "");
  test::WriteFile(repo / ".git/MERGE_HEAD", git.Git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(ErrorOf([&] { RequireNoOperationInProgress(opened.get()); }),
            "An operation is in progress. Resolve and stage conflicts, then commit the merge, or abort it before "
            "starting another operation.");
}

TEST_F(GitGuards, CurrentBranchAndConfiguration) {
  const fs::path repo = git.Init("r");
  auto opened = Open(repo);
  EXPECT_EQ(CurrentBranchName(opened.get()), "main");  // unborn still has a name
  git.Commit(repo, "a.txt", "one\n", "first");
  git.Git(repo, {"switch", "-q", "-c", "topic"});
  EXPECT_EQ(CurrentBranchName(opened.get()), "topic");
  git.Git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(ErrorOf([&] { CurrentBranchName(opened.get()); }), "HEAD is detached. Switch to a branch first.");

  EXPECT_EQ(ReadConfigString(opened.get(), "user.name"), test::kGitTestUserName);  // the global level
  // A missing key reads as an empty string and does not throw, so callers can't tell it from a key
  // set to nothing.
  EXPECT_EQ(ReadConfigString(opened.get(), "no.such-key"), "");
  git.Git(repo, {"config", "user.name", "Local Name"});
  // The repository's own value wins over the global one, and it is seen through a handle opened
  // before the change.
  EXPECT_EQ(ReadConfigString(opened.get(), "user.name"), "Local Name");
}

TEST_F(GitGuards, RefuseHooksByPresence) {
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "src/lib");
  const auto refused = [](const std::string& name) {
    return name + " hook requires external Git; built-in Git will not bypass it";
  };
  // Opens the repository again for each call, because the cases differ in the folder they start
  // from and in the hooks path configured by then.
  const auto refuse = [&](const fs::path& folder, const std::vector<std::string>& names) {
    auto opened = Open(folder);
    return ErrorOf([&] { RefuseHooks(opened.get(), names); });
  };
  const fs::path hooks = repo / ".git/hooks";
  fs::create_directories(hooks);
  test::WriteFile(hooks / "post-checkout.sample", "#!/bin/sh\n");
  EXPECT_EQ(refuse(repo, {"post-checkout"}), "");

  fs::create_symlink(repo / "missing-target", hooks / "post-checkout");  // dangling: runs nothing
  EXPECT_EQ(refuse(repo, {"post-checkout"}), "");
  fs::remove(hooks / "post-checkout");

  fs::create_directory(hooks / "post-checkout");  // a folder counts as present
  EXPECT_EQ(refuse(repo, {"post-checkout"}), refused("post-checkout"));
  test::WriteFile(hooks / "post-merge", "");  // content and mode do not matter
  // The post-checkout folder is still there but was not asked about, so the message names the one
  // requested hook that exists.
  EXPECT_EQ(refuse(repo, {"pre-merge-commit", "post-merge"}), refused("post-merge"));

  // A relative core.hooksPath is taken from the work-tree root, whatever the request folder.
  git.Git(repo, {"config", "core.hooksPath", "myhooks"});
  // This hook lies below the request folder, where a lookup from the wrong base would find it. The
  // empty result also shows that the configured path replaces the default folder, since the
  // post-merge file written earlier in .git/hooks no longer counts.
  fs::create_directories(repo / "src/lib/myhooks/pre-merge-commit");
  EXPECT_EQ(refuse(repo / "src/lib", {"pre-merge-commit", "post-merge"}), "");
  fs::create_directories(repo / "myhooks");
  test::WriteFile(repo / "myhooks/post-merge", "");
  EXPECT_EQ(refuse(repo / "src/lib", {"pre-merge-commit", "post-merge"}), refused("post-merge"));
}

TEST_F(GitGuards, BranchSummaryAgainstARealUpstream) {
  const fs::path origin = git.Init("origin");
  auto openedOrigin = Open(origin);
  EXPECT_EQ(BranchSummary(openedOrigin.get()), "No commits yet on main");
  git.Commit(origin, "a.txt", "one\n", "first");
  EXPECT_EQ(BranchSummary(openedOrigin.get()), "main");

  git.Git(git.root(), {"clone", "-q", origin.string(), "clone"});
  const fs::path clone = git / "clone";
  auto opened = Open(clone);
  EXPECT_EQ(BranchSummary(opened.get()), "main...origin/main");
  git.Commit(clone, "b.txt", "b\n", "local 1");
  git.Commit(clone, "c.txt", "c\n", "local 2");
  EXPECT_EQ(BranchSummary(opened.get()), "main...origin/main [ahead 2]");
  // The new commit is counted only after the fetch, because the summary compares with the local
  // tracking ref and does not contact the remote.
  git.Commit(origin, "d.txt", "d\n", "remote 1");
  git.Git(clone, {"fetch", "-q"});
  EXPECT_EQ(BranchSummary(opened.get()), "main...origin/main [ahead 2, behind 1]");
  // Drops the two local commits and brings both counts to zero. One more remote commit then gives
  // "[behind 1]", with the ahead part left out and not printed as 0.
  git.Git(clone, {"reset", "-q", "--hard", "origin/main"});
  git.Commit(origin, "e.txt", "e\n", "remote 2");
  git.Git(clone, {"fetch", "-q"});
  EXPECT_EQ(BranchSummary(opened.get()), "main...origin/main [behind 1]");
  git.Git(clone, {"checkout", "-q", "--detach"});
  EXPECT_EQ(BranchSummary(opened.get()), "HEAD (detached)");
}

TEST_F(GitGuards, CheckoutTreeSafelyRewritesTheWorkTree) {
  const fs::path repo = git.Init("r");
  const std::string first = git.Commit(repo, "a.txt", "one\n", "first");
  git.Commit(repo, "a.txt", "two\n", "second");
  auto opened = Open(repo);
  // The looked-up commit is handed to GitObjectPtr at once, so it is released when the lambda
  // returns, whether or not the checkout throws.
  const auto checkout = [&](const std::string& id) {
    git_oid oid;
    git_oid_fromstr(&oid, id.c_str());
    git_object* raw = nullptr;
    EXPECT_EQ(git_object_lookup(&raw, opened.get(), &oid, GIT_OBJECT_COMMIT), 0);
    GitObjectPtr commit(raw);
    return ErrorOf([&] { CheckoutTreeSafely(opened.get(), commit.get()); });
  };
  EXPECT_EQ(checkout(first), "");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "one\n");

  // A local change in the way stops the checkout; the change is kept.
  git.Git(repo, {"checkout", "-q", "-f", "main"});
  test::WriteFile(repo / "a.txt", "mine\n");
  EXPECT_NE(checkout(first), "");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "mine\n");
}

TEST_F(GitGuards, ChooseRemoteTable) {
  const fs::path repo = git.Init("r");
  auto opened = Open(repo);
  // Returns either the remote's name or the error behind a prefix, so one comparison covers both
  // outcomes.
  const auto choose = [&](const std::string& branch) {
    std::string chosen;
    const std::string error = ErrorOf([&] { chosen = ChooseRemote(opened.get(), branch); });
    return error.empty() ? chosen : "error: " + error;
  };
  const std::string none = "error: Select a remote in the Git dialog, or add one in Remote settings.";
  EXPECT_EQ(choose("main"), none);
  git.Git(repo, {"remote", "add", "upstream", "https://example.invalid/u.git"});
  EXPECT_EQ(choose(""), "upstream");  // the only one
  git.Git(repo, {"remote", "add", "fork", "https://example.invalid/f.git"});
  EXPECT_EQ(choose("main"), none);  // several, no origin
  git.Git(repo, {"remote", "add", "origin", "https://example.invalid/o.git"});
  EXPECT_EQ(choose("main"), "origin");
  // The branch's own setting comes first, ahead of origin. Without one, origin is taken, and a
  // remote with another name is chosen only when it is the sole one. The remotes are added one at
  // a time, so each step changes a single condition.
  git.Git(repo, {"config", "branch.main.remote", "fork"});
  EXPECT_EQ(choose("main"), "fork");
  EXPECT_EQ(choose(""), "origin");  // no branch: the key is not read
}

}  // namespace
}  // namespace drelk
