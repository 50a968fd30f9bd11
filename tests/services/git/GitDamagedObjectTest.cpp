// A damaged loose object (cut short, or with bytes after its end) fails every request that
// reads it, at once and naming the object, as the git CLI does on a twin repository, and a
// request that would write refuses before it writes: no index.lock left, no stash entry, the
// work tree, the index and every reference as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "GitLocalTestSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

using Request = std::vector<std::string>;

std::string Lines(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += word + " line " + std::to_string(i) + "\n";
  return text;
}

// The CLI's view plus every reference and the stash list.
std::string State(const test::GitFixture& git, const fs::path& repo) {
  return test::CliView(git, repo) + "--\n" + git.Git(repo, {"for-each-ref", "--format=%(refname) %(objectname)"}) +
         "--\n" + git.Git(repo, {"stash", "list", "--format=%gd %H"}) + "--\n" + test::ReadFile(repo / "f.txt");
}

enum class Damage { kTruncated, kLengthened };

void DamageObject(const fs::path& repo, const std::string& id, Damage damage) {
  const fs::path file = repo / ".git/objects" / id.substr(0, 2) / id.substr(2);
  ASSERT_TRUE(fs::exists(file)) << file;
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  if (damage == Damage::kTruncated) {
    fs::resize_file(file, 100);
  } else {
    std::ofstream(file, std::ios::binary | std::ios::app) << "trailing bytes";
  }
}

// The request through the git-request program, so that a request that never returns is killed
// and fails the test instead of holding it.
std::string ErrorOfRequest(const fs::path& repo, const Request& request) {
  std::vector<std::string> argv{DRELK_GIT_REQUEST, "--cwd", repo.string(), "--"};
  argv.insert(argv.end(), request.begin(), request.end());
  const auto result = test::RunProgram(argv, {}, {}, 120);
  EXPECT_EQ(result.exitCode, 0) << "the request did not return: " << result.err;
  if (result.exitCode != 0) return {};
  return nlohmann::json::parse(result.out).at("error").get<std::string>();
}

struct Case {
  const char* name;
  Request request;
  std::vector<std::string> cli;  // the same request of the git CLI, which fails on a truncated object
};

// main: f.txt and m.txt; other (from f.txt's commit): big.txt, 20,000 lines, a loose blob.
class GitDamagedObject : public ::testing::Test {
 protected:
  test::GitFixture git;
  fs::path repo, twin;

  void MakeRepositories(bool damagedInHead) {
    repo = git.Init("r");
    if (damagedInHead) {
      git.Commit(repo, "f.txt", Lines(20000, "f"), "base");
      test::WriteFile(repo / "f.txt", Lines(20000, "f") + "edited\n");
    } else {
      git.Commit(repo, "f.txt", "f\n", "base");
      git.Git(repo, {"checkout", "-q", "-b", "other"});
      git.Commit(repo, "big.txt", Lines(20000, "big"), "big");
      git.Git(repo, {"checkout", "-q", "main"});
      git.Commit(repo, "m.txt", "m\n", "m");
    }
    twin = git / "twin";
    fs::copy(repo, twin, fs::copy_options::recursive);
  }

