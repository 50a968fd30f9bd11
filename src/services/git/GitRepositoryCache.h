#pragma once
// Opened repositories kept between read-only requests (status, diff, log, show), so that a
// request on a large work tree does not read the configuration and parse the index again
// when neither changed. libgit2 rereads refs, the index, ignore files and packs when their
// files change; the configuration values it caches are not, so an entry is opened anew when
// its git folder or any file its configuration was read from changed (the system, XDG and
// user files, the repository's own and its work tree's, and every included one). Requests run one at a time under the runner's
// lock, which is what guards the cache.
#include <cstddef>
#include <string>
#include <vector>

#include "services/git/GitArguments.h"

namespace drelk {

// The repository holding the request folder; the handle is lent (not freed with it).
WorkingRepository OpenCachedWorkingRepository(const std::string& workingDirectory);
// `count` more repositories of the same work tree, one per worker thread, also kept; none
// for a repository the cache did not lend.
std::vector<git_repository*> CachedRepositoryPeers(const WorkingRepository& repository, std::size_t count);
// Frees every kept repository (before libgit2 shuts down).
void ReleaseCachedRepositories();

}  // namespace drelk
