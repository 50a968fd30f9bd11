#pragma once
// Polls the plug-in folder for changed Lua sources: a fingerprint of the paths, sizes and
// modification times of its ".lua" files at most once per second; a changed fingerprint that
// then stays the same for more than half a second asks for one reload. No change
// notifications are used: the poll is the whole mechanism. Main thread, inside the frame loop.
#include <cstdint>
#include <functional>
#include <string>

namespace drelk {

struct FolderStamp {
  uint64_t value = 0;
  bool valid = false;
};

class PluginChangeWatcher {
 public:
  // `filter` gets a file's path relative to `root` ("/" separators); true leaves the file out.
  using Filter = std::function<bool(const std::string&)>;

  PluginChangeWatcher(std::string root, Filter filter = {});

  // `now` in nanoseconds of the frame loop's monotonic clock; true exactly when the plug-ins
  // should be reloaded now (logged as "plugins change detected on disk, reloading").
  bool Poll(int64_t now);

  const std::string& root() const { return root_; }
  const Filter& filter() const { return filter_; }

 private:
  std::string root_;
  Filter filter_;
  bool primed_ = false;
  int64_t lastCheck_ = 0;
  uint64_t stamp_ = 0;
  bool changePending_ = false;
  int64_t changedAt_ = 0;
};

// The fingerprint of the watcher's folder. A missing root, a root that is a link, or one
// that is not a folder gives the steady value 0; a folder that cannot be walked gives none.
// Files are folded in path order, so a file system that lists a folder in another order
// does not change it.
FolderStamp FingerprintPluginFolder(const PluginChangeWatcher& watcher);

}  // namespace drelk
