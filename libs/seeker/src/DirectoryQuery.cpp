// A query over the direct contents of one folder, listed once on the query's own thread.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Query.h"
#include "platform/Utf8.h"

namespace seeker {
namespace {

struct DirectoryStart {
  Query* query = nullptr;
  std::string folder;
  std::string pattern;
  uint32_t mode = 0;
  uint32_t kind = 0;
  uint32_t limit = 0;
};

// Fills `entries` from the listing; false when the folder cannot be listed or the listing
// breaks off, or when the query was cancelled (then its status says so).
bool ReadListing(Query& query, const std::string& folder, Chunk& entries) {
  if (!drelk::platform::IsValidUtf8(folder) || !IsAbsolutePath(folder)) return false;  // absolute directory required
  const std::string root = NormalFolder(folder);
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat own{};
  DIR* dir = fstat(fd, &own) == 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    close(fd);
    return false;
  }
  uint64_t estimate = 0;
  bool listed = true;
  for (;;) {
    if (query.cancelRequested.load(std::memory_order_relaxed)) {
      query.status.store(kQueryCancelled);
      listed = false;
      break;
    }
    errno = 0;
    const dirent* item = readdir(dir);
    if (!item) {
      listed = errno == 0;
      break;
    }
    const std::string name(item->d_name);
    if (name == "." || name == "..") continue;
    if (query.examined >= kMaxEntries || estimate >= kMemoryBudget) {
      query.partial = 1;
      break;
    }
    ++query.examined;
    struct stat st{};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      query.partial = 1;
      continue;
    }
    // Links, folders of another volume and special files are not part of a folder's listing.
    const bool folder = S_ISDIR(st.st_mode);
    if (!(S_ISREG(st.st_mode) || (folder && st.st_dev == own.st_dev))) continue;
    std::string path = root == "/" ? "/" + name : root + "/" + name;
    if (!drelk::platform::IsValidUtf8(name) || path.size() > kMaxPathBytes) {
      query.partial = 1;
      continue;
    }
    estimate += MemoryEstimate(path.size());
    AppendEntry(entries, std::move(path), folder ? kKindFolder : kKindFile);
  }
  closedir(dir);
  return listed;
}

void ListDirectory(std::unique_ptr<DirectoryStart> start) {
  Query& query = *start->query;
  try {
    Chunk entries;
    if (!ReadListing(query, start->folder, entries)) {
      if (query.status.load() != kQueryCancelled) query.status.store(kQueryFailed);
      return;
    }
    query.chunks.push_back(std::make_shared<const Chunk>(std::move(entries)));
    RunQuery(query, std::move(start->pattern), start->mode, start->kind, start->limit);
  } catch (...) {
    query.status.store(kQueryFailed);
  }
}

}  // namespace

std::unique_ptr<Query> StartDirectoryQuery(const std::string& folder, const std::string& pattern, uint32_t mode,
                                           uint32_t kind, uint32_t limit) {
  auto query = std::make_unique<Query>();
  auto start = std::make_unique<DirectoryStart>();
  start->query = query.get();
  start->folder = folder;
  start->pattern = pattern;
  start->mode = mode;
  start->kind = kind;
  start->limit = limit;
  query->thread = std::thread([record = std::move(start)]() mutable { ListDirectory(std::move(record)); });
  return query;
}

}  // namespace seeker
