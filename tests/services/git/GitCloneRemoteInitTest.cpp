/*
 * Checks clone, remote and init by running them in a chosen folder and then reading the outcome
 * with the git command line, so the expected state comes from a second implementation. Most
 * refusals are tables of arguments and exact messages, followed by checks that the disk or the
 * configuration did not change. A few commands also run through the DRELK_GIT_REQUEST program to
 * cover the way from its arguments to its printed result. Clones over HTTP take their source from
 * the shared server's root, where the test puts it and removes it again.
 */
#include "services/git/GitRepositorySetup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "GitNetworkTestSupport.h"
#include "support/GitHttpServer.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using test::GitErrorIn;
using test::GitNetworkRequest;
using test::GitRequestIn;

// Fixture with a bare repository, remote.git, as the source to clone from; its a.txt holds
// "hello".
class GitClone : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path bare;
  void SetUp() override {
    bare = git / "remote.git";
    test::MakeBareRemote(git, bare);
  }
  // Looks at a clone from several sides: file content, an index and work tree that agree with
  // HEAD, and sound objects. An empty status also rules out stray files left by the checkout.
  void ExpectClonedAt(const fs::path& out) {
    EXPECT_EQ(test::ReadFile(out / "a.txt"), "hello\n");
    EXPECT_EQ(git.Git(out, {"status", "--porcelain"}), "");
    // diff --quiet reports a difference by its exit code, which git.Git turns into an exception.
    EXPECT_NO_THROW(git.Git(out, {"diff", "--quiet", "HEAD"}));
    test::ExpectFsckClean(git, out);
  }
};

