#pragma once
// Requests through the real runner, checked with the git CLI.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/git/GitCommandRunner.h"
#include "support/GitFixture.h"

namespace drelk::test {

inline git::Result GitRequestIn(const std::filesystem::path& cwd, const std::vector<std::string>& arguments) {
  IsolateGitEnvironment();
  return GitCommandRunner(arguments, cwd.string(), nullptr, nullptr, nullptr);
}

// The error of the request; empty on success.
inline std::string GitErrorIn(const std::filesystem::path& cwd, const std::vector<std::string>& arguments) {
  return GitRequestIn(cwd, arguments).error;
}

// Index, HEAD's tree and work tree as the CLI sees them; equal views mean equal repositories
// whatever the commit times.
inline std::string CliView(const GitFixture& git, const std::filesystem::path& repo) {
  const auto tree = git.TryGit(repo, {"ls-tree", "-r", "HEAD"});
  return git.Git(repo, {"status", "--porcelain=v2", "-uall"}) + "--\n" + git.Git(repo, {"ls-files", "-s"}) + "--\n" +
         (tree.exitCode == 0 ? tree.out : std::string("(no HEAD)\n"));
}

inline void ExpectFsckClean(const GitFixture& git, const std::filesystem::path& repo) {
  EXPECT_NO_THROW(git.Git(repo, {"fsck", "--strict", "--no-progress"}));
}

}  // namespace drelk::test
