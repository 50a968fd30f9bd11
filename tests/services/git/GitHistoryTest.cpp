/*
 * Compares the built-in log, show and diff with the git command line, often byte for byte. Each
 * test builds a small repository with plain git, sends the request through Output, which also
 * insists on an empty error, and then checks the text against Git's own output or against expected
 * fragments. Patches get a stronger test: Applies asks git whether they fit the tree or the index.
 * Special states have their own tests: shallow clones, merge conflicts, a branch without commits
 * and output beyond the size limit.
 */
#include "services/git/GitHistory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/git/GitCommandRunner.h"
#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using Args = std::vector<std::string>;

git::Result Request(const Args& arguments, const fs::path& cwd) {
  test::IsolateGitEnvironment();
  return GitCommandRunner(arguments, cwd.string(), nullptr, nullptr, nullptr);
}

// Use this only where the request should succeed; tests that expect a failure call Request and
// look at the error themselves.
std::string Output(const Args& arguments, const fs::path& cwd) {
  const auto result = Request(arguments, cwd);
  EXPECT_EQ(result.error, "") << ::testing::PrintToString(arguments);
  return result.output;
}

class GitHistory : public ::testing::Test {
 protected:
  test::GitFixture git;

  // Ten commits c1 (oldest) to c10; the even ones also touch even.txt.
  fs::path TenCommits() {
    const fs::path repo = git.Init("ten");
    for (int i = 1; i <= 10; ++i) {
      // This file changes in each round, so there is always something to commit.
      test::WriteFile(repo / "all.txt", std::to_string(i) + "\n");
      if (i % 2 == 0) test::WriteFile(repo / "even.txt", std::to_string(i) + "\n");
      git.Git(repo, {"add", "-A"});
      // The remainder keeps the day to one digit from 1 to 9: c8 is dated the 9th, c9 the 1st and
      // c10 the 2nd. Author dates therefore don't follow the commit order, and a log sorted by
      // them would differ from Git's.
      git.Git(repo, {"commit", "-q", "--date=2024-05-0" + std::to_string(i % 9 + 1) + "T10:00:00+00:00", "-m",
                     "c" + std::to_string(i)});
    }
    return repo;
  }

  // `git apply --check` (with -R: the patch is already applied to the tree) on the patch.
  void Applies(const fs::path& repo, const std::string& patch, bool reverse, bool cached = false,
               const std::string& directory = "") {
    // The patch is written outside the repository so that it doesn't show up there as an untracked
    // file. With --check nothing is modified. The reverse form asks whether the patch could be
    // undone, which holds only if the new side of the patch matches the files, or the index when
    // cached is set. The directory is put in front of the paths named in the patch.
    test::WriteFile(git / "patch.diff", patch);
    Args argv{"apply", "--check"};
    if (!directory.empty()) argv.push_back("--directory=" + directory);
    if (reverse) argv.push_back("-R");
    if (cached) argv.push_back("--cached");
    argv.push_back((git / "patch.diff").string());
    const auto result = git.TryGit(repo, argv);
    EXPECT_EQ(result.exitCode, 0) << result.err << "\n" << patch;
  }
};

TEST_F(GitHistory, LogNulFormatMatchesTheCli) {
  const fs::path repo = git.Init("r");
  test::WriteFile(repo / "a.txt", "a\n");
  git.Git(repo, {"add", "a.txt"});
  git.Git(repo, {"commit", "-q", "--date=2024-05-01T14:03:09-05:30", "--author=West <w@drelk.invalid>", "-m",
                 "first line\n\nbody"});
  test::WriteFile(repo / "a.txt", "b\n");
  git.Git(repo, {"commit", "-q", "-a", "--date=2024-05-02T00:00:00+00:00", "-m", "second"});
  const std::string format = "--format=%H%x00%h%x00%an%x00%aI%x00%s";
  std::string cli = git.Git(repo, {"log", format});
  // Git ends each record with a newline where the built-in log writes a NUL. Replacing them all is
  // harmless because none of the fields contains a newline.
  std::replace(cli.begin(), cli.end(), '\n', '\0');
  const std::string ours = Output({"log", format}, repo);
  EXPECT_EQ(ours, cli);
  // Four separators and one terminator for each of the two commits.
  EXPECT_EQ(std::count(ours.begin(), ours.end(), '\0'), 10);
  // The NUL before the year is written as \000 because a shorter \0 would take the digits after it
  // into the escape. The author's own offset is kept, and the body of the message does not appear
  // in the subject.
  EXPECT_NE(ours.find(std::string("West\0002024-05-01T14:03:09-05:30\0first line\0", 42)), std::string::npos);
  EXPECT_NE(ours.find("2024-05-02T00:00:00+00:00"), std::string::npos);
}

