/*
 * Commits through the built-in Git code in real repositories, while the git CLI prepares the state
 * and reads back the result, so the code under test does not vouch for itself. Refusals are
 * matched by their exact message, and several tests also check that HEAD has not moved. Most tests
 * call the request in-process on the fixture's repository; two start the git-request program
 * instead and read its JSON answer.
 */
#include "services/git/GitCommit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "GitLocalTestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitRequestIn;

// Gives each test its own repository, since the test framework builds a new fixture object per
// test. Staging and reading HEAD go through the CLI, so a fault in the built-in add cannot hide or
// cause a commit failure.
class GitCommit : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;

  void SetUp() override { repo = git.Init("r"); }
  void Stage(const std::string& file, const std::string& content) {
    test::WriteFile(repo / file, content);
    git.Git(repo, {"add", "--", file});
  }
  // The returned id keeps the CLI's trailing line feed. Comparisons either add "\n" to the other
  // side or profit from it: "parent " + Head() matches a complete header line.
  std::string Head() { return git.Git(repo, {"rev-parse", "HEAD"}); }
};

TEST_F(GitCommit, FirstCommitExactMessageAndIdentity) {
  // On an unborn branch there is no HEAD tree to compare with, and an empty index is still
  // refused.
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "x"}), "No staged changes to commit");
  Stage("a.txt", "a\n");
  const auto result = GitRequestIn(repo, {"commit", "-m", " x\n\n# not a comment"});
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(std::regex_match(result.output, std::regex("Created commit [0-9a-f]{40}\n"))) << result.output;
  // "Created commit " is 15 characters long, so the 40 characters from offset 15 are the object
  // id.
  EXPECT_EQ(result.output.substr(15, 40) + "\n", Head());
  const std::string raw = git.Git(repo, {"cat-file", "-p", "HEAD"});
  EXPECT_EQ(raw.find("parent "), std::string::npos);
  // The first blank line ends the commit header, so the message starts right after it. The leading
  // space and the line beginning with # must survive, as the message is stored without cleanup.
  EXPECT_NE(raw.find("\n\n x\n\n# not a comment"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 16), "\n# not a comment");  // no line feed added
  const std::string author = git.Git(repo, {"log", "-1", "--format=%an <%ae> %at"});
  // Committer and author must agree in name, address and timestamp, so the two formats have to
  // print the same line.
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%cn <%ce> %ct"}), author);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(author.rfind(std::string(test::kGitTestUserName) + " <" + test::kGitTestUserEmail + ">", 0), 0u);
  test::ExpectFsckClean(git, repo);

  // Same tree as HEAD outside a merge: nothing is created.
  const std::string head = Head();
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "again"}), "No staged changes to commit");
  EXPECT_EQ(Head(), head);
  Stage("b.txt", "b\n");
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", "second"}), "");
  EXPECT_NE(git.Git(repo, {"cat-file", "-p", "HEAD"}).find("parent " + head), std::string::npos);
}

// An intent-to-add entry holds a place in the index, not content: the commit leaves it out, as
// the CLI does in a twin repository, and the entry stays for a later add.
TEST_F(GitCommit, IntentToAddIsLeftOutOfTheCommit) {
  // Both repositories go through the same CLI steps and differ only in who makes the second
  // commit, so any difference in the final view comes from the built-in commit.
  const fs::path twin = git.Init("twin");
  for (const fs::path& r : {repo, twin}) {
    test::WriteFile(r / "a.txt", "a\n");
    git.Git(r, {"add", "a.txt"});
    git.Git(r, {"commit", "-q", "-m", "base"});
    test::WriteFile(r / "ita.txt", "intent\n");
    test::WriteFile(r / "a.txt", "changed\n");
    git.Git(r, {"add", "-N", "ita.txt"});
    git.Git(r, {"add", "a.txt"});
  }
  EXPECT_EQ(GitRequestIn(repo, {"diff", "--cached", "--", "ita.txt"}).output, "");
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", "second"}), "");
  git.Git(twin, {"commit", "-q", "-m", "second"});
  EXPECT_EQ(test::CliView(git, repo), test::CliView(git, twin));
  EXPECT_EQ(git.Git(repo, {"ls-tree", "-r", "--name-only", "HEAD"}), "a.txt\n");
  // In porcelain v2 this field means unchanged in the index and added in the work tree, which is
  // how an intent-to-add entry shows. Finding it proves that the commit did not drop the
  // placeholder.
  EXPECT_NE(git.Git(repo, {"status", "--porcelain=v2"}).find(" .A N... "), std::string::npos);
  test::ExpectFsckClean(git, repo);
  // Nothing but a placeholder is not a change to commit.
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "third"}), "No staged changes to commit");
  // Added for real, the file is committed with its content.
  ASSERT_EQ(GitErrorIn(repo, {"add", "--", "ita.txt"}), "");
  EXPECT_EQ(git.Git(repo, {"status", "--porcelain"}), "A  ita.txt\n");
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", "third"}), "");
  EXPECT_EQ(git.Git(repo, {"show", "HEAD:ita.txt"}), "intent\n");
  test::ExpectFsckClean(git, repo);

  // On an unborn branch a placeholder alone commits nothing.
  const fs::path fresh = git.Init("fresh");
  test::WriteFile(fresh / "only.txt", "x\n");
  git.Git(fresh, {"add", "-N", "only.txt"});
  EXPECT_EQ(GitErrorIn(fresh, {"commit", "-m", "x"}), "No staged changes to commit");
  // HEAD still resolves to nothing, so the refused request created no first commit.
  EXPECT_NE(git.TryGit(fresh, {"rev-parse", "--verify", "-q", "HEAD"}).exitCode, 0);
}

