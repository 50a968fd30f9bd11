#pragma once
// The part of a pass between the walk and include resolution: every listed file goes
// through the per-file task, then the include search of the pass is worked out and stored
// in its snapshot, with the folders below which include targets may lie.
#include <filesystem>
#include <string>
#include <vector>

#include "code/IndexFileTask.h"
#include "code/IndexRecords.h"
#include "code/WorkspaceWalk.h"

namespace drelk {

// A folder include targets may lie below: its normal text ending in '/', and that text
// with ASCII letters lower-cased for comparisons that ignore case.
struct AllowedRoot {
  std::string prefix;
  std::string folded;
  bool operator==(const AllowedRoot&) const = default;
};

void AddAllowedRoot(std::vector<AllowedRoot>& roots, const std::filesystem::path& folder);

struct IncludeConfiguration {
  std::vector<std::filesystem::path> directories;
  std::vector<std::filesystem::path> compile_command_files;
  std::vector<AllowedRoot> allowed_roots;  // the workspace root first, then each folder
};

// Stores the folders, group ends, toolchain notes and setting problems in `snapshot`.
IncludeConfiguration ConfigureIncludeSearch(const std::string& root, const IncludeSettings& settings,
                                            IndexSnapshot& snapshot);

// The walk, the per-file task over what it lists, and the include configuration.
void IndexWorkspaceFiles(IndexFileContext& context, const std::string& root, const IncludeSettings& settings,
                         WorkspaceListing& listing, IncludeConfiguration& include);

}  // namespace drelk
