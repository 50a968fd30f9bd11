#pragma once
// Where a pass looks for included files: the include options of the workspace's compile
// commands, the configured extra folders, the compiler environment and the installed
// toolchain, as one ordered list without repeats, with the ends of its groups.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code/IndexRecords.h"

namespace drelk {

inline constexpr size_t kIncludeDirectoryLimit = 1024;
inline constexpr uint64_t kCompileCommandsFileLimit = 16777216;
inline constexpr size_t kCompileCommandsEntryLimit = 10000;
inline constexpr size_t kCompileCommandFilesLimit = 10000;

struct IncludeSearch {
  std::vector<std::filesystem::path> directories;
  std::vector<std::filesystem::path> compile_command_files;  // inside the workspace, in order
  std::vector<std::string> toolchain_notes;
  uint64_t toolchain_start = 0;  // folders before the toolchain group
  std::vector<uint64_t> group_ends;  // after the compile commands, after the extra folders
  std::vector<std::string> issue_codes;
};

// Reads root/compile_commands.json and root/build/compile_commands.json anew, then the
// settings, the environment and the toolchain folders. Never runs a compiler.
IncludeSearch LoadCompileCommands(const std::filesystem::path& root, const IncludeSettings& settings);

// Adds base/text, lexically normal and without trailing separators, unless it is relative,
// already present, the list is full, or it is a letter-case twin of a listed folder that
// names the same folder on disk.
void AddIncludeDirectory(std::vector<std::filesystem::path>& result, std::set<std::string>& seen,
                         const std::filesystem::path& base, std::string_view text);

// The words of a "command" text, with shell-like quotes and backslashes.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The folder texts named by include options among `words`. "/I" forms count only after a
// compiler whose name says it takes them, since elsewhere "/I..." is an ordinary path.
std::vector<std::string> IncludeFolderTexts(const std::vector<std::string>& words);

}  // namespace drelk