TEST_F(GitClone, LocalSources) {
  // The folder name holds a colon, so "c:d/x.git" could also be read as path d/x.git on a host
  // named c.
  fs::create_directories(git / "work" / "c:d");
  git.Git(git.root(), {"clone", "-q", "--bare", bare.string(), (git / "work" / "c:d" / "x.git").string()});
  struct Case {
    std::string source, folder;
  };
  const Case cases[] = {
      {"../remote.git", "remote"},        // relative to the request folder
      {bare.string(), "abs"},             // absolute
      {"c:d/x.git", "x"},                 // relative with a colon: an existing folder, not SSH
      {(git / "work" / "c:d" / "x.git").string(), "colon-abs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<std::string> arguments = {"clone", c.source};
    // For these two no destination is passed, so the folder name has to come from the source:
    // "../remote.git" gives "remote" and "c:d/x.git" gives "x".
    if (c.folder != "remote" && c.folder != "x") arguments.push_back(c.folder);
    const auto result = GitRequestIn(git / "work", arguments);
    ASSERT_EQ(result.error, "");
    // The message shows the absolute path even where the source and destination were relative.
    EXPECT_EQ(result.output, "Cloned into " + (git / "work" / c.folder).string() + "\n");
    ExpectClonedAt(git / "work" / c.folder);
  }
  // The remote keeps the normalised path, not the URL it was read through.
  EXPECT_EQ(git.Git(git / "work" / "x", {"remote", "get-url", "origin"}),
            (git / "work" / "c:d" / "x.git").string() + "\n");
}

TEST_F(GitClone, OverHttpThroughGitRequest) {
  auto& server = test::GitHttpServer::Shared();
  server.Reset();
  git.Git(git.root(), {"clone", "-q", "--bare", bare.string(), (server.root() / "h.git").string()});
  const auto result =
      test::RunProgram({DRELK_GIT_REQUEST, "--cwd", git.root().string(), "--", "clone", server.Url("h.git")});
  // The program prints the result wrapped in other text, so the message is searched for and not
  // compared whole.
  EXPECT_NE(result.out.find("Cloned into " + (git / "h").string()), std::string::npos) << result.out;
  ExpectClonedAt(git / "h");
  const auto local = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", git.root().string(), "--", "clone", bare.string(), "out"});
  // An empty error field in the printed result marks success.
  EXPECT_NE(local.out.find("\"error\":\"\""), std::string::npos) << local.out;
  ExpectClonedAt(git / "out");
  // The server is shared with other tests, so the copy under its root must not stay behind.
  fs::remove_all(server.root() / "h.git");
}

TEST_F(GitClone, DestinationsAndRefusals) {
  // An existing folder is accepted as a destination only while it is empty; the "full" case and
  // the plain file must both be refused.
  fs::create_directories(git / "empty");
  fs::create_directories(git / "full");
  test::WriteFile(git / "full" / "f", "x");
  test::WriteFile(git / "file", "x");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // empty: cloned
    std::string folder;
  };
  const std::string src = bare.string();
  // The cases share one root and run in order. "bare/remote.git" has a parent that does not exist
  // yet, which the clone has to create. "." and ".." name existing folders and get a message of
  // their own, before the one about a folder that is not empty.
  const Case cases[] = {
      {{"clone", src, "empty"}, "", "empty"},
      {{"clone", src, "full"}, "Clone destination already exists and is not an empty directory", ""},
      {{"clone", src, "file"}, "Clone destination already exists and is not an empty directory", ""},
      {{"clone", "--bare", src, "bare/remote.git"}, "", "bare/remote.git"},
      {{"clone", src, "."}, "Choose a new destination directory", ""},
      {{"clone", src, ".."}, "Choose a new destination directory", ""},
      {{"clone", "git://example.org/x.git"}, "Use an HTTPS URL or a local repository path", ""},
      {{"clone", "file://" + src}, "Use an HTTPS URL or a local repository path", ""},
      {{"clone", "https://user:pw@127.0.0.1:1/x.git"},
       "Credentials in clone URLs are not supported; enter username and token separately", ""},
      {{"clone", "--depth", "1", src}, "Unsupported clone option: --depth", ""},
      {{"clone", src, "-b"}, "Missing clone branch", ""},
      {{"clone"}, "Usage: git clone [--branch name] [--bare] <url-or-path> [directory]", ""},
      {{"clone", "", "x"}, "Usage: git clone [--branch name] [--bare] <url-or-path> [directory]", ""},
      {{"clone", "a", "b", "c"}, "Usage: git clone [--branch name] [--bare] <url-or-path> [directory]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    EXPECT_EQ(GitErrorIn(git.root(), c.arguments), c.error);
    if (c.error.empty()) {
      // fsck works for bare clones as well, where there are no checked-out files to compare.
      EXPECT_NO_THROW(git.Git(git / c.folder, {"fsck", "--strict", "--no-progress"}));
    }
  }
  // The destination alone does not show that --bare was obeyed, so git is asked.
  EXPECT_EQ(git.Git(git / "bare" / "remote.git", {"rev-parse", "--is-bare-repository"}), "true\n");
  // Without a destination a bare clone keeps the ".git" of the source's name.
  fs::create_directories(git / "b2");
  // The name is "remote.git" here, while a clone with a work tree from the same source would be
  // called "remote".
  EXPECT_EQ(GitErrorIn(git / "b2", {"clone", "--bare", src}), "");
  EXPECT_TRUE(fs::exists(git / "b2" / "remote.git" / "HEAD"));
  // The refused clone must not have touched the file that was already there.
  EXPECT_EQ(test::ReadFile(git / "full" / "f"), "x");
}

// Without a destination a local source names its own folder: one that holds no repository is
// refused as the CLI refuses it, not turned into an empty repository cloned from itself.
TEST_F(GitClone, ALocalSourceWithoutARepositoryIsRefused) {
  const fs::path work = git / "work";
  fs::create_directories(work / "empty");
  fs::create_directories(work / "plain" / "sub");
  struct Case {
    std::vector<std::string> arguments;
    // Only the beginning is compared, so the test does not depend on what follows it in the
    // message.
    std::string error;  // the start of it
  };
  // "clone empty" is the delicate case: the name taken from the source is the source folder
  // itself, and an empty folder is a valid destination. Only a check of the source before anything
  // is created there stops the clone. Passing "empty" twice or its absolute path must end the same
  // way.
  const Case cases[] = {
      {{"clone", "missing"}, "failed to resolve path '" + (work / "missing").string() + "'"},
      {{"clone", "empty"}, "could not find repository at '" + (work / "empty").string() + "'"},
      {{"clone", "empty", "empty"}, "could not find repository at '" + (work / "empty").string() + "'"},
      {{"clone", (work / "empty").string()}, "could not find repository at '" + (work / "empty").string() + "'"},
      {{"clone", "plain/sub", "out"}, "could not find repository at '" + (work / "plain" / "sub").string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
    const auto result = GitRequestIn(work, c.arguments);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
    // The same arguments go to the command line, with -q placed right after "clone"; it has to
    // fail for each case too.
    std::vector<std::string> cli = c.arguments;
    cli.insert(cli.begin() + 1, "-q");
    EXPECT_NE(git.TryGit(work, cli).exitCode, 0);
  }
  // A refused clone leaves no new folder behind, and the existing empty one stays empty.
  EXPECT_FALSE(fs::exists(work / "missing"));
  EXPECT_TRUE(fs::is_empty(work / "empty"));
  EXPECT_FALSE(fs::exists(work / "out"));
  const auto program = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", work.string(), "--", "clone", "empty"});
  EXPECT_NE(program.out.find("could not find repository at"), std::string::npos) << program.out;
  EXPECT_TRUE(fs::is_empty(work / "empty"));
  // A repository in the same folder still clones beside itself under a name of its own.
  ASSERT_EQ(GitErrorIn(work, {"clone", bare.string(), "copy"}), "");
  // "copy" is found relative to the request folder, like the sources refused above; this one holds
  // a repository.
  ASSERT_EQ(GitErrorIn(work, {"clone", "copy", "again"}), "");
  ExpectClonedAt(work / "again");
}

TEST_F(GitClone, FolderNamesFromUrls) {
  // Names are chosen before any connection: the refusal of the missing server comes after them.
  auto& server = test::GitHttpServer::Shared();
  server.Reset();
  git.Git(git.root(), {"clone", "-q", "--bare", bare.string(), (server.root() / "q.git").string()});
  // Query and fragment are not part of the name: "q.git?x=1#frag" gives "q".
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", server.Url("q.git") + "?x=1#frag"}), "");
  EXPECT_TRUE(fs::exists(git / "q" / "a.txt"));
  // The slash at the end is dropped, and a bare clone keeps the suffix, so the folder is "q.git"
  // and does not collide with "q" from the clone before.
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", "--bare", server.Url("q.git/")}), "");
  EXPECT_TRUE(fs::exists(git / "q.git" / "HEAD"));
  fs::remove_all(server.root() / "q.git");
  // An SSH source is named from its path; a malformed one fails with the parser's text.
  EXPECT_EQ(GitErrorIn(git.root(), {"clone", "ssh://h:0/x.git"}), "Invalid SSH port");
}

TEST_F(GitClone, BranchOption) {
  const auto source = git.Init("branchy");
  git.Commit(source, "a.txt", "main\n", "m");
  git.Git(source, {"checkout", "-q", "-b", "feature"});
  git.Commit(source, "a.txt", "feature\n", "f");
  // The source goes back to main. Otherwise a clone that ignored -b would follow the source's HEAD
  // to feature and still pass.
  git.Git(source, {"checkout", "-q", "main"});
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", "-b", "feature", source.string(), "fb"}), "");
  EXPECT_EQ(test::ReadFile(git / "fb" / "a.txt"), "feature\n");
  // HEAD has to point to the branch by name; a detached HEAD on the right commit would make this
  // command fail.
  EXPECT_EQ(git.Git(git / "fb", {"symbolic-ref", "HEAD"}), "refs/heads/feature\n");
  EXPECT_EQ(git.Git(git / "fb", {"status", "--porcelain"}), "");
}

// A bare clone holds the source's branches as its own and tracks nothing, laid out as the
// CLI's bare clone of the same source: a clone made from it then has every branch.
TEST_F(GitClone, BareCloneKeepsEveryBranch) {
  const auto source = git.Init("branches");
  git.Commit(source, "a.txt", "main\n", "m");
  // An annotated tag is an object of its own, so the comparison of references also shows that the
  // tag object was kept and not just the commit it points to.
  git.Git(source, {"tag", "-a", "-m", "v1", "v1"});
  // Both branches start from main. "topic/deep" has a slash, which checks that the part before it
  // is kept in the reference name.
  for (const std::string branch : {"feature", "topic/deep"}) {
    git.Git(source, {"checkout", "-q", "-b", branch, "main"});
    git.Commit(source, branch + ".txt", branch + "\n", branch);
  }
  git.Git(source, {"checkout", "-q", "main"});
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", "--bare", source.string(), "ours.git"}), "");
  git.Git(git.root(), {"clone", "-q", "--bare", source.string(), "cli.git"});
  // Lists each reference with its object id and then the target of HEAD, so two repositories give
  // equal text only if both agree.
  const auto refs = [&](const fs::path& r) {
    return git.Git(r, {"for-each-ref", "--format=%(refname) %(objectname)"}) + git.Git(r, {"symbolic-ref", "HEAD"});
  };
  // Lists the local settings for remotes and branches. TryGit is used because git exits with an
  // error code if no key matches, and that should show up as a difference in text, not as an
  // exception.
  const auto layout = [&](const fs::path& r) {
    return git.TryGit(r, {"config", "--local", "--get-regexp", "^(remote|branch)\\."}).out;
  };
  EXPECT_EQ(refs(git / "ours.git"), refs(git / "cli.git"));
  EXPECT_EQ(layout(git / "ours.git"), layout(git / "cli.git"));
  // The URL is the only entry: no fetch rule and no branch tracking. This also guards against both
  // sides being empty, which the comparison above would accept.
  EXPECT_EQ(layout(git / "ours.git"), "remote.origin.url " + source.string() + "\n");
  EXPECT_EQ(git.Git(git / "ours.git", {"config", "core.bare"}), "true\n");
  test::ExpectFsckClean(git, git / "ours.git");

  git.Git(git.root(), {"clone", "-q", (git / "ours.git").string(), "from-bare"});
  // Had the bare clone stored the branches as remote-tracking references, a clone made from it
  // would lack feature and topic/deep.
  EXPECT_EQ(git.Git(git / "from-bare", {"branch", "-r", "--format=%(refname:short)"}),
            "origin/HEAD\norigin/feature\norigin/main\norigin/topic/deep\n");
  EXPECT_EQ(git.Git(git / "from-bare", {"show", "origin/topic/deep:topic/deep.txt"}), "topic/deep\n");
  test::ExpectFsckClean(git, git / "from-bare");
  // A work-tree clone still tracks its remote.
  ASSERT_EQ(GitErrorIn(git.root(), {"clone", source.string(), "work"}), "");
  // Here the fetch rule that the bare clone must not have is required, along with an upstream for
  // main.
  EXPECT_EQ(git.Git(git / "work", {"config", "remote.origin.fetch"}), "+refs/heads/*:refs/remotes/origin/*\n");
  EXPECT_EQ(git.Git(git / "work", {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");
}

// Fixture with a repository of one commit and no remotes, so what a test finds configured is its
// own doing.
class GitRemote : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo;
  void SetUp() override {
    repo = git.Init("r");
    git.Commit(repo, "a.txt", "a\n", "base");
  }
};

TEST_F(GitRemote, ListingMatchesTheCli) {
  EXPECT_EQ(GitRequestIn(repo, {"remote"}).output, "");
  git.Git(repo, {"remote", "add", "origin", "https://example.org/o.git"});
  git.Git(repo, {"remote", "add", "backup", "/srv/backup.git"});
  // With a push URL of its own, "backup" must be listed with two different addresses, while
  // "origin" shows the same one for both.
  git.Git(repo, {"remote", "set-url", "--push", "backup", "ssh://git@example.org/b.git"});
  EXPECT_EQ(GitRequestIn(repo, {"remote", "-v"}).output, git.Git(repo, {"remote", "-v"}));
  EXPECT_EQ(GitRequestIn(repo, {"remote"}).output, git.Git(repo, {"remote"}));
  using namespace std::string_literals;
  // Each remote is written as name, URL and push URL, each ended by a NUL; "origin" has no push
  // URL, so its last field is empty. The s suffix keeps the whole literal: built from a plain C
  // string, the expected text would end after "backup". No character after a \0 is an octal digit,
  // which would otherwise become part of the escape.
  EXPECT_EQ(GitRequestIn(repo, {"remote", "-z"}).output,
            "backup\0/srv/backup.git\0ssh://git@example.org/b.git\0origin\0https://example.org/o.git\0\0"s);
}

TEST_F(GitRemote, AddSetUrlRemove) {
  ASSERT_EQ(GitErrorIn(repo, {"remote", "add", "o", "https://example.org/x.git"}), "");
  // Adding a remote also writes the usual fetch rule, with the remote's own name in the target.
  EXPECT_EQ(git.Git(repo, {"config", "remote.o.fetch"}), "+refs/heads/*:refs/remotes/o/*\n");
  ASSERT_EQ(GitErrorIn(repo, {"remote", "set-url", "o", "git@example.org:y.git"}), "");
  EXPECT_EQ(git.Git(repo, {"remote", "get-url", "o"}), "git@example.org:y.git\n");
  EXPECT_EQ(GitErrorIn(repo, {"remote", "set-url", "--push", "o", ""}), "");  // none set: still fine
  ASSERT_EQ(GitErrorIn(repo, {"remote", "set-url", "--push", "o", "/p.git"}), "");
  EXPECT_EQ(git.Git(repo, {"remote", "get-url", "--push", "o"}), "/p.git\n");
  // An empty push URL removes the setting, so pushes go to the fetch URL again, as the next check
  // shows.
  ASSERT_EQ(GitErrorIn(repo, {"remote", "set-url", "--push", "o", ""}), "");
  EXPECT_EQ(git.Git(repo, {"remote", "get-url", "--push", "o"}), "git@example.org:y.git\n");
  // One argument too many is refused as a whole: the remote is still there for the proper remove
  // that follows.
  EXPECT_EQ(GitErrorIn(repo, {"remote", "remove", "o", "extra"}),
            "Usage: git remote [-v] | add <name> <url> | set-url [--push] <name> <url> | remove <name>");
  ASSERT_EQ(GitErrorIn(repo, {"remote", "remove", "o"}), "");
  EXPECT_EQ(git.Git(repo, {"remote"}), "");
}

TEST_F(GitRemote, RefusalsLeaveTheConfigurationAlone) {
  // The whole file is kept as text, so even a partly written section would be noticed.
  const std::string before = test::ReadFile(repo / ".git" / "config");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"remote", "add", "o", "ssh://u:p@h/x"}, "Keep SSH passwords out of URLs"},
      {{"remote", "add", "o", "ftp://u:p@h/x"}, "Keep SSH passwords out of URLs"},
      {{"remote", "add", "o", "https://u:p@h/x"}, "Keep credentials out of remote URLs; enter them when authenticating"},
      {{"remote", "add", "o", "https://token@h/x"}, "Keep credentials out of remote URLs; enter them when authenticating"},
      {{"remote", "add", "o", ""}, "Remote URL is required"},
      {{"remote", "add", "o", "https://h/\tx"}, "Invalid remote URL"},
      {{"remote", "add", "o", std::string(16385, 'a')}, "Invalid remote URL"},
      {{"remote", "add", "-o", "/x"}, "Invalid remote name"},
      {{"remote", "add", "a b", "/x"}, "Invalid remote name"},
      {{"remote", "add"}, "Remote name is required"},
      {{"remote", "set-url", "--push"}, "Remote name is required"},
      {{"remote", "rename", "a", "b"}, "Usage: git remote [-v] | add <name> <url> | set-url [--push] <name> <url> | remove <name>"},
      {{"remote", "set-url", "missing", "/x"}, "remote 'missing' does not exist"},
  };
  for (const auto& [arguments, message] : cases) {
    // The shortened text keeps the overlong URL out of the failure output.
    SCOPED_TRACE(arguments.back().substr(0, 40));
    EXPECT_EQ(GitErrorIn(repo, arguments), message);
  }
  EXPECT_EQ(test::ReadFile(repo / ".git" / "config"), before);
  // Through the program, as a user would type it.
  const auto result = test::RunProgram({DRELK_GIT_REQUEST, "--cwd", repo.string(), "--", "remote", "add", "o", "ssh://u:p@h/x"});
  EXPECT_NE(result.out.find("Keep SSH passwords out of URLs"), std::string::npos);
  EXPECT_EQ(test::ReadFile(repo / ".git" / "config"), before);
  // The root only contains the repository's folder and is none itself; this is reported by a flag
  // of its own.
  EXPECT_TRUE(GitRequestIn(git.root(), {"remote"}).repository_missing);
}

TEST(GitInit, CreatesRepositories) {
  test::GitFixture git;
  const auto result = GitRequestIn(git.root(), {"init"});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.output, "Initialized Git repository in " + (git / ".git").string() + "/\n");
  EXPECT_EQ(git.Git(git.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  // A second init in the same folder must fail, whereas the git command line would accept it.
  EXPECT_NE(GitErrorIn(git.root(), {"init"}), "");  // never reinitialised

  // The missing parent "deep" is created along the way, and a slash in the branch name is allowed.
  ASSERT_EQ(GitErrorIn(git.root(), {"init", "-b", "feature/a", "deep/new"}), "");
  EXPECT_EQ(git.Git(git / "deep" / "new", {"symbolic-ref", "HEAD"}), "refs/heads/feature/a\n");
  const auto bare = GitRequestIn(git.root(), {"init", "--bare", "b.git"});
  // For a bare repository the message names the folder itself, with no ".git" below it.
  EXPECT_EQ(bare.output, "Initialized Git repository in " + (git / "b.git").string() + "/\n");
  EXPECT_EQ(git.Git(git / "b.git", {"rev-parse", "--is-bare-repository"}), "true\n");

  // The word after -b is taken as the branch name even if it starts with a dash, so "-x" gives a
  // bad name and not an unknown option. "a..b" is refused because git does not allow two dots in a
  // reference name.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"init", "-b", "-x", "n1"}, "Invalid initial branch name"},
      {{"init", "-b", "a..b", "n1"}, "Invalid initial branch name"},
      {{"init", "-b", "", "n1"}, "Invalid initial branch name"},
      {{"init", "-b"}, "Missing initial branch name"},
      {{"init", "--template=x"}, "Unsupported init option"},
      {{"init", "a", "b"}, "Usage: git init [-b branch] [--bare] [directory]"},
      {{"init", ""}, "Usage: git init [-b branch] [--bare] [directory]"},
  };
  for (const auto& [arguments, message] : refused) EXPECT_EQ(GitErrorIn(git.root(), arguments), message);
  // Three of the cases above name n1 as the destination, so the branch name has to be checked
  // before the folder is created.
  EXPECT_FALSE(fs::exists(git / "n1"));
}

}  // namespace
}  // namespace drelk
