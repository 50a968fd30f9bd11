#pragma once
// Small operations the built-in Git commands share: the current branch, one configuration
// value, the guards that refuse a command before it changes anything, the safe checkout,
// repository-relative paths and the branch line of the status output.
#include <string>
#include <vector>

#include <git2.h>

#include "services/git/GitArguments.h"
#include "services/git/GitHandles.h"

namespace drelk {

// An owned list of strings with a git_strarray view of it, for paths and refspecs.
class GitStringArray {
 public:
  explicit GitStringArray(std::vector<std::string> strings = {});
  GitStringArray(const GitStringArray&) = delete;
  GitStringArray& operator=(const GitStringArray&) = delete;
  const git_strarray* get() const { return &view_; }
  git_strarray* get() { return &view_; }
  const std::vector<std::string>& strings() const { return strings_; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
  git_strarray view_{};
};

// CheckGit, except that "not found" (-3) is no failure; its error text is cleared.
void CheckGitOrNotFound(int code);
std::string CurrentBranchName(git_repository* repository);
// Empty when the key is not set at any level.
std::string ReadConfigString(git_repository* repository, const std::string& key);
void RequireValidBranchName(const std::string& name);
void RequireNoOperationInProgress(git_repository* repository);
void RequireCleanTrackedFiles(git_repository* repository);
// True when a hook of that name is present in the hooks folder (core.hooksPath, else hooks/).
bool HookPresent(git_repository* repository, const std::string& name);
// Refuses the command when one of the named hooks is present in the hooks folder.
void RefuseHooks(git_repository* repository, const std::vector<std::string>& hookNames);
// Makes a checkout look at each object it is about to write before it writes any file, so that
// a damaged object refuses it with the work tree untouched; cancellable while it plans.
void CheckBlobsBeforeWriting(git_checkout_options& options, git_repository* repository);
// A checkout that never overwrites a changed or ignored file or writes a damaged object;
// cancellable while it plans, reporting its progress while it writes.
void CheckoutTreeSafely(git_repository* repository, const git_object* treeish);
// Checks `target` out over a work tree that holds `baseline`, which HEAD no longer names: what
// a checkout changed is changed back when the step after it fails.
void CheckoutFrom(git_repository* repository, const git_object* target, const git_object* baseline);
std::string ObjectIdText(const git_oid& id);
// The configured identity; without one, the library's message says how to set it.
GitSignaturePtr DefaultSignature(git_repository* repository);
// Request paths (relative to the request folder) as repository-relative paths; "." at the
// root gives no path at all, which callers take as the whole tree.
std::vector<std::string> ToRepositoryPaths(const WorkingRepository& repository,
                                           const std::vector<std::string>& paths);
// "main...origin/main [ahead 2, behind 1]", "No commits yet on main", "HEAD (detached)".
std::string BranchSummary(git_repository* repository);

}  // namespace drelk
