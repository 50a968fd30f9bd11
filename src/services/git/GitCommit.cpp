/*
 * Turns the staged index into one commit on HEAD, or refuses before anything moves. RunGitCommit
 * tests in turn the message, repository state, signing setting, hooks, index and parents, and each
 * failed test throws. The tree is written under the index lock, and HEAD's commit and any merge
 * heads become the parents. A merge's state files are cleared last, once the commit exists.
 */
#include "services/git/GitCommit.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <git2.h>
#include <git2/sys/errors.h>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitGuards.h"
#include "services/git/GitHandles.h"
#include "services/git/GitIndex.h"

namespace drelk {
namespace {

// Spaces, tabs and line breaks alone count as no message, so " \n\t" is blank while " x" is not.
bool BlankMessage(const std::string& message) {
  return message.find_first_not_of(" \r\n\t") == std::string::npos;
}

// Without core.hooksPath the hooks sit in the common directory, which linked worktrees share. A
// configured relative path is resolved against the working tree, or against the git directory of a
// bare repository: "tools/hooks" becomes <worktree>/tools/hooks.
std::filesystem::path CommitHooksFolder(git_repository* repository, git_config* config) {
  git_buf buffer = GIT_BUF_INIT;
  const int rc = git_config_get_path(&buffer, config, "core.hooksPath");
  std::filesystem::path folder;
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    git_buf_dispose(&buffer);
    folder = std::filesystem::path(git_repository_commondir(repository)) / "hooks";
  } else {
    // The value is copied and the buffer released before CheckGit, because CheckGit may throw and
    // would then leak the buffer.
    std::string value = buffer.ptr ? std::string(buffer.ptr, buffer.size) : std::string();
    git_buf_dispose(&buffer);
    CheckGit(rc);
    folder = value;
    if (folder.is_relative()) {
      const char* workdir = git_repository_workdir(repository);
      folder = std::filesystem::path(workdir ? workdir : git_repository_path(repository)) / folder;
    }
  }
  return folder;
}

void RefuseCommitHooks(git_repository* repository, git_config* config) {
  const auto folder = CommitHooksFolder(repository, config);
  // The mere presence of one of these exact names is enough to refuse; the executable bit is not
  // looked at. A "pre-commit.sample" does not match.
  for (const char* name : {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit"}) {
    std::error_code ec;
    const bool present = std::filesystem::exists(folder / name, ec);
    // An absent file or folder means there is no hook. Any other error, such as denied access,
    // leaves the question open and therefore stops the commit.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw std::filesystem::filesystem_error("exists", folder / name, ec);
    if (present) throw std::runtime_error("Repository commit hooks require external Git; built-in Git will not bypass them");
  }
}

}  // namespace

int CollectMergeHead(const git_oid* id, void* payload) {
  try {
    static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
    // libgit2 calls this from C code, which a C++ exception must not cross. A failed push_back
    // therefore becomes GIT_EUSER, which ends the iteration and reaches CheckGit in RunGitCommit.
    return 0;
  } catch (...) {
    return GIT_EUSER;
  }
}

void RunGitCommit(const WorkingRepository& repository, const GitArguments& arguments) {
  git_repository* repo = repository.get();
  const std::string& message = arguments.message;
  if (message.empty() || message.size() > kGitMaxCommitMessageBytes || BlankMessage(message))
    throw std::runtime_error("Commit message must be nonempty and under 64 KiB");
  const int state = git_repository_state(repo);
  if (state != GIT_REPOSITORY_STATE_NONE && state != GIT_REPOSITORY_STATE_MERGE)
    throw std::runtime_error("Finish the active rebase/cherry-pick before committing here");
  const bool merging = state == GIT_REPOSITORY_STATE_MERGE;

  git_config* rawConfig = nullptr;
  // The signing setting and the hooks path are read from one snapshot, so a config change in
  // between cannot mix two versions.
  CheckGit(git_repository_config_snapshot(&rawConfig, repo));
  GitConfigPtr config(rawConfig);
  int sign = 0;
  const int signRc = git_config_get_bool(&sign, config.get(), "commit.gpgsign");
  if (signRc == GIT_ENOTFOUND) {
    git_error_clear();
    sign = 0;
  } else {
    CheckGit(signRc);
  }
  if (sign) throw std::runtime_error("Signed commits are not supported by built-in Git; commit.gpgsign is enabled");
  RefuseCommitHooks(repo, config.get());

  // Held until HEAD has moved, as the git CLI holds it, so that a commit never records an index
  // another git program is writing.
  LockedIndex index(repo);
  if (git_index_has_conflicts(index.get())) throw std::runtime_error("Resolve index conflicts before committing");
  // Intent-to-add entries are placeholders: the commit records the staged entries only.
  const git_oid treeId = WriteStagedTree(index.get(), repo);
  git_tree* rawTree = nullptr;
  CheckGit(git_tree_lookup(&rawTree, repo, &treeId));
  GitTreePtr tree(rawTree);

  GitSignaturePtr signature = DefaultSignature(repo);

  // The order matters: HEAD's commit must be the first parent, since git_commit_create refuses to
  // move HEAD when its tip is not the first parent. An unborn branch yields no parent and so a
  // root commit.
  std::vector<GitCommitPtr> parents;
  git_reference* rawHead = nullptr;
  const int headRc = git_repository_head(&rawHead, repo);
  GitReferencePtr head(rawHead);
  if (headRc == GIT_EUNBORNBRANCH) {
    git_error_clear();
  } else {
    CheckGit(headRc);
    git_commit* rawCommit = nullptr;
    CheckGit(git_commit_lookup(&rawCommit, repo, git_reference_target(head.get())));
    parents.emplace_back(rawCommit);
    // Outside a merge, a tree equal to HEAD's means nothing is staged. A merge may keep HEAD's
    // tree, because the added parents are themselves what it records.
    if (!merging && git_oid_equal(git_commit_tree_id(rawCommit), &treeId))
      throw std::runtime_error("No staged changes to commit");
  }
  if (parents.empty() && git_tree_entrycount(tree.get()) == 0) throw std::runtime_error("No staged changes to commit");
  if (merging) {
    std::vector<git_oid> heads;
    CheckGit(git_repository_mergehead_foreach(repo, CollectMergeHead, &heads));
    for (const git_oid& id : heads) {
      git_commit* rawCommit = nullptr;
      CheckGit(git_commit_lookup(&rawCommit, repo, &id));
      parents.emplace_back(rawCommit);
    }
  }
  std::vector<const git_commit*> parentPointers;
  for (const auto& parent : parents) parentPointers.push_back(parent.get());

  // The last point where cancelling leaves HEAD untouched; the next call writes the commit and
  // moves the branch.
  ThrowIfGitCancelled();
  git_oid commitId;
  CheckGit(git_commit_create(&commitId, repo, "HEAD", signature.get(), signature.get(), nullptr, message.c_str(),
                             tree.get(), parentPointers.size(), parentPointers.data()));
  // Cleanup comes after the commit: done earlier, a failed commit would lose the merge heads and
  // with them the second parent.
  if (merging) CheckGit(git_repository_state_cleanup(repo));
  AppendGitOutput("Created commit " + ObjectIdText(commitId) + "\n");
}

}  // namespace drelk