// Nothing is staged for the refused messages, yet the error is about the message, so that check
// comes before the one for staged changes. The limit is exclusive: 65536 bytes are refused and
// 65535 accepted.
TEST_F(GitCommit, MessageLimits) {
  const std::string refused = "Commit message must be nonempty and under 64 KiB";
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", ""}), refused);
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "\n"}), refused);
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", " \t\r\n"}), refused);
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", std::string(65536, 'm')}), refused);
  Stage("a.txt", "a\n");
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", std::string(65535, 'm')}), "");
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%B"}).size(), 65536u);  // git adds the line feed
}

TEST_F(GitCommit, HooksSigningAndSequencerStatesAreRefused) {
  git.Commit(repo, "a.txt", "a\n", "base");
  Stage("b.txt", "b\n");
  const std::string head = Head();
  const std::string hooks = "Repository commit hooks require external Git; built-in Git will not bypass them";
  test::WriteFile(repo / ".git/hooks/pre-commit.sample", "#!/bin/sh\nexit 1\n");
  // This hook would succeed if it ran; its presence alone is enough for the refusal.
  test::WriteFile(repo / ".git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "x"}), hooks);
  fs::remove(repo / ".git/hooks/pre-commit");
  git.Git(repo, {"config", "core.hooksPath", "hooks2"});
  fs::create_directories(repo / "hooks2");
  // An empty file counts as a hook too. The request below starts in a subdirectory, so the
  // relative core.hooksPath has to be resolved from the top of the work tree and not from the
  // request's folder.
  test::WriteFile(repo / "hooks2/commit-msg", "");
  fs::create_directories(repo / "sub");
  EXPECT_EQ(GitErrorIn(repo / "sub", {"commit", "-m", "x"}), hooks);
  fs::remove(repo / "hooks2/commit-msg");
  git.Git(repo, {"config", "commit.gpgsign", "true"});
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "x"}),
            "Signed commits are not supported by built-in Git; commit.gpgsign is enabled");
  git.Git(repo, {"config", "commit.gpgsign", "false"});
  // A file holding a commit id is all that marks a cherry-pick in progress; Head() already ends in
  // the line feed such a file has.
  test::WriteFile(repo / ".git/CHERRY_PICK_HEAD", head);
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "x"}), "Finish the active rebase/cherry-pick before committing here");
  fs::remove(repo / ".git/CHERRY_PICK_HEAD");
  // None of the refusals moved HEAD, and b.txt is still staged, so the last commit can succeed
  // once the obstacles are gone.
  EXPECT_EQ(Head(), head);
  // The .sample file and a false gpgsign do not stop a commit.
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "x"}), "");
}

