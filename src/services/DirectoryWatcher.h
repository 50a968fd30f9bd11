#pragma once
// Reports changes anywhere below one folder, on a thread of its own.
#include <functional>
#include <string>
#include <thread>

#include "platform/Inotify.h"

namespace drelk {

class DirectoryWatcher {
 public:
  // Called on the watch thread with a path relative to the watched folder ("src/main.cpp"),
  // or with "" when changes were lost and everything must be looked at again.
  using Callback = std::function<void(const std::string& path)>;

  DirectoryWatcher() = default;
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Stops any current watch first. False when the path or callback is empty or the folder
  // cannot be watched. May throw std::system_error when no thread can be created; the
  // watch then stays open until Stop.
  bool Start(const std::string& directory, Callback callback);
  // Returns once the callback in progress, if any, has finished. Never call it from the
  // callback. Safe when not started.
  void Stop();
  // True from a successful Start until Stop, also after the watch ended by itself.
  bool IsRunning() const;

 private:
  platform::InotifyTree directory_;
  platform::StopSignal stopEvent_;
  std::thread thread_;
};

}  // namespace drelk
