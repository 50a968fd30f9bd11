#include "services/DirectoryWatcher.h"

namespace drelk {
namespace {

// The callback lives and dies on this thread. When the watch ends by itself (a failed read,
// the folder removed or unmounted) the owner is told with one "" so that it rescans instead
// of trusting a watch that has gone quiet.
void WatchLoop(platform::InotifyTree& tree, const platform::StopSignal& stop, DirectoryWatcher::Callback callback) {
  // Checked before every call, so a stop asked for in the middle of a long batch (a large
  // new folder being walked) ends the thread after the call in progress.
  const platform::ChangeSink sink = [&](const std::string& path) {
    if (stop.IsSignalled()) return false;
    callback(path);
    return true;
  };
  if (tree.TakeIncomplete() && !sink("")) return;
  for (;;) {
    const platform::WaitOutcome woke = platform::WaitForChangesOrStop(tree, stop);
    if (woke == platform::WaitOutcome::kStopped) return;
    if (woke == platform::WaitOutcome::kFailed) break;
    const platform::InotifyTree::ReadOutcome read = tree.Read(sink);
    if (read == platform::InotifyTree::ReadOutcome::kAbandoned) return;
    if (read == platform::InotifyTree::ReadOutcome::kEnded) break;
  }
  sink("");
}

}  // namespace

DirectoryWatcher::~DirectoryWatcher() { Stop(); }

bool DirectoryWatcher::Start(const std::string& directory, Callback callback) {
  Stop();
  if (directory.empty() || !callback) return false;
  if (!directory_.Open(directory)) return false;
  if (!stopEvent_.Open()) {
    directory_.Close();
    return false;
  }
  thread_ = std::thread(WatchLoop, std::ref(directory_), std::cref(stopEvent_), std::move(callback));
  return true;
}

void DirectoryWatcher::Stop() {
  if (thread_.joinable()) {
    stopEvent_.Signal();
    thread_.join();
  }
  stopEvent_.Close();
  directory_.Close();
}

bool DirectoryWatcher::IsRunning() const { return directory_.IsOpen(); }

}  // namespace drelk
