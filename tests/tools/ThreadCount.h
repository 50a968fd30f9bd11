// The number of threads of this process, as /proc/self/task lists them.
#pragma once

#include <dirent.h>

#include <thread>

inline int CountOwnThreads() {
  // A sanitizer's runtime starts a thread of its own along with the process's first one: let
  // that happen before anything is counted, so it is never taken for a thread under test.
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}
