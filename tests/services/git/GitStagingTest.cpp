/*
 * Sends add, reset, rm --cached and show-conflict requests through the real runner and judges the
 * outcome with the git CLI. GitStaging starts from a clean commit, GitConflict from a merge that
 * stopped at conflicts. A test changes the work tree, sends a request, then checks the error text
 * and what is staged; for a refusal it compares the bytes of .git/index before and after. Where
 * the CLI has the same operation, some tests repeat the steps with it in a twin repository and
 * compare the two.
 */
#include "services/git/GitStaging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;

// Index, HEAD and work tree agree after SetUp, so whatever Staged() lists was put there by the
// test. The "*.log" rule is there for the tests of ignored files.
class GitStaging : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;

  void SetUp() override {
    repo = git.Init("r");
    fs::create_directories(repo / "src");
    test::WriteFile(repo / "a.txt", "a\n");
    test::WriteFile(repo / "b.txt", "b\n");
    test::WriteFile(repo / "src/c.txt", "c\n");
    test::WriteFile(repo / ".gitignore", "*.log\n");
    git.Git(repo, {"add", "-A"});
    git.Git(repo, {"commit", "-q", "-m", "base"});
  }
  // Compares the index with HEAD, so changes that are in the work tree alone do not show. A
  // changed a.txt gives "M\ta.txt\n" once it is staged.
  std::string Staged() { return git.Git(repo, {"diff", "--cached", "--name-status"}); }
};

TEST_F(GitStaging, AddResetAndRmCached) {
  test::WriteFile(repo / "a.txt", "changed\n");
  test::WriteFile(repo / "new.txt", "new\n");
  fs::remove(repo / "b.txt");
  // b.txt no longer exists on disk, so adding it stages its deletion. One request may mix changed,
  // new and deleted paths.
  EXPECT_EQ(GitErrorIn(repo, {"add", "--", "a.txt", "new.txt", "b.txt"}), "");
  // The CLI lists by path, not in the order of the request.
  EXPECT_EQ(Staged(), "M\ta.txt\nD\tb.txt\nA\tnew.txt\n");
  test::ExpectFsckClean(git, repo);

  // a.txt gets HEAD's entry back, while new.txt has none in HEAD and leaves the index. b.txt is
  // not named and stays staged as deleted.
  EXPECT_EQ(GitErrorIn(repo, {"reset", "--", "a.txt", "new.txt"}), "");
  EXPECT_EQ(Staged(), "D\tb.txt\n");
  EXPECT_TRUE(fs::exists(repo / "new.txt"));  // the work tree is never touched
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "changed\n");
  // The file is still missing from the work tree; reset needs just the path and HEAD's entry.
  EXPECT_EQ(GitErrorIn(repo, {"reset", "--", "b.txt"}), "");
  EXPECT_EQ(Staged(), "");
  // rm is accepted with --cached, the form that leaves the files on disk.
  EXPECT_EQ(GitErrorIn(repo, {"rm", "--", "b.txt"}), "Unsupported built-in Git operation: rm");

  // From a subfolder the paths are taken below it.
  test::WriteFile(repo / "src/c.txt", "c2\n");
  EXPECT_EQ(GitErrorIn(repo / "src", {"add", "--", "c.txt"}), "");
  EXPECT_EQ(Staged(), "M\tsrc/c.txt\n");
  test::ExpectFsckClean(git, repo);
}

