#pragma once
// What the built-in checkout cannot write as git does, refused before anything is written:
// libgit2 fills the whole work tree (a sparse checkout's skipped files too) and writes a file
// with a filter driver or a working-tree encoding in its stored form. Each operation that writes
// work-tree files names the paths it would write and asks here first.
#include <string>
#include <vector>

#include <git2.h>

namespace drelk {

// True when the repository is a sparse checkout: core.sparseCheckout, or an index entry that
// is marked skip-worktree.
bool IsSparseCheckout(git_repository* repository, git_index* index);
void RefuseSparseCheckout(git_repository* repository, git_index* index);
// Refuses when one of the paths has a filter driver or a working-tree encoding, by the
// attributes of the work tree, the index and (when given) the .gitattributes of `commit`.
void RefuseConvertedPaths(git_repository* repository, const std::vector<std::string>& paths, const git_oid* commit);
// The paths a checkout of `to` over a clean `from` writes: those added or changed; a null tree
// is the empty tree.
std::vector<std::string> PathsWrittenBetween(git_repository* repository, git_tree* from, git_tree* to);
// Paths with staged or unstaged changes to tracked files, which a reset to HEAD writes back.
std::vector<std::string> ChangedTrackedPaths(git_repository* repository);
// The paths of the index whose work-tree files differ from their entries (restricted to
// `paths` as exact paths unless it is empty), which a checkout of the index writes.
std::vector<std::string> PathsDifferingFromIndex(git_repository* repository, git_index* index,
                                                 const std::vector<std::string>& paths);

}  // namespace drelk
