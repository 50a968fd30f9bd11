#pragma once
// Real repositories made with the git CLI, under a HOME of their own so that neither the
// user's configuration nor the machine's is read. libgit2 reads its global configuration paths
// once, when it is initialised: IsolateGitEnvironment runs before the first Git request of the
// test process, and every GitFixture calls it.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace drelk::test {

inline constexpr const char* kGitTestUserName = "Drelk Tester";
inline constexpr const char* kGitTestUserEmail = "tester@drelk.invalid";

// HOME, XDG_CONFIG_HOME and GIT_CONFIG_NOSYSTEM for this process, with a global git
// configuration naming a user and "main" as the default branch. Idempotent.
void IsolateGitEnvironment();

class GitFixture {
 public:
  GitFixture();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  // Runs git in `cwd`; a failure throws with git's error output.
  std::string Git(const std::filesystem::path& cwd, std::initializer_list<std::string> arguments) const;
  // Runs git in `cwd` and returns how it ended (a merge that stops at conflicts fails).
  ProgramResult TryGit(const std::filesystem::path& cwd, const std::vector<std::string>& arguments) const;
  // A new repository with branch main under root()/name.
  std::filesystem::path Init(const std::string& name) const;
  // Writes `file` (parents made) and commits it; returns the commit id.
  std::string Commit(const std::filesystem::path& repository, const std::string& file, const std::string& content,
                     const std::string& message) const;

 private:
  TempDir dir_;
};

}  // namespace drelk::test
