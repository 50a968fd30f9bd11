// Where the process guard is. The build's own path is compiled into this file alone, so that
// every other object is the same in any build folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProcessGuardProtocol.h"

namespace drelk::platform {
namespace {

bool IsProgram(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Only this user or root may change it: a guard that someone else could replace would run
// every child of the program.
bool OwnedHere(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string FindProcessGuard() {
  const std::string beside = ProgramFolder() + "/" + kProcessGuardFile;
  if (IsProgram(beside)) return beside;
#ifdef DRELK_BUILT_PROCESS_GUARD
  const std::string built = DRELK_BUILT_PROCESS_GUARD;
  if (IsProgram(built) && OwnedHere(built) && OwnedHere(std::filesystem::path(built).parent_path().string()))
    return built;
#endif
  return {};
}

}  // namespace

const std::string& ProcessGuardPath() {
  static const std::string path = FindProcessGuard();
  return path;
}

}  // namespace drelk::platform
