#pragma once
// The built-in "stash": push/save, list, apply, pop and drop on libgit2's stash.
#include <cstddef>
#include <string>
#include <vector>

#include <git2.h>

#include "services/git/GitArguments.h"

namespace drelk {

void RunStashCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments, std::size_t first);
// git_stash_foreach callback; the payload is the list mode record of the command.
int PrintStashEntry(std::size_t index, const char* message, const git_oid* stashId, void* payload);

}  // namespace drelk