TEST_F(GitStaging, RefusalsLeaveTheIndexFileAlone) {
  test::WriteFile(repo / "a.txt", "changed\n");
  test::WriteFile(repo / "debug.log", "ignored\n");
  test::WriteFile(repo / ".gitattributes", "*.bin filter=lfs\n");
  test::WriteFile(repo / "data.bin", "x");
  // Holds the raw file, so even a rewrite with the same entries but other stored file times would
  // be noticed.
  const std::string before = test::ReadFile(repo / ".git/index");
  // The first row pairs a file that could be staged with an ignored one. As the index must stay
  // the same, one bad path refuses the whole request.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"add", "--", "a.txt", "debug.log"}, "Selected file is ignored"},
      {{"add", "--", "data.bin"}, "External clean filters (including Git LFS) are not supported by built-in staging"},
      {{"add", "--", "src"}, "Directory/submodule staging is not supported; select a file"},
      {{"add", "--", "/etc/passwd"}, "Use a repository-relative path"},
      {{"add", "--", "../x"}, "Path escapes the working tree"},
      {{"add", "--", "."}, "Select an individual file"},
      {{"add"}, "Select an individual file"},
      {{"reset", "--", "src"}, "Select an individual file"},
      // "." before "--" is the parser's, not the whole-tree form.
      {{"add", ".", "b.txt"}, "Unsupported built-in Git argument: ."},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(GitErrorIn(repo, arguments), message);
    EXPECT_EQ(test::ReadFile(repo / ".git/index"), before);
  }
  // From src the dot names that folder and gets the folder's message; at the root the same
  // arguments gave "Select an individual file".
  EXPECT_EQ(GitErrorIn(repo / "src", {"add", "--", "."}), "Directory/submodule staging is not supported; select a file");
  // A tracked file that matches an ignore rule is staged.
  git.Git(repo, {"add", "-f", "debug.log"});
  // Once committed, debug.log is tracked, and ignore rules apply to untracked files.
  git.Git(repo, {"commit", "-q", "-m", "tracked log"});
  test::WriteFile(repo / "debug.log", "changed\n");
  EXPECT_EQ(GitErrorIn(repo, {"add", "--", "debug.log"}), "");
}

