#pragma once
// The include folders that do not come from compile commands: the configured extra folders
// (with environment references expanded), the compiler environment and the folders of the
// installed toolchain, found by looking at the file system only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

struct IncludeSearch;

// A variable's value, or "" when it is unset or not valid UTF-8. Backslashes stay.
std::string GetEnvironmentPath(const std::string& name);

// The entry with its $NAME, ${NAME} and %NAME% references replaced, or nothing when it breaks a
// rule. An entry from a workspace's own settings file may only name HOME or variables ending in
// _DIR, _ROOT, _PATH or _PREFIX: a repository must not copy arbitrary variables into the index.
std::optional<std::string> ExpandExtraIncludeDirectory(std::string_view text, bool from_workspace);

// The subfolders of `folder`, not links, in listing order; at most 128, and at most 4096
// entries examined across the calls that share `budget`.
std::vector<std::filesystem::path> ListSubdirectories(uint64_t& budget, const std::filesystem::path& folder);

// The version a path's last element spells: "12.2" is {12, 2}; a piece without digits is 0.
std::vector<uint32_t> ParseVersionNumbers(std::string_view path);

// The steps of LoadCompileCommands after the compile commands, each adding to `search`.
void AddExtraIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen, const std::filesystem::path& root,
                                const std::vector<std::string>& entries, bool from_workspace);
void AddEnvironmentIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen,
                                      const std::filesystem::path& root);
void AddToolchainIncludeDirectories(IncludeSearch& search, std::set<std::string>& seen,
                                    const std::filesystem::path& root);

// The folder below which the installed toolchain is looked for ("/" unless a test moves it).
void SetToolchainSysrootForTesting(std::filesystem::path sysroot);

}  // namespace drelk
