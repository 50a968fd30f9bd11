#pragma once
// The built-in "status": git's porcelain v1 shape with the branch line, untracked files listed
// one by one.
#include <string>

#include "services/git/GitArguments.h"

namespace drelk {

inline constexpr std::size_t kGitStatusMaxEntries = 4000;

void RunGitStatus(const WorkingRepository& repository, const GitArguments& arguments);
// The path as a status line shows it: below the request folder without its prefix, quoted
// unless NUL-terminated.
std::string DisplayStatusPath(const WorkingRepository& repository, const GitArguments& arguments,
                              const std::string& path);
// git's C-style quoting, only for paths holding a tab, line break, quote or backslash.
std::string QuoteGitPath(const std::string& path);

}  // namespace drelk
