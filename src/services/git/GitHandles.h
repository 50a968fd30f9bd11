/*
 * Binds each libgit2 type to its free function at compile time, so that a unique_ptr releases it
 * on every way out of a scope, exceptions included.
 */
#pragma once
// Owning handles for libgit2 objects, released with the library's own free function.
#include <memory>

#include <git2.h>

namespace drelk {

// The function is a template argument, so the deleter stores nothing. unique_ptr doesn't call it
// for null, so an output pointer may be wrapped before its result code is checked.
template <typename T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using GitReferencePtr = GitPtr<git_reference, git_reference_free>;
using GitConfigPtr = GitPtr<git_config, git_config_free>;
using GitObjectPtr = GitPtr<git_object, git_object_free>;
using GitCommitPtr = GitPtr<git_commit, git_commit_free>;
using GitTreePtr = GitPtr<git_tree, git_tree_free>;
using GitIndexPtr = GitPtr<git_index, git_index_free>;
using GitStatusListPtr = GitPtr<git_status_list, git_status_list_free>;
using GitDiffPtr = GitPtr<git_diff, git_diff_free>;
using GitRemotePtr = GitPtr<git_remote, git_remote_free>;
using GitSignaturePtr = GitPtr<git_signature, git_signature_free>;
using GitRevwalkPtr = GitPtr<git_revwalk, git_revwalk_free>;
using GitBlobPtr = GitPtr<git_blob, git_blob_free>;

}  // namespace drelk
