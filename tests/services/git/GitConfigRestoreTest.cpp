/*
 * Checks the built-in config and restore requests against files on disk and the CLI's view of
 * them. Config may read an identity from the global level but writes to the repository alone, so
 * the global file is compared before and after. Restore copies index content over tracked files
 * and must leave staged changes and untracked files as they were.
 */
#include "services/git/GitConfigRestore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

TEST(GitConfig, IdentityIsWrittenToTheRepositoryOnly) {
  test::GitFixture git;
  const fs::path repo = git.Init("r");
  const fs::path global = fs::path(std::getenv("HOME")) / ".gitconfig";
  // The test itself edits the global file through the CLI, so these bytes serve both to put it
  // back and for the final comparison.
  const std::string globalBefore = test::ReadFile(global);

  EXPECT_EQ(GitRequestIn(repo, {"config", "user.name"}).output, std::string(test::kGitTestUserName) + "\n");
  git.Git(repo, {"config", "--global", "--unset", "user.email"});
  // An identity that is set nowhere reads as an empty line. Removing the global entry is enough to
  // get there, so the repository has no address of its own yet.
  EXPECT_EQ(GitRequestIn(repo, {"config", "user.email"}).output, "\n");
  test::WriteFile(global, globalBefore);

  const std::string refused = "Enter a single-line identity without angle brackets";
  // 1024 bytes is the longest accepted value; the table below refuses 1025.
  EXPECT_EQ(GitErrorIn(repo, {"config", "user.name", std::string(1024, 'n')}), "");
  EXPECT_EQ(git.Git(repo, {"config", "--local", "user.name"}), std::string(1024, 'n') + "\n");
  EXPECT_EQ(GitErrorIn(repo, {"config", "--local", "user.email", "me@drelk.invalid"}), "");
  EXPECT_EQ(git.Git(repo, {"config", "--local", "user.email"}), "me@drelk.invalid\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"config", "user.name", std::string(1025, 'n')}, refused},
      {{"config", "user.name", "A <b>"}, refused},
      {{"config", "user.name", ""}, refused},
      {{"config", "user.name", "two\nlines"}, refused},
      {{"config", "User.Name", "x"}, "Only repository-local user.name and user.email can be configured here"},
      {{"config", "core.hooksPath", "x"}, "Only repository-local user.name and user.email can be configured here"},
      {{"config"}, "Usage: git config [--local] user.name|user.email [value]"},
      {{"config", "user.name", "a", "b"}, "Usage: git config [--local] user.name|user.email [value]"},
  };
  for (const auto& [arguments, message] : cases) EXPECT_EQ(GitErrorIn(repo, arguments), message);
  EXPECT_EQ(test::ReadFile(global), globalBefore);
}

TEST(GitRestore, DiscardsUnstagedChangesOnly) {
  test::GitFixture git;
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "src");
  test::WriteFile(repo / "src/b.txt", "b\n");
  // Staged here and committed along with a.txt below, so src/b.txt is tracked and unchanged when
  // the restores begin.
  git.Git(repo, {"add", "src/b.txt"});
  git.Commit(repo, "a.txt", "a\n", "base");
  test::WriteFile(repo / "a.txt", "staged\n");
  git.Git(repo, {"add", "a.txt"});
  // Now a.txt has three versions: "a" in HEAD, "staged" in the index and a longer text in the work
  // tree. Restore must bring back the middle one.
  test::WriteFile(repo / "a.txt", "staged and then unstaged\n");
  test::WriteFile(repo / "untracked.txt", "u\n");

  const std::string tracked = "Discard supports tracked, non-conflicted files only";
  EXPECT_EQ(GitErrorIn(repo, {"restore", "--", "untracked.txt"}), tracked);
  // One bad path refuses the whole request. a.txt alone would be valid, but src is a directory,
  // and the later read shows that a.txt was not touched.
  EXPECT_EQ(GitErrorIn(repo, {"restore", "--", "a.txt", "src"}), tracked);
  EXPECT_EQ(GitErrorIn(repo, {"restore", "--"}), "Select tracked files to discard changes");
  EXPECT_EQ(GitErrorIn(repo, {"restore", "--", "/etc/passwd"}), "Use a repository-relative path");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "staged and then unstaged\n");

  const auto result = GitRequestIn(repo, {"restore", "--", "a.txt"});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.output, "Restored selected working files from the index.\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "staged\n");
  // The staged edit is still there, so the index was only read from.
  EXPECT_EQ(git.Git(repo, {"diff", "--cached", "--name-status"}), "M\ta.txt\n");
  EXPECT_TRUE(fs::exists(repo / "untracked.txt"));

  // "." at the root names every tracked file.
  test::WriteFile(repo / "a.txt", "again\n");
  test::WriteFile(repo / "src/b.txt", "changed\n");
  EXPECT_EQ(GitErrorIn(repo, {"restore", "."}), "");
  EXPECT_EQ(test::ReadFile(repo / "src/b.txt"), "b\n");
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "staged\n");
  // The same "." is refused in a subdirectory, where it names the directory src and not the whole
  // work tree.
  EXPECT_EQ(GitErrorIn(repo / "src", {"restore", "."}), tracked);
}

}  // namespace
}  // namespace drelk
