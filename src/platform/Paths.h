#pragma once
// Where the program keeps its files on this platform, and path spelling rules.
#include <filesystem>
#include <string>

namespace drelk::platform {

// $XDG_CONFIG_HOME/drelk, else $HOME/.config/drelk, else ./drelk.
std::filesystem::path ConfigFolder();
// $XDG_DATA_HOME/drelk, else $HOME/.local/share/drelk, else ./drelk-data.
std::filesystem::path DataFolder();
// The running program's absolute path (from /proc/self/exe); empty when unreadable.
std::string ExecutablePath();
// Folder of the executable, or "." when it cannot be read.
std::string ProgramFolder();

// Absolute, lexically normal, without trailing separators ("/w/.", "/w//", "/w/" are "/w").
// Backslashes are ordinary characters. Relative paths are resolved against `base`.
std::filesystem::path NormalizePath(const std::filesystem::path& path, const std::filesystem::path& base);

// Creates every missing folder of `path` with `mode` (new folders only). False on failure.
bool CreateFolders(const std::filesystem::path& path, unsigned mode);

}  // namespace drelk::platform
