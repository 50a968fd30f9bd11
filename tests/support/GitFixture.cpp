/*
 * Drives the real git program to build repositories for tests, inside an environment cut off from
 * the user's configuration. Constructing a fixture first points the process's HOME and related
 * variables at a private folder; Init and Commit then go through Git, which throws on failure, and
 * Git goes through TryGit, which only reports the result. The git program is located once and
 * reused for the rest of the process.
 */
#include "support/GitFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace drelk::test {
namespace {

// RunProgram does not search PATH.
std::string GitProgram() {
  static const std::string program = [] {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    for (std::size_t start = 0; start <= folders.size();) {
      // The last folder has no colon after it, so find returns npos and min clamps it to the end:
      // "/a:/b" gives 0 to 2, then 3 to 5, and start becomes 6, which ends the loop.
      const std::size_t end = std::min(folders.find(':', start), folders.size());
      const auto candidate = std::filesystem::path(folders.substr(start, end - start)) / "git";
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return std::string("/usr/bin/git");
  }();
  return program;
}

}  // namespace

void IsolateGitEnvironment() {
  // One home for the whole process, removed at exit: libgit2 would not notice a later change.
  static const TempDir home;
  // The initialiser of a static local runs once, even with several threads calling, so later
  // fixtures neither rewrite the configuration nor touch the environment again.
  static const bool isolated = [] {
    WriteFile(home.path() / ".gitconfig",
              std::string("[user]\n\tname = ") + kGitTestUserName + "\n\temail = " + kGitTestUserEmail +
                  "\n[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
    std::filesystem::create_directories(home.path() / "config");
    // These change the whole test process, not one fixture. TryGit passes no variables of its own
    // and counts on them being in place.
    setenv("HOME", home.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    return true;
  }();
  (void)isolated;
}

GitFixture::GitFixture() { IsolateGitEnvironment(); }

ProgramResult GitFixture::TryGit(const std::filesystem::path& cwd, const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{GitProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, {}, cwd.string());
}

std::string GitFixture::Git(const std::filesystem::path& cwd, std::initializer_list<std::string> arguments) const {
  const ProgramResult result = TryGit(cwd, arguments);
  if (result.exitCode != 0) {
    std::string command = "git";
    for (const auto& a : arguments) command += " " + a;
    throw std::runtime_error(command + " failed: " + result.err);
  }
  return result.out;
}

std::filesystem::path GitFixture::Init(const std::string& name) const {
  const auto path = dir_ / name;
  std::filesystem::create_directories(path);
  Git(path, {"init", "-q", "-b", "main"});
  return path;
}

std::string GitFixture::Commit(const std::filesystem::path& repository, const std::string& file,
                               const std::string& content, const std::string& message) const {
  const auto target = repository / file;
  std::filesystem::create_directories(target.parent_path());
  WriteFile(target, content);
  // The "--" keeps a file name that starts with a dash from being read as an option.
  Git(repository, {"add", "--", file});
  // This commits the whole index, so anything staged earlier goes in too. Writing content that is
  // already committed leaves nothing to commit, and Git throws.
  Git(repository, {"commit", "-q", "-m", message});
  std::string id = Git(repository, {"rev-parse", "HEAD"});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace drelk::test
