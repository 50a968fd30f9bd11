/*
 * Stash requests run against a throwaway repository, and the real git command line then says what
 * they left behind. Each test starts from one commit of a.txt, dirties the tree, sends push, list,
 * apply, pop or drop through the request helpers, and compares output, error text, file bytes and
 * the CLI's own status and stash list. The steps within a test build on each other, since a later
 * index or status depends on the entries pushed and removed before it.
 */
#include "services/git/GitStash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

class GitStash : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;
  void SetUp() override {
    repo = git.Init("r");
    git.Commit(repo, "a.txt", "a\n", "base");
  }
  // -uall names the files inside untracked folders one by one, so an empty result means that
  // neither tracked changes nor unignored untracked files are left.
  std::string Porcelain() { return git.Git(repo, {"status", "--porcelain", "-uall"}); }
};

TEST_F(GitStash, PushListApplyPopDrop) {
  EXPECT_EQ(GitRequestIn(repo, {"stash"}).output, "No local changes to stash.\n");
  // Each push puts a.txt back to its committed text, so every entry holds one change against the
  // same base. The newest entry takes index 0: after three rounds entry i sits at index 2 - i, and
  // index 2 is entry 0.
  for (int i = 0; i < 3; ++i) {
    test::WriteFile(repo / "a.txt", "change " + std::to_string(i) + "\n");
    test::WriteFile(repo / ("new" + std::to_string(i) + ".txt"), "untracked\n");
    const auto saved = GitRequestIn(repo, {"stash", "push", "-u", "-m", "entry " + std::to_string(i)});
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.output.rfind("Saved stash ", 0), 0u);
    EXPECT_EQ(Porcelain(), "");  // untracked files went into the stash as well
  }
  // The CLI ends each record with a newline where -z ends it with NUL. No message here contains a
  // newline, so the replacement touches record ends only.
  std::string cli = git.Git(repo, {"stash", "list", "--format=%gd%x00%ct%x00%gs"});
  std::replace(cli.begin(), cli.end(), '\n', '\0');
  EXPECT_EQ(GitRequestIn(repo, {"stash", "list", "-z", "--format=%gd%x00%ct%x00%gs"}).output, cli);
  EXPECT_EQ(GitRequestIn(repo, {"stash", "list"}).output,
            "0 On main: entry 2\n1 On main: entry 1\n2 On main: entry 0\n");

  // stash@{2} and 2 name the same entry.
  ASSERT_EQ(GitErrorIn(repo, {"stash", "apply", "stash@{2}"}), "");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "change 0\n");
  EXPECT_EQ(test::ReadFile(repo / "new0.txt"), "untracked\n");
  // A modified tracked file refuses pop before libgit2 runs.
  EXPECT_EQ(GitErrorIn(repo, {"stash", "pop", "2"}),
            "Commit or stash tracked changes before switching, pulling or merging. Local changes were preserved.");
  // The earlier apply left both files behind. The tracked edit has to go because it refuses a pop,
  // and new0.txt because the pop writes that untracked file again.
  git.Git(repo, {"checkout", "-q", "--", "a.txt"});
  fs::remove(repo / "new0.txt");
  test::WriteFile(repo / "unrelated.txt", "only untracked\n");
  ASSERT_EQ(GitErrorIn(repo, {"stash", "pop", "2"}), "");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "change 0\n");
  EXPECT_EQ(git.Git(repo, {"stash", "list"}).find("entry 0"), std::string::npos);
  // Without an index, drop takes the newest entry. Entry 2 goes, and entry 1 is the one left.
  EXPECT_EQ(GitRequestIn(repo, {"stash", "drop"}).output, "Dropped stash.\n");
  EXPECT_EQ(git.Git(repo, {"stash", "list", "--format=%gs"}), "On main: entry 1\n");
  test::ExpectFsckClean(git, repo);
}

TEST_F(GitStash, ArgumentRefusals) {
  // The frobnicate rows fix the order of the checks: two indexes are refused before the index is
  // read, and a bad index before the operation name. Only with "0" or no index does the unknown
  // operation itself get reported.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"stash", "list", "--oneline"}, "Supported stash list options: -z --format=%gd%x00%ct%x00%gs"},
      {{"stash", "save", "message"}, "Usage: git stash push [-u] [-m message]"},
      {{"stash", "push", "-m"}, "Usage: git stash push [-u] [-m message]"},
      {{"stash", "apply", "stash@{}"}, "Invalid history limit"},
      {{"stash", "apply", "1000001"}, "History limit exceeded"},
      {{"stash", "apply", "1", "2"}, "Specify one stash index"},
      {{"stash", "frobnicate", "x"}, "Invalid history limit"},
      {{"stash", "frobnicate"}, "Unsupported stash operation"},
      {{"stash", "frobnicate", "0", "1"}, "Specify one stash index"},
      {{"stash", "frobnicate", "0"}, "Unsupported stash operation"},
  };
  for (const auto& [arguments, message] : cases) EXPECT_EQ(GitErrorIn(repo, arguments), message);
}

TEST_F(GitStash, PushThenPopRestoresTheFiles) {
  // The explicit length carries the text past its embedded NUL, where a plain literal would end at
  // "bytes". The 16 bytes are 6 + 2 + 5 + 1 + 1 and the literal's own closing NUL.
  const std::string edited("edited\r\nbytes\0x", 16);
  test::WriteFile(repo / "a.txt", edited);
  fs::create_directories(repo / "dir");
  test::WriteFile(repo / "dir/new.txt", "new\n");
  const std::string before = Porcelain();
  ASSERT_EQ(GitErrorIn(repo, {"stash", "push", "-u"}), "");
  EXPECT_EQ(git.Git(repo, {"stash", "list", "--format=%gs"}), "On main: drelk stash\n");
  EXPECT_EQ(Porcelain(), "");
  ASSERT_EQ(GitErrorIn(repo, {"stash", "pop"}), "");
  EXPECT_EQ(Porcelain(), before);
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), edited);
  EXPECT_EQ(test::ReadFile(repo / "dir/new.txt"), "new\n");
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// With refs/stash.lock held by another git program, pop applies the entry and keeps it, as the
// CLI does on a twin repository, and says both and why.
TEST_F(GitStash, APopWhoseDropIsRefusedSaysTheStashWasAppliedAndKept) {
  test::WriteFile(repo / "a.txt", "changed\n");
  git.Git(repo, {"stash", "-q"});
  const fs::path twin = git / "twin";
  // The copy is taken after the stash, so both repositories hold the same stash commit and their
  // hashes can be compared at the end.
  fs::copy(repo, twin, fs::copy_options::recursive);
  const fs::path lock = repo / ".git" / "refs" / "stash.lock";
  test::WriteFile(lock, "");
  test::WriteFile(twin / ".git" / "refs" / "stash.lock", "");

  EXPECT_EQ(GitErrorIn(repo, {"stash", "pop"}),
            "Applied the stash but could not drop it; the entry is kept. " + lock.string() +
                " exists: another Git process is changing the stash, or one ended without removing it");
  EXPECT_NE(git.TryGit(twin, {"stash", "pop"}).exitCode, 0);
  EXPECT_EQ(Porcelain(), " M a.txt\n");
  EXPECT_EQ(git.Git(twin, {"status", "--porcelain", "-uall"}), Porcelain());
  EXPECT_EQ(git.Git(repo, {"stash", "list", "--format=%H"}), git.Git(twin, {"stash", "list", "--format=%H"}));
  EXPECT_TRUE(fs::exists(lock));  // its owner's to remove
}

}  // namespace
}  // namespace drelk