// rm --cached takes paths out of the index, tracked or only staged, and leaves the files: the
// CLI's own rm --cached in a twin repository gives the same index, status and commit.
TEST_F(GitStaging, RmCachedMatchesTheCliInATwin) {
  const fs::path twin = git / "twin";
  git.Git(git.root(), {"clone", "-q", repo.string(), twin.string()});
  // Gives both repositories the same mix of paths: a.txt and src/c.txt unchanged, b.txt staged
  // with new content, new.txt staged but not in HEAD.
  for (const fs::path& r : {repo, twin}) {
    test::WriteFile(r / "new.txt", "staged only\n");
    // The staged content equals the file on disk. That matters for the twin, as git rm --cached
    // without -f refuses an entry that differs from both the file and HEAD.
    test::WriteFile(r / "b.txt", "b changed and staged\n");
    git.Git(r, {"add", "new.txt", "b.txt"});
  }
  const std::string before = test::ReadFile(repo / ".git/index");
  // src is a folder, and a.txt before it must not be removed either.
  EXPECT_EQ(GitErrorIn(repo, {"rm", "--cached", "--", "a.txt", "src"}), "Select an individual file");
  EXPECT_EQ(test::ReadFile(repo / ".git/index"), before);
  const std::vector<std::string> paths = {"a.txt", "b.txt", "new.txt", "src/c.txt"};
  std::vector<std::string> request = {"rm", "--cached", "--"};
  request.insert(request.end(), paths.begin(), paths.end());
  ASSERT_EQ(GitErrorIn(repo, request), "");
  std::vector<std::string> cli = {"rm", "-q", "--cached", "--"};
  cli.insert(cli.end(), paths.begin(), paths.end());
  ASSERT_EQ(git.TryGit(twin, cli).exitCode, 0);
  EXPECT_EQ(test::CliView(git, repo), test::CliView(git, twin));
  // new.txt is absent here because HEAD never had it: taking it out of the index leaves no
  // difference.
  EXPECT_EQ(Staged(), "D\ta.txt\nD\tb.txt\nD\tsrc/c.txt\n");
  for (const auto& path : paths) EXPECT_TRUE(fs::exists(repo / path)) << path;
  EXPECT_EQ(test::ReadFile(repo / "b.txt"), "b changed and staged\n");
  // The next commit deletes them from the branch, in both.
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", "drop"}), "");
  git.Git(twin, {"commit", "-q", "-m", "drop"});
  EXPECT_EQ(test::CliView(git, repo), test::CliView(git, twin));
  // .gitignore is the one committed path that the request did not name.
  EXPECT_EQ(git.Git(repo, {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\n");
  test::ExpectFsckClean(git, repo);
  // reset keeps its meaning of putting HEAD's entry back.
  git.Git(repo, {"add", "a.txt"});
  git.Git(repo, {"commit", "-q", "-m", "a again"});
  git.Git(repo, {"rm", "-q", "--cached", "a.txt"});
  EXPECT_EQ(GitErrorIn(repo, {"reset", "--", "a.txt"}), "");
  EXPECT_EQ(Staged(), "");
}

// The index is changed under index.lock, as every git program changes it: a lock someone holds
// refuses the change with the usual message, leaves index and lock alone, and a change leaves
// no file of its own behind.
TEST_F(GitStaging, IndexLockIsTakenAndRespected) {
  // Without a real change to stage, a request could succeed with nothing to write, and the lock
  // would not be tested.
  test::WriteFile(repo / "a.txt", "changed\n");
  const fs::path lock = repo / ".git" / "index.lock";
  test::WriteFile(lock, "someone else's\n");
  const std::string before = test::ReadFile(repo / ".git/index");
  // The message names the full path of the lock, so it is built from this repository's folder.
  const std::string message = "failed to lock file '" + lock.string() + "' for writing";
  // The first list spells out its type and the others take theirs from it.
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{"add", "--", "a.txt"}, {"reset", "--", "a.txt"}, {"rm", "--cached", "--", "a.txt"},
        {"add", "-A"}}) {
    SCOPED_TRACE(::testing::PrintToString(request));
    EXPECT_EQ(GitErrorIn(repo, request), message);
    EXPECT_EQ(test::ReadFile(repo / ".git/index"), before);
    // The lock belongs to someone else, so a refused request may neither overwrite nor delete it.
    EXPECT_EQ(test::ReadFile(lock), "someone else's\n");
  }
  fs::remove(lock);
  ASSERT_EQ(GitErrorIn(repo, {"add", "--", "a.txt"}), "");
  EXPECT_EQ(Staged(), "M\ta.txt\n");
  // A refusal after the lock was taken releases it.
  test::WriteFile(repo / "x.log", "ignored\n");
  EXPECT_EQ(GitErrorIn(repo, {"add", "--", "x.log"}), "Selected file is ignored");
  std::vector<std::string> left;
  // The prefix finds a leftover index.lock as well as a temporary file named after the index.
  for (const auto& entry : fs::directory_iterator(repo / ".git"))
    if (entry.path().filename().string().rfind("index", 0) == 0) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"index"});
  test::ExpectFsckClean(git, repo);

  // A repository without an index file yet gets its first one.
  const fs::path fresh = git.Init("fresh");
  // Init made no commit and no index, which the assertion below confirms before the request.
  test::WriteFile(fresh / "x.txt", "x\n");
  ASSERT_FALSE(fs::exists(fresh / ".git" / "index"));
  ASSERT_EQ(GitErrorIn(fresh, {"add", "--", "x.txt"}), "");
  // hash-object ends its output with a newline, so the first 40 characters are the bare object id.
  // The 0 after it is the stage of an entry without conflict.
  EXPECT_EQ(git.Git(fresh, {"ls-files", "-s"}),
            "100644 " + git.Git(fresh, {"hash-object", "x.txt"}).substr(0, 40) + " 0\tx.txt\n");
}

// HEAD has no commit yet and so no entry to put back; reset then takes the path out of the index
// and leaves the file.
TEST_F(GitStaging, ResetInAnUnbornRepository) {
  const fs::path fresh = git.Init("fresh");
  test::WriteFile(fresh / "x.txt", "x\n");
  git.Git(fresh, {"add", "x.txt"});
  EXPECT_EQ(GitErrorIn(fresh, {"reset", "--", "x.txt"}), "");
  EXPECT_EQ(git.Git(fresh, {"ls-files"}), "");
  EXPECT_TRUE(fs::exists(fresh / "x.txt"));
}

