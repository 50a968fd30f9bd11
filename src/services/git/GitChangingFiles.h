#pragma once
// A work-tree file rewritten while a comparison hashes it ends the comparison with libgit2's
// bare "error reading file for hashing" (or, reading it for a patch, "file changed before we
// could read it"): the file was shorter (or longer) than its size said.
// The comparison is run once more, as the index read is; when the second run meets the same,
// the message names the file.
#include <functional>

#include "services/git/GitArguments.h"

namespace drelk {

inline constexpr const char* kGitHashReadFailure = "error reading file for hashing";

// Runs `compare` (which writes its output only through AppendGitOutput), and once more, from
// an empty output, when a file changed under it.
void CompareRereadingChangedFiles(const WorkingRepository& repository, const std::function<void()>& compare);

}  // namespace drelk
