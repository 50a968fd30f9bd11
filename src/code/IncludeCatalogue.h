#pragma once
// The files of the workspace's include folders and conventional dependency folders, by file
// name, for includes that no other candidate finds. Walked once per pass.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "code/IndexRecords.h"

namespace drelk {

// File name to the keys of the files so named, in the order the walk found them.
using IncludeCatalogue = std::map<std::string, std::vector<std::string>>;

// Empty when discovery is not automatic. Only folders strictly inside `root` are walked, never
// through a link. Sets `statistics.limited` when the entry limit ends the walk.
IncludeCatalogue CatalogIncludeFolders(const std::filesystem::path& root,
                                       const std::vector<std::filesystem::path>& include_folders,
                                       bool automatic_discovery, const IndexLanguages& languages,
                                       IndexStatus& statistics, const CancelPredicate& cancel);

// The extension by which the catalogue filters names: from the last dot unless that dot
// starts the name; "." for a name ending in a dot.
std::string CatalogueExtension(const std::string& name);

}  // namespace drelk
