#pragma once
// The first phase of a pass: every file below the workspace root, depth first, without
// entering links or the folders no workspace wants indexed, within fixed entry and depth
// limits, with the root ".gitignore" applied to the files found.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "code/IndexRecords.h"

namespace drelk {

inline constexpr uint64_t kWalkEntryLimit = 100000;
inline constexpr int kWalkDepthLimit = 64;

struct ListedFile {
  std::filesystem::path path;  // the root as given, then the names below it
  std::string key;             // the names below the root joined by '/'
};

struct WorkspaceListing {
  std::vector<ListedFile> files;  // walk order
  std::set<std::string> seen;     // keys of every file the pass reaches
};

// Counts what goes wrong in `statistics` (`errors`, `limited`) instead of throwing; a name
// that cannot be a key (not UTF-8, or holding '\') is skipped and reported on `snapshot`.
WorkspaceListing ListWorkspaceFiles(const std::string& root, IndexStatus& statistics, IndexSnapshot& snapshot,
                                    const CancelPredicate& cancel);

// A name as UTF-8 text for a report: every byte that is not part of valid UTF-8 becomes U+FFFD.
std::string PrintableName(std::string_view name);

}  // namespace drelk
