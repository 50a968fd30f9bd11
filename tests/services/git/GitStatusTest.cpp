/*
 * Status requests are compared byte for byte with what the git command line prints for the same
 * repository. The fixture builds repositories in awkward states, the request helpers run the
 * status command in process, and a matching CLI call supplies the expected text, with explicit
 * lines checked as well so that the wanted codes are known to occur. Other tests cover the view
 * from a subfolder, the entry limit, path quoting without a repository, and a file that another
 * thread keeps rewriting.
 */
#include "services/git/GitStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/git/GitCommandRunner.h"
#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// The environment is isolated before the runner starts because libgit2 reads its configuration
// paths when it is initialised; a developer's own settings could otherwise change the listing.
git::Result Request(const std::vector<std::string>& arguments, const fs::path& cwd) {
  test::IsolateGitEnvironment();
  return GitCommandRunner(arguments, cwd.string(), nullptr, nullptr, nullptr);
}

// The error is checked with EXPECT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns a string. After a failure the caller still gets the output.
std::string Status(const fs::path& cwd, bool nul = false) {
  std::vector<std::string> arguments{"status", "--porcelain=v1", "--branch", "--untracked-files=all"};
  if (nul) arguments.push_back("-z");
  const auto result = Request(arguments, cwd);
  EXPECT_EQ(result.error, "");
  return result.output;
}

class GitStatus : public ::testing::Test {
 protected:
  test::GitFixture git;

  // core.quotePath=false stops the CLI from escaping bytes above 0x7f, which QuoteGitPath leaves
  // alone too.
  std::string Cli(const fs::path& repo, bool nul = false) {
    if (nul) return git.Git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-b", "-uall", "-z"});
    return git.Git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-b", "-uall"});
  }

  // Staged, unstaged and both, A+M, deletions on either side, a staged rename, nested
  // untracked files and a name with a double quote.
  fs::path ChangeMatrix() {
    const fs::path repo = git.Init("matrix");
    fs::create_directories(repo / "src");
    // Each file holds its own name, so no two have equal content and old.txt remains the one exact
    // rename source.
    for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "src/f.txt", "src/g.txt"})
      test::WriteFile(repo / name, name + "\n");
    test::WriteFile(repo / "old.txt", "a file that is renamed, long enough to be recognised\n");
    git.Git(repo, {"add", "-A"});
    git.Git(repo, {"commit", "-q", "-m", "base"});
    test::WriteFile(repo / "a.txt", "staged\n");
    git.Git(repo, {"add", "a.txt"});
    test::WriteFile(repo / "b.txt", "unstaged\n");
    // Staging one text and then writing another gives c.txt a change in both columns, "MM". The
    // same steps on a file absent from the commit give new.txt "AM".
    test::WriteFile(repo / "c.txt", "staged\n");
    git.Git(repo, {"add", "c.txt"});
    test::WriteFile(repo / "c.txt", "and again\n");
    test::WriteFile(repo / "new.txt", "new\n");
    git.Git(repo, {"add", "new.txt"});
    test::WriteFile(repo / "new.txt", "new, edited\n");
    git.Git(repo, {"rm", "-q", "d.txt"});
    fs::remove(repo / "e.txt");
    git.Git(repo, {"mv", "old.txt", "renamed.txt"});
    test::WriteFile(repo / "src/f.txt", "changed below src\n");
    fs::create_directories(repo / "zz/deep/er");
    test::WriteFile(repo / "zz/deep/er/x.txt", "x\n");
    test::WriteFile(repo / "zz/y.txt", "y\n");
    test::WriteFile(repo / "aa-untracked.txt", "u\n");
    test::WriteFile(repo / "q\"uote.txt", "q\n");
    return repo;
  }
};

