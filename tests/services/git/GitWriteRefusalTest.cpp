// The writes the built-in Git refuses rather than make unlike git: under someone else's
// index.lock, in a sparse checkout, and for paths with a filter driver or working-tree
// encoding. Each refusal is checked with the git CLI to have changed nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

using Request = std::vector<std::string>;

constexpr const char* kSparseMessage =
    "Sparse checkouts require external Git; built-in Git would write files outside the sparse checkout";

// Every file of the work tree with its bytes, .git left out.
std::string WorkTreeBytes(const fs::path& repo) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = fs::relative(it->path(), repo).generic_string();
    lines.push_back(it->is_directory() ? name + "/" : name + "=" + test::ReadFile(it->path()));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Index, HEAD, work tree, every reference, the stash and the merge state as the CLI sees them.
std::string Everything(const test::GitFixture& git, const fs::path& repo) {
  return test::CliView(git, repo) + "--\n" + git.Git(repo, {"symbolic-ref", "HEAD"}) +
         git.Git(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) + "--\n" +
         git.Git(repo, {"stash", "list", "--format=%gd %H %s"}) + "--\n" + WorkTreeBytes(repo) +
         (fs::exists(repo / ".git" / "MERGE_HEAD") ? "merging\n" : "");
}

// base (a.txt) ── m (m.txt) on main ── c (c.txt) on ahead; side (s.txt) branches from base.
class GitWriteRefusal : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;
  void SetUp() override {
    repo = git.Init("r");
    git.Commit(repo, "a.txt", "base\n", "base");
    git.Git(repo, {"checkout", "-q", "-b", "side"});
    git.Commit(repo, "s.txt", "side\n", "side");
    git.Git(repo, {"checkout", "-q", "main"});
    git.Commit(repo, "m.txt", "main\n", "m");
    git.Git(repo, {"checkout", "-q", "-b", "ahead"});
    git.Commit(repo, "c.txt", "ahead\n", "c");
    git.Git(repo, {"checkout", "-q", "main"});
  }
};

// With index.lock held by another git program, every request that writes the work tree, the
// index, a branch or the stash is refused with the lock message before it writes anything;
// once the lock is gone the same request succeeds, so each case did have something to write.
TEST_F(GitWriteRefusal, AHeldIndexLockRefusesEveryWriteAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Request request;
  };
  const auto modifyA = [&] { test::WriteFile(repo / "a.txt", "changed\n"); };
  const Case cases[] = {
      {"switch", [] {}, {"switch", "side"}},
      {"checkout", [] {}, {"checkout", "ahead"}},
      {"switch -c", [] {}, {"switch", "-c", "topic", "side"}},
      {"switch to a remote-tracking branch",
       [&] {
         git.TryGit(repo, {"remote", "add", "origin", repo.string()});
         git.Git(repo, {"update-ref", "refs/remotes/origin/feature", "side"});
       },
       {"switch", "origin/feature"}},
      {"fast-forward merge", [] {}, {"merge", "ahead"}},
      {"merge commit", [] {}, {"merge", "side"}},
      {"merge --abort",
       [&] {
         git.Git(repo, {"checkout", "-q", "-b", "clash", "side"});
         git.Commit(repo, "a.txt", "clash\n", "clash");
         git.Git(repo, {"checkout", "-q", "main"});
         git.Commit(repo, "a.txt", "mine\n", "mine");
         ASSERT_NE(git.TryGit(repo, {"merge", "-q", "clash"}).exitCode, 0);
       },
       {"merge", "--abort"}},
      {"stash push", modifyA, {"stash", "push", "-m", "mine"}},
      {"stash -u", [&] { test::WriteFile(repo / "new.txt", "new\n"); }, {"stash", "push", "-u"}},
      {"stash apply", [&] { modifyA(), git.Git(repo, {"stash", "-q"}); }, {"stash", "apply"}},
      {"stash pop", [&] { modifyA(), git.Git(repo, {"stash", "-q"}); }, {"stash", "pop"}},
      {"restore", modifyA, {"restore", "--", "a.txt"}},
      {"commit", [&] { modifyA(), git.Git(repo, {"add", "a.txt"}); }, {"commit", "-m", "under the lock"}},
      {"add", modifyA, {"add", "--", "a.txt"}},
      {"add -A", modifyA, {"add", "-A"}},
      {"reset", [&] { modifyA(), git.Git(repo, {"add", "a.txt"}); }, {"reset"}},
  };
  const fs::path lock = repo / ".git" / "index.lock";
  const std::string message = "failed to lock file '" + lock.string() + "' for writing";
  const std::string start = git.Git(repo, {"rev-parse", "main"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    git.Git(repo, {"reset", "-q", "--hard", start.substr(0, 40)});
    git.Git(repo, {"clean", "-qfd"});
    c.arrange();
    const std::string before = Everything(git, repo);
    test::WriteFile(lock, "someone else's\n");
    EXPECT_EQ(GitErrorIn(repo, c.request), message);
    EXPECT_EQ(test::ReadFile(lock), "someone else's\n");
    EXPECT_EQ(Everything(git, repo), before);
    fs::remove(lock);
    EXPECT_EQ(GitErrorIn(repo, c.request), "");
    EXPECT_NE(Everything(git, repo), before);
    EXPECT_FALSE(fs::exists(lock));
    test::ExpectFsckClean(git, repo);
    git.TryGit(repo, {"merge", "--abort"});
    git.Git(repo, {"checkout", "-q", "-f", "main"});
    git.TryGit(repo, {"branch", "-q", "-D", "topic", "feature", "clash"});
    git.TryGit(repo, {"stash", "clear"});
  }
}

