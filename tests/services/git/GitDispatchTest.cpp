/*
 * Drives the built-in Git runner against temporary repositories and checks the reply text, the
 * error text and the missing-repository flag. The first three tests call the runner inside the
 * test process through Request. The last test starts a separate program through GitRequest and
 * reads the reply back as JSON, so it also covers the command-line options and the environment
 * handed over. The fixture runs plain git commands between requests, which lets a test change
 * branches and settings and then look at what the built-in code reports.
 */
#include "services/git/GitDispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <git2.h>
#include <nlohmann/json.hpp>

#include "services/git/GitCommandRunner.h"
#include "support/GitFixture.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using Args = std::vector<std::string>;

git::Result Request(const Args& arguments, const fs::path& cwd) {
  test::IsolateGitEnvironment();
  return GitCommandRunner(arguments, cwd.string(), nullptr, nullptr, nullptr);
}

// Cuts the reply at each NUL: "0\0main\0" becomes {"0", "main"}. Two NULs in a row yield an empty
// field, so a missing remote keeps its place and later fields don't shift. Text after the last NUL
// stays in the buffer and fails the final check.
Args StateFields(const git::Result& result) {
  EXPECT_EQ(result.error, "");
  Args fields;
  std::string field;
  for (const char c : result.output) {
    if (c == '\0') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  EXPECT_EQ(field, "") << "the last field is not NUL-terminated";
  return fields;
}

TEST(GitDispatch, RevParsePrintsTheWorkTree) {
  test::GitFixture git;
  const fs::path repo = git.Init("work");
  fs::create_directories(repo / "src/lib");
  // Both folders must give the same answer: asked from src/lib, the reply is still the root of the
  // work tree, with a slash before the newline.
  for (const fs::path& cwd : {repo, repo / "src/lib"}) {
    const auto result = Request({"rev-parse", "--show-toplevel"}, cwd);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, repo.string() + "/\n");
  }
  // The fixed prefix of a command-line caller.
  EXPECT_EQ(Request({"--no-pager", "--literal-pathspecs", "-c", "color.ui=false", "-c", "core.fsmonitor=false",
                 "rev-parse"},
                repo)
                .output,
            repo.string() + "/\n");
}

TEST(GitDispatch, OperationsNotBuiltInAreRefusedByName) {
  test::GitFixture git;
  const fs::path repo = git.Init("work");
  fs::create_directories(git / "empty");
  struct Case {
    Args arguments;
    fs::path cwd;
    std::string error;
    bool missing;
  };
  // The order of checks decides the message. In a folder without a repository an unknown operation
  // reports the missing repository, because its name is judged only after the open. A bad argument
  // is reported even there, and then the missing flag stays false.
  const std::vector<Case> cases = {
      {{"rm", "--", "a.txt"}, repo, "Unsupported built-in Git operation: rm", false},
      {{"frobnicate"}, repo, "Unsupported built-in Git operation: frobnicate", false},
      {{"--version", "-z"}, repo, "Unsupported built-in Git operation: --version", false},
      {{"frobnicate"}, git / "empty", "No Git repository in this folder", true},
      {{"rev-parse"}, git / "empty", "No Git repository in this folder", true},
      {{"drelk-state"}, git / "empty", "No Git repository in this folder", true},
      // The argument parser runs before the repository is opened.
      {{"frobnicate", "a.txt"}, git / "empty", "Unsupported built-in Git argument: a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " in " + c.cwd.string());
    const auto result = Request(c.arguments, c.cwd);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.repository_missing, c.missing);
    EXPECT_EQ(result.output, "");
  }
}

