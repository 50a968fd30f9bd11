#pragma once
// Merging one revision into the current branch (up to date, fast-forward, a merge commit, or
// conflicts left for the user), and aborting a merge that stopped at conflicts.
#include <string>

#include "services/git/GitArguments.h"

namespace drelk {

void MergeRevision(const WorkingRepository& repository, const std::string& target, bool fastForwardOnly);
void AbortMerge(const WorkingRepository& repository);

}  // namespace drelk
