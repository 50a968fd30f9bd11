#include "services/git/GitBranches.h"

#include <stdexcept>
#include <utility>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCheckoutGuards.h"
#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitHeadTree.h"
#include "services/git/GitIndex.h"

namespace drelk {
namespace {

using GitBranchIteratorPtr = GitPtr<git_branch_iterator, git_branch_iterator_free>;

constexpr const char* kUsage = "Usage: git branch <name> [start] | branch -d <name> | switch [-c] <branch> [start]";

void ListBranches(git_repository* repository, const std::string& mode) {
  git_branch_iterator* rawIterator = nullptr;
  CheckGit(git_branch_iterator_new(&rawIterator, repository, GIT_BRANCH_ALL));
  GitBranchIteratorPtr iterator(rawIterator);
  std::string text;
  for (;;) {
    git_reference* raw = nullptr;
    git_branch_t kind{};
    const int rc = git_branch_next(&raw, &kind, iterator.get());
    if (rc == GIT_ITEROVER) break;
    CheckGit(rc);
    GitReferencePtr reference(raw);
    if (git_reference_type(reference.get()) == GIT_REFERENCE_SYMBOLIC) continue;
    if (mode.empty() && kind == GIT_BRANCH_REMOTE) continue;
    const char* name = nullptr;
    CheckGit(git_branch_name(&name, reference.get()));
    const int head = git_branch_is_head(reference.get());
    CheckGit(head);
    if (mode == "-z") {
      text += std::string(name) + '\0' + (kind == GIT_BRANCH_REMOTE ? "remote" : "local") + '\0' +
              (head == 1 ? "1" : "0") + '\0';
    } else {
      text += std::string(head == 1 ? "* " : "  ") + (kind == GIT_BRANCH_REMOTE ? "remotes/" : "") + name + "\n";
    }
  }
  AppendGitOutput(text);
}

using GitTransactionPtr = GitPtr<git_transaction, git_transaction_free>;

GitTransactionPtr LockHead(git_repository* repository) {
  git_transaction* raw = nullptr;
  CheckGit(git_transaction_new(&raw, repository));
  GitTransactionPtr transaction(raw);
  CheckGit(git_transaction_lock_ref(transaction.get(), "HEAD"));
  return transaction;
}

// Points HEAD at the branch and releases the lock, whatever the outcome.
void SetHead(GitTransactionPtr transaction, const std::string& fullName, const std::string& message) {
  CheckGit(git_transaction_set_symbolic_target(transaction.get(), "HEAD", fullName.c_str(), nullptr, message.c_str()));
  CheckGit(git_transaction_commit(transaction.get()));
}

// The reference HEAD names, or the commit id of a detached HEAD; empty when HEAD is unreadable.
std::string HeadTarget(git_repository* repository) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repository, "HEAD") < 0) {
    git_error_clear();
    return {};
  }
  GitReferencePtr head(raw);
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) return git_reference_symbolic_target(head.get());
  return ObjectIdText(*git_reference_target(head.get()));
}

// The branch name, or the commit id of a detached HEAD, as reflog messages name them.
std::string HeadShorthand(git_repository* repository) {
  const std::string target = HeadTarget(repository);
  return target.rfind("refs/heads/", 0) == 0 ? target.substr(11) : target.empty() ? "HEAD" : target;
}

GitCommitPtr ResolveCommit(git_repository* repository, const std::string& revision) {
  git_object* raw = nullptr;
  CheckGit(git_revparse_single(&raw, repository, (revision + "^{commit}").c_str()));
  return GitCommitPtr(reinterpret_cast<git_commit*>(raw));
}

GitReferencePtr CreateBranch(git_repository* repository, const std::string& name, const git_commit* target) {
  git_reference* raw = nullptr;
  CheckGit(git_branch_create(&raw, repository, name.c_str(), target, 0));
  return GitReferencePtr(raw);
}

