/*
 * Works out which files a work-tree write would touch and throws when the built-in checkout cannot
 * write them properly. The listing functions get their paths from a tree diff, a status or an
 * index diff, and such a list is what RefuseConvertedPaths takes. The sparse check needs no list,
 * since it concerns the whole repository. Nothing is kept between calls, so a list describes the
 * repository only as it was when taken.
 */
#include "services/git/GitCheckoutGuards.h"

#include <algorithm>
#include <stdexcept>

#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitRequestChecks.h"

namespace drelk {

bool IsSparseCheckout(git_repository* repository, git_index* index) {
  git_config* raw = nullptr;
  CheckGit(git_repository_config_snapshot(&raw, repository));
  GitConfigPtr config(raw);
  int sparse = 0;
  // A missing key is no error: sparse stays 0 and the index entries decide.
  const int rc = git_config_get_bool(&sparse, config.get(), "core.sparseCheckout");
  CheckGitOrNotFound(rc);
  if (sparse) return true;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index, i);
    if (entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0) return true;
  }
  return false;
}

void RefuseSparseCheckout(git_repository* repository, git_index* index) {
  if (IsSparseCheckout(repository, index))
    throw std::runtime_error(
        "Sparse checkouts require external Git; built-in Git would write files outside the sparse checkout");
}

void RefuseConvertedPaths(git_repository* repository, const std::vector<std::string>& paths, const git_oid* commit) {
  git_attr_options options = GIT_ATTR_OPTIONS_INIT;
  // The work tree's attribute files come first, with the index as fallback for those not on disk.
  options.flags = GIT_ATTR_CHECK_FILE_THEN_INDEX;
  if (commit) {
    // The commit to be written may bring attributes that neither the work tree nor the index has
    // yet.
    options.flags |= GIT_ATTR_CHECK_INCLUDE_COMMIT;
    options.attr_commit_id = *commit;
  }
  const char* names[] = {"filter", "working-tree-encoding"};
  for (const auto& path : paths) {
    ThrowIfGitCancelled();
    const char* values[2] = {};
    CheckGit(git_attr_get_many_ext(values, repository, &options, path.c_str(), 2, names));
    // Only an attribute with a text value refuses the path: "filter=lfs" does, while a bare
    // "filter", "-filter" or no mention passes.
    for (const char* value : values)
      if (git_attr_value(value) == GIT_ATTR_VALUE_STRING)
        throw std::runtime_error(
            "Filter drivers (including Git LFS) and working-tree encodings require external Git; built-in Git "
            "would write " +
            path + " unconverted");
  }
}

namespace {

// With newSideOnly false, a modified file is added twice, once for each side, so callers that pass
// false remove duplicates afterwards.
void AddDeltaPaths(git_diff* diff, std::vector<std::string>& paths, bool newSideOnly) {
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (newSideOnly && delta->status == GIT_DELTA_DELETED) continue;
    if (delta->new_file.path) paths.emplace_back(delta->new_file.path);
    if (!newSideOnly && delta->old_file.path) paths.emplace_back(delta->old_file.path);
  }
}

// Sorting must come first, because std::unique drops only neighbouring equals: b, a, b becomes a,
// b.
std::vector<std::string> SortedUnique(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

std::vector<std::string> PathsWrittenBetween(git_repository* repository, git_tree* from, git_tree* to) {
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
  git_diff* raw = nullptr;
  CheckGit(git_diff_tree_to_tree(&raw, repository, from, to, &options));
  GitDiffPtr diff(raw);
  std::vector<std::string> paths;
  // Deleted files are left out, since a checkout removes them and has no content to convert.
  AddDeltaPaths(diff.get(), paths, true);
  return paths;
}

std::vector<std::string> ChangedTrackedPaths(git_repository* repository) {
  git_status_options options;
  CheckGit(git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION));
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // With no flags set, untracked and ignored files are not listed.
  options.flags = 0;
  git_status_list* raw = nullptr;
  CheckGit(git_status_list_new(&raw, repository, &options));
  GitStatusListPtr list(raw);
  std::vector<std::string> paths;
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    // Either side is null when it has no change. A file staged and then edited again has both,
    // giving its path four times before SortedUnique reduces it to one.
    for (const git_diff_delta* delta : {entry->head_to_index, entry->index_to_workdir}) {
      if (!delta) continue;
      for (const char* path : {delta->old_file.path, delta->new_file.path})
        if (path) paths.emplace_back(path);
    }
  }
  return SortedUnique(std::move(paths));
}

std::vector<std::string> PathsDifferingFromIndex(git_repository* repository, git_index* index,
                                                 const std::vector<std::string>& paths) {
  // Must outlive the diff call: options.pathspec below copies the array's pointers, not the
  // strings.
  GitStringArray pathspec(paths);
  git_diff_options options;
  CheckGit(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION));
  // Wildcard characters are taken literally, so "a*.txt" does not select "ab.txt".
  options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
  options.pathspec = *pathspec.get();
  git_diff* raw = nullptr;
  CheckGit(git_diff_index_to_workdir(&raw, repository, index, &options));
  GitDiffPtr diff(raw);
  std::vector<std::string> changed;
  // Deleted files count here, since a checkout of the index writes them back.
  AddDeltaPaths(diff.get(), changed, false);
  return SortedUnique(std::move(changed));
}

}  // namespace drelk
