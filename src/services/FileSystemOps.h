#pragma once
// Path text, whole files and the folder tree for the scripts' `fs` table. POSIX path text: `/`
// is the only separator and root, `\` an ordinary byte. Every function takes UTF-8 and throws
// std::invalid_argument (with the system's text for a failed conversion) when a path is not
// valid UTF-8; a path holding a NUL byte fails in each function's own way, never by cutting the
// path short. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

// Throws std::invalid_argument unless `path` is valid UTF-8.
void RequireUtf8Path(std::string_view path);
bool HasNulByte(std::string_view text);

// Pure path text: no file system access.
std::string JoinPathText(const std::string& a, const std::string& b);
std::string ParentPathText(const std::string& path);
std::string BaseNameText(const std::string& path);
std::string ExtensionText(const std::string& path);  // without the leading '.'
std::string NormalizePathText(const std::string& path);

struct PathResult {
  std::string value;
  std::string error;  // empty on success
};

// Absolute and lexically normal; the longest existing prefix resolved through its links.
PathResult CanonicalPathText(const std::string& path);
// Same device and inode, links followed; false when either cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// Whole files.
struct ReadResult {
  std::string bytes;
  std::string error;  // "cannot open: " / "cannot read: " + path
};
ReadResult ReadWholeFile(const std::string& path);
// Creates missing parent folders, truncates, writes; true only when every write and the close
// succeeded.
bool WriteWholeFile(const std::string& path, std::string_view content);

// Items and folders.
struct ExistsResult {
  bool exists = false;
  std::string error;  // set only for errors other than "not found"
};
ExistsResult PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

struct StatResult {
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
  int64_t size = 0;   // -1: a regular file whose size could not be read
  double mtime = 0;   // seconds since 1601-01-01 UTC
  std::string error;  // empty on success
};
StatResult StatPath(const std::string& path);

struct DirectoryEntry {
  std::string name;
  bool is_dir = false;
  bool is_symlink = false;
};
struct ListResult {
  std::vector<DirectoryEntry> entries;  // folders first, then by ASCII-case-folded name
  std::string error;                    // "cannot list " + path + ": " + reason
};
ListResult ListDirectory(const std::string& path);

bool MakeDirectories(const std::string& path);
struct UniqueDirectoryResult {
  std::string path;
  std::string error;  // "Cannot create unique directory"
};
UniqueDirectoryResult MakeUniqueDirectory(const std::string& parent, const std::string& prefix);

// A file, a link itself or an empty folder; a missing path counts as removed.
bool RemoveSingle(const std::string& path);
// A whole tree, never following a link out of it; a missing path counts as removed.
bool RemoveTree(const std::string& path);
// Replaces an existing file at `to`; across file systems a regular file is copied and unlinked.
bool RenamePath(const std::string& from, const std::string& to);

// Unix time to the scripts' 1601 epoch.
constexpr double kSecondsFrom1601To1970 = 11644473600.0;

}  // namespace drelk
