/*
 * Settles the remote by reading the branch's configuration first and the list of remotes second;
 * with no remote, or several and no "origin", it throws so that the user chooses.
 */
#include "services/git/GitRemoteChoice.h"

#include <stdexcept>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"

namespace drelk {

std::string ChooseRemote(git_repository* repository, const std::string& branch) {
  if (!branch.empty()) {
    std::string configured = ReadConfigString(repository, "branch." + branch + ".remote");
    if (!configured.empty()) return configured;
  }
  git_strarray names{};
  CheckGit(git_remote_list(&names, repository));
  // The names are copied first, since disposing the array frees its C strings.
  std::vector<std::string> remotes(names.strings, names.strings + names.count);
  git_strarray_dispose(&names);
  if (remotes.size() == 1) return remotes.front();
  for (const auto& name : remotes)
    if (name == "origin") return name;
  throw std::runtime_error("Select a remote in the Git dialog, or add one in Remote settings.");
}

}  // namespace drelk
