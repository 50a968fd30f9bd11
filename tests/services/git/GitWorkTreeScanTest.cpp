// Status and diff of a large tree are scanned on threads in groups of top-level names and the
// repository is kept between requests: both must give the bytes one whole comparison of a
// freshly opened repository gives, and see every change made between two requests.
#include "services/git/GitWorkTreeScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitWorkTreeEncoding.h"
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

std::string CliStatus(const test::GitFixture& git, const fs::path& repo) {
  return git.Git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-b", "-uall"});
}

// `count` files spread over `folders` folders below `under` ("" for the root), committed.
void CommitManyFiles(const test::GitFixture& git, const fs::path& repo, const std::string& under, int folders,
                     int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path file = repo / under / ("d" + std::to_string(i % folders)) / ("f" + std::to_string(i) + ".c");
    fs::create_directories(file.parent_path());
    test::WriteFile(file, "int f" + std::to_string(i) + ";\n");
  }
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "many"});
}

class GitWorkTreeScan : public ::testing::Test {
 protected:
  void TearDown() override {
    git::testing::SetGroupScanThresholdForTesting(std::nullopt);
    git::testing::SetScanThreadStartFailureForTesting(std::nullopt);
  }
  static void Grouped(bool on) {
    git::testing::SetGroupScanThresholdForTesting(on ? std::size_t{0} : std::size_t{1} << 40);
  }

  test::GitFixture git;

