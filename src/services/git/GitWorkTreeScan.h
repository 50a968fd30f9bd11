#pragma once
// The work tree of a large repository compared with its index on a few threads, as the git
// CLI's index preload does: the tree is cut into pieces of about equal numbers of index
// entries (a folder holding more than its share is cut into its own entries, down the tree),
// the pieces are put into contiguous groups, each compared by a repository of its own, and
// what any group reports is the only set of paths the request's own single comparison then
// looks at. Its results are those of one comparison over the whole tree, since every changed
// path is in the set and a path's status does not depend on the other paths (staged renames
// pair only paths of the set: all staged additions and deletions are in it, HEAD's names
// being pieces as much as the index's and the disk's).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "services/git/GitArguments.h"

namespace drelk {

// Adds the repository-relative paths the comparison restricted to `pathspec` reports.
using GitScanGroup = std::function<void(git_repository* repository, const git_strarray& pathspec,
                                        std::vector<std::string>& paths)>;

// Adds both paths of a change (none for a null one): what a scan group reports of it.
void AddDeltaPaths(const git_diff_delta* delta, std::vector<std::string>& paths);

// The changed paths, sorted and unique; nothing when the tree is too small to be worth
// threads, or when a thread cannot be started (the caller compares it whole). `repository`
// comes from the repository cache. Without `untracked` untracked files need not be found, and
// without `staged` nor need changes staged against HEAD (a diff of the work tree).
std::optional<std::vector<std::string>> ScanWorkTreeInGroups(const WorkingRepository& repository,
                                                             const GitScanGroup& scan, bool untracked = true,
                                                             bool staged = true);

namespace git::testing {
// Trees with at least this many index entries are scanned in groups; the default otherwise.
void SetGroupScanThresholdForTesting(std::optional<std::size_t> entries);
// The scan thread of that number (from 0) fails to start, as when the system has no threads
// left; nothing restores every start.
void SetScanThreadStartFailureForTesting(std::optional<std::size_t> thread);
// The pathspecs of each group of the last grouped scan on this process.
std::vector<std::vector<std::string>> LastScanGroupsForTesting();
}  // namespace git::testing

}  // namespace drelk
