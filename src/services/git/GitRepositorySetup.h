#pragma once
// Repository-level operations that parse their own arguments: clone from an HTTP(S), SSH or
// local source, the remotes of a repository, and a new empty repository. `first` is the index
// of the first argument after the operation's name.
#include <cstddef>
#include <string>
#include <vector>

namespace drelk {

void RunGitClone(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory);
void RunGitRemote(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory);
void RunGitInit(const std::vector<std::string>& arguments, std::size_t first, const std::string& workingDirectory);

// Refuses a URL whose user part carries a password ("user:secret@"), in the "scheme://" and the
// short SSH forms, so that it never reaches the repository's configuration.
void RequireNoPasswordInUrl(const std::string& url);

}  // namespace drelk