// A branch the switch would create under a name already taken is refused before a file is
// written, with the library's message: creating over the existing branch fails and makes nothing.
void RefuseTakenBranchName(git_repository* repository, const std::string& name, const git_commit* start) {
  git_reference* existing = nullptr;
  const int rc = git_branch_lookup(&existing, repository, name.c_str(), GIT_BRANCH_LOCAL);
  git_reference_free(existing);
  if (rc == 0) CreateBranch(repository, name, start);
  CheckGitOrNotFound(rc);
}

// The branch a switch goes to: an existing local branch, or one it creates at `start` (with
// `upstream` when it comes from a remote-tracking branch).
struct SwitchTarget {
  GitReferencePtr branch;
  std::string name;
  GitCommitPtr start;
  std::string upstream;
};

SwitchTarget FindSwitchTarget(git_repository* repository, const std::vector<std::string>& rest, bool create,
                              std::size_t at) {
  SwitchTarget target;
  const std::string& name = rest[at];
  if (create) {
    target.name = name;
    target.start = ResolveCommit(repository, rest.size() - at == 2 ? rest[at + 1] : "HEAD");
    RefuseTakenBranchName(repository, target.name, target.start.get());
    return target;
  }
  git_reference* raw = nullptr;
  const int rc = git_branch_lookup(&raw, repository, name.c_str(), GIT_BRANCH_LOCAL);
  if (rc == GIT_ENOTFOUND) {
    git_reference* remoteRaw = nullptr;
    CheckGit(git_branch_lookup(&remoteRaw, repository, name.c_str(), GIT_BRANCH_REMOTE));
    GitReferencePtr remote(remoteRaw);
    const auto slash = name.find('/');
    target.name = slash == std::string::npos ? name : name.substr(slash + 1);
    RequireValidBranchName(target.name);
    git_commit* commitRaw = nullptr;
    CheckGit(git_commit_lookup(&commitRaw, repository, git_reference_target(remote.get())));
    target.start.reset(commitRaw);
    RefuseTakenBranchName(repository, target.name, target.start.get());
    target.upstream = name;
    return target;
  }
  CheckGit(rc);
  target.branch.reset(raw);
  const int head = git_branch_is_head(target.branch.get());
  CheckGit(head);
  const int checkedOut = git_branch_is_checked_out(target.branch.get());
  CheckGit(checkedOut);
  if (head != 1 && checkedOut == 1)
    throw std::runtime_error("Branch " + name + " is already checked out in another worktree");
  target.start = ResolveCommit(repository, git_reference_name(target.branch.get()));
  return target;
}

