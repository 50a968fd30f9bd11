#pragma once
// Conflicts and staging, file by file: one side of a conflict as text, staging and unstaging
// of chosen paths. The index is written once, at the end, and only when every path passed.
#include <string>
#include <vector>

#include "services/git/GitArguments.h"

namespace drelk {

inline constexpr std::size_t kGitMaxConflictSideBytes = 1048576;

void RunGitShowConflict(const WorkingRepository& repository, const GitArguments& arguments);
// `paths` are the request's paths, converted here.
void RunGitAdd(const WorkingRepository& repository, const std::vector<std::string>& paths);
// HEAD's entries go back into the index; a path HEAD lacks leaves it.
void RunGitUnstage(const WorkingRepository& repository, const std::vector<std::string>& paths);
// rm --cached: the paths leave the index, HEAD's or not, and the files stay on disk.
void RunGitRemoveCached(const WorkingRepository& repository, const std::vector<std::string>& paths);
// "add ." (request folder only), "add -A" and "reset" alone: the changed paths as one list.
void StageOrUnstageAll(WorkingRepository& repository, bool unstage, bool requestFolderOnly);

}  // namespace drelk
