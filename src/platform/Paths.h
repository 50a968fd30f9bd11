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

// Creates every missing folder of `path` with `mode` (new folders only), each through
// MakeFolderAt. False on failure.
bool CreateFolders(const std::filesystem::path& path, unsigned mode);

// mkdirat(dir, name, mode): 0, or -1 with errno set. A new folder named ".drelk" (the program's
// own folder in a workspace) is given a ".gitignore" holding "*", so that version control never
// offers the recovery file, locks or index kept there. An existing folder is left as it is.
int MakeFolderAt(int dir, const char* name, unsigned mode);

}  // namespace drelk::platform
