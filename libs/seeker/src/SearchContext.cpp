#include "SearchContext.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "IndexCache.h"
#include "platform/Utf8.h"

namespace seeker {
namespace {

// One folder being walked: its names are read when it is entered, each with the type the
// listing gives, so the walk keeps no descriptor open per level and any depth can be walked,
// and needs no status read for a name that the listing says is no folder.
struct Frame {
  std::string path;
  dev_t device = 0;
  std::string names;                 // each name followed by '\0'
  std::vector<unsigned char> types;  // the listing's d_type of each name
  std::size_t offset = 0;            // of the next name in `names`
  std::size_t next = 0;              // index of the next name
};

std::string ChildPath(const std::string& parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  if (parent != "/") path += parent;
  path += '/';
  path += name;
  return path;
}

// Reads the names of the open folder `fd` (taken over and closed) into `frame`. A listing that
// breaks off keeps the names read so far and adds to `skipped`. False when it cannot be read.
bool ReadFolder(int fd, const std::string& path, dev_t device, Frame& frame, std::atomic<uint32_t>& skipped) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  frame.path = path;
  frame.device = device;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir);
    if (!item) {
      if (errno != 0) skipped.fetch_add(1);
      break;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    frame.names.append(name.data(), name.size() + 1);
    frame.types.push_back(item->d_type);
  }
  closedir(dir);
  return true;
}

// Opens `path` as a folder without following a link: the descriptor, or -1.
int OpenFolder(const std::string& path, struct stat& st) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Walk {
 public:
  Walk(SearchContext& context, Index& index) : context_(context), index_(index) { batch_.reserve(kChunkEntries); }

  // Walks one root depth first, a folder before its contents; false once a limit was reached.
  bool WalkRoot(const std::string& root) {
    std::vector<Frame> stack(1);
    struct stat rootStat{};
    const int rootFd = OpenFolder(root, rootStat);
    if (rootFd < 0 || !ReadFolder(rootFd, root, rootStat.st_dev, stack.back(), context_.skipped)) {
      context_.skipped.fetch_add(1);
      return true;
    }
    while (!stack.empty() && !context_.cancelRequested.load(std::memory_order_relaxed)) {
      Frame& frame = stack.back();
      if (frame.next == frame.types.size()) {
        stack.pop_back();
        continue;
      }
      const std::string_view name(frame.names.c_str() + frame.offset);
      const unsigned char type = frame.types[frame.next++];
      frame.offset += name.size() + 1;
      // Names are bytes here; one that is no UTF-8 cannot be reported, so it and what lies
      // below it are left out rather than failing the whole index.
      if (!drelk::platform::IsValidUtf8(name)) {
        context_.skipped.fetch_add(1);
        continue;
      }
      std::string path = ChildPath(frame.path, name);
      // A folder is opened before it is recorded: what it is and its volume come from the
      // descriptor that is then listed, so a name swapped in between is never entered.
      bool folder = type == DT_DIR;
      int fd = -1;
      struct stat st{};
      if (type == DT_DIR || type == DT_UNKNOWN) {
        fd = OpenFolder(path, st);
        if (fd < 0) {
          // Not a folder (any more), or one that cannot be opened: its own status decides.
          if (lstat(path.c_str(), &st) != 0) {
            context_.skipped.fetch_add(1);
            continue;
          }
          folder = S_ISDIR(st.st_mode);
          if (folder) context_.skipped.fetch_add(1);
        } else {
          folder = true;
        }
      }
      // A folder on another device is a volume of its own (walked as its own root when it is
      // a local one): recorded, not entered.
      if (fd >= 0 && st.st_dev != frame.device) {
        close(fd);
        fd = -1;
        context_.skipped.fetch_add(1);
      }
      const bool descend = fd >= 0;
      if (path.size() > kMaxPathBytes) {
        context_.skipped.fetch_add(1);
      } else {
        estimate_ += MemoryEstimate(path.size());
        if (recorded_ >= kMaxEntries || estimate_ > kMemoryBudget) {
          if (fd >= 0) close(fd);
          context_.truncated.store(1);
          return false;
        }
        const uint32_t kind = folder ? kKindFolder : kKindFile;
        // The path is still needed to list the folder; a file's path is handed over.
        if (descend)
          AppendEntry(batch_, path, kind);
        else
          AppendEntry(batch_, std::move(path), kind);
        ++recorded_;
        if (batch_.size() >= kChunkEntries) FlushBatch(index_, batch_);
      }
      if (descend) {
        Frame child;
        if (ReadFolder(fd, path, st.st_dev, child, context_.skipped))
          stack.push_back(std::move(child));
        else
          context_.skipped.fetch_add(1);
      }
    }
    return true;
  }

  void Flush() { FlushBatch(index_, batch_); }

 private:
  SearchContext& context_;
  Index& index_;
  Chunk batch_;
  uint64_t estimate_ = 0;
  uint32_t recorded_ = 0;
};

}  // namespace

void SetError(SearchContext& context, const std::string& text) {
  std::lock_guard<std::mutex> hold(context.lock);
  context.error = text;
}

std::shared_ptr<Index> CurrentIndex(SearchContext& context) {
  std::lock_guard<std::mutex> hold(context.lock);
  return context.index;
}

void BuildIndex(SearchContext& context, const std::string& folder, const std::string& cachePath, bool forceRebuild) {
  try {
    if (!forceRebuild && ReadIndexCache(context, folder, cachePath)) {
      context.status.store(kReady);
      return;
    }
    auto index = std::make_shared<Index>();
    {
      std::lock_guard<std::mutex> hold(context.lock);
      context.index = index;
    }
    Walk walk(context, *index);
    for (const std::string& root : ResolveRoots(folder)) {
      if (context.cancelRequested.load()) break;
      if (!walk.WalkRoot(root)) break;
    }
    walk.Flush();
    if (context.cancelRequested.load()) {
      context.status.store(kCancelled);
      return;
    }
    index->complete.store(context.truncated.load() == 0);
    if (WriteIndexCache(context, *index, folder, cachePath) == CacheSave::kFailed)
      SetError(context, "Index is usable, but its cache could not be saved.");
    context.status.store(context.cancelRequested.load() ? kCancelled : kReady);
  } catch (const std::exception& e) {
    try {
      SetError(context, e.what());
    } catch (...) {
    }
    context.status.store(kFailed);
  } catch (...) {
    try {
      SetError(context, "File indexing failed.");
    } catch (...) {
    }
    context.status.store(kFailed);
  }
}

bool StartBuild(SearchContext& context, const std::string& folder, const std::string& cachePath, bool forceRebuild) {
  std::unique_lock<std::mutex> start(context.startLock);
  if (context.status.load() == kBuilding) return false;
  try {
    if (context.buildThread.joinable()) context.buildThread.join();
    context.cancelRequested.store(false);
    context.skipped.store(0);
    context.truncated.store(0);
    context.fromCache.store(0);
    SetError(context, std::string());
    auto fresh = std::make_shared<Index>();
    {
      std::lock_guard<std::mutex> hold(context.lock);
      context.index = std::move(fresh);
    }
    context.status.store(kBuilding);
    context.buildThread = std::thread([&context, folder, cachePath, forceRebuild] {
      BuildIndex(context, folder, cachePath, forceRebuild);
    });
  } catch (...) {
    context.status.store(kFailed);
    return false;
  }
  return true;
}

void StopBuild(SearchContext& context) {
  context.cancelRequested.store(true);
  std::lock_guard<std::mutex> start(context.startLock);
  if (context.buildThread.joinable()) context.buildThread.join();
}

}  // namespace seeker
