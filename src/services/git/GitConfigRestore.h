#pragma once
// The repository's own commit identity, and discarding unstaged changes of tracked files.
#include <cstddef>
#include <string>
#include <vector>

#include "services/git/GitArguments.h"

namespace drelk {

inline constexpr std::size_t kGitMaxIdentityBytes = 1024;

void RunConfigCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments, std::size_t first);
void RunRestoreCommand(const WorkingRepository& repository, const std::vector<std::string>& arguments, std::size_t first);

}  // namespace drelk
