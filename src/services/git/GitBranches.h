#pragma once
// "branch" (list, create, delete a merged branch) and "switch"/"checkout" (a safe checkout to
// a local branch, creating it first from a start revision or from a remote-tracking branch).
#include <cstddef>
#include <string>
#include <vector>

#include "services/git/GitArguments.h"

namespace drelk {

void RunBranchCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments,
                      std::size_t first, bool switchMode);

}  // namespace drelk
