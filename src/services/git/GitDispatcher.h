#pragma once
// Maps the argument list of one built-in Git request to the operation that runs it. Called by
// GitCommandRunner with the operation lock held; output goes through AppendGitOutput.
#include <cstddef>
#include <string>
#include <vector>

namespace drelk {

// The version line naming the libgit2 this program is linked with.
std::string GitVersionText();
const std::string& GitUsageText();

void DispatchGitCommand(const std::vector<std::string>& arguments, const std::string& workingDirectory);
// False when the operation at `index` is none of the repository commands it handles.
bool DispatchRepositoryCommand(const std::vector<std::string>& arguments, std::size_t index,
                               const std::string& workingDirectory);

}  // namespace drelk
