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

// One folder being walked: its names are read when it is entered, so the walk keeps no
// descriptor open per level and any depth can be walked.
struct Frame {
  std::string path;
  dev_t device = 0;
  std::vector<std::string> names;
  std::size_t next = 0;
};

std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// Opens `path` as a folder without following a link and reads its names; false when it cannot
// be listed. A listing that breaks off keeps the names read so far and adds to `skipped`.
// `expected` (when given) must be the identity lstat saw, so a swapped name is not entered.
bool EnterFolder(const std::string& path, const struct stat* expected, Frame& frame, std::atomic<uint32_t>& skipped) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || (expected && (st.st_dev != expected->st_dev || st.st_ino != expected->st_ino))) {
    close(fd);
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  frame.path = path;
  frame.device = st.st_dev;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir);
    if (!item) {
      if (errno != 0) skipped.fetch_add(1);
      break;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    frame.names.emplace_back(name);
  }
  closedir(dir);
  return true;
}

class Walk {
 public:
  Walk(SearchContext& context, Index& index) : context_(context), index_(index) { batch_.reserve(kChunkEntries); }

  // Walks one root depth first, a folder before its contents; false once a limit was reached.
  bool WalkRoot(const std::string& root) {
    std::vector<Frame> stack(1);
    if (!EnterFolder(root, nullptr, stack.back(), context_.skipped)) {
      context_.skipped.fetch_add(1);
      return true;
    }
    while (!stack.empty() && !context_.cancelRequested.load()) {
      Frame& frame = stack.back();
      if (frame.next == frame.names.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& name = frame.names[frame.next++];
      std::string path = ChildPath(frame.path, name);
      struct stat st{};
      if (lstat(path.c_str(), &st) != 0) {
        context_.skipped.fetch_add(1);
        continue;
      }
      // Names are bytes here; one that is no UTF-8 cannot be reported, so it and what lies
      // below it are left out rather than failing the whole index.
      if (!drelk::platform::IsValidUtf8(name)) {
        context_.skipped.fetch_add(1);
        continue;
      }
      const bool folder = S_ISDIR(st.st_mode);
      bool descend = folder;
      // A folder on another device is a volume of its own (walked as its own root when it is
      // a local one): recorded, not entered.
      if (folder && st.st_dev != frame.device) {
        descend = false;
        context_.skipped.fetch_add(1);
      }
      if (path.size() > kMaxPathBytes) {
        context_.skipped.fetch_add(1);
      } else {
        estimate_ += MemoryEstimate(path.size());
        if (recorded_ >= kMaxEntries || estimate_ > kMemoryBudget) {
          context_.truncated.store(1);
          return false;
        }
        const uint32_t kind = folder ? kKindFolder : kKindFile;
        // The path is still needed to enter the folder; a file's path is handed over.
        if (descend)
          AppendEntry(batch_, path, kind);
        else
          AppendEntry(batch_, std::move(path), kind);
        ++recorded_;
        if (batch_.size() >= kChunkEntries) FlushBatch(index_, batch_);
      }
      if (descend) {
        Frame child;
        if (EnterFolder(path, &st, child, context_.skipped))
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