  // Status and diff give the bytes of one whole comparison, and `folder` is cut among the
  // threads rather than given to one of them whole.
  static void ExpectDividedAsWhole(const fs::path& repo, const std::string& folder) {
    for (const Args& request : {Args{"status"}, Args{"diff"}, Args{"diff", "--include-untracked"}}) {
      SCOPED_TRACE(::testing::PrintToString(request));
      Grouped(false);
      const std::string whole = Output(request, repo);
      Grouped(true);
      EXPECT_EQ(Output(request, repo), whole);
      const auto divided = git::testing::LastScanGroupsForTesting();
      ASSERT_GE(divided.size(), 2u);
      for (const auto& group : divided) EXPECT_EQ(std::count(group.begin(), group.end(), folder), 0);
    }
  }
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

// A UTF-16 file kept as UTF-8 is converted and hashed once per request: a changed one that
// the threaded scan found is not converted again by the request's own comparison, and a
// touched one is no change, as it is to the CLI.
TEST_F(GitWorkTreeScan, AnEncodedFileIsConvertedOncePerRequest) {
  const fs::path repo = git.Init("r");
  test::WriteFile(repo / ".gitattributes", "*.u16 working-tree-encoding=UTF-16\n");
  for (const char* name : {"d1/t.u16", "d2/s.u16"}) {
    fs::create_directories((repo / name).parent_path());
    test::WriteFile(repo / name, std::string("\xFF\xFEh\0i\0\n\0", 8));
  }
  CommitManyFiles(git, repo, "", 100, 400);  // folders of a few files: each is compared whole
  test::WriteFile(repo / "d1/t.u16", std::string("\xFF\xFEh\0o\0\n\0", 8));
  fs::last_write_time(repo / "d2/s.u16", fs::last_write_time(repo / "d2/s.u16") + std::chrono::seconds(5));

  Grouped(true);
  for (const Args& request : {Args{"status"}, Args{"diff"}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    const std::size_t before = git::testing::EncodedFileHashesForTesting();
    const std::string output = Output(request, repo);
    EXPECT_EQ(git::testing::EncodedFileHashesForTesting() - before, 2u);
    EXPECT_NE(output.find("d1/t.u16"), std::string::npos) << output;
    EXPECT_EQ(output.find("d2/s.u16"), std::string::npos) << output;
  }
  EXPECT_EQ(Output({"status"}, repo), "## main\n M d1/t.u16\n");
  EXPECT_EQ(Output({"status"}, repo), CliStatus(git, repo));
}

// At the default threshold: a staged deletion of a top-level file and folder, and the old side
// of a top-level move, are in no index or disk name; status lists them as the CLI does.
TEST_F(GitWorkTreeScan, TopLevelDeletionsOnALargeTree) {
  const fs::path repo = git.Init("r");
  for (const char* path : {"top.txt", "old/a.txt", "old/b/c.txt", "moved.txt", "kept.txt"})
    git.Commit(repo, path, std::string(path) + " has a line long enough for rename detection\n", path);
  CommitManyFiles(git, repo, "", 40, 5000);
  git.Git(repo, {"rm", "-q", "top.txt"});
  git.Git(repo, {"rm", "-q", "-r", "old"});
  git.Git(repo, {"mv", "moved.txt", "d3/moved.txt"});
  test::WriteFile(repo / "d7/f7.c", "changed\n");

  const std::string status = Output({"status"}, repo);
  EXPECT_EQ(status, CliStatus(git, repo));
  for (const char* line : {"D  top.txt\n", "D  old/a.txt\n", "D  old/b/c.txt\n", "R  moved.txt -> d3/moved.txt\n",
                           " M d7/f7.c\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << status;
  const std::string v2 = git.Git(repo, {"status", "--porcelain=v2"});
  for (const char* path : {" top.txt\n", " old/a.txt\n", " old/b/c.txt\n", "\tmoved.txt\n"})
    EXPECT_NE(v2.find(path), std::string::npos) << path << v2;
  EXPECT_GE(git::testing::LastScanGroupsForTesting().size(), 2u);

  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "after"});
  EXPECT_EQ(Output({"status"}, repo), "## main\n");
}

// Every file under one folder: the folder is cut up among the threads, and the changes below
// it (a staged deletion of a whole sub-folder, untracked files beside tracked ones, a file
// that became a link to a folder) are each found.
TEST_F(GitWorkTreeScan, OneFolderIsDividedAmongTheThreads) {
  Grouped(true);
  const fs::path repo = git.Init("r");
  CommitManyFiles(git, repo, "src", 12, 600);
  git.Git(repo, {"rm", "-q", "-r", "src/d4"});
  git.Git(repo, {"rm", "-q", "src/d5/f5.c"});
  test::WriteFile(repo / "src/d6/f6.c", "changed\n");
  test::WriteFile(repo / "src/loose.txt", "untracked\n");
  fs::create_directories(repo / "src/d7/new");
  test::WriteFile(repo / "src/d7/new/u.txt", "untracked\n");
  fs::remove_all(repo / "src/d8");
  fs::create_directory_symlink("d9", repo / "src/d8");

  ExpectDividedAsWhole(repo, "src/");
  EXPECT_EQ(Output({"status"}, repo), CliStatus(git, repo));
}

// A thread that cannot start leaves the started ones to finish and the whole comparison to
// answer, with its bytes.
TEST_F(GitWorkTreeScan, ThreadStartFailureFallsBackToTheWholeComparison) {
  const fs::path repo = git.Init("r");
  CommitManyFiles(git, repo, "", 6, 120);
  test::WriteFile(repo / "d2/f2.c", "changed\n");
  git.Git(repo, {"rm", "-q", "d3/f3.c"});
  test::WriteFile(repo / "new.txt", "untracked\n");
  Grouped(false);
  const std::string status = Output({"status"}, repo);
  const std::string diff = Output({"diff"}, repo);
  Grouped(true);
  for (const std::size_t failing : {0u, 1u}) {
    SCOPED_TRACE(failing);
    git::testing::SetScanThreadStartFailureForTesting(failing);
    EXPECT_EQ(Output({"status"}, repo), status);
    EXPECT_EQ(Output({"diff"}, repo), diff);
  }
  EXPECT_EQ(status, CliStatus(git, repo));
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

// An index file that cannot be read whole (a writer's rename met half-way, here cut short for
// good) fails the request on the kept repository: libgit2's own reload would drop the error
// and compare an empty index, listing every file as deleted and untracked.
TEST_F(GitWorkTreeScan, AnUnreadableIndexFailsRatherThanListingEverything) {
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "whole");
    Grouped(grouped);
    const fs::path repo = git.Init(grouped ? "grouped" : "whole");
    git.Commit(repo, "d/a.txt", "a\n", "first");
    git.Commit(repo, "b.txt", "b\n", "second");
    EXPECT_EQ(Output({"status"}, repo), "## main\n");
    const std::string whole = test::ReadFile(repo / ".git/index");
    git.Git(repo, {"update-index", "--index-version", "4"});  // another file, read anew
    const std::string other = test::ReadFile(repo / ".git/index");
    ASSERT_NE(other, whole);
    test::WriteFile(repo / ".git/index", other.substr(0, other.size() - 30));
    for (const Args& request : {Args{"status"}, Args{"diff"}}) {
      const auto result = GitCommandRunner(request, repo.string(), nullptr, nullptr, nullptr);
      EXPECT_NE(result.error, "") << result.output;
      EXPECT_EQ(result.output, "");
    }
    test::WriteFile(repo / ".git/index", other);
    EXPECT_EQ(Output({"status"}, repo), "## main\n");
  }
}

// A configuration file the repository's own config includes, conditionally or through another
// include, or its work-tree config: a change to it is seen by the next request, as when the
// file sets core.excludesFile and an untracked log file is ignored from then on.
TEST_F(GitWorkTreeScan, ChangesOfEveryConfigurationFileAreSeen) {
  struct Case {
    const char* name;
    // Points the repository's configuration at the file that will set excludesFile.
    std::function<fs::path(const test::GitFixture&, const fs::path& repo)> include;
  };
  const Case cases[] = {
      {"include.path, relative and present",
       [](const test::GitFixture& git, const fs::path& repo) {
         test::WriteFile(repo / "../inc-relative.cfg", "");
         git.Git(repo, {"config", "include.path", "../../inc-relative.cfg"});
         return repo / "../inc-relative.cfg";
       }},
      {"includeIf gitdir, absent at first",
       [](const test::GitFixture& git, const fs::path& repo) {
         const fs::path file = repo.parent_path() / "inc-conditional.cfg";
         git.Git(repo, {"config", "includeIf.gitdir:" + (repo / ".git").string() + ".path", file.string()});
         return file;
       }},
      {"an include of an include",
       [](const test::GitFixture& git, const fs::path& repo) {
         const fs::path outer = repo.parent_path() / "inc-outer.cfg";
         const fs::path inner = repo.parent_path() / "inc-inner.cfg";
         test::WriteFile(outer, "[include]\n\tpath = inc-inner.cfg\n");
         git.Git(repo, {"config", "include.path", outer.string()});
         return inner;
       }},
      {"config.worktree",
       [](const test::GitFixture& git, const fs::path& repo) {
         git.Git(repo, {"config", "core.repositoryFormatVersion", "1"});
         git.Git(repo, {"config", "extensions.worktreeConfig", "true"});
         return repo / ".git/config.worktree";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path repo = git.Init(std::string("cfg-") + std::to_string(&c - cases));
    git.Commit(repo, "a.txt", "a\n", "first");
    test::WriteFile(repo / "foo.log", "log\n");
    const fs::path excludes = repo.parent_path() / "excludes-list";
    test::WriteFile(excludes, "*.log\n");
    const fs::path file = c.include(git, repo);
    EXPECT_EQ(Output({"status"}, repo), "## main\n?? foo.log\n");
    test::WriteFile(file, "[core]\n\texcludesFile = " + excludes.string() + "\n");
    EXPECT_EQ(CliStatus(git, repo), "## main\n");
    EXPECT_EQ(Output({"status"}, repo), "## main\n");
  }
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// 600 files directly in one folder, compared on the threads by their stat data: each kind of
// change among them is found as one whole comparison and the CLI find it, and an unchanged
// file is left alone.
TEST_F(GitWorkTreeScan, FilesOfAFlatFolderAreComparedByTheirStatData) {
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "flat");
  for (int i = 0; i < 600; ++i) test::WriteFile(repo / "flat" / ("f" + std::to_string(i) + ".c"), "int f;\n");
  test::WriteFile(repo / "flat/run.sh", "echo\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "flat"});
  const auto flat = [&](int i) { return repo / "flat" / ("f" + std::to_string(i) + ".c"); };
  test::WriteFile(flat(1), "int f; // longer\n");                          // size
  fs::remove(flat(2));                                                      // deleted
  fs::remove(flat(3));
  fs::create_directory(flat(3));                                           // became a folder
  test::WriteFile(flat(3) / "inside.c", "x\n");
  fs::remove(flat(4));
  fs::create_symlink("f5.c", flat(4));                                      // became a link
  fs::permissions(repo / "flat/run.sh", fs::perms::owner_exec, fs::perm_options::add);  // mode
  test::WriteFile(flat(6), "int f; staged\n");
  git.Git(repo, {"add", "flat/f6.c"});                                      // staged only
  git.Git(repo, {"rm", "-q", "--cached", "flat/f7.c"});                     // staged deletion
  test::WriteFile(repo / "flat/new.c", "new\n");                            // untracked
  test::WriteFile(repo / "flat/added.c", "added\n");
  git.Git(repo, {"add", "-N", "flat/added.c"});                             // intent to add
  test::WriteFile(flat(8), "int g;\n");                                    // same size

  ExpectDividedAsWhole(repo, "flat/");
  const std::string status = Output({"status"}, repo);
  EXPECT_EQ(status, CliStatus(git, repo));
  for (const char* line : {" M flat/f1.c\n", " D flat/f2.c\n", " M flat/run.sh\n", "M  flat/f6.c\n", "D  flat/f7.c\n",
                           " M flat/f8.c\n", "?? flat/new.c\n", " A flat/added.c\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << status;
  EXPECT_EQ(status.find("flat/f9.c"), std::string::npos);
}

}  // namespace
}  // namespace drelk