// The request tool runs the same refusal in a process of its own.
TEST_F(GitWriteRefusal, TheRequestToolAnswersTheLockRefusal) {
  const fs::path lock = repo / ".git" / "index.lock";
  test::WriteFile(lock, "");
  const std::string before = Everything(git, repo);
  const auto result = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "switch", "-c", "t", "side"});
  EXPECT_NE(result.out.find("failed to lock file"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(Everything(git, repo), before);
  EXPECT_NE(git.TryGit(repo, {"rev-parse", "--verify", "-q", "refs/heads/t"}).exitCode, 0);
}

// A cone checkout of in/ leaves out/ out of the work tree: a switch, merge, stash or restore of
// the whole tree would fill it in, so each is refused and leaves everything as it was; a restore
// of a file inside the cone writes that file alone.
// An untracked file where the other branch has one refuses `switch -c` before it writes, and
// so before the branch is made: git shows the repository as it was.
TEST_F(GitWriteRefusal, ASwitchRefusedByAnUntrackedFileMakesNoBranch) {
  test::WriteFile(repo / "c.txt", "mine\n");
  const std::string before = Everything(git, repo);
  EXPECT_NE(GitErrorIn(repo, {"switch", "-c", "fresh", "ahead"}), "");
  EXPECT_EQ(Everything(git, repo), before);
  EXPECT_EQ(test::ReadFile(repo / "c.txt"), "mine\n");
}

TEST_F(GitWriteRefusal, ASparseCheckoutIsNeverFilledIn) {
  git.Commit(repo, "in/keep.txt", "in\n", "in");
  git.Commit(repo, "out/away.txt", "out\n", "out");
  git.Git(repo, {"checkout", "-q", "-b", "next"});
  git.Commit(repo, "out/more.txt", "more\n", "more out");
  git.Commit(repo, "in/keep.txt", "next\n", "next in");
  git.Git(repo, {"checkout", "-q", "main"});
  git.Git(repo, {"sparse-checkout", "set", "--cone", "in"});
  ASSERT_FALSE(fs::exists(repo / "out"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Request request;
  };
  const auto modifyIn = [&] { test::WriteFile(repo / "in" / "keep.txt", "changed\n"); };
  const Case cases[] = {
      {"switch", [] {}, {"switch", "next"}},
      {"switch -c", [] {}, {"switch", "-c", "topic", "next"}},
      {"merge", [] {}, {"merge", "next"}},
      {"stash push", modifyIn, {"stash", "push"}},
      {"stash pop", [&] { modifyIn(), git.Git(repo, {"stash", "-q"}); }, {"stash", "pop"}},
      {"restore of the whole tree", modifyIn, {"restore", "."}},
      {"restore of a skipped file", [] {}, {"restore", "out/away.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = Everything(git, repo);
    EXPECT_EQ(GitErrorIn(repo, c.request), kSparseMessage);
    EXPECT_EQ(Everything(git, repo), before);
    EXPECT_FALSE(fs::exists(repo / "out"));
    EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
    git.TryGit(repo, {"stash", "clear"});
    git.Git(repo, {"checkout", "-q", "--", "in"});
  }
  modifyIn();
  EXPECT_EQ(GitErrorIn(repo, {"restore", "in/keep.txt"}), "");
  EXPECT_EQ(test::ReadFile(repo / "in" / "keep.txt"), "in\n");
  EXPECT_FALSE(fs::exists(repo / "out"));
  EXPECT_EQ(git.Git(repo, {"status", "--porcelain=v2"}), "");
  EXPECT_EQ(git.Git(repo, {"ls-files", "-t", "out"}), "S out/away.txt\n");
}

// Attributes that convert a file on its way into the index or out to the work tree: the
// built-in Git converts neither way, so staging such a file, and a switch, merge, stash or
// restore that would write one, is refused with nothing changed.
TEST_F(GitWriteRefusal, FilteredAndEncodedFilesAreNeverWrittenUnconverted) {
  // main gains the attributes and a UTF-16 file through the CLI, which converts it; "lfs" adds
  // a smudge-filtered file whose attribute only that branch's .gitattributes names.
  git.Git(repo, {"config", "filter.fake.smudge", "tr a-z A-Z"});
  git.Git(repo, {"config", "filter.fake.clean", "tr A-Z a-z"});
  git.Git(repo, {"checkout", "-q", "-b", "lfs"});
  test::WriteFile(repo / ".gitattributes", "*.big filter=fake\n");
  git.Git(repo, {"add", ".gitattributes"});
  git.Commit(repo, "data.big", "stored\n", "filtered");
  ASSERT_EQ(test::ReadFile(repo / "data.big"), "stored\n");
  git.Git(repo, {"checkout", "-q", "main"});
  ASSERT_FALSE(fs::exists(repo / ".gitattributes"));

  const std::string before = Everything(git, repo);
  EXPECT_EQ(GitErrorIn(repo, {"switch", "lfs"}),
            "Filter drivers (including Git LFS) and working-tree encodings require external Git; built-in Git would "
            "write data.big unconverted");
  EXPECT_EQ(Everything(git, repo), before);
  for (const Request& request :
       {Request{"checkout", "lfs"}, Request{"merge", "lfs"}, Request{"switch", "-c", "topic", "lfs"}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    EXPECT_NE(GitErrorIn(repo, request).find("would write data.big unconverted"), std::string::npos);
    EXPECT_EQ(Everything(git, repo), before);
  }
  // Files without those attributes are written as before.
  EXPECT_EQ(GitRequestIn(repo, {"switch", "ahead"}).output, "Switched to ahead\n");
  EXPECT_EQ(GitRequestIn(repo, {"switch", "main"}).output, "Switched to main\n");
  EXPECT_EQ(Everything(git, repo), before);

  // A UTF-16 file, added by the CLI (stored as UTF-8) and then changed in the work tree.
  test::WriteFile(repo / ".gitattributes", "*.u16 working-tree-encoding=UTF-16LE-BOM\n");
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("h\0i\0\n\0", 6);
  test::WriteFile(repo / "text.u16", utf16);
  git.Git(repo, {"add", ".gitattributes", "text.u16"});
  git.Git(repo, {"commit", "-q", "-m", "utf-16"});
  ASSERT_EQ(git.Git(repo, {"cat-file", "-p", "HEAD:text.u16"}), "hi\n");
  test::WriteFile(repo / "text.u16", utf16 + std::string("!\0\n\0", 4));
  test::WriteFile(repo / "new.u16", utf16);
  const std::string changed = Everything(git, repo);
  for (const Request& request : {Request{"add", "--", "new.u16"}, Request{"add", "--", "text.u16"},
                                 Request{"add", "-A"}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    EXPECT_NE(GitErrorIn(repo, request).find("Working-tree encodings (UTF-16LE-BOM) are not supported by built-in "
                                             "staging; stage "),
              std::string::npos);
    EXPECT_EQ(Everything(git, repo), changed);
  }
  for (const Request& request : {Request{"stash", "push"}, Request{"restore", "text.u16"}, Request{"restore", "."}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    EXPECT_NE(GitErrorIn(repo, request).find("would write text.u16 unconverted"), std::string::npos);
    EXPECT_EQ(Everything(git, repo), changed);
  }
  // A clone's checkout is refused the same way, and the clone leaves nothing behind.
  EXPECT_NE(GitErrorIn(git.root(), {"clone", repo.string(), "copy"}).find("would write text.u16 unconverted"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(git / "copy"));
  EXPECT_EQ(GitErrorIn(git.root(), {"clone", "--branch", "side", repo.string(), "plain"}), "");
  EXPECT_EQ(test::ReadFile(git / "plain" / "s.txt"), "side\n");
}

// A bare clone's HEAD names the branch the source's HEAD names, whatever the initial branch of
// new repositories is; a clone of the bare one checks that branch out.
TEST_F(GitWriteRefusal, ABareCloneKeepsTheSourcesHeadBranch) {
  const fs::path source = git / "source";
  git.Git(git.root(), {"init", "-q", "-b", "master", source.string()});
  git.Commit(source, "f.txt", "f\n", "f");
  git.Git(source, {"branch", "other"});
  const auto result =
      test::RunProgram({DRELK_GIT_REQUEST, "--cwd", git.root().string(), "--", "clone", "--bare", source.string(),
                        "ours.git"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(git.Git(git / "ours.git", {"symbolic-ref", "HEAD"}), "refs/heads/master\n");
  EXPECT_EQ(git.Git(git / "ours.git", {"for-each-ref", "--format=%(refname)"}), "refs/heads/master\nrefs/heads/other\n");
  git.Git(git.root(), {"clone", "-q", (git / "ours.git").string(), "work"});
  EXPECT_EQ(test::ReadFile(git / "work" / "f.txt"), "f\n");
  EXPECT_EQ(git.Git(git / "work", {"symbolic-ref", "HEAD"}), "refs/heads/master\n");
  // A branch asked for is HEAD instead; one the source lacks fails the clone, which leaves
  // nothing behind.
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", "--bare", "--branch", "other", source.string(), "other.git"}), "");
  EXPECT_EQ(git.Git(git / "other.git", {"symbolic-ref", "HEAD"}), "refs/heads/other\n");
  EXPECT_EQ(GitErrorIn(git.root(), {"clone", "--bare", "--branch", "none", source.string(), "none.git"}),
            "Remote branch none not found in upstream origin");
  EXPECT_FALSE(fs::exists(git / "none.git"));
}

// An intent-to-add file is a new file in the work tree's diff, as the CLI prints it (an empty
// one with its header alone), and the patch applies with git apply.
TEST_F(GitWriteRefusal, AnIntentToAddFileDiffsAsANewFile) {
  test::WriteFile(repo / "ita.txt", "hello\nworld\n");
  test::WriteFile(repo / "empty.txt", "");
  fs::create_directories(repo / "fresh");
  test::WriteFile(repo / "fresh" / "n.txt", "in a new folder\n");
  test::WriteFile(repo / "gone.txt", "");
  test::WriteFile(repo / "a.txt", "base\nmore\n");
  git.Git(repo, {"add", "-N", "ita.txt", "empty.txt", "fresh/n.txt", "gone.txt"});
  fs::remove(repo / "gone.txt");
  // The built-in diff finds no renames; else the CLI would pair the two empty files.
  git.Git(repo, {"config", "diff.renames", "false"});
  const std::string cli = git.Git(repo, {"diff"});
  ASSERT_NE(cli.find("new file mode 100644\nindex 0000000..e69de29\ndiff --git a/fresh/n.txt"), std::string::npos)
      << cli;
  EXPECT_EQ(GitRequestIn(repo, {"diff"}).output, cli);
  EXPECT_EQ(GitRequestIn(repo, {"diff", "--", "fresh"}).output, git.Git(repo, {"diff", "--", "fresh"}));
  EXPECT_EQ(GitRequestIn(repo, {"diff", "--cached"}).output, git.Git(repo, {"diff", "--cached"}));

  const std::string patch = GitRequestIn(repo, {"diff", "--", "ita.txt", "empty.txt", "fresh", "a.txt"}).output;
  test::WriteFile(git / "ita.patch", patch);
  git.Git(git.root(), {"clone", "-q", repo.string(), "copy"});
  git.Git(git / "copy", {"apply", "--index", (git / "ita.patch").string()});
  EXPECT_EQ(test::ReadFile(git / "copy" / "ita.txt"), "hello\nworld\n");
  EXPECT_EQ(test::ReadFile(git / "copy" / "empty.txt"), "");
  EXPECT_EQ(test::ReadFile(git / "copy" / "fresh" / "n.txt"), "in a new folder\n");
  EXPECT_EQ(test::ReadFile(git / "copy" / "a.txt"), "base\nmore\n");
}

}  // namespace
}  // namespace drelk