TEST_F(GitStatus, MatchesTheCliOnTheChangeMatrix) {
  const fs::path repo = ChangeMatrix();
  const std::string plain = Status(repo);
  EXPECT_EQ(plain, Cli(repo));
  EXPECT_NE(plain.find("R  old.txt -> renamed.txt\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("AM new.txt\n"), std::string::npos);
  EXPECT_NE(plain.find("?? \"q\\\"uote.txt\"\n"), std::string::npos);
  // Untracked files come after every tracked change, whatever their names.
  EXPECT_LT(plain.rfind("M "), plain.find("?? aa-untracked.txt"));

  const std::string nul = Status(repo, true);
  EXPECT_EQ(nul, Cli(repo, true));
  // With -z a rename lists the new path first and the old one after it, with no arrow. The length
  // is given because the text holds NULs: 3 + 11 + 1 for the first part and 7 + 1 for the second
  // make 23.
  EXPECT_NE(nul.find(std::string("R  renamed.txt\0old.txt\0", 23)), std::string::npos);
  EXPECT_EQ(nul.find('\n'), std::string::npos);
}

TEST_F(GitStatus, GitRequestProgramMatchesTheCli) {
  const fs::path repo = ChangeMatrix();
  // This goes through the built program instead of the in-process runner, and its standard output
  // must be one JSON object. A bare "status" has to give the same text as the spelled-out
  // porcelain options.
  const auto r = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto result = nlohmann::json::parse(r.out);
  EXPECT_EQ(result["error"], "");
  EXPECT_EQ(result["output"], Cli(repo));
}

TEST_F(GitStatus, SubfolderShowsPathsBelowItWithoutThePrefix) {
  const fs::path repo = ChangeMatrix();
  // The display rule, applied to the root listing: "src/" is removed where it leads.
  std::string expected;
  std::string root = Status(repo);
  for (std::size_t at = 0; at < root.size();) {
    const std::size_t end = root.find('\n', at);
    std::string line = root.substr(at, end - at);
    // A path starts at column 3, after two code letters and a space, so " M src/f.txt" becomes " M
    // f.txt". The branch line and root paths do not match and pass through unchanged.
    if (line.compare(0, 7, "?? src/") == 0 || line.compare(3, 4, "src/") == 0) line.erase(3, 4);
    expected += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(Status(repo / "src"), expected);
  EXPECT_NE(expected.find(" M f.txt\n"), std::string::npos);
  EXPECT_NE(expected.find("M  a.txt\n"), std::string::npos);  // a root path stays as it is
  // NUL-terminated paths keep their repository-relative form.
  EXPECT_EQ(Status(repo / "src", true), Status(repo, true));
  // A path filter names paths below the request folder.
  EXPECT_EQ(Request({"status", "--", "f.txt"}, repo / "src").output, "## main\n M f.txt\n");
  // The file exists in the repository, but the filter climbs above the request folder and is
  // refused.
  EXPECT_EQ(Request({"status", "--", "../a.txt"}, repo / "src").error, "Path escapes the working tree");
}

TEST_F(GitStatus, BranchLines) {
  const fs::path repo = git.Init("r");
  EXPECT_EQ(Status(repo), "## No commits yet on main\n");
  git.Commit(repo, "a.txt", "a\n", "first");
  EXPECT_EQ(Status(repo), "## main\n");
  EXPECT_EQ(Status(repo, true), std::string("## main\0", 8));
  // A clone's main tracks origin/main, so one commit made only in the clone gives "ahead 1".
  git.Git(git.root(), {"clone", "-q", repo.string(), "clone"});
  git.Commit(git / "clone", "b.txt", "b\n", "ahead");
  EXPECT_EQ(Status(git / "clone"), "## main...origin/main [ahead 1]\n");
  EXPECT_EQ(Status(git / "clone"), Cli(git / "clone"));
}

TEST_F(GitStatus, ConflictCodesMatchTheCli) {
  const fs::path repo = git.Init("r");
  // The base texts are unlike the short replacements below, so the merge does not pair a deleted
  // file with an added one as a rename.
  for (const std::string name : {"both.txt", "ours-deleted.txt", "theirs-deleted.txt"})
    test::WriteFile(repo / name, "base content of " + name + "\nwith a second line\nand a third one\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "base"});
  git.Git(repo, {"switch", "-q", "-c", "theirs"});
  test::WriteFile(repo / "both.txt", "theirs\n");
  test::WriteFile(repo / "added.txt", "theirs\n");
  test::WriteFile(repo / "ours-deleted.txt", "theirs changed it\n");
  fs::remove(repo / "theirs-deleted.txt");
  // A file on one side where the other has a folder: that side's file is moved aside and
  // is in the index at its stage only.
  fs::create_directories(repo / "dir-theirs");
  test::WriteFile(repo / "dir-theirs/inner.txt", "theirs\n");
  test::WriteFile(repo / "file-theirs", "theirs\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "theirs"});
  // Switching back takes the files added on theirs off the disk. Only then can dir-theirs be
  // written as a file and file-theirs be made a folder.
  git.Git(repo, {"switch", "-q", "main"});
  test::WriteFile(repo / "both.txt", "ours\n");
  test::WriteFile(repo / "added.txt", "ours\n");
  fs::remove(repo / "ours-deleted.txt");
  test::WriteFile(repo / "theirs-deleted.txt", "ours changed it\n");
  test::WriteFile(repo / "dir-theirs", "ours\n");
  fs::create_directories(repo / "file-theirs");
  test::WriteFile(repo / "file-theirs/inner.txt", "ours\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "ours"});
  git.TryGit(repo, {"merge", "-q", "theirs"});  // stops at the conflicts

  const std::string status = Status(repo);
  EXPECT_EQ(status, Cli(repo));
  // The first letter is our side and the second theirs: DU was deleted by us and changed by them,
  // UD the reverse. The files moved aside carry the side's name, ~HEAD for ours and ~theirs for
  // the merged branch.
  for (const std::string line : {"UU both.txt\n", "AA added.txt\n", "DU ours-deleted.txt\n", "UD theirs-deleted.txt\n",
                                 "AU dir-theirs~HEAD\n", "UA file-theirs~theirs\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << " in\n" << status;
}

// Entries that are in the index without being staged content, and staged changes whose file is
// still on disk: each shows as the CLI shows it, in both columns.
TEST_F(GitStatus, IntentToAddAndStagedDeletionsOfFilesOnDisk) {
  const fs::path repo = git.Init("r");
  fs::create_directories(repo / "inc");
  for (const std::string name : {"a.txt", "keep.txt", "inc/stdio.h", "inc/stdlib.h"})
    test::WriteFile(repo / name, name + "\n");
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "base"});
  test::WriteFile(repo / "ita.txt", "intent\n");
  test::WriteFile(repo / "ita-empty.txt", "");
  // add -N records the path without its content, so the addition shows in the work-tree column as
  // " A" rather than "A ".
  git.Git(repo, {"add", "-N", "ita.txt", "ita-empty.txt"});
  // --cached removes the index entry and leaves the file, so one path yields two lines: a staged
  // deletion and an untracked file.
  git.Git(repo, {"rm", "-q", "--cached", "a.txt"});
  git.Git(repo, {"rm", "-q", "-r", "--cached", "inc"});
  test::WriteFile(repo / "keep.txt", "changed\n");

  const std::string status = Status(repo);
  EXPECT_EQ(status, Cli(repo));
  for (const std::string line : {" A ita.txt\n", " A ita-empty.txt\n", "D  a.txt\n", "?? a.txt\n", "D  inc/stdio.h\n",
                                 "?? inc/stdio.h\n", " M keep.txt\n"})
    EXPECT_NE(status.find(line), std::string::npos) << line << " in\n" << status;
  EXPECT_EQ(Status(repo, true), Cli(repo, true));
  // A path filter keeps both lines of a path.
  EXPECT_EQ(Request({"status", "--", "a.txt"}, repo).output, "## main\nD  a.txt\n?? a.txt\n");

  // An intent-to-add file deleted from disk.
  git.Git(repo, {"rm", "-q", "--cached", "ita-empty.txt"});
  // The index still has the intent-to-add entry while the file is gone, which turns " A" into "
  // D".
  fs::remove(repo / "ita.txt");
  EXPECT_EQ(Status(repo), Cli(repo));
  EXPECT_NE(Status(repo).find(" D ita.txt\n"), std::string::npos);
}

TEST_F(GitStatus, EntryLimit) {
  const fs::path repo = git.Init("r");
  git.Commit(repo, "a.txt", "a\n", "first");
  fs::create_directories(repo / "many");
  for (int i = 0; i < 4000; ++i) test::WriteFile(repo / "many" / (std::to_string(i) + ".txt"), "");
  const std::string listed = Status(repo);
  // The 4000 files and the branch line make 4001 lines. The limit counts entries only, so exactly
  // 4000 still pass; one more file refuses the whole request with no partial list.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4001);
  test::WriteFile(repo / "one-more.txt", "");
  const auto refused = Request({"status"}, repo);
  EXPECT_EQ(refused.error, "Too many changed files (limit 4000)");
  EXPECT_EQ(refused.output, "");
}

TEST(GitStatusPaths, QuotingAndDisplay) {
  // A double quote, a backslash or a control character puts the whole name in quotes with C-style
  // escapes. Spaces and UTF-8 bytes alone do not.
  const std::vector<std::pair<std::string, std::string>> quoted = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"a\"b", "\"a\\\"b\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nfeed\r", "\"line\\nfeed\\r\""},
      {"back\\slash", "\"back\\\\slash\""},
  };
  for (const auto& [path, expected] : quoted) EXPECT_EQ(QuoteGitPath(path), expected) << path;

  // No repository is needed here; the prefix and the NUL flag decide the result. The prefix ends
  // in a slash, so "srcx/" does not match it, and with NUL termination the path is neither
  // shortened nor quoted.
  const WorkingRepository src{nullptr, "src/"};
  GitArguments plain, nul;
  nul.nul_terminated = true;
  EXPECT_EQ(DisplayStatusPath(src, plain, "src/a.c"), "a.c");
  EXPECT_EQ(DisplayStatusPath(src, plain, "b.c"), "b.c");
  EXPECT_EQ(DisplayStatusPath(src, plain, "srcx/a\"c"), "\"srcx/a\\\"c\"");
  EXPECT_EQ(DisplayStatusPath(src, nul, "src/a\"c"), "src/a\"c");
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A 4 MB file rewritten in a loop while statuses run: each request either answers
// (its second look found the file whole) or names the file and says it changed while read;
// none answers with the library's bare "error reading file for hashing: ".
TEST_F(GitStatus, AFileRewrittenWhileHashedIsReadAgainOrNamed) {
  const fs::path repo = git.Init("busy");
  test::WriteFile(repo / "big.bin", std::string(4 << 20, 'a'));
  git.Git(repo, {"add", "-A"});
  git.Git(repo, {"commit", "-q", "-m", "base"});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop; ++round) {
      // Truncating empties the file at the start of each round, so a reader can meet any length
      // from 0 up to the full 4 MB.
      std::ofstream out(repo / "big.bin", std::ios::binary | std::ios::trunc);
      // The letters run from 'b' to 'u' and never reach the committed 'a', so a file read whole is
      // still a changed one. 64 chunks of 64 KB bring it back to its committed size.
      const std::string chunk(64 << 10, static_cast<char>('b' + round % 20));
      for (int i = 0; i < 64 && !stop; ++i) out << chunk;
    }
  });
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    const auto result = Request({"status"}, repo);
    if (result.error.empty()) {
      ++answered;
      continue;
    }
    // This must not be an ASSERT: returning early would destroy a thread that is still joinable,
    // which ends the whole test program.
    EXPECT_EQ(result.error.rfind("error reading file for hashing: big.bin changed while it was read", 0), 0u)
        << result.error;
  }
  // The flag is set before the join, since the writer loops until it sees it.
  stop = true;
  writer.join();
  // At least one of the 40 requests has to succeed; otherwise a status that refused every time
  // would pass.
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace drelk