TEST_F(GitStaging, WholeTreeForms) {
  test::WriteFile(repo / "a.txt", "changed\n");
  test::WriteFile(repo / "src/c.txt", "c2\n");
  test::WriteFile(repo / "src/new.txt", "new\n");
  // "add ." stops at the folder it runs in, so the changed a.txt one level up stays unstaged. "add
  // -A" from the same folder covers the whole work tree.
  EXPECT_EQ(GitErrorIn(repo / "src", {"add", "."}), "");
  EXPECT_EQ(Staged(), "M\tsrc/c.txt\nA\tsrc/new.txt\n");
  EXPECT_EQ(GitErrorIn(repo / "src", {"add", "-A"}), "");
  EXPECT_EQ(Staged(), "M\ta.txt\nM\tsrc/c.txt\nA\tsrc/new.txt\n");
  // A staged rename is unstaged once, both of its paths.
  git.Git(repo, {"mv", "b.txt", "renamed.txt"});
  // Without paths, reset unstages everything. If it missed either half of the rename, Staged()
  // would still list b.txt as deleted or renamed.txt as added.
  EXPECT_EQ(GitErrorIn(repo, {"reset"}), "");
  EXPECT_EQ(Staged(), "");
  EXPECT_TRUE(fs::exists(repo / "renamed.txt"));
  // With nothing to unstage the request succeeds and says so in its output, not as an error.
  EXPECT_EQ(test::GitRequestIn(repo, {"reset"}).output, "No changes.\n");
  git.Git(repo, {"add", "-A"});
  EXPECT_EQ(test::GitRequestIn(repo, {"add", "--all"}).output, "No changes.\n");
  test::ExpectFsckClean(git, repo);
}

// After the merge f.txt and g.txt have all three stages in the index. gone.txt has just base and
// ours, because one branch deleted it while the other changed it.
class GitConflict : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;

  void SetUp() override {
    repo = git.Init("r");
    test::WriteFile(repo / "f.txt", "base\n");
    test::WriteFile(repo / "g.txt", "base\n");
    test::WriteFile(repo / "gone.txt", "base\n");
    git.Git(repo, {"add", "-A"});
    git.Git(repo, {"commit", "-q", "-m", "base"});
    // The branch starts at the base commit, so both sides later change the same lines and cannot
    // be merged automatically.
    git.Git(repo, {"switch", "-q", "-c", "theirs"});
    test::WriteFile(repo / "f.txt", "theirs\n");
    test::WriteFile(repo / "g.txt", "theirs\n");
    fs::remove(repo / "gone.txt");
    git.Git(repo, {"commit", "-q", "-a", "-m", "theirs"});
    git.Git(repo, {"switch", "-q", "main"});
    test::WriteFile(repo / "f.txt", "ours\n");
    test::WriteFile(repo / "g.txt", "ours\n");
    test::WriteFile(repo / "gone.txt", "ours changed\n");
    git.Git(repo, {"commit", "-q", "-a", "-m", "ours"});
    // TryGit is used because a merge that ends in conflicts exits with a non-zero code, which Git
    // would turn into an exception.
    git.TryGit(repo, {"merge", "-q", "theirs"});  // stops at the conflicts
  }
  // Folds content and error into one string, so a test can expect either with a single comparison;
  // the "error: " prefix tells them apart.
  std::string Side(const std::string& stage, const std::string& path = "f.txt") {
    const auto result = test::GitRequestIn(repo, {"show-conflict", "--stage=" + stage, "--", path});
    return result.error.empty() ? result.output : "error: " + result.error;
  }
};