TEST_F(GitCommit, CompletesAMerge) {
  git.Commit(repo, "a.txt", "base\n", "base");
  git.Git(repo, {"switch", "-q", "-c", "theirs"});
  git.Commit(repo, "a.txt", "theirs\n", "theirs");
  const std::string theirs = Head();
  git.Git(repo, {"switch", "-q", "main"});
  git.Commit(repo, "a.txt", "ours\n", "ours");
  const std::string ours = Head();
  // The CLI exits with an error on a conflict, so this uses the call that hands back the exit
  // code, which is ignored here.
  git.TryGit(repo, {"merge", "-q", "theirs"});  // stops at the conflict
  EXPECT_EQ(GitErrorIn(repo, {"commit", "-m", "merge"}), "Resolve index conflicts before committing");
  // Resolved with our version: the tree equals HEAD's, still a merge commit.
  test::WriteFile(repo / "a.txt", "ours\n");
  ASSERT_EQ(GitErrorIn(repo, {"add", "--", "a.txt"}), "");
  // Outside a merge an unchanged tree is refused as having nothing to commit. Here the commit must
  // go through, because it records the second parent.
  ASSERT_EQ(GitErrorIn(repo, {"commit", "-m", "merge"}), "");
  const std::string raw = git.Git(repo, {"cat-file", "-p", "HEAD"});
  EXPECT_NE(raw.find("parent " + ours), std::string::npos) << raw;
  EXPECT_NE(raw.find("parent " + theirs), std::string::npos) << raw;
  // A MERGE_HEAD left behind would make Git treat the merge as still in progress.
  EXPECT_FALSE(fs::exists(repo / ".git/MERGE_HEAD"));
  test::ExpectFsckClean(git, repo);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// The built git-request program: stage, commit, refuse a root path, stash and pop, and refuse a
// commit while a pre-commit hook is present.
TEST(GitCommitProgram, LocalChangesThroughGitRequest) {
  test::GitFixture git;
  const fs::path repo = git.Init("r");
  // Everything after "--" is the Git request itself. The program exits with 0 even when the
  // request is refused; the refusal is found in the "error" field of its JSON.
  const auto request = [&](std::vector<std::string> arguments) {
    std::vector<std::string> argv{DRELK_GIT_REQUEST, "--cwd", repo.string(), "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto r = test::RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  };
  test::WriteFile(repo / "a.txt", "a\n");
  EXPECT_EQ(request({"add", "--", "a.txt"})["error"], "");
  EXPECT_EQ(request({"commit", "-m", "msg"})["error"], "");
  EXPECT_EQ(git.Git(repo, {"log", "-1", "--format=%B"}), "msg\n");
  test::ExpectFsckClean(git, repo);

  // The index is compared byte by byte, so even a rewrite with the same entries but different stat
  // data would be noticed.
  const std::string index = test::ReadFile(repo / ".git/index");
  EXPECT_EQ(request({"add", "--", "/etc/passwd"})["error"], "Use a repository-relative path");
  EXPECT_EQ(test::ReadFile(repo / ".git/index"), index);

  test::WriteFile(repo / "a.txt", "edited\n");
  test::WriteFile(repo / "b.txt", "new\n");
  // Holds one modified and one untracked file. The -u option is what makes the status empty after
  // the push, as b.txt would otherwise stay in the work tree.
  const std::string before = git.Git(repo, {"status", "--porcelain"});
  EXPECT_EQ(request({"stash", "push", "-u"})["error"], "");
  EXPECT_EQ(git.Git(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(request({"stash", "pop"})["error"], "");
  EXPECT_EQ(git.Git(repo, {"status", "--porcelain"}), before);
  EXPECT_EQ(test::ReadFile(repo / "a.txt"), "edited\n");

  const std::string head = git.Git(repo, {"rev-parse", "HEAD"});
  test::WriteFile(repo / ".git/hooks/pre-commit", "#!/bin/sh\n");
  // Stages a real change, so that the refusal can come from the hook and not from an empty commit.
  git.Git(repo, {"add", "a.txt"});
  EXPECT_EQ(request({"commit", "-m", "x"})["error"],
            "Repository commit hooks require external Git; built-in Git will not bypass them");
  EXPECT_EQ(git.Git(repo, {"rev-parse", "HEAD"}), head);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Without an identity at any level the library's message comes with how to set one.
TEST_F(GitCommit, WithoutAnIdentityTheMessageSaysHowToSetIt) {
  Stage("a.txt", "a\n");
  test::TempDir home;
  // The empty home goes to the child process only; the test's own environment, which the CLI calls
  // rely on, stays unchanged.
  const auto result = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "commit", "-m", "x"},
                                       {{"HOME", home.str()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out).at("error").get<std::string>(),
            "config value 'user.name' was not found; set it with `git config --global user.name \"Your Name\"` (and "
            "user.email)");
  EXPECT_NE(git.TryGit(repo, {"rev-parse", "--verify", "-q", "HEAD"}).exitCode, 0);
}

}  // namespace
}  // namespace drelk
