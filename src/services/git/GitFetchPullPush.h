#pragma once
// "fetch", "pull" (fetch, then a merge of the fetched branch) and "push" of one branch, in
// process; forced and signed pushes, rebasing pulls and pushes guarded by a hook are refused.
#include <cstddef>
#include <string>
#include <vector>

#include "services/git/GitArguments.h"

namespace drelk {

void RunFetchPullPush(const WorkingRepository& repository, const std::string& operation,
                      const std::vector<std::string>& arguments, std::size_t first);
// Refuses an empty URL, and an HTTP(S) URL with a user part.
void RequireRemoteUrlWithoutCredentials(const char* url);

}  // namespace drelk