void SwitchBranch(git_repository* repository, const std::vector<std::string>& rest) {
  RequireNoOperationInProgress(repository);
  RefuseHooks(repository, {"post-checkout"});
  if (rest.empty()) throw std::runtime_error(kUsage);
  const bool create = rest[0] == "-c" || rest[0] == "-b";
  const std::size_t at = create ? 1 : 0;
  if (rest.size() - at < 1 || rest.size() - at > 2) throw std::runtime_error(kUsage);
  RequireValidBranchName(rest[at]);

  // The index and HEAD are locked before anything changes, so a held index.lock or HEAD.lock
  // (or another program moving HEAD) refuses the switch instead of leaving the other branch's
  // files checked out or a branch made.
  LockedIndex index(repository);
  RefuseSparseCheckout(repository, index.get());
  RequireCleanTrackedFiles(repository);
  GitTransactionPtr transaction = LockHead(repository);
  SwitchTarget target = FindSwitchTarget(repository, rest, create, at);
  GitObjectPtr previous = HeadTreeOrEmpty(repository);
  git_tree* targetTree = nullptr;
  CheckGit(git_commit_tree(&targetTree, target.start.get()));
  GitTreePtr targetTreeHandle(targetTree);
  RefuseConvertedPaths(
      repository, PathsWrittenBetween(repository, reinterpret_cast<git_tree*>(previous.get()), targetTree),
      git_commit_id(target.start.get()));
  const std::string shorthand = target.branch ? git_reference_shorthand(target.branch.get()) : target.name;
  const auto* commit = reinterpret_cast<const git_object*>(target.start.get());
  const std::string message = "checkout: moving from " + HeadShorthand(repository) + " to " + shorthand;
  // The safe checkout refuses before it writes (an untracked file in the way): the new branch
  // is made only once the files are out, so such a refusal leaves no branch behind.
  CheckoutTreeSafely(repository, commit);
  bool created = false;
  std::string fullName;
  try {
    // The library cannot stop between the files it writes; a cancel that came meanwhile puts
    // them back below, before HEAD or a branch moves.
    ThrowIfGitCancelled();
    if (!target.branch) {
      target.branch = CreateBranch(repository, target.name, target.start.get());
      created = true;
      if (!target.upstream.empty()) CheckGit(git_branch_set_upstream(target.branch.get(), target.upstream.c_str()));
    }
    fullName = git_reference_name(target.branch.get());
    SetHead(std::move(transaction), fullName, message);
  } catch (const std::exception&) {
    // The files follow HEAD again: what the checkout changed is changed back and a branch made
    // for the switch goes, unless HEAD did move after all; the index, written only to the
    // locked copy, stays as it was.
    try {
      if (!fullName.empty() && HeadTarget(repository) == fullName) {
        index.Commit();
      } else {
        CheckoutFrom(repository, previous.get(), commit);
        if (created) CheckGit(git_branch_delete(target.branch.get()));
      }
    } catch (const std::exception&) {
      // The refusal of HEAD is what the user needs to see; status shows what remains.
    }
    throw;
  }
  index.Commit();
  AppendGitOutput("Switched to " + shorthand + "\n");
}

void DeleteBranch(git_repository* repository, const std::string& name) {
  git_reference* raw = nullptr;
  CheckGit(git_branch_lookup(&raw, repository, name.c_str(), GIT_BRANCH_LOCAL));
  GitReferencePtr branch(raw);
  const int head = git_branch_is_head(branch.get());
  CheckGit(head);
  const int checkedOut = git_branch_is_checked_out(branch.get());
  CheckGit(checkedOut);
  if (head == 1 || checkedOut == 1) throw std::runtime_error("Cannot delete a checked-out branch");
  git_reference* headRaw = nullptr;
  CheckGit(git_repository_head(&headRaw, repository));
  GitReferencePtr headReference(headRaw);
  const git_oid* headId = git_reference_target(headReference.get());
  const git_oid* branchId = git_reference_target(branch.get());
  if (headId && branchId && !git_oid_equal(headId, branchId)) {
    const int descendant = git_graph_descendant_of(repository, headId, branchId);
    CheckGit(descendant);
    if (descendant == 0) throw std::runtime_error("Branch has unmerged commits; deletion refused");
  }
  CheckGit(git_branch_delete(branch.get()));
  AppendGitOutput("Deleted branch.\n");
}

}  // namespace

void RunBranchCommand(const WorkingRepository& opened, const std::vector<std::string>& arguments, std::size_t first,
                      bool switchMode) {
  git_repository* repository = opened.get();
  const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  if (switchMode) return SwitchBranch(repository, rest);
  if (rest.empty() || (rest.size() == 1 && (rest[0] == "-a" || rest[0] == "-z")))
    return ListBranches(repository, rest.empty() ? "" : rest[0]);
  RequireNoOperationInProgress(repository);
  if (rest.size() == 2 && rest[0] == "-d") return DeleteBranch(repository, rest[1]);
  if (rest.size() > 2) throw std::runtime_error(kUsage);
  RequireValidBranchName(rest[0]);
  const GitCommitPtr start = ResolveCommit(repository, rest.size() == 2 ? rest[1] : "HEAD");
  const GitReferencePtr branch = CreateBranch(repository, rest[0], start.get());
  AppendGitOutput(std::string("Created ") + git_reference_shorthand(branch.get()) + "\n");
}

}  // namespace drelk
