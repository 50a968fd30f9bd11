#pragma once
// The built-in "commit": the index as a new commit on HEAD, completing a merge in progress;
// hooks, signing and other sequencer states are refused.
#include <git2.h>

#include "services/git/GitArguments.h"

namespace drelk {

inline constexpr std::size_t kGitMaxCommitMessageBytes = 65535;

void RunGitCommit(const WorkingRepository& repository, const GitArguments& arguments);
// git_repository_mergehead_foreach callback: appends the id to the std::vector<git_oid> payload.
int CollectMergeHead(const git_oid* id, void* payload);

}  // namespace drelk
