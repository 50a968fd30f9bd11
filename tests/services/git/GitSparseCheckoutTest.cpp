// A cone sparse checkout leaves the files outside its folders out of the work tree: status,
// diff and whole-tree staging see them unchanged, so a commit keeps every one of them, on the
// whole comparison and on the threaded scan of a large tree alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "GitLocalTestSupport.h"
#include "services/git/GitWorkTreeScan.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitRequestIn;

class GitSparseCheckout : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The threaded scan on every tree, or never.
    git::testing::SetGroupScanThresholdForTesting(GetParam() ? std::size_t{0} : std::size_t{1} << 40);
    repo = git.Init("r");
    for (const char* path : {"top.txt", "in/a.txt", "in/deep/b.txt", "out/c.txt", "out/deep/d.txt", "zz/e.txt"}) {
      fs::create_directories((repo / path).parent_path());
      test::WriteFile(repo / path, std::string(path) + "\n");
    }
    git.Git(repo, {"add", "-A"});
    git.Git(repo, {"commit", "-q", "-m", "base"});
    git.Git(repo, {"sparse-checkout", "set", "--cone", "in"});
    ASSERT_FALSE(fs::exists(repo / "out/c.txt"));
    ASSERT_FALSE(fs::exists(repo / "zz"));
    ASSERT_TRUE(fs::exists(repo / "top.txt"));
    tree = git.Git(repo, {"ls-tree", "-r", "HEAD"});
  }
  void TearDown() override { git::testing::SetGroupScanThresholdForTesting(std::nullopt); }

  std::string Output(const std::vector<std::string>& arguments) {
    const auto result = GitRequestIn(repo, arguments);
    EXPECT_EQ(result.error, "") << ::testing::PrintToString(arguments);
    return result.output;
  }

  test::GitFixture git;
  fs::path repo;
  std::string tree;
};

TEST_P(GitSparseCheckout, FilesOutsideTheConeAreUnchanged) {
  EXPECT_EQ(Output({"status"}), "## main\n");
  EXPECT_EQ(Output({"diff"}), "");
  EXPECT_EQ(Output({"diff", "--cached"}), "");
  EXPECT_EQ(Output({"add", "-A"}), "No changes.\n");

  // Changes inside the cone are what status, diff and add -A see; the commit keeps the rest.
  test::WriteFile(repo / "in/a.txt", "changed\n");
  test::WriteFile(repo / "in/new.txt", "new\n");
  fs::remove(repo / "in/deep/b.txt");
  const std::string cli = git.Git(repo, {"status", "--porcelain=v1", "-b", "-uall"});
  EXPECT_EQ(Output({"status"}), cli);
  EXPECT_EQ(cli, "## main\n M in/a.txt\n D in/deep/b.txt\n?? in/new.txt\n");
  const std::string diff = Output({"diff"});
  EXPECT_NE(diff.find("+changed\n"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("out/"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("top.txt"), std::string::npos) << diff;

  EXPECT_EQ(Output({"add", "-A"}), "");
  EXPECT_EQ(Output({"commit", "-m", "inside"}).rfind("Created commit ", 0), 0u);
  const std::string after = git.Git(repo, {"ls-tree", "-r", "--name-only", "HEAD"});
  EXPECT_EQ(after, "in/a.txt\nin/new.txt\nout/c.txt\nout/deep/d.txt\ntop.txt\nzz/e.txt\n");
  EXPECT_EQ(git.Git(repo, {"status", "--porcelain=v2", "-uall"}), "");
  EXPECT_EQ(Output({"status"}), "## main\n");
  // The entries outside the cone keep their skip-worktree mark through the index write (a
  // cone always holds the top-level files).
  EXPECT_EQ(git.Git(repo, {"ls-files", "-t"}),
            "H in/a.txt\nH in/new.txt\nS out/c.txt\nS out/deep/d.txt\nH top.txt\nS zz/e.txt\n");
  test::ExpectFsckClean(git, repo);
}

TEST_P(GitSparseCheckout, AddOrRmCachedOfAFileOutsideTheConeIsRefused) {
  const std::string index = git.Git(repo, {"ls-files", "-s", "-t"});
  EXPECT_EQ(GitRequestIn(repo, {"add", "--", "out/c.txt"}).error,
            "out/c.txt is outside the sparse checkout; stage it with the git CLI (git add --sparse)");
  EXPECT_EQ(GitRequestIn(repo, {"rm", "--cached", "--", "in/a.txt", "out/deep/d.txt"}).error,
            "out/deep/d.txt is outside the sparse checkout; remove it with the git CLI (git rm --sparse)");
  EXPECT_EQ(git.Git(repo, {"ls-files", "-s", "-t"}), index);

  // A staged change outside the cone is shown; reset puts HEAD's entry back and leaves it
  // outside the work tree.
  git.Git(repo, {"update-index", "--cacheinfo",
                 "100644," + git.Git(repo, {"rev-parse", "HEAD:in/a.txt"}).substr(0, 40) + ",out/c.txt"});
  git.Git(repo, {"update-index", "--skip-worktree", "out/c.txt"});
  EXPECT_EQ(Output({"status"}), git.Git(repo, {"status", "--porcelain=v1", "-b", "-uall"}));
  EXPECT_EQ(Output({"status"}), "## main\nM  out/c.txt\n");
  EXPECT_EQ(Output({"reset", "--", "out/c.txt"}), "");
  EXPECT_EQ(git.Git(repo, {"ls-files", "-s", "-t"}), index);
  EXPECT_EQ(Output({"status"}), "## main\n");
  EXPECT_EQ(git.Git(repo, {"ls-tree", "-r", "HEAD"}), tree);
}

// A sparse index holds each folder outside the cone as one entry, which libgit2 cannot read:
// every request is refused, naming the git CLI, and the index stays as it was.
TEST_P(GitSparseCheckout, SparseIndexIsRefused) {
  git.Git(repo, {"sparse-checkout", "set", "--cone", "--sparse-index", "in"});
  test::WriteFile(repo / "in/a.txt", "changed\n");
  const std::string index = git.Git(repo, {"ls-files", "--sparse", "-s", "-t"});
  for (const auto& request : std::vector<std::vector<std::string>>{
           {"status"}, {"diff"}, {"add", "-A"}, {"add", "--", "in/a.txt"}, {"commit", "-m", "x"}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    EXPECT_EQ(GitRequestIn(repo, request).error, "A sparse index is not supported by built-in Git; use the git CLI");
  }
  EXPECT_EQ(git.Git(repo, {"ls-files", "--sparse", "-s", "-t"}), index);
  EXPECT_EQ(git.Git(repo, {"ls-tree", "-r", "HEAD"}), tree);
}

INSTANTIATE_TEST_SUITE_P(Scans, GitSparseCheckout, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Whole"; });

}  // namespace
}  // namespace drelk
