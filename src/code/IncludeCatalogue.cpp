/*
 * Collects files by name from folders below the workspace root, working on open descriptors rather
 * than full paths. CatalogIncludeFolders opens each start folder through OpenBelowRoot, then
 * Folder and Entry call each other down the tree. The entry count and the set of known keys span
 * all start folders, while leave_root is reset for each.
 */
#include "code/IncludeCatalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "code/PathForms.h"
#include "platform/Utf8.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEntryLimit = 100000;
constexpr int kDepthLimit = 31;

struct Walk {
  const IndexLanguages& languages;
  IndexStatus& statistics;
  const CancelPredicate& cancel;
  IncludeCatalogue catalogue;
  std::unordered_set<std::string> catalogued;
  uint64_t entries = 0;
  bool leave_root = false;

  bool Cancelled() const { return cancel && cancel(); }

  // `fd` is an open folder whose key prefix (below the workspace root) is `prefix`.
  void Folder(int fd, const std::string& prefix, int depth) {
    // On success the stream owns the descriptor and closedir releases it; on failure it must be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    while (!leave_root) {
      if (Cancelled()) {
        leave_root = true;
        break;
      }
      // readdir returns null both at the end and on an error, and errno tells them apart only if
      // cleared first.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) leave_root = true;
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entries >= kEntryLimit) {
        statistics.limited = true;
        ++entries;
        leave_root = true;
        break;
      }
      ++entries;
      Entry(dir, name, prefix, depth);
    }
    ::closedir(dir);
  }

  void Entry(DIR* dir, const std::string& name, const std::string& prefix, int depth) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode)) return;
    // A name that cannot be a key is left out, and so is everything below it.
    if (!platform::IsValidUtf8(name)) return;
    if (S_ISDIR(st.st_mode)) {
      // Entries of a start folder have depth 0, so folders up to 32 levels below it are read.
      if (depth > kDepthLimit || name == ".git" || name == "CMakeFiles" || name == "node_modules") return;
      // O_NOFOLLOW makes the open fail if the folder was replaced by a link after the check above.
      const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return;  // a folder whose listing is denied is simply absent
      Folder(child, prefix + name + "/", depth + 1);
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
    const std::string key = prefix + name;
    if (!IsSafeRelativePath(key)) return;
    const std::string extension = CatalogueExtension(name);
    // Names without an extension, such as "vector", pass whatever the languages are.
    if (!extension.empty() && languages.count(extension) == 0) return;
    // Start folders may overlap, so a file can be reached twice; its key is listed once.
    if (!catalogued.insert(key).second) return;
    catalogue[name].push_back(key);
  }
};

// Every folder from the root down to `relative` must exist and none may be a link.
int OpenBelowRoot(const fs::path& root, const std::string& relative) {
  // Opened one component at a time because O_NOFOLLOW guards just the last component of a path.
  // The root itself may be a link.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (fd >= 0) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return fd;
}

}  // namespace

std::string CatalogueExtension(const std::string& name) {
  if (name.size() <= 1 || name == "..") return "";
  if (name.back() == '.') return ".";
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".clangd" gives "", while "a.tar.h" gives ".h".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

IncludeCatalogue CatalogIncludeFolders(const fs::path& root, const std::vector<fs::path>& include_folders,
                                       bool automatic_discovery, const IndexLanguages& languages,
                                       IndexStatus& statistics, const CancelPredicate& cancel) {
  Walk walk{languages, statistics, cancel, {}, {}, 0, false};
  if (!automatic_discovery) return {};
  // Include folders come first, so their files precede those of the conventional folders under the
  // same name.
  std::vector<fs::path> roots = include_folders;
  for (const char* name : {"vendor", "deps-src", "third_party", "third-party", "external", "build/_deps"}) {
    roots.push_back(root / name);
  }
  const std::string root_text = root.string();
  if (!platform::IsValidUtf8(root_text)) return {};
  for (const fs::path& folder : roots) {
    if (walk.Cancelled() || walk.entries > kEntryLimit - 1) break;
    const std::string text = folder.string();
    if (!platform::IsValidUtf8(text)) continue;
    const std::string relative = RelativePathKey(root_text, text);
    if (!IsSafeRelativePath(relative)) continue;
    const int fd = OpenBelowRoot(root, relative);
    if (fd < 0) continue;
    // A read error ends one start folder, not the next; cancellation and the entry limit are
    // caught by the test at the top of the loop.
    walk.leave_root = false;
    walk.Folder(fd, relative + "/", 0);
  }
  // A member is not moved implicitly on return, so without std::move the whole map would be
  // copied.
  return std::move(walk.catalogue);
}

}  // namespace drelk
