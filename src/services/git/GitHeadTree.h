#pragma once
// HEAD's tree, below the history, the work-tree scan and the guards that all look at it.
#include <git2.h>

#include "services/git/GitHandles.h"

namespace drelk {

// HEAD's tree; null when HEAD is unborn or missing.
GitTreePtr LookupHeadTree(git_repository* repository);
// HEAD's tree, or the empty tree while HEAD is unborn.
GitObjectPtr HeadTreeOrEmpty(git_repository* repository);

}  // namespace drelk
