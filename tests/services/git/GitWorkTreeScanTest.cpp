// Status and diff of a large tree are scanned on threads in groups of top-level names and the
// repository is kept between requests: both must give the bytes one whole comparison of a
// freshly opened repository gives, and see every change made between two requests.
#include "services/git/GitWorkTreeScan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/git/GitCommandRunner.h"
#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using Args = std::vector<std::string>;

std::string Output(const Args& arguments, const fs::path& cwd) {
  test::IsolateGitEnvironment();
  const auto result = GitCommandRunner(arguments, cwd.string(), nullptr, nullptr, nullptr);
  EXPECT_EQ(result.error, "") << ::testing::PrintToString(arguments);
  return result.output;
}

class GitWorkTreeScan : public ::testing::Test {
 protected:
  void TearDown() override { git::testing::SetGroupScanThresholdForTesting(std::nullopt); }
  static void Grouped(bool on) {
    git::testing::SetGroupScanThresholdForTesting(on ? std::size_t{0} : std::size_t{1} << 40);
  }

  test::GitFixture git;
};

// Names that sort around the "/" of a folder ("a.b" < "a/c" < "a0"), a staged rename whose two
// ends fall in different groups, untracked folders, deletions on both sides, intent-to-add, a
// file turned into a folder and one into a symbolic link.
TEST_F(GitWorkTreeScan, GroupedScanGivesTheWholeComparisonsBytes) {
  const fs::path repo = git.Init("r");
  const Args names{"a.b", "a/c", "a-b", "a0", "b.txt", "lib/x.c", "m/n/o.txt", "src/old.txt", "src/keep.txt",
                   "t.txt", "z/last.txt", "gone.txt", "staged-gone.txt", "dir-later"};
  for (const auto& name : names) {
    fs::create_directories((repo / name).parent_path());
    test::WriteFile(repo / name, name + " has a line long enough for rename detection to match\nsecond\n");
  }
  fs::create_directories(repo / "bulk");
  for (int i = 0; i < 30; ++i) test::WriteFile(repo / ("bulk/f" + std::to_string(i) + ".txt"), "bulk\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "base"});
  git.Git(repo, {"mv", "src/old.txt", "lib/new.txt"});
  test::WriteFile(repo / "a.b", "changed\n");
  test::WriteFile(repo / "a/c", "changed\n");
  test::WriteFile(repo / "a0", "staged\n");
  git.Git(repo, {"add", "a0"});
  test::WriteFile(repo / "m/n/o.txt", "deep change\n");
  test::WriteFile(repo / "bulk/f7.txt", "bulk changed\n");
  fs::remove(repo / "gone.txt");
  git.Git(repo, {"rm", "-q", "--cached", "staged-gone.txt"});
  fs::remove(repo / "dir-later");
  fs::create_directories(repo / "dir-later");
  test::WriteFile(repo / "dir-later/inside.txt", "now a folder\n");
  fs::remove(repo / "t.txt");
  fs::create_symlink("b.txt", repo / "t.txt");
  test::WriteFile(repo / "ita.txt", "intent\n");
  git.Git(repo, {"add", "-N", "ita.txt"});
  fs::create_directories(repo / "new/deep");
  test::WriteFile(repo / "new/deep/u.txt", "untracked\n");
  test::WriteFile(repo / "a.untracked", "untracked\n");

  const Args requests[] = {{"status"}, {"status", "-z"}, {"diff"}, {"diff", "--include-untracked"}, {"diff", "--cached"}};
  for (const auto& request : requests) {
    for (const fs::path& cwd : {repo, repo / "m"}) {
      SCOPED_TRACE(::testing::PrintToString(request) + " in " + cwd.string());
      Grouped(false);
      const std::string whole = Output(request, cwd);
      Grouped(true);
      EXPECT_EQ(Output(request, cwd), whole);
    }
  }
  Grouped(true);
  EXPECT_EQ(Output({"status"}, repo),
            git.Git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-b", "-uall"}));
  const std::string status = Output({"status"}, repo);
  EXPECT_NE(status.find("R  src/old.txt -> lib/new.txt\n"), std::string::npos) << status;
  EXPECT_NE(status.find(" M bulk/f7.txt\n"), std::string::npos) << status;

  // Nothing changed: the branch line alone, and no patch.
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "all"});
  EXPECT_EQ(Output({"status"}, repo), "## main\n");
  EXPECT_EQ(Output({"diff"}, repo), "");
}

// Between two requests on the kept repository: a same-size edit, a command-line add and
// commit, a new branch checked out, a configuration change and the repository made anew are
// each seen by the next one.
TEST_F(GitWorkTreeScan, ChangesBetweenTwoRequestsAreSeen) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "whole");
    Grouped(grouped);
    const fs::path repo = git.Init(grouped ? "grouped" : "whole");
    git.Commit(repo, "d/a.txt", "aaaa\n", "first");
    git.Commit(repo, "b.txt", "b\n", "second");
    EXPECT_EQ(Output({"status"}, repo), "## main\n");
    EXPECT_EQ(Output({"diff"}, repo), "");

    test::WriteFile(repo / "d/a.txt", "bbbb\n");  // same size, likely the same second
    EXPECT_EQ(Output({"status"}, repo), "## main\n M d/a.txt\n");
    EXPECT_NE(Output({"diff"}, repo).find("-aaaa\n+bbbb\n"), std::string::npos);

    git.Git(repo, {"add", "d/a.txt"});
    EXPECT_EQ(Output({"status"}, repo), "## main\nM  d/a.txt\n");
    EXPECT_EQ(Output({"diff"}, repo), "");
    EXPECT_NE(Output({"diff", "--cached"}, repo).find("+bbbb\n"), std::string::npos);

    git.Git(repo, {"commit", "-q", "-m", "third"});
    EXPECT_EQ(Output({"status"}, repo), "## main\n");
    EXPECT_NE(Output({"log"}, repo).find(" third\n"), std::string::npos);
    EXPECT_NE(Output({"show", "--name-status"}, repo).find("M\td/a.txt\n"), std::string::npos);

    git.Git(repo, {"switch", "-q", "-c", "topic"});
    EXPECT_EQ(Output({"status"}, repo), "## topic\n");

    fs::permissions(repo / "b.txt", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(Output({"status"}, repo), "## topic\n M b.txt\n");
    git.Git(repo, {"config", "core.fileMode", "false"});
    EXPECT_EQ(Output({"status"}, repo), "## topic\n");

    // The repository removed and made anew at the same path.
    fs::remove_all(repo);
    ASSERT_EQ(git.Init(grouped ? "grouped" : "whole"), repo);
    git.Commit(repo, "other.txt", "o\n", "other");
    test::WriteFile(repo / "other.txt", "changed\n");
    EXPECT_EQ(Output({"status"}, repo), "## main\n M other.txt\n");
    EXPECT_NE(Output({"log"}, repo).find(" other\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace drelk
