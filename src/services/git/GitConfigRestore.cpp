/*
 * Reads or sets the repository's commit identity and overwrites working files with their staged
 * content. Both commands parse their own arguments from index `first` and report through
 * AppendGitOutput. The restore locks the index, runs its refusals, and only then lets a forced
 * checkout write.
 */
#include "services/git/GitConfigRestore.h"

#include <stdexcept>

#include <git2.h>

#include "services/git/GitCheckoutGuards.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitIndex.h"

namespace drelk {

void RunConfigCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments, std::size_t first) {
  std::size_t at = first;
  if (at < arguments.size() && arguments[at] == "--local") ++at;
  // The subtraction is guarded because the sizes are unsigned and would wrap if `first` lay past
  // the end. One remaining argument reads the key, two set it: "--local user.name Ann" leaves two.
  const std::size_t left = arguments.size() > at ? arguments.size() - at : 0;
  if (left != 1 && left != 2) throw std::runtime_error("Usage: git config [--local] user.name|user.email [value]");
  const std::string& key = arguments[at];
  if (key != "user.name" && key != "user.email")
    throw std::runtime_error("Only repository-local user.name and user.email can be configured here");
  if (left == 1) {
    AppendGitOutput(ReadConfigString(repository.get(), key) + "\n");
    return;
  }
  const std::string& value = arguments[at + 1];
  // A signature is stored as "name <email>" on one line of the commit, so line breaks and angle
  // brackets would corrupt it. A value of exactly 1024 bytes is still accepted.
  if (value.empty() || value.size() > kGitMaxIdentityBytes || value.find_first_of("\r\n<>") != std::string::npos)
    throw std::runtime_error("Enter a single-line identity without angle brackets");
  // The repository's own file only: the user's global identity stays untouched.
  git_config* rawConfig = nullptr;
  CheckGit(git_repository_config(&rawConfig, repository.get()));
  GitConfigPtr config(rawConfig);
  git_config* rawLocal = nullptr;
  // Writing through the combined config would go to its highest-priority level, which need not be
  // the local one; opening the level fixes the target.
  CheckGit(git_config_open_level(&rawLocal, config.get(), GIT_CONFIG_LEVEL_LOCAL));
  GitConfigPtr local(rawLocal);
  CheckGit(git_config_set_string(local.get(), key.c_str(), value.c_str()));
}

void RunRestoreCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments, std::size_t first) {
  RequireNoOperationInProgress(repository.get());
  std::size_t at = first;
  if (at < arguments.size() && arguments[at] == "--") ++at;
  if (at >= arguments.size()) throw std::runtime_error("Select tracked files to discard changes");
  const std::vector<std::string> requested(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
  GitStringArray paths(ToRepositoryPaths(repository, requested));
  LockedIndex index(repository.get());
  // Stage 0 holds the normal entry. An untracked path has none and a conflicted one has only
  // stages 1 to 3, so both are refused before any file is written.
  for (const auto& path : paths.strings())
    if (!git_index_get_bypath(index.get(), path.c_str(), 0))
      throw std::runtime_error("Discard supports tracked, non-conflicted files only");
  // A restore of files inside a sparse checkout writes nothing outside it; one of the whole tree
  // (or of a skipped file) would.
  const auto skipped = [&](const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index.get(), path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
  };
  // An empty list puts no filter on the checkout, which then covers the whole tree, so it counts
  // as reaching outside a sparse checkout.
  bool reachesOutside = paths.strings().empty();
  for (const auto& path : paths.strings()) reachesOutside = reachesOutside || skipped(path.c_str());
  if (reachesOutside) RefuseSparseCheckout(repository.get(), index.get());
  RefuseConvertedPaths(repository.get(), PathsDifferingFromIndex(repository.get(), index.get(), paths.strings()),
                       nullptr);
  git_checkout_options options;
  CheckGit(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
  // FORCE overwrites local edits, which is the purpose here. Disabling pathspec matching keeps the
  // paths literal: a file named "a*.txt" must not also restore "ab.txt".
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  // Only the array struct is copied; the strings still belong to `paths`, which must outlive the
  // checkout.
  options.paths = *paths.get();
  CheckBlobsBeforeWriting(options, repository.get());
  CheckGit(git_checkout_index(repository.get(), index.get(), &options));
  // Reached only after a successful checkout, since CheckGit throws otherwise.
  index.Commit();
  AppendGitOutput("Restored selected working files from the index.\n");
}

}  // namespace drelk
