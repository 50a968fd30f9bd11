#pragma once
// Recursive change notification below one folder, built on inotify: one watch per folder,
// kept in step with the tree as folders appear, move and vanish.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace drelk::platform {

// Receives one changed path (relative to the root, "/"-separated, backslashes untouched) or
// "" when changes were lost. Returns false to abandon the batch (the owner is stopping).
using ChangeSink = std::function<bool(const std::string& path)>;

class InotifyTree {
 public:
  enum class ReadOutcome { kContinue, kAbandoned, kEnded };

  InotifyTree() = default;
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Watches `root` (a link there is followed) and every folder below it (links below are
  // not). False, with nothing left open, when `root` is no folder or cannot be watched.
  bool Open(const std::string& root);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Non-blocking, close-on-exec; readable when changes are waiting.
  int fd() const { return fd_; }

  // True once when Open could not watch every folder (the watch limit was reached), so the
  // changes in some folders will never be seen.
  bool TakeIncomplete();

  // Reads what is waiting (nothing waiting is fine) and reports it to `sink`. kEnded when
  // the watch cannot go on: the read failed or the root folder was removed or unmounted.
  ReadOutcome Read(const ChangeSink& sink);

 private:
  std::string FullPath(const std::string& rel) const;
  bool AddWatch(const std::string& rel, bool& lost);
  bool ListFolder(const std::string& rel, std::vector<std::string>& subfolders, const ChangeSink* sink);
  bool WatchSubtrees(std::vector<std::string> pending, const ChangeSink* sink, bool& lost);
  void ForgetSubtree(const std::string& rel);
  bool Resync(bool& lost);

  int fd_ = -1;
  int rootWd_ = -1;
  std::string root_;
  bool incomplete_ = false;
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> relative folder ("" = root)
  std::vector<char> buffer_;
};

// A wake-up signal for a thread that waits in poll (an eventfd). Once signalled it stays
// readable until closed, so a signal given while the thread is busy is seen at its next wait.
class StopSignal {
 public:
  StopSignal() = default;
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool Open();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  void Signal();
  bool IsSignalled() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class WaitOutcome { kChanges, kStopped, kFailed };

// Sleeps until `tree` has changes waiting or `stop` is signalled (a stop wins).
WaitOutcome WaitForChangesOrStop(const InotifyTree& tree, const StopSignal& stop);

}  // namespace drelk::platform