TEST_F(GitConflict, SidesMatchTheIndexStages) {
  // Git numbers the sides of a conflict 1 for base, 2 for ours and 3 for theirs.
  EXPECT_EQ(Side("base"), git.Git(repo, {"show", ":1:f.txt"}));
  EXPECT_EQ(Side("ours"), git.Git(repo, {"show", ":2:f.txt"}));
  EXPECT_EQ(Side("theirs"), git.Git(repo, {"show", ":3:f.txt"}));
  EXPECT_EQ(Side("theirs", "gone.txt"), "error: Conflict version is absent (deleted or not present in this side)");
  EXPECT_EQ(Side("mine"), "error: Choose conflict stage base, ours or theirs");
  EXPECT_EQ(Side("ours", "none.txt"), "error: index does not contain none.txt");
  // For a tracked path without conflict entries the library records no error: the generic
  // text, never its "no error" placeholder.
  test::WriteFile(repo / "g.txt", "resolved\n");
  // Staging the resolved file replaces its three stages by a single entry at stage 0, so there is
  // no "ours" left to show.
  git.Git(repo, {"add", "g.txt"});
  EXPECT_EQ(Side("ours", "g.txt"), "error: Git operation failed");
  EXPECT_NE(git.TryGit(repo, {"show", ":2:g.txt"}).exitCode, 0);
  // The separate program reports the same error in the "error" field of its JSON output.
  const auto program =
      test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "show-conflict", "--stage=ours", "--", "g.txt"});
  EXPECT_NE(program.out.find("\"error\":\"Git operation failed\""), std::string::npos) << program.out;
  EXPECT_EQ(test::GitErrorIn(repo, {"show-conflict", "--stage=ours"}), "Select one conflicted file");
}

TEST_F(GitConflict, MarkersBlockStagingUntilResolved) {
  const std::string before = test::ReadFile(repo / ".git/index");
  EXPECT_EQ(test::GitErrorIn(repo, {"add", "--", "f.txt"}),
            "Unresolved conflict markers remain in f.txt. Resolve and save the file before staging.");
  EXPECT_EQ(test::ReadFile(repo / ".git/index"), before);
  // Markers are seven characters long by default, so a line that starts with six "<" may be
  // staged.
  test::WriteFile(repo / "g.txt", "resolved\n<<<<<< six is not a marker\n");
  EXPECT_EQ(test::GitErrorIn(repo, {"add", "--", "g.txt"}), "");
  // One line of seven "=" is enough to block the file, without the other markers around it.
  test::WriteFile(repo / "f.txt", "resolved\n======= seven\n");
  EXPECT_NE(test::GitErrorIn(repo, {"add", "--", "f.txt"}), "");
  // The attribute lowers the length to three for f.txt: "<<<" now blocks it and "<<" does not. It
  // takes effect from the work tree, without being staged.
  test::WriteFile(repo / ".gitattributes", "f.txt conflict-marker-size=3\n");
  test::WriteFile(repo / "f.txt", "resolved\n<<< three\n");
  EXPECT_EQ(test::GitErrorIn(repo, {"add", "--", "f.txt"}),
            "Unresolved conflict markers remain in f.txt. Resolve and save the file before staging.");
  test::WriteFile(repo / "f.txt", "resolved\n<< two\n");
  EXPECT_EQ(test::GitErrorIn(repo, {"add", "--", "f.txt"}), "");
  // Shows that the comparison with before can fail: the accepted requests did change the index
  // file.
  EXPECT_EQ(test::ReadFile(repo / ".git/index") != before, true);
  // A deleted conflicted file stages its deletion and clears the conflict.
  fs::remove(repo / "gone.txt");
  EXPECT_EQ(test::GitErrorIn(repo, {"add", "--", "gone.txt"}), "");
  // ls-files -u lists unmerged entries, so empty output means that none of the three files is in
  // conflict now.
  EXPECT_EQ(git.Git(repo, {"ls-files", "-u"}), "");
  test::ExpectFsckClean(git, repo);
}

