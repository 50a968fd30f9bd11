#include "services/git/GitMerge.h"

#include <stdexcept>

#include <git2.h>

#include "services/git/GitCheckoutGuards.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitCommit.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"

namespace drelk {
namespace {

using GitAnnotatedCommitPtr = GitPtr<git_annotated_commit, git_annotated_commit_free>;

// The tree a merge's writes are counted from: HEAD's (the empty tree while HEAD is unborn) for
// a fast-forward, else the merge base's.
GitObjectPtr MergeBaseTree(git_repository* repository, const git_oid& target, bool fastForward) {
  if (fastForward) return HeadTreeOrEmpty(repository);
  git_object* head = nullptr;
  CheckGit(git_revparse_single(&head, repository, "HEAD^{commit}"));
  GitObjectPtr headCommit(head);
  git_oid base;
  CheckGit(git_merge_base(&base, repository, git_object_id(headCommit.get()), &target));
  git_object* tree = nullptr;
  CheckGit(git_object_lookup(&tree, repository, &base, GIT_OBJECT_COMMIT));
  GitObjectPtr baseCommit(tree);
  git_object* peeled = nullptr;
  CheckGit(git_object_peel(&peeled, baseCommit.get(), GIT_OBJECT_TREE));
  return GitObjectPtr(peeled);
}

// Refuses the merge when a path it writes (one the target changed since the base) has a filter
// driver or working-tree encoding.
void RefuseConvertedMergePaths(git_repository* repository, const git_object* commit, bool fastForward) {
  const git_oid& id = *git_object_id(commit);
  GitObjectPtr base = MergeBaseTree(repository, id, fastForward);
  git_object* raw = nullptr;
  CheckGit(git_object_peel(&raw, commit, GIT_OBJECT_TREE));
  GitObjectPtr tree(raw);
  RefuseConvertedPaths(repository,
                       PathsWrittenBetween(repository, reinterpret_cast<git_tree*>(base.get()),
                                           reinterpret_cast<git_tree*>(tree.get())),
                       &id);
}

}  // namespace

void MergeRevision(const WorkingRepository& opened, const std::string& target, bool fastForwardOnly) {
  git_repository* repository = opened.get();
  RequireNoOperationInProgress(repository);
  // Held from the first check to the last write, so a held index.lock refuses the merge before
  // it writes a file, a merge head or a branch.
  LockedIndex index(repository);
  RefuseSparseCheckout(repository, index.get());
  RequireCleanTrackedFiles(repository);
  RefuseHooks(repository, {"pre-merge-commit", "post-merge"});

  git_object* raw = nullptr;
  CheckGit(git_revparse_single(&raw, repository, (target + "^{commit}").c_str()));
  GitObjectPtr commit(raw);
  git_annotated_commit* annotatedRaw = nullptr;
  CheckGit(git_annotated_commit_lookup(&annotatedRaw, repository, git_object_id(commit.get())));
  GitAnnotatedCommitPtr annotated(annotatedRaw);
  const git_annotated_commit* heads[] = {annotated.get()};
  git_merge_analysis_t analysis{};
  git_merge_preference_t preference{};
  CheckGit(git_merge_analysis(&analysis, &preference, repository, heads, 1));

  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) {
    AppendGitOutput("Already up to date.\n");
    return;
  }
  if (!(analysis & (GIT_MERGE_ANALYSIS_FASTFORWARD | GIT_MERGE_ANALYSIS_UNBORN))) {
    if (fastForwardOnly || (preference & GIT_MERGE_PREFERENCE_FASTFORWARD_ONLY))
      throw std::runtime_error(
          "Branches have diverged; fast-forward-only pull cannot update this branch. Use merge pull to combine the "
          "histories.");
    if (!(analysis & GIT_MERGE_ANALYSIS_NORMAL))
      throw std::runtime_error("These histories cannot be merged automatically.");
    RefuseConvertedMergePaths(repository, commit.get(), false);
    git_merge_options mergeOptions{};
    CheckGit(git_merge_options_init(&mergeOptions, GIT_MERGE_OPTIONS_VERSION));
    mergeOptions.flags = GIT_MERGE_FIND_RENAMES;
    git_checkout_options checkout{};
    CheckGit(git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION));
    // By name: these bits differ between libgit2 versions, and a dry run would move HEAD alone.
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
    CheckBlobsBeforeWriting(checkout, repository);
    CheckGit(git_merge(repository, heads, 1, &mergeOptions, &checkout));
    // The merged index lands whatever follows: the merge state stays with it when the commit
    // below cannot be made. The commit takes the lock again.
    const bool conflicts = git_index_has_conflicts(index.get()) != 0;
    index.Commit();
    if (conflicts)
      throw std::runtime_error(
          "Merge conflicts: open the conflicted files, resolve the markers, stage each resolution, then commit. Use "
          "Abort merge to return to the pre-merge state.");
    GitArguments commitArguments;
    commitArguments.operation = "commit";
    commitArguments.revision = "HEAD";
    commitArguments.message = "Merge " + target;
    RunGitCommit(opened, commitArguments);
    return;
  }
  const std::string branch = CurrentBranchName(repository);
  RefuseConvertedMergePaths(repository, commit.get(), true);
  GitObjectPtr previous = HeadTreeOrEmpty(repository);
  CheckoutTreeSafely(repository, commit.get());
  try {
    ThrowIfGitCancelled();  // a cancel during the file writes puts them back below
    git_reference* moved = nullptr;
    CheckGit(git_reference_create(&moved, repository, ("refs/heads/" + branch).c_str(), git_object_id(commit.get()), 1,
                                  "pull: fast-forward"));
    git_reference_free(moved);
  } catch (const std::exception&) {
    // The files follow the branch again; the index, written only to the locked copy, stays.
    try {
      CheckoutFrom(repository, previous.get(), commit.get());
    } catch (const std::exception&) {
      // The refusal of the branch is what the user needs to see; status shows what remains.
    }
    throw;
  }
  index.Commit();
  AppendGitOutput("Fast-forwarded " + branch + " to " + ObjectIdText(*git_object_id(commit.get())) + "\n");
}

void AbortMerge(const WorkingRepository& opened) {
  git_repository* repository = opened.get();
  if (git_repository_state(repository) != GIT_REPOSITORY_STATE_MERGE) throw std::runtime_error("No merge is in progress");
  LockedIndex index(repository);
  RefuseSparseCheckout(repository, index.get());
  git_object* raw = nullptr;
  CheckGit(git_revparse_single(&raw, repository, "HEAD"));
  GitObjectPtr head(raw);
  // The files go back to HEAD's: its attributes say how they are written.
  RefuseConvertedPaths(repository, ChangedTrackedPaths(repository), git_object_id(head.get()));
  git_checkout_options checkout{};
  CheckGit(git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION));
  checkout.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED;
  CheckBlobsBeforeWriting(checkout, repository);
  CheckGit(git_reset(repository, head.get(), GIT_RESET_HARD, &checkout));
  index.Commit();
  CheckGit(git_repository_state_cleanup(repository));
  AppendGitOutput("Merge aborted.\n");
}

}  // namespace drelk
