/*
 * Resolves HEAD's tree and turns "no commit yet" into an ordinary result, either a null handle or
 * a real empty tree object; other errors go to CheckGit.
 */
#include "services/git/GitHeadTree.h"

#include <git2/sys/errors.h>

#include "services/git/GitRequestChecks.h"

namespace drelk {

GitTreePtr LookupHeadTree(git_repository* repository) {
  git_object* raw = nullptr;
  const int rc = git_revparse_single(&raw, repository, "HEAD^{tree}");
  GitObjectPtr object(raw);
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) {
    git_error_clear();
    return nullptr;
  }
  CheckGit(rc);
  git_tree* tree = nullptr;
  // The tree is looked up again by id to get a typed handle with its own release.
  CheckGit(git_tree_lookup(&tree, repository, git_object_id(object.get())));
  return GitTreePtr(tree);
}

GitObjectPtr HeadTreeOrEmpty(git_repository* repository) {
  git_object* raw = nullptr;
  const int rc = git_revparse_single(&raw, repository, "HEAD^{tree}");
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) {
    git_error_clear();
    git_treebuilder* rawBuilder = nullptr;
    // A null source starts the builder without entries. Writing it stores the empty tree in the
    // repository, so the lookup below can find it.
    CheckGit(git_treebuilder_new(&rawBuilder, repository, nullptr));
    GitPtr<git_treebuilder, git_treebuilder_free> builder(rawBuilder);
    git_oid empty;
    CheckGit(git_treebuilder_write(&empty, builder.get()));
    CheckGit(git_object_lookup(&raw, repository, &empty, GIT_OBJECT_TREE));
  } else {
    CheckGit(rc);
  }
  return GitObjectPtr(raw);
}

}  // namespace drelk
