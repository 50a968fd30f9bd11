#include "code/WorkspaceWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "code/IgnoreRules.h"
#include "code/IndexFileTask.h"
#include "code/WorkspaceIndex.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

enum class EntryKind { kFile, kFolder, kOther };

// Kinds come from the listing where it tells them; otherwise the entry is looked at
// without following it. Links, FIFOs, sockets and devices are never files of the index.
EntryKind KindOf(int folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_UNKNOWN: break;
    default: return EntryKind::kOther;
  }
  struct stat st{};
  if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

struct Walk {
  const IgnoreRules& rules;
  IndexStatus& statistics;
  IndexSnapshot& snapshot;
  const CancelPredicate& cancel;
  WorkspaceListing& listing;
  std::filesystem::path root;
  uint64_t entries = 0;
  bool stopped = false;

  // Lists one open folder (taking ownership of `fd`); `prefix` is its key plus '/', or "".
  // A folder that cannot be opened or read counts as an error and the walk goes on with its
  // siblings: one closed folder must not hide the rest of the workspace.
  void List(int fd, const std::string& prefix, int depth) {
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      ::close(fd);
      statistics.errors += 1;
      return;
    }
    for (;;) {
      if (cancel && cancel()) {
        stopped = true;
        break;
      }
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        if (errno != 0) statistics.errors += 1;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      if (++entries > kWalkEntryLimit) {
        statistics.limited = true;
        stopped = true;
        break;
      }
      const EntryKind kind = KindOf(::dirfd(folder), *entry);
      if (kind == EntryKind::kOther) continue;
      // A key must be UTF-8, and '\' would read as a separator wherever keys are joined.
      if (!platform::IsValidUtf8(name) || name.find('\\') != std::string_view::npos) {
        statistics.errors += 1;
        RecordIndexIssue(snapshot, prefix + PrintableName(name), "", "unsupported_file_name");
        continue;
      }
      const std::string key = prefix + std::string(name);
      if (kind == EntryKind::kFolder) {
        if (depth >= kWalkDepthLimit) {
          statistics.limited = true;
          continue;
        }
        if (IsIgnoredPathComponent(name)) continue;
        const int child = ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          statistics.errors += 1;
          continue;
        }
        List(child, key + "/", depth + 1);
        if (stopped) break;
        continue;
      }
      if (rules.IsIgnored(key)) continue;
      listing.files.push_back({root / key, key});
      listing.seen.insert(key);
    }
    ::closedir(folder);
  }
};

}  // namespace

std::string PrintableName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length <= name.size() && platform::IsValidUtf8(name.substr(i, length))) {
      out.append(name.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
  }
  return out;
}

WorkspaceListing ListWorkspaceFiles(const std::string& root, IndexStatus& statistics, IndexSnapshot& snapshot,
                                    const CancelPredicate& cancel) {
  WorkspaceListing listing;
  const IgnoreRules rules = IgnoreRules::Load(root);
  Walk walk{rules, statistics, snapshot, cancel, listing, std::filesystem::path(root)};
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    statistics.errors += 1;
    statistics.limited = true;
    return listing;
  }
  walk.List(fd, "", 0);
  return listing;
}

}  // namespace drelk