  void Check(const Case& c, const std::string& id, Damage damage) {
    SCOPED_TRACE(c.name);
    const std::string before = State(git, repo);
    const std::string error = ErrorOfRequest(repo, c.request);
    EXPECT_NE(error.find("loose object " + id + " (stored in "), std::string::npos) << error;
    EXPECT_NE(error.find(") is corrupt"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
    EXPECT_EQ(State(git, repo), before);
    // The CLI reads past bytes after the end of the stream; libgit2 refuses them, and so do we.
    if (damage == Damage::kTruncated) {
      EXPECT_NE(git.TryGit(twin, c.cli).exitCode, 0) << "the git CLI read the object";
    }
  }
};

TEST_F(GitDamagedObject, ARequestReadingADamagedObjectOfAnotherBranchFailsAndChangesNothing) {
  for (const Damage damage : {Damage::kTruncated, Damage::kLengthened}) {
    SCOPED_TRACE(damage == Damage::kTruncated ? "truncated" : "lengthened");
    MakeRepositories(false);
    const std::string id = git.Git(repo, {"rev-parse", "other:big.txt"}).substr(0, 40);
    const std::string commit = git.Git(repo, {"rev-parse", "other"}).substr(0, 40);
    const Case cases[] = {
        {"switch", {"switch", "other"}, {"switch", "other"}},
        {"checkout", {"checkout", "other"}, {"checkout", "other"}},
        {"merge", {"merge", "other"}, {"merge", "--no-edit", "other"}},
        {"show", {"show", commit}, {"show", commit}},
    };
    DamageObject(repo, id, damage);
    DamageObject(twin, id, damage);
    for (const auto& c : cases) Check(c, id, damage);
    fs::remove_all(repo);
    fs::remove_all(twin);
  }
}

TEST_F(GitDamagedObject, ARequestReadingADamagedObjectOfHeadFailsAndChangesNothing) {
  const Case cases[] = {
      {"diff", {"diff"}, {"diff"}},
      {"stash", {"stash"}, {"stash"}},
      {"stash push -u", {"stash", "push", "-u", "-m", "kept"}, {"stash", "push", "-u"}},
      {"restore", {"restore", "--", "f.txt"}, {"restore", "--", "f.txt"}},
  };
  for (const Damage damage : {Damage::kTruncated, Damage::kLengthened}) {
    SCOPED_TRACE(damage == Damage::kTruncated ? "truncated" : "lengthened");
    MakeRepositories(true);
    const std::string id = git.Git(repo, {"rev-parse", "HEAD:f.txt"}).substr(0, 40);
    DamageObject(repo, id, damage);
    DamageObject(twin, id, damage);
    for (const auto& c : cases) Check(c, id, damage);
    EXPECT_FALSE(fs::exists(repo / ".git/refs/stash"));
    fs::remove_all(repo);
    fs::remove_all(twin);
  }
}

// The stash's untracked files are written in a checkout of their own, before its changed
// files: a damaged blob among those refuses the apply before the untracked files exist.
TEST_F(GitDamagedObject, ApplyingAStashWithUntrackedFilesAndADamagedBlobChangesNothing) {
  for (const Damage damage : {Damage::kTruncated, Damage::kLengthened}) {
    SCOPED_TRACE(damage == Damage::kTruncated ? "truncated" : "lengthened");
    repo = git.Init("r");
    git.Commit(repo, "f.txt", "f\n", "base");
    test::WriteFile(repo / "f.txt", Lines(20000, "stashed"));
    test::WriteFile(repo / "u.txt", "untracked\n");
    git.Git(repo, {"stash", "push", "-u"});
    ASSERT_FALSE(fs::exists(repo / "u.txt"));
    twin = git / "twin";
    fs::copy(repo, twin, fs::copy_options::recursive);
    const std::string id = git.Git(repo, {"rev-parse", "stash@{0}:f.txt"}).substr(0, 40);
    DamageObject(repo, id, damage);
    DamageObject(twin, id, damage);
    for (const Case& c : {Case{"stash apply", {"stash", "apply"}, {"stash", "apply"}},
                          Case{"stash pop", {"stash", "pop"}, {"stash", "pop"}}})
      Check(c, id, damage);
    EXPECT_FALSE(fs::exists(repo / "u.txt"));
    EXPECT_EQ(test::ReadFile(repo / "f.txt"), "f\n");
    EXPECT_NE(git.Git(repo, {"stash", "list"}), "");
    fs::remove_all(repo);
    fs::remove_all(twin);
  }
}

// The reads that need no damaged object still answer: status compares stat data and hashes.
TEST_F(GitDamagedObject, StatusAndLogDoNotNeedTheDamagedObject) {
  MakeRepositories(true);
  const std::string id = git.Git(repo, {"rev-parse", "HEAD:f.txt"}).substr(0, 40);
  DamageObject(repo, id, Damage::kTruncated);
  const auto status = test::GitRequestIn(repo, {"status"});
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(status.output, "## main\n M f.txt\n");
  EXPECT_EQ(test::GitRequestIn(repo, {"log"}).error, "");
}

}  // namespace
}  // namespace drelk
