// The number of threads of this process, as /proc/self/task lists them.
#pragma once

#include <dirent.h>

inline int CountOwnThreads() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}
