#pragma once
#include <string>

#include <git2.h>

namespace drelk {

// The remote to use when a request names none: branch.<name>.remote, else the only remote,
// else "origin" among several.
std::string ChooseRemote(git_repository* repository, const std::string& branch);

}  // namespace drelk