// The limit is inclusive: a side of exactly kGitMaxConflictSideBytes is returned whole, and one
// byte more is refused.
TEST_F(GitConflict, SideSizeLimit) {
  const fs::path big = git.Init("big");
  for (const std::size_t size : {kGitMaxConflictSideBytes, kGitMaxConflictSideBytes + 1}) {
    SCOPED_TRACE(size);
    // An orphan branch gives each size a history of its own, so the second round does not build on
    // the first.
    git.Git(big, {"checkout", "-q", "--orphan", "base" + std::to_string(size)});
    // Switching to an orphan branch keeps the index and files of the last one, so they are cleared
    // here. In the first round nothing is tracked yet, which --ignore-unmatch allows.
    git.Git(big, {"rm", "-rfq", "--ignore-unmatch", "."});
    test::WriteFile(big / "f.txt", "base\n");
    git.Git(big, {"add", "f.txt"});
    git.Git(big, {"commit", "-q", "-m", "base"});
    git.Git(big, {"switch", "-q", "-c", "side" + std::to_string(size)});
    // size - 1 letters and the newline add up to exactly size bytes.
    test::WriteFile(big / "f.txt", std::string(size - 1, 'x') + "\n");
    git.Git(big, {"commit", "-q", "-a", "-m", "big"});
    git.Git(big, {"switch", "-q", "base" + std::to_string(size)});
    test::WriteFile(big / "f.txt", "ours\n");
    git.Git(big, {"commit", "-q", "-a", "-m", "ours"});
    git.TryGit(big, {"merge", "-q", "side" + std::to_string(size)});
    const auto result = test::GitRequestIn(big, {"show-conflict", "--stage=theirs", "--", "f.txt"});
    if (size == kGitMaxConflictSideBytes) {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.output.size(), size);
    } else {
      EXPECT_EQ(result.error, "Conflict version exceeds 1 MiB");
    }
    // Git will not switch branches while the index has unmerged entries, so the merge has to end
    // before the next round.
    git.Git(big, {"merge", "--abort"});
  }
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A UTF-16 file kept as UTF-8 by a working-tree-encoding attribute, touched without a change:
// status and diff show it clean as the CLI does on a twin, and add -A is not blocked by it.
// A real change to it is still shown, and staging it is still refused.
TEST_F(GitStaging, ATouchedWorkingTreeEncodingFileIsNoChange) {
  test::WriteFile(repo / ".gitattributes", "*.u16 working-tree-encoding=UTF-16\n");
  // The length is passed because the text contains zero bytes; without it the string would end
  // after three bytes, at the first of them.
  const std::string utf16("\xFF\xFEh\0i\0\n\0", 8);  // "hi\n" with its byte-order mark
  test::WriteFile(repo / "t.u16", utf16);
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "encoded"});
  // Confirms that the CLI did convert the file, as otherwise the test would compare plain bytes.
  ASSERT_EQ(git.Git(repo, {"cat-file", "-p", "HEAD:t.u16"}), "hi\n");
  const fs::path twin = git / "twin";
  fs::copy(repo, twin, fs::copy_options::recursive);
  // Moves the file time on by five seconds with the content unchanged. The time stored in the
  // index no longer matches, so the content itself has to settle whether the file changed.
  for (const fs::path& r : {repo, twin})
    fs::last_write_time(r / "t.u16", fs::last_write_time(r / "t.u16") + std::chrono::seconds(5));
  test::WriteFile(repo / "a.txt", "changed\n");
  test::WriteFile(twin / "a.txt", "changed\n");

  // The M is in the second column, which stands for the work tree; nothing is staged yet.
  EXPECT_EQ(test::GitRequestIn(repo, {"status"}).output, "## main\n M a.txt\n");
  EXPECT_EQ(git.Git(twin, {"status", "--porcelain"}), " M a.txt\n");
  const std::string diff = test::GitRequestIn(repo, {"diff"}).output;
  EXPECT_EQ(diff.find("t.u16"), std::string::npos) << diff;
  EXPECT_EQ(GitErrorIn(repo, {"add", "-A"}), "");
  git.Git(twin, {"add", "-A"});
  EXPECT_EQ(Staged(), "M\ta.txt\n");
  EXPECT_EQ(git.Git(twin, {"diff", "--cached", "--name-status"}), Staged());

  // "hi" becomes "ho", so the file keeps its eight bytes and its size does not reveal the change.
  test::WriteFile(repo / "t.u16", std::string("\xFF\xFEh\0o\0\n\0", 8));
  // a.txt now has its M in the first column, as it was staged above, while t.u16 differs in the
  // work tree.
  EXPECT_EQ(test::GitRequestIn(repo, {"status"}).output, "## main\nM  a.txt\n M t.u16\n");
  EXPECT_NE(GitErrorIn(repo, {"add", "-A"}).find("Working-tree encodings (UTF-16)"), std::string::npos);
}

}  // namespace
}  // namespace drelk
