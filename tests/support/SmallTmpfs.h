// A small tmpfs mounted for one test and unmounted after it (needs root), and a way to fill it:
// the real full disk that a save or a drafts write meets.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace drelk::test {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Fills the file system of `folder` with `dd` into `filler` until no block is left; true when
// dd stopped for want of space.
inline bool FillWithDd(const std::filesystem::path& filler) {
  const std::string command = "dd if=/dev/zero of='" + filler.string() + "' bs=4096 2>&1 | grep -q 'No space left'";
  return std::system(command.c_str()) == 0;
}

}  // namespace drelk::test