TEST_F(GitHistory, LogSkipCountAndPathFilter) {
  const fs::path repo = TenCommits();
  const auto cli = [&](std::initializer_list<std::string> extra) {
    Args argv{"log", "--format=%h %s"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return git.TryGit(repo, argv).out;
  };
  EXPECT_EQ(Output({"log", "--max-count=3", "--skip=2"}, repo), cli({"--max-count=3", "--skip=2"}));
  // Counting from the newest, c10 and c9 are skipped and c8, c7 and c6 remain.
  const std::string three = Output({"log", "--max-count=3", "--skip=2"}, repo);
  EXPECT_NE(three.find(" c8\n"), std::string::npos);
  EXPECT_NE(three.find(" c6\n"), std::string::npos);
  EXPECT_EQ(Output({"log"}, repo), cli({"--max-count=10"}));
  // Skipping happens after the path filter. The commits that touch even.txt are c10, c8, c6, c4
  // and c2, so the list begins at c8.
  EXPECT_EQ(Output({"log", "--skip=1", "--", "even.txt"}, repo), cli({"--skip=1", "--", "even.txt"}));
  // Zero is a real limit, not a request for the default, and it is no error.
  EXPECT_EQ(Output({"log", "--max-count=0"}, repo), "");
  EXPECT_NE(Request({"log"}, git.Init("empty")).error, "");  // unborn HEAD: libgit2's message
}

TEST_F(GitHistory, ShowHeaderStatAndPatch) {
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "src");
  test::WriteFile(repo / "a.txt", "one\ntwo\n");
  test::WriteFile(repo / "src/b.c", "int b;\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "--date=2024-05-01T14:03:09+02:00", "-m", "root commit"});
  // Keeps the 40 hex digits of the id and drops the newline.
  const std::string id = git.Git(repo, {"rev-parse", "HEAD"}).substr(0, 40);

  // A root commit lists every file as added, in the stat block and in the patch.
  const std::string root = Output({"show", id}, repo);
  EXPECT_EQ(root.rfind("commit " + id + "\nAuthor: " + test::kGitTestUserName + " <" + test::kGitTestUserEmail +
                           ">\nAuthorDate: 2024-05-01T14:03:09+02:00\nCommit: ",
                       0),
            0u)
      << root;
  EXPECT_NE(root.find("\n\nroot commit\n\n"), std::string::npos);
  // Two lines from a.txt and one from src/b.c.
  EXPECT_NE(root.find(" 2 files changed, 3 insertions(+)"), std::string::npos) << root;
  EXPECT_NE(root.find("new file mode 100644\n"), std::string::npos);

  test::WriteFile(repo / "a.txt", "one\nTWO\n");
  git.Git(repo, {"rm", "-q", "src/b.c"});
  git.Git(repo, {"commit", "-q", "-a", "-m", "second"});
  // The empty format removes the commit header, so the text must begin with the first diff line
  // and can be given to git apply as it is.
  const std::string patch = Output({"show", "--format="}, repo);
  EXPECT_EQ(patch.rfind("diff --git a/a.txt b/a.txt\n", 0), 0u) << patch;
  // Checked in reverse because the work tree already contains this commit's changes.
  Applies(repo, patch, true);
  // With -z the status letter and the path are separate fields, each ended by a NUL, while the
  // plain form puts a tab between them and a newline after the path.
  EXPECT_EQ(Output({"show", "--name-status", "-z"}, repo), std::string("M\0a.txt\0D\0src/b.c\0", 18));
  EXPECT_EQ(Output({"show", "--name-status"}, repo), "M\ta.txt\nD\tsrc/b.c\n");
  EXPECT_EQ(Output({"show", "--format=", "--", "a.txt"}, repo).find("b.c"), std::string::npos);
}

// A clone made with --depth (as CI checkouts are) ends at a boundary commit whose parents are
// not in the object store: history stops there and the boundary reads as a root commit.
TEST_F(GitHistory, ShallowCloneHistoryStopsAtTheBoundary) {
  const fs::path full = TenCommits();
  const fs::path repo = git / "shallow";
  git.Git(git.root(), {"clone", "-q", "--depth", "5", "file://" + full.string(), repo.string()});
  ASSERT_TRUE(fs::exists(repo / ".git/shallow"));
  // Five commits are kept, c10 down to c6, so four steps back from HEAD lies c6, the boundary.
  const std::string boundary = git.Git(repo, {"rev-parse", "HEAD~4"}).substr(0, 40);

  // The CLI reads the boundary as parentless.
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%P", boundary}), "\n");

  const auto cli = [&](const Args& arguments) {
    const auto result = git.TryGit(repo, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  };
  const std::string nul = "--format=%H%x00%h%x00%an%x00%aI%x00%s";
  std::string cliNul = cli({"log", nul});
  std::replace(cliNul.begin(), cliNul.end(), '\n', '\0');
  EXPECT_EQ(Output({"log", nul}, repo), cliNul);
  const std::string log = Output({"log"}, repo);
  EXPECT_EQ(log, cli({"log", "--format=%h %s"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
  EXPECT_NE(log.find(" c6\n"), std::string::npos) << log;
  // The boundary counts as adding even.txt, so the filtered list is c10, c8 and c6, and skipping
  // one leaves the last two.
  EXPECT_EQ(Output({"log", "--skip=1", "--", "even.txt"}, repo), cli({"log", "--format=%h %s", "--skip=1", "--", "even.txt"}));
  EXPECT_EQ(Output({"log", "--skip=4"}, repo), cli({"log", "--format=%h %s", "--skip=4"}));

  // The boundary's patch adds every file, as a root commit's does.
  const std::string show = Output({"show", boundary}, repo);
  EXPECT_EQ(show.rfind("commit " + boundary + "\n", 0), 0u) << show;
  EXPECT_NE(show.find("new file mode 100644\n"), std::string::npos) << show;
  EXPECT_EQ(show.find("deleted file"), std::string::npos) << show;
  EXPECT_EQ(Output({"show", "--name-status", boundary}, repo), "A\tall.txt\nA\teven.txt\n");
  EXPECT_EQ(Output({"show", "--name-status", "-z", boundary}, repo), std::string("A\0all.txt\0A\0even.txt\0", 21));

  // A clone of the shallow clone has the same history and passes the CLI's checks.
  const fs::path again = git / "again";
  ASSERT_EQ(Request({"clone", repo.string(), again.string()}, git.root()).error, "");
  EXPECT_EQ(git.Git(again, {"log", "--format=%h %s"}), log);
  EXPECT_EQ(Output({"log"}, again), log);
  // The boundary id has to be carried over to the new clone. Without it Git would look for the
  // parent of c6, which was not copied, and the fsck below would fail.
  EXPECT_EQ(test::ReadFile(again / ".git/shallow"), boundary + "\n");
  EXPECT_NO_THROW(git.Git(again, {"fsck", "--strict", "--no-progress"}));
}

TEST_F(GitHistory, DiffWorkTreeCachedAndRelative) {
  const fs::path repo = git.Init("r");
  // With no commit and nothing staged the result is empty text, not an error about the missing
  // HEAD.
  EXPECT_EQ(Output({"diff", "--cached"}, repo), "");
  fs::create_directories(repo / "src");
  fs::create_directories(repo / "java/src");
  test::WriteFile(repo / "src/a.c", "int a;\n");
  test::WriteFile(repo / "java/src/Main.java", "class Main {}\n");
  git.Git(repo, {"add", "-A"});
  // No commit yet: every staged file is new.
  const std::string staged = Output({"diff", "--cached"}, repo);
  EXPECT_NE(staged.find("new file mode"), std::string::npos);
  // The files are staged but not committed, so the patch is compared with the index.
  Applies(repo, staged, true, true);
  git.Git(repo, {"commit", "-q", "-m", "base"});

  test::WriteFile(repo / "src/a.c", "int a = 1;\n");
  test::WriteFile(repo / "java/src/Main.java", "class Main { }\n");
  const std::string worktree = Output({"diff"}, repo);
  Applies(repo, worktree, true);

  // Relative from src: only headers of paths below src lose the prefix.
  const std::string relative = Output({"diff", "--relative"}, repo / "src");
  EXPECT_NE(relative.find("diff --git a/a.c b/a.c\n"), std::string::npos) << relative;
  EXPECT_NE(relative.find("--- a/a.c\n+++ b/a.c\n"), std::string::npos);
  EXPECT_NE(relative.find("diff --git a/java/src/Main.java b/java/src/Main.java\n"), std::string::npos);
  EXPECT_NE(relative.find("+++ b/java/src/Main.java\n"), std::string::npos);
  // The part for src/a.c applies with src as the patch root.
  Applies(repo, relative.substr(relative.find("diff --git a/a.c")), true, false, "src");

  // A folder named like the prefix below it loses only the first one.
  fs::create_directories(repo / "src/src");
  test::WriteFile(repo / "src/src/d.c", "int d;\n");
  git.Git(repo, {"add", "src/src/d.c"});
  const std::string nested = Output({"diff", "--cached", "--relative"}, repo / "src");
  EXPECT_NE(nested.find("diff --git a/src/d.c b/src/d.c\n"), std::string::npos) << nested;
  EXPECT_NE(nested.find("+++ b/src/d.c\n"), std::string::npos) << nested;
  // Unstages src/src/d.c, so the next diffs start without staged changes.
  git.Git(repo, {"reset", "-q"});

  test::WriteFile(repo / "new.txt", "untracked\n");
  const std::string untracked = Output({"diff", "--include-untracked"}, repo);
  EXPECT_NE(untracked.find("+untracked\n"), std::string::npos);
  EXPECT_EQ(Output({"diff"}, repo).find("new.txt"), std::string::npos);
}

// During a merge conflict a conflicted path is named as unmerged among the other changes;
// the work-tree diff shows the file, markers and all, against our side. The CLI's `diff
// --cached` and `diff -2` print the same bytes.
TEST_F(GitHistory, DiffOfConflictedPathsMatchesTheCli) {
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "sub");
  // m.txt is the one file that neither branch changes, so it stays free of conflict and later
  // shows an ordinary edit among the unmerged paths.
  for (const std::string name : {"a.txt", "m.txt", "z.txt", "sub/s.txt"})
    test::WriteFile(repo / name, "base of " + name + "\nsecond line\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "base"});
  git.Git(repo, {"switch", "-q", "-c", "theirs"});
  for (const std::string name : {"a.txt", "z.txt", "sub/s.txt"}) test::WriteFile(repo / name, "theirs\n");
  // Both branches add this file with different content, which gives a conflict that has no common
  // base version.
  test::WriteFile(repo / "added.txt", "theirs added\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "theirs"});
  git.Git(repo, {"switch", "-q", "main"});
  for (const std::string name : {"a.txt", "z.txt", "sub/s.txt"}) test::WriteFile(repo / name, "ours\n");
  test::WriteFile(repo / "added.txt", "ours added\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "ours"});
  EXPECT_NE(git.TryGit(repo, {"merge", "-q", "theirs"}).exitCode, 0);
  test::WriteFile(repo / "m.txt", "unstaged change\n");
  test::WriteFile(repo / "new.txt", "staged new\n");
  // Staged after the merge command, because git refuses to start a merge while the index differs
  // from HEAD.
  git.Git(repo, {"add", "new.txt"});
  // The conflict markers are gone from this file, but the index still holds the separate conflict
  // versions, so the path must still be reported as unmerged.
  test::WriteFile(repo / "z.txt", "resolved by hand, not yet staged\n");

  struct Case {
    Args drelk, cli;
  };
  // The work-tree cases are compared with `diff -2` because a plain `git diff` prints a combined
  // diff for conflicted paths, while here the comparison is with our side only.
  const Case cases[] = {
      {{"diff", "--cached"}, {"diff", "--cached"}},
      {{"diff"}, {"diff", "-2"}},
      {{"diff", "--", "z.txt", "m.txt"}, {"diff", "-2", "--", "z.txt", "m.txt"}},
      {{"diff", "--cached", "--", "sub/s.txt"}, {"diff", "--cached", "--", "sub/s.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.drelk));
    std::vector<std::string> cli{"-c", "core.quotePath=false"};
    cli.insert(cli.end(), c.cli.begin(), c.cli.end());
    const auto expected = git.TryGit(repo, cli);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    const std::string output = Output(c.drelk, repo);
    EXPECT_NE(output, "");
    EXPECT_EQ(output, expected.out);
    // A conflicted entry must not be mistaken for a removed file or for one whose old mode is
    // zero.
    EXPECT_EQ(output.find("deleted file"), std::string::npos);
    EXPECT_EQ(output.find("old mode 0"), std::string::npos);
  }
  const std::string worktree = Output({"diff"}, repo);
  EXPECT_NE(worktree.find("* Unmerged path a.txt\n"), std::string::npos) << worktree;
  EXPECT_NE(worktree.find("+<<<<<<< HEAD\n"), std::string::npos) << worktree;
  // From a sub-folder with --relative the unmerged path is named below it.
  EXPECT_EQ(Output({"diff", "--cached", "--relative", "--", "s.txt"}, repo / "sub"), "* Unmerged path s.txt\n");
}

TEST_F(GitHistory, PatchOverTheOutputCapFails) {
  const fs::path repo = git.Init("r");
  git.Commit(repo, "big.txt", "x\n", "base");
  std::string big;
  // The lines take 13 bytes each plus the digits of the number: 1,040,000 + 388,890 = 1,428,890
  // bytes, well above the limit of 1,048,576 even before the patch adds its own marks.
  for (int i = 0; i < 80000; ++i) big += "line number " + std::to_string(i) + "\n";
  test::WriteFile(repo / "big.txt", big);
  const auto result = Request({"diff"}, repo);
  EXPECT_EQ(result.error, "Git output exceeds 1 MiB. Narrow the request.");
  // Nothing of the patch is handed back, so a caller can't take a truncated one for the whole.
  EXPECT_EQ(result.output, "");
}

TEST(GitHistoryDates, OwnOffsetOfTheSignature) {
  git_signature signature{};
  signature.when.time = 1714572189;  // 2024-05-01T14:03:09Z
  for (const auto& [offset, text] : std::vector<std::pair<int, std::string>>{
           {0, "2024-05-01T14:03:09+00:00"}, {-330, "2024-05-01T08:33:09-05:30"}, {120, "2024-05-01T16:03:09+02:00"},
           {-600, "2024-05-01T04:03:09-10:00"}}) {
    // The offset is in minutes and shifts the printed clock as well as the suffix: -330 turns
    // 14:03:09 into 08:33:09 and prints -05:30. The instant itself is the same in all four cases.
    signature.when.offset = offset;
    EXPECT_EQ(FormatGitDate(signature), text);
  }
}

}  // namespace
}  // namespace drelk