TEST(GitDispatch, DrelkStateFields) {
  test::GitFixture git;
  const fs::path origin = git.Init("origin");
  // No remote: field 5 empty; no upstream key: field 6 is the branch itself.
  git.Commit(origin, "a.txt", "one\n", "first");
  EXPECT_EQ(StateFields(Request({"drelk-state"}, origin)),
            (Args{"0", "main", test::kGitTestUserName, test::kGitTestUserEmail, "", "main"}));

  git.Git(git.root(), {"clone", "-q", origin.string(), "clone"});
  const fs::path clone = git / "clone";
  fs::create_directories(clone / "src");
  // Only the name is set in the clone, so the email must still come from the fixture's identity.
  // The topic branch tracks origin/main, which makes the last field "main" and not "topic".
  git.Git(clone, {"config", "user.name", "Clone Owner"});
  git.Git(clone, {"switch", "-q", "-c", "topic", "--track", "origin/main"});
  EXPECT_EQ(StateFields(Request({"drelk-state"}, clone / "src")),
            (Args{"0", "topic", "Clone Owner", test::kGitTestUserEmail, "origin", "main"}));

  // Detached: "HEAD", the only remote still chosen, no upstream.
  git.Git(clone, {"checkout", "-q", "--detach"});
  EXPECT_EQ(StateFields(Request({"drelk-state"}, clone)),
            (Args{"0", "HEAD", "Clone Owner", test::kGitTestUserEmail, "origin", ""}));

  // A merge in progress shows in field 1.
  git.Git(clone, {"checkout", "-q", "main"});
  // The file holds the id of HEAD itself, so no real merge is needed; its presence is enough for
  // libgit2 to report the merge state.
  test::WriteFile(clone / ".git/MERGE_HEAD", git.Git(clone, {"rev-parse", "HEAD"}));
  EXPECT_EQ(StateFields(Request({"drelk-state"}, clone)).at(0), std::to_string(GIT_REPOSITORY_STATE_MERGE));
}

// The test program every later Git test goes through: the real runner, the result as JSON.
nlohmann::json GitRequest(const Args& arguments, const std::map<std::string, std::string>& env) {
  Args argv{DRELK_GIT_REQUEST};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = test::RunProgram(argv, env);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return nlohmann::json::parse(result.out);
}

TEST(GitDispatchProgram, GitRequestPrintsTheResult) {
  test::GitFixture git;
  test::TempDir home;
  const auto env = test::IsolatedEnv(home);
  const fs::path empty = git / "empty";
  fs::create_directories(empty);

  // The version request succeeds in a folder that holds no repository, while status in the same
  // folder sets the missing flag.
  auto version = GitRequest({"--cwd", empty.string(), "--", "--version"}, env);
  EXPECT_EQ(version["output"], GitVersionText());
  EXPECT_EQ(version["output"].get<std::string>().size(), 72u);

  auto status = GitRequest({"--cwd", empty.string(), "--", "status"}, env);
  EXPECT_EQ(status["repository_missing"], true);
  EXPECT_EQ(status["error"], "No Git repository in this folder");

  const fs::path repo = git.Init("work");
  git.Commit(repo, "src/a.txt", "a\n", "first");
  auto top = GitRequest({"--cwd", (repo / "src").string(), "--", "rev-parse"}, env);
  EXPECT_EQ(top["output"], repo.string() + "/\n");

  git.Git(repo, {"config", "user.email", "local@drelk.invalid"});
  // The empty third field shows that no user name is configured in this environment, while the
  // email comes from the repository. The explicit length of 34 is needed because the text contains
  // NULs, and a plain C string would end after the "0".
  auto state = GitRequest({"--cwd", (repo / "src").string(), "--", "drelk-state"}, env);
  EXPECT_EQ(state["output"], std::string("0\0main\0\0local@drelk.invalid\0\0main\0", 34));

  // The stray argument equals the password given before it, so the message must show the
  // placeholder where it would otherwise repeat the argument.
  auto refused = GitRequest({"--cwd", empty.string(), "--user", "u", "--password", "pw", "--", "--version", "pw"}, env);
  EXPECT_EQ(refused["error"], "Unsupported built-in Git argument: [redacted]");
}

}  // namespace
}  // namespace drelk
